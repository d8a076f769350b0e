// The Ext3 and Ext4 tree builders. They are one template: the two differ
// only in the partition list they read, their texts and file-system tag.
// Both map a file by its inode's own flag (extents or block map), so an
// Ext4 volume with block-mapped files and an Ext3 volume read alike.
#pragma once

#include "fs/ext/ExtFileMap.h"
#include "fs/ext/ExtTableTries.h"
#include "fs/TakenFolders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <QThread>

#include <memory>
#include <vector>

class Public;
struct FolderMisses;
class SectorReader;

// Reads the group-descriptor table of a record through a reader, at the
// volume's start, the same for every road that registers a volume. A part
// that cannot be read is read from the table's copies (what more of the
// copies that read give than any other, fs/ext/ExtDescriptorVotes.h); groups
// the copies do not settle keep their places marked unread.
QList<ExtGroupDesc> ExtReadGroupDescriptors(SectorReader& reader, const DbrInfoExt& record);

// Reads and validates the superblock at byte 1024 of a partition, reads its
// descriptors and appends the record to Public::DbrList_Ext4 (extents) or
// Public::DbrList_Ext3. availableSectors: what the disk holds from start (0:
// unknown). Returns false, with the reason, when there is no valid Ext file system.
bool ExtRegisterPartition(SectorReader& reader, qint64 partitionStartSector, qint64 availableSectors,
                          ExtKind* kind = nullptr, QString* reason = nullptr);

// Entries to make room for before a partition's walk: one for each inode
// whose table can lie on the disk (the groups there, the bytes there), at
// most cap. Not the superblock's inode count, which may claim a volume far
// past the disk's end.
int ExtEntriesToReserve(const DbrInfoExt& record, int cap);

template <ExtKind Kind>
class ExtTreeBuilder : public QThread {
public:
    ExtTreeBuilder();
    ~ExtTreeBuilder() override;

    // Tests read an image in memory; by default the builder reads the disk.
    void setReader(SectorReader* reader)
    {
        m_reader = reader;
        DropInodeChunk();
    }

    // (partitionStartSector, secPerBlock, groupCount): the superblock at the
    // partition start gives the descriptor size and the geometry the
    // descriptors are checked against. Empty when it does not validate.
    QList<ExtGroupDesc> ReadGroupDescriptors(qint64 partitionStartSector, int secPerBlock, int groupCount);
    // A record known by its geometry alone (a scan record's line): its
    // layout read from the volume (ExtReadVolumeLayout) into it, then its
    // descriptors by that layout; every group unread, to be read again,
    // while no superblock copy reads and describes it.
    QList<ExtGroupDesc> ReadLayoutAndDescriptors(DbrInfoExt& record);

    // Completes the last entry of the current partition's list from inode n
    // (the root, n = 2, is made on an empty list, also when its inode's
    // sector cannot be read: then marked, as any folder) and reads it when it
    // is a directory.
    void ReadInode(int inodeNumber);
    // The block map of i_block turned into runs and holes, at most fileBlocks blocks.
    QList<FileFragment> GetFileFragment(const std::array<std::uint8_t, 60>& iBlock, qint64 fileBlocks);
    // Reads the directory fileInfoList[dirIndex] and everything under it.
    void ReadDir(int dirIndex);
    // Reads one folder again into a record of the caller's own, whose
    // fileInfoList holds the folder as its one entry (its inode number set):
    // its inode, then everything below it, as a partition's root is read.
    // Entries the reads miss are marked as the scan marks them. No partition
    // list is touched, and no progress name or scan error row is made.
    // taken (may be null): a folder below it whose inode is in it is listed
    // and not read; each live folder read whole is added to it.
    // misses (may be null): what of it did not read (its directory blocks as pieces).
    void ReadFolderInto(DbrInfoExt& record, TakenFolders* taken = nullptr, FolderMisses* misses = nullptr);

    // The work body: reads every partition of the list, then the item trees.
    void BuildTree();
    void showDirTree();

    int currentPartition() const { return m_current; }
    void setCurrentPartition(int index)
    {
        m_current = index;
        DropInodeChunk();
    }

    // Walk bounds.
    static constexpr int kMaxDirDepth = 4096;
    static constexpr int kMaxEntries = 20000000;
    static constexpr int kMaxRunsPerFile = ExtFileMap::kMaxRunsPerFile;
    // Entries reserved before a walk at most (a reserve is address space:
    // only the entries written are touched).
    static constexpr int kMaxReservedEntries = 1 << 22;
    // Inode tables are read this many sectors at a time (64 KiB).
    static constexpr int kInodeChunkSectors = 128;
    // While a folder is read again: the mark of a folder whose directory
    // blocks failed (every other miss marks it 1).
    static constexpr quint8 kBlocksUnread = 2;

protected:
    void run() override;
    static QList<DbrInfoExt>& List();
    static const char* Tag();

private:
    struct PendingChild {
        quint32 inode = 0;
        quint8 fileType = 0;
        quint8 deleted = 0;
        qint64 entryPos = -1;  // the record's disk byte
        ExtName name;
    };
    // Where a folder's block walk stands in its runs.
    struct BlockCursor {
        std::size_t runIndex = 0;
        qint64 sector = -1;
        qint64 blocksLeft = 0;
    };
    struct Frame {
        int dirIndex = 0;
        int depth = 0;
        std::vector<FileFragment> runs;
        BlockCursor cursor;
        qint64 blocks = 0;  // the folder's blocks to read, all told
        std::vector<PendingChild> pending;
        std::size_t next = 0;
        // A deleted folder: every entry read from its blocks is deleted too.
        bool deleted = false;
        // The (inode, name) keys of the folder's live records, read from all
        // its blocks when its first slack record turns up.
        QSet<QByteArray> live;
        bool liveRead = false;
    };

