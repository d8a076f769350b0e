// The copy of every ticked row of the result tree into the save folder, and
// the machinery every file system's copy shares: output layout, unique
// names, folders, times, the full-target pause and read-error handling.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"
#include "recover/CopyRuns.h"
#include "recover/FolderPlaces.h"
#include "fs/TakenFolders.h"
#include "recover/NtfsRecordsAgain.h"
#include "recover/TickedRows.h"
#include "recover/WaitingReader.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QThread>

#include <memory>

class CopyEngine;
struct NtfsFileRead;
enum class NtfsRecordStatus;
class FolderAgain;
struct FolderContents;
struct KnownEntries;
class QStandardItem;
struct RowSnapshot;

class SaveFile : public QThread {
public:
    SaveFile();
    ~SaveFile() override;

    void run() override;

    bool needRootDir();
    // Totals of the ticked files against the free space; always true.
    bool checkTargetSpace();
    // Bytes the save path's file system has free for this user; 0 when unknown.
    qint64 targetFreeBytes();
    // The same for any folder.
    static qint64 FreeBytesAt(const QString& folder);
    // A totals worker that writes the same totals: the copy's own totals
    // pass begins only once it has ended. Set before the start.
    void waitBeforeTotals(QThread* totalsWorker) { m_totalsWorker = totalsWorker; }
    // The name, or its first free variant, in the folder save path + relFolder.
    QString uniqueFileName(const QString& relFolder, const QString& name);

    // One folder level, save path + relPath (the parent must exist). False
    // when it was not made (it may exist already).
    bool createDirNtfs(const QString& relPath, const FileTimes& times);
    bool createDirFat32(const QString& relPath);
    bool createDirExfat(const QString& relPath);
    bool createDirExt3(const QString& relPath);
    bool createDirExt4(const QString& relPath);
    // Every missing level of a relative folder; true when it exists afterwards.
    bool createDirPath(const QString& relFolder);
    // Stamps outputHandle.
    void setOutputFileTimes(const FileTimes& times);
    // Sets the times queued for folders, deepest first, now that their content is written.
    void applyFolderTimes();

    // The output-file rule: creates save path + relFolder + unique name, on
    // a full target through the pause. False when the file is skipped;
    // relPath is the path made, relative to the (possibly new) save path.
    bool createOutputFile(const QString& relFolder, const QString& name, DWORD flags, QString& relPath);
    // Asks for a new save path and creates relFolder + name there.
    bool pauseOnCreateFailure(const QString& relFolder, const QString& name, DWORD flags, QString& relPath);
    // Judges a failed read; true when the disk came back and the block is read again.
    bool reportReadError(const SectorReadResult& read);
    // The copy's reader for what it reads besides file data (MFT records,
    // inodes, extent and indirect blocks): a lost disk is waited for.
    WaitingReader waitingReader();

    // The one file copy: safe unique name, output file, bytes, times, totals
    // and the list of files not copied whole. True when written whole.
    // engine: what it reads and writes through; null for the shared disk
    // reader and plain writes.
    bool copyFile(const CopyItem& item, CopyEngine* engine = nullptr);
    // The name the last copyFile wrote its output under, in its folder;
    // empty when it made none.
    const QString& lastWrittenName() const { return m_lastWrittenName; }

    // NTFS files and folders.
    void copyNtfsTree(const QString& base, QStandardItem* item);
    void copyNtfsTree(const QString& base, const QVector<RowSnapshot>& rows, int node);
    // shownName: the file's row name, when a row chose it; a file whose
    // record cannot be read is listed under it.
    bool copyNtfsFile(const QString& relFolder, qint32 record, const QString& shownName = QString());
    // Creates the output and copies the runs through the completion-port
    // engine; false when the file was not written whole.
    bool copyFragmentsIocp(const CopyItem& item);
    void copyNtfsDir(const QString& relFolder, qint32 record);
    void copyNtfsLostPathFiles(const QString& folder);
    void copyNtfsNoPathFiles(const QString& folder, const QVector<RowSnapshot>& rows, int node);
    // One chosen file row into the save path; shownName: the row's name, which
    // lists the file while its record cannot be read.
    void copyNtfsItem(int partition, qint32 record, const QString& shownName = QString());
    void copyNtfsTreeItem(QStandardItem* item, int partition);
    // One chosen folder row: the lost-path node, one lost folder, or an
    // ordinary folder, each into a folder of its own under the save path.
    void copyNtfsNoPathItem(int partition, qint32 record, QStandardItem* item);
    // The name and size record holds in that partition. While its record
    // cannot be read (Unread): the name the build read (empty when it kept
    // none) and the size of its node. NotThere: nothing.
    NtfsRecordStatus readNtfsNameAndSize(int partition, qint32 record, QString& name, qint64& size);
    // The recycle bin under base: "$R" entries back to their former names.
    void restoreRecycleBinNames(const QString& base);
    // The former name a "$I" file records; empty when it cannot tell.
    QString readRecycleInfoFile(const QString& path);

