// The FAT32 tree build: walks the directories of every partition of
// Public::DbrList_FAT32 into its fileInfoList, attaches the directories the
// full scan found but the walk did not reach, and hands one partition row
// per partition to the result model.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/fat32/Fat32FatRead.h"
#include "fs/fat32/Fat32Parse.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QThread>

#include <memory>

// The most entries a partition's walk records: what its cluster heap can
// hold at 32 bytes an entry, plus the folders added without an entry.
qint64 Fat32EntryCap(const DbrInfoFat32& partition);

class BuildTree_FAT32 : public QThread {
public:
    // Reads the disk through Public::diskHandle unless a reader is given
    // (the builder does not own it).
    explicit BuildTree_FAT32(SectorReader* reader = nullptr);
    ~BuildTree_FAT32() override;

    // The work body: every partition of Public::DbrList_FAT32, then the rows.
    void BuildFat32Tree();
    // One partition row per FAT32 partition, with the root's entries under it.
    void showDirTree();

    // Entry reading over the directory buffer (offsets are byte offsets in it).
    void ClearFileInfo();
    QString GetLongFileName(int offset, int count);
    void ReadShortDirItem(int index, int offset);

    // Chains. GetNextCluster: -1 when the FAT gives nothing; kFatLinkUnread
    // when no copy of the FAT reads the current live entry's link.
    qint64 GetNextCluster(int index, qint64 cluster);
    void GetFileFragment(int index);
    qint64 GetDirHighCluster(int index, qint64 cluster);
    int MarkDirClusterVisited(qint64 cluster);

    // Directory walk and lost folders.
    void ReadDir(int index, qint64 cluster, int parent, bool checkDots, const QString& carried);
    void RemoveFoundDirRef(int index, qint64 cluster);
    Fat32DirTimes GetDirLatestTime(int index, int dirIndex);
    void BuildLostDir(int index);

    // For tests: the working entry and the directory buffer.
    const Fat32FileInfo& currentEntry() const { return m_cur; }
    QByteArray& directoryBuffer() { return m_dirBuffer; }

protected:
    void run() override;

private:
    Fat32FatReader::Entry LookupFat(int index, qint64 cluster);
    void WalkPartition(int index);
    void RunMainQueue(int index);
    bool ReadClusterBytes(qint64 sector, int bytes);
    // The folder at dirIndex goes on past cluster: its next cluster, or -1.
    qint64 NextDirCluster(int index, qint64 cluster, int dirIndex, bool liveDir, bool crossing);
    // One scan error row for each FAT sector that failed, once per sector.
    void ReportFatFailures(const Fat32FatReader::Entry& entry);
    void RecordEntry(int index, int parent);
    // The folder at dirIndex could not be read whole.
    void MarkContentsUnread(int index, int dirIndex);
    void Enqueue(int fileIndex, qint32 firstCluster);
    bool InDeletedTree(int index, int fileIndex) const;

    SectorReader* m_reader = nullptr;
    std::unique_ptr<SectorReader> m_ownReader;

    QList<Fat32PendingDir> m_mainQueue;
    QList<Fat32PendingDir> m_lostQueue;
    bool m_lostStep = false;
    // Folders read by the lost-folder step, candidates for later parents.
    QHash<qint32, int> m_lostParents;

    Fat32FatReader m_fat;
    QSet<qint64> m_reportedFatSectors;
    QByteArray m_dirBuffer;
    qint32 m_clusterBytes = 0;
    Fat32FileInfo m_cur;
    QSet<qint32> m_visited;
    // Directories that are deleted or lie under a deleted one: read after the
    // live ones, so a reused cluster goes to the live folder.
    QSet<int> m_deletedTree;
    bool m_entriesFull = false;
    QString m_lastName;  // the name recorded last, shared by a repeat
};