    SectorReader& reader();
    // The record being walked: the caller's own (ReadFolderInto) or the
    // current partition's; null when there is none.
    DbrInfoExt* Current() const
    {
        if (m_target)
            return m_target;
        QList<DbrInfoExt>& list = List();
        return m_current >= 0 && m_current < list.size() ? &list[m_current] : nullptr;
    }
    // Room for about an entry an inode on the disk, so the list is not copied as it grows.
    static void ReserveEntries(DbrInfoExt& record);
    // The name store of the current partition, made on first use.
    ExtNameStore& Names() const;
    // The sector at index of an inode table of tableSectors sectors from
    // tableSec, served from the cached chunk around it; null when it cannot be read.
    const std::uint8_t* InodeTableSector(qint64 tableSec, qint64 tableSectors, qint64 index);
    // Forgets the cached chunk, so nothing read before a new job or reader is served.
    void DropInodeChunk() { m_chunkSec = -1; }
    // Reads and parses inode n of the current partition through the chunk
    // cache; *unreadable (when given) tells a sector that could not be read
    // from an inode that is not there. Through a copied descriptor the inode
    // must be what its entry says (ExtCopiedInodeHolds), or it is unreadable
    // too; *throughCopy (when given) tells it was read so. A folder read
    // again for a copy reads the table's own descriptor first.
    bool ReadInodeAt(quint32 n, const ExtEntrySays& says, ExtInode* inode, bool* unreadable = nullptr,
                     bool* throughCopy = nullptr);
    // The table's own descriptor of group g in place of a copy's, once a
    // reading, where it reads now (a folder read again for a copy).
    void TableBeforeCopy(qint64 g);
    // What this pass learned of the current volume's table.
    ExtTableTries& TableTries();
    // Whether the folder inode n read through a copied descriptor, whose
    // runs are m_runs, begins with "." naming n; false also when that block
    // cannot be read.
    bool DotNamesFolder(quint32 n);
    // Fills size, time and inode number of w from inode n, its runs into
    // m_runs; false when the inode cannot be found or read, or its extent
    // tree leaves the partition. An inode on an unreadable sector leaves w
    // its number, marked inodeUnread, and nothing else.
    bool ReadInodeInto(quint32 n, ExtFileInfo& w, ExtInode* parsed = nullptr);
    bool CompleteLastEntry(quint32 n, ExtInode* parsed = nullptr);
    // The first sector of the folder's next block; -1 after its last one or
    // at a run beyond the partition.
    qint64 NextBlockSector(const std::vector<FileFragment>& runs, BlockCursor& c) const;
    bool LoadNextBlock(Frame& f);
    // The (inode, name) keys of every live record in the folder's blocks.
    QSet<QByteArray> LiveRecordsOf(const std::vector<FileFragment>& runs, qint64 blocks);
    // Reads the folder's blocks and everything under it.
    void Walk(int dirIndex);
    // Deleted records found in slack, less those that repeat a live record of
    // the same folder (their key in live), appended to out.
    // blockByte: the disk byte of the block the records' offsets count from.
    void AddDeletedChildren(const std::vector<ExtDirRecord>& records, const QSet<QByteArray>& live,
                            qint64 blockByte, std::vector<PendingChild>& out) const;

    std::unique_ptr<Public> m_public;
    std::unique_ptr<SectorReader> m_diskReader;
    SectorReader* m_reader = nullptr;
    int m_current = 0;
    DbrInfoExt* m_target = nullptr;
    // False while a folder is read again for a copy.
    bool m_scanning = true;
    QSet<quint32> m_visitedDirs;
    // The table's units this reading again asked, outside a pass (in a
    // pass, the ones the pass shares: TableTries).
    ExtTableTries m_ownTries;
    // While a folder is read again: the entries of the folders walked, and
    // the directory blocks that failed, by their folder's entry.
    std::vector<int> m_walkedDirs;
    QHash<int, QVector<QPair<qint64, qint64>>> m_failedBlocks;
    std::vector<std::uint8_t> m_block;
    // The runs of the inode read last; reused, so a file's runs cost no allocation.
    std::vector<FileFragment> m_runs;
    // The parse of the directory block being read, kept so its lists reuse their room.
    ExtDirBlock m_dirBlock;
    // One chunk of an inode table. m_chunkSec < 0: nothing cached. A chunk
    // whose read failed is remembered with m_chunkFailed, and its sectors are
    // then read one by one so a bad sector costs only its own inodes.
    std::vector<std::uint8_t> m_chunk;
    qint64 m_chunkSec = -1;
    qint64 m_chunkSectors = 0;
    bool m_chunkFailed = false;
    // The inode-table sector whose failure the scan last reported.
    qint64 m_lastFailedSector = -1;
    std::uint8_t m_sector[512] = {};
};

class BuildTree_Ext4 : public ExtTreeBuilder<ExtKind::Ext4> {
public:
    void BuildExt4Tree() { BuildTree(); }

protected:
    void run() override { BuildExt4Tree(); }
};

class BuildTree_Ext3 : public ExtTreeBuilder<ExtKind::Ext3> {
public:
    void BuildExt3Tree() { BuildTree(); }

protected:
    void run() override {}
};

extern template class ExtTreeBuilder<ExtKind::Ext4>;
extern template class ExtTreeBuilder<ExtKind::Ext3>;