    // FAT32, exFAT and Ext3/Ext4 files and folders: the rows ticked under the partition row.
    void copyFat32Tree(const QString& base, QStandardItem* item);
    void copyExfatTree(const QString& base, QStandardItem* item);
    void copyExtTree(const QString& base, QStandardItem* item, bool ext4);

    // One chosen row of a FAT32, exFAT or Ext partition (fs: its column-8
    // text): a partition row copies its ticked rows; a folder row everything
    // below it, straight into the save path; a file row that file.
    void copyListedTreeItem(const QString& fs, QStandardItem* item);
    void copyListedDirItem(const QString& fs, QStandardItem* item);
    void copyListedFileItem(const QString& fs, QStandardItem* item);
    void copyFat32TreeItem(QStandardItem* item) { copyListedTreeItem(QStringLiteral("FAT32"), item); }
    void copyFat32DirItem(QStandardItem* item) { copyListedDirItem(QStringLiteral("FAT32"), item); }
    void copyFat32Item(QStandardItem* item) { copyListedFileItem(QStringLiteral("FAT32"), item); }
    void copyExfatTreeItem(QStandardItem* item) { copyListedTreeItem(QStringLiteral("ExFat"), item); }
    void copyExfatDirItem(QStandardItem* item) { copyListedDirItem(QStringLiteral("ExFat"), item); }
    void copyExfatItem(QStandardItem* item) { copyListedFileItem(QStringLiteral("ExFat"), item); }
    void copyExt3TreeItem(QStandardItem* item) { copyListedTreeItem(QStringLiteral("Ext3"), item); }
    void copyExt3DirItem(QStandardItem* item) { copyListedDirItem(QStringLiteral("Ext3"), item); }
    void copyExt3Item(QStandardItem* item) { copyListedFileItem(QStringLiteral("Ext3"), item); }
    void copyExt4TreeItem(QStandardItem* item) { copyListedTreeItem(QStringLiteral("Ext4"), item); }
    void copyExt4DirItem(QStandardItem* item) { copyListedDirItem(QStringLiteral("Ext4"), item); }
    void copyExt4Item(QStandardItem* item) { copyListedFileItem(QStringLiteral("Ext4"), item); }
    // The size of that partition's file list; -1 when fs has no such partition.
    static int listedFileCount(const QString& fs, int partition);
    // Name and size of entry index of the current partition; false outside the list.
    bool listedNameAndSize(const QString& fs, int index, QString& name, qint64& size) const;

    // Files found by type.
    void saveTypeRecoveredTree(const QString& folder, QStandardItem* item);
    void saveTypeRecoveredTree(const QString& folder, const QVector<RowSnapshot>& rows, int node);
    void saveTypeRecoveredFile(const QString& folder, const QString& type);
    // Entry index of type's list into folder under name (made unique); false
    // when it was not copied whole or there is no such entry.
    bool saveTypeRecoveredOne(const QString& folder, const QString& type, int index, const QString& name);

    // Tests read other sources; the object keeps no ownership. Null: the disk.
    void setReader(SectorReader* reader) { m_reader = reader ? reader : &m_diskReader; }

    qint32 partitionIndex = 0;
    qint32 nodeCount = 0;
    qint32 mftFragmentCount = 0;
    qint32 fileCount = 0;
    HANDLE outputHandle = INVALID_HANDLE_VALUE;
    DWORD bytesWritten = 0;
    qint64 notCopiedBytes = 0;
    qint64 nodeBytes = 0;
    QSet<QString> copiedTypes;

