// The exFAT tree build: reads the folders of every partition of
// Public::DbrList_ExFat (or rebuilds orphan folders for a partition known only
// from found directory sectors) and hands one partition row per partition to
// the result model. Run synchronously by the job that owns it.
#pragma once

#include "core/SectorReader.h"
#include "fs/exfat/ExFatLayoutSearch.h"
#include "fs/exfat/ExFatParse.h"
#include "fs/exfat/ExFatTypes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <memory>
#include <vector>

class Public;

class BuildTree_ExFat : public QThread {
public:
    // Reads the disk of Public::diskHandle.
    BuildTree_ExFat();
    // Reads through the given reader (not owned; must outlive the builder).
    explicit BuildTree_ExFat(SectorReader* reader);
    ~BuildTree_ExFat() override;

    // The work body: reads every partition, then shows the rows.
    void BuildExFatTree();
    void showDirTree();
    // Full scan only: chooses the virtual partitions from Public::exFatDirSectorList.
    void OrganizeDir();
    // Reads one folder and appends its entries as children of record `parent`.
    void ReadDir(int partition, int parent, qint32 firstCluster, const QString& path = QString());

    // Entry sets and chains.
    void InitFileInfoExFat();
    int GetFileDirItem_1(const exfat::EntrySet& set);
    void GetFileDirItem_2(const exfat::EntrySet& set, int partition);
    void GetFileDirItem_3(const QString& chars);
    int SeekNextCluster(int partition, qint32 cluster);
    void GetFileFragment(int partition);
    bool ReadFileDirItem(int partition, int pos, int parent, int windowEnd, qint32 cluster);
    bool UpDateReadClusterAndDirItemNum_Index(int partition, qint32 cluster);
    struct FolderTimes {
        quint16 createTime = 0, createDate = 0, modifyTime = 0, modifyDate = 0, accessDate = 0,
                accessTime = 0;
    };
    FolderTimes GetLastModifiedTime(int partition, int dir);

    // Virtual boot sector search: the found folders sorted into heaps, each
    // with the layout its folders' links bear out
    // (fs/exfat/ExFatLayoutSearch.h), appended as one virtual partition each.
    void SortFromSmallToLarge();

    // Test hooks: the pause before a build, and counters of the last build.
    void setSettleDelay(int ms) { m_settleMs = ms; }
    int setsAcrossWindows() const { return m_setsAcrossWindows; }
    const QList<ExFatDirRef>& dirQueue() const { return m_dirQueue; }

protected:
    void run() override;

private:
    enum class ChainMode { Fat, Length, Guess };
    struct DirCursor {
        int partition = 0;
        exfat::Geometry geo;
        ChainMode mode = ChainMode::Fat;
        qint64 clusterLimit = 0;  // clusters the data length allows, 0 when unknown
        qint64 clustersRead = 0;
        int windowsPerCluster = 1;
        int windowBytes = 0;
        bool large = false;       // clusters over 64 KiB: unknown entries are passed over
        bool deleted = false;
        QSet<qint32> visited;
        int record = -1;          // the folder's record, marked when its clusters fail
        bool nextGuessed = false;  // the cluster moved to last was a guess, not its chain
        bool fatGuessed = false;   // ... made because the live folder's FAT entry did not read
        bool guessOpen = false;    // that guess has shown no set of the folder yet
        bool windowPassedOver = false;  // the last move passed over a window that did not read
        bool unreadPastFirst = false;   // its clusters past the first follow a FAT that is not known
    };

    bool stopRequested(const char* where);
    void status(const QString& text);
    exfat::Geometry geometry(int partition) const;
    bool fatLookup(int partition, qint64 cluster, quint32* value);
    bool readWindow(qint64 lba, bool firstRead, qint32 cluster);
    // The folder being read could not be read whole.
    void markContentsUnread();
    bool folderMarked() const;
    // The guess made for a FAT entry that did not read held no set of the
    // folder: the folder is marked, and the FAT sector gets its error row.
    void guessFailed();
    // The error row of the FAT sector that failed last, once per sector.
    void giveFatRow();
    // The windows of the folder ReadDir has begun, from the one read first.
    void readDirWindows(int partition, int parent);
    qint64 nextDirCluster();
    void queueDir(int partition, int recordIndex);
    void readPartitionFromRoot(int partition);
    void readOrphanFolders(int partition);
    void giveFolderTimes(int partition);
    void readQueue(int partition);

    SectorReader* m_reader = nullptr;
    std::unique_ptr<SectorReader> m_ownReader;

    QList<exfat::FoundFolder> m_foundFolders;
    Public* m_public = nullptr;
    ExFatFileInfo m_fileInfo;
    QList<ExFatDirRef> m_dirQueue;
    QHash<qint32, int> m_queuedClusters;  // first cluster -> position in m_dirQueue
    int m_queueReadPos = 0;
    qint32 m_currentCluster = 0;
    qint16 m_entryPosition = 0;
    qint16 m_windowIndex = 0;
    qint64 m_lastStatusSector = -1;

    DirCursor m_cursor;
    std::vector<std::uint8_t> m_dirBuffer;  // one window, this builder's own
    std::vector<std::uint8_t> m_setBuffer;  // one entry set gathered across windows
    int m_fatCachePartition = -1;
    qint64 m_fatCacheSector = -1;
    std::vector<std::uint8_t> m_fatCache;
    qint64 m_fatFailedSector = -1;  // the last FAT sector that did not read, and its code
    DWORD m_fatFailedCode = 0;
    bool m_fatLookupFailed = false;  // the last lookup's FAT sector did not read
    QSet<qint64> m_fatRowsGiven;    // FAT sectors that have their error row
    int m_settleMs = 200;
    int m_setsAcrossWindows = 0;
};