    static constexpr int kCopyBufferBytes = 1048576;
    // At or below this many free bytes a failed creation means a full target.
    static constexpr qint64 kFullTargetBytes = 0xFFFFF;

private:
    const NtfsPartitionInfo* ntfsPartition() const;
    bool ntfsNodeInRange(qint32 record) const;
    quint8 ntfsNodeFlags(qint32 record) const;
    // Reads record into info; false unless it is that record and in use or deleted.
    // residentValue, when set, gets a resident $DATA that an extension record holds.
    bool readNtfsRecord(qint32 record, MftRecordInfo& info, QByteArray& bytes, QByteArray* residentValue = nullptr);
    // Writes a file whose record was read (ReadNtfsFile) into relFolder; a
    // record that could not be read is listed (listedSize: the size the
    // scan knew) for a second copy to read again.
    bool copyNtfsFileRead(const QString& relFolder, qint32 record, NtfsFileRead& file, const QString& shownName,
                          qint64 listedSize);
    // A folder's record, for its name and times; one that cannot be read
    // (Unread) gives the name the build read, or one by its number, and no times.
    NtfsRecordStatus readNtfsFolderRecord(qint32 record, MftRecordInfo& info);
    // The name the tree build read for record; empty when it kept none.
    QString scannedNtfsName(qint32 record) const;
    // Lists the folder made at place whose own record could not be read; a
    // second copy reads the record again. What lies below it is copied from
    // the nodes, and what of that fails is listed on its own.
    void listNtfsFolderNotRead(const QString& place, qint32 record);
    void listUnreadNtfsRecord(const QString& relFolder, qint32 record, const QString& shownName, qint64 size);
    // The current partition without its node lists, shared by what this copy lists from it.
    std::shared_ptr<const NtfsPartitionInfo> ntfsVolume();
    // After an NTFS walk: the records the build could not read are read
    // again, and each file among them that lies below a folder the walk took
    // whole or partly, or in a lost-path folder it took (m_ntfsScopes), is
    // copied into the place the walk gave it. Those that
    // still fail are listed as one entry under entryPlace. Reads nothing
    // when the build read every record.
    void copyNtfsUnreadRecords(const QString& entryPlace);
    void listNtfsRecordsNotRead(const QString& entryPlace, const QVector<ntfs::RecordRun>& records);
    // The place of the folder a lost group stands for, when the build could
    // not read the folder's own record and it reads now: where the copy of
    // its parent puts it (ending with "\\"), its record in info. Empty while
    // it fails, or when the copy takes no folder it lies below.
    QString ntfsUnreadFolderPlace(qint32 record, MftRecordInfo& info);
    // Copies lost group `lost` into its folder's own place when that reads
    // (ntfsUnreadFolderPlace); false, nothing done, otherwise.
    bool copyNtfsLostDirToItsPlace(const NtfsLostDir& lost);
    // Notes the stand-in place of a lost group whose folder's record still
    // fails, for a second pass to move once it reads.
    void noteNtfsStandIn(qint32 record, const QString& place);
    // chosenRow: the lost folder is the one row chosen for a copy, whose
    // folders each leave a debug line.
    void copyNtfsLostDir(const QString& folder, const NtfsLostDir& lost, bool chosenRow = false);
    bool isLostNode(const RowSnapshot& row) const;
    // The lost-path folder at place is taken: records read again whose
    // parent is no folder go into its groups.
    void takeNtfsLostFolder(const QString& place);
    template <template <typename> class Seq, typename Info>
    bool copyListedFile(const QString& relFolder, const Seq<Info>& list, int index, qint64 partitionBytes);
    // The fragments a file is copied from (FAT32: after the first-cluster
    // search; Ext: mapped from the inode, item told when that map was not
    // read whole).
    QList<FileFragment> fragmentsToCopy(const Fat32FileInfo& info, int index, CopyItem& item);
    QList<FileFragment> fragmentsToCopy(const ExFatFileInfo& info, int index, CopyItem& item);
    QList<FileFragment> fragmentsToCopy(const ExtFileInfo& info, int index, CopyItem& item);
    // A FAT32/exFAT file whose chain the scan could not follow: read from the
    // FAT again; while a link still fails, the runs before it and
    // item.chainAgain, so the file is listed.
    QList<FileFragment> chainToCopy(const FatChainAgain& again, CopyItem& item);
    // What an Ext entry of unknown kind (entryrules::KindUnknown) is by its
    // inode, read now; FAT entries always know theirs.
    ExtEntryKind entryKindNow(const Fat32FileInfo&) { return ExtEntryKind::File; }
    ExtEntryKind entryKindNow(const ExFatFileInfo&) { return ExtEntryKind::File; }
    ExtEntryKind entryKindNow(const ExtFileInfo& info);
    // The Ext partition whose files are copied next; null after.
    void setExtRecord(const DbrInfoExt* record);
    template <template <typename> class Seq, typename Info>
    void copyListedDir(const QString& relFolder, const Seq<Info>& list, int index, qint64 partitionBytes);
    // A folder the scan could not read whole, to be copied into place: read
    // again through its file system's FolderAgain and copied as it then
    // stands; while it still fails, what the scan read of it is copied too
    // and the folder is listed with its path.
    // rows, node: the folder's row when it is partly ticked (null: ticked
    // whole). What the user unticked below it stays out, of this copy and of
    // every later reading; what the reading finds that the scan never
    // listed comes out, as nobody could untick it.
    template <template <typename> class Seq, typename Info>
    void copyUnreadFolder(const QString& place, const Seq<Info>& list, int index, qint64 partitionBytes,
                          const QVector<RowSnapshot>* rows = nullptr, int node = -1);
    // The ticked rows below rows[node] (partly ticked), into base.
    template <template <typename> class Seq, typename Info>
    void copyTickedRows(const QString& base, const QVector<RowSnapshot>& rows, int node, const Seq<Info>& list,
                        qint64 partitionBytes);
    // The name entry index of the current FAT32 partition goes by when its
    // folder is read again now, for an entry the scan named by an unsure
    // 8.3 name; empty while it stays unsure. holder: what reads that folder
    // again (null when none does). Other systems: always empty.
    QString nameNow(const QList<Fat32FileInfo>& list, int index, std::shared_ptr<const FolderAgain>& holder);
    template <typename Seq>
    QString nameNow(const Seq&, int, std::shared_ptr<const FolderAgain>& holder)
    {
        holder.reset();
        return QString();
    }
    // Lists a file just written whole under its 8.3 name (m_lastWrittenName)
    // because its long name did not read: holder reads its folder again, so
    // that a second pass names it (BadFileInfo::nameEntryPos). Neither the
    // file nor its bytes count as copied: the pass that names it counts them.
    void listNameNotRead(const CopyItem& item, std::shared_ptr<const FolderAgain> holder);
    // What finds a folder of the current partition again (fs/TakenFolders.h).
    qint64 takenId(const Fat32FileInfo& info, int index) const;
    qint64 takenId(const ExFatFileInfo& info, int index) const;
    qint64 takenId(const ExtFileInfo& info, int) const { return info.inode; }
    // Keeps where a folder found without its entry was written (StandInFolders).
    template <typename Info>
    void noteStandIn(const Info& info, const QString& place);
    // A new set of taken folders for the partition whose copy begins.
    void beginPartitionCopy()
    {
        m_takenFolders = std::make_shared<TakenFolders>();
        m_standIns = std::make_shared<StandInFolders>();
    }
    // What reads that folder again, per file system; null when it cannot be.
    // index: the entry in the current partition's list.
    std::shared_ptr<const FolderAgain> folderAgainOf(const Fat32FileInfo& info, int index);
    std::shared_ptr<const FolderAgain> folderAgainOf(const ExFatFileInfo& info, int index);
    std::shared_ptr<const FolderAgain> folderAgainOf(const ExtFileInfo& info, int index);
    // Makes the folders and writes the files of contents (read again at
    // place), less those whose FolderEntryKey is in done or that lie below
    // such an entry (BelowEntryDone); each written or listed is added to done.
    // counted: the files the totals walk counted below the folder
    // (copytotals::CountedBelow); the totals follow what is met instead.
    // shortNamed: the files written under an 8.3 name standing for a long
    // name (ShortNamedFiles); an entry written so that this reading names
    // for sure moves to that name, and one this reading writes so joins it.
    void copyFolderContents(const QString& place, const FolderContents& contents, QSet<QString>& done,
                            ShortNamedFiles& shortNamed, QHash<QString, qint64> counted = {});
    // Lists the folder at place (relative to the save path) as not read
    // whole. root: a volume's root, named name wherever its entries went.
    // known (may be null): the entries read below it so far, kept in its
    // done set for later readings (KeepKnownEntries).
    void listFolderNotRead(const QString& place, const QString& name, std::shared_ptr<const FolderAgain> again,
                           const QSet<QString>& done, const ShortNamedFiles& shortNamed, bool root = false,
                           const KnownEntries* known = nullptr);
    // Sets the partition of the chosen row of fs and gives its entry index;
    // false when stopped or fs has no such partition.
    bool enterListedRow(const QString& fs, QStandardItem* item, qint32& index);
    // Entry index of the current partition of fs: a file into relFolder, or
    // everything below a folder into relFolder.
    void copyListedEntry(const QString& fs, const QString& relFolder, int index, bool folder);
    template <template <typename> class Seq, typename Info>
    void copyListedTree(const QString& base, const QVector<RowSnapshot>& rows, const Seq<Info>& list,
                        qint64 partitionBytes);
    bool madeByThisCopy(const QString& relFolder) const;
    void copyPartitionTree(const QString& fs, const QString& base, QStandardItem* item);
    bool tryCreate(const QString& relFolder, const QString& name, DWORD flags, QString& relPath);
    bool createFolder(const QString& relPath);
    void closeOutput();
    // Size of the disk being read; 0 when unknown.
    qint64 diskBytes() const;
    // relPath: the output made, relative to the save path; empty when none is
    // left. unreadBytes: of the file's bytes, those that output lacks.
    void listNotCopied(const CopyItem& item, const QString& relPath, qint64 unreadBytes);
    // The full path of relPath below the save path, its folders where they
    // lie (FolderPlaces: a folder whose name a file holds has its counted
    // name); its last part, after the last "\\", as it is.
    QString fullPath(const QString& relPath) const;
    bool insideSaveFolder(const QString& full) const;
    // insideSaveFolder, answered without resolving the path when it is one
    // plain name below the save folder or a folder in m_checkedFolders.
    bool placedInside(const QString& full) const;
    // The local form of the folder save path + relPath (placed as fullPath
    // places folders), without a trailing separator.
    QString localFolder(const QString& relPath) const;

    Public m_public;
    DiskSectorReader m_diskReader;
    SectorReader* m_reader = &m_diskReader;
    // The Ext partition being copied: its files are mapped from their inodes.
    const DbrInfoExt* m_extRecord = nullptr;
    // Its geometry, made once the first of its files needs mapping again.
    std::shared_ptr<const DbrInfoExt> m_extGeometry;
    std::unique_ptr<unsigned char[]> copyBuffer;
    // What the writer made of the last file copyFile wrote; empty when it made none.
    RunWriteResult m_lastWrite;
    // The bytes of it counted copied: all of them once it came out whole, else none.
    qint64 m_lastCopiedBytes = 0;
    QList<QPair<QString, FileTimes>> m_folderTimes;
    DWORD m_createError = 0;
    QSet<QString> m_createdFolders;  // full local paths of the folders this copy made
    // Where the folders of the tree lie, remembered once made.
    mutable FolderPlaces m_places;
    // Full local paths of folders known to lie under the save folder: made
    // by this copy, or resolved once.
    QSet<QString> m_checkedFolders;
    // Per folder and name (folder + "\\" + name): the next number its unique-name rule tries.
    QHash<QString, qint64> m_nextNameNumber;
    QString m_lastWrittenName;
    // The last copyFile was stopped before it wrote the file or listed it:
    // nothing below a folder may take the file for done.
    bool m_lastStoppedBefore = false;
    // While a folder that did not read again whole is copied from the scan's
    // list: the keys of what was written, and no folder below is read again
    // (the folder's own reading covered them).
    QSet<QString>* m_folderDone = nullptr;
    // Meanwhile: where each file it wrote under an unsure 8.3 name went.
    ShortNamedFiles* m_folderShortNamed = nullptr;
    int m_folderAgainDepth = 0;
    // The folders of the partition being copied that this copy took whole.
    std::shared_ptr<TakenFolders> m_takenFolders = std::make_shared<TakenFolders>();
    // The folders of that partition this copy wrote under a stand-in name.
    std::shared_ptr<StandInFolders> m_standIns = std::make_shared<StandInFolders>();
    QThread* m_totalsWorker = nullptr;
    std::shared_ptr<const NtfsPartitionInfo> m_ntfsVolume;
    // What this copy takes of the NTFS volume, for its records read again.
    NtfsCopyPlaces m_ntfsScopes;
    qint32 m_ntfsVolumeIndex = -1;
};
