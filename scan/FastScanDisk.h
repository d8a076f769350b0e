// The lost-partition search of a whole disk: probes one MFT-record-sized
// piece every 20,480 sectors, works out from each MFT met where its partition
// began, then looks next to every NTFS partition for the ones before and
// after it (NTFS, exFAT, FAT32), saves the automatic record, builds the trees
// and ends in the partition totals. The main window keeps one and starts it
// again for every search.
#pragma once

#include "core/BootSectors.h"
#include "core/SectorReader.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/BuildBirTree.h"
#include "fs/ntfs/MftParser.h"
#include "platform/Memory.h"
#include "recover/CalculFileSize.h"

#include <QList>
#include <QSet>
#include <QThread>

#include <atomic>
#include <vector>

// A partition the probe loop found from its MFT.
struct LostPartitionInfo {
    qint32 diskNum = 0;
    qint64 partitionStartSector = -1;  // -1: nothing found (a found start is never negative)
    qint64 partitionSizeSec = 0;
    qint64 mftStartSec = 0;
    qint32 secPerCluster = 0;
    // False when nothing confirms the size: the fixed guess for a partition
    // that has neither its boot sector nor its $Bitmap, a boot sector whose
    // backup at its end does not repeat its total sectors, or a $Bitmap that
    // claims more than the disk holds. The probe loop does not skip by it.
    bool sizeKnown = true;
    bool found() const { return partitionStartSector >= 0; }
};

class FastScanDisk : public QThread {
public:
    FastScanDisk();
    ~FastScanDisk() override;

    void run() override;

    void CollectKnownMftStarts();
    void SearchLostPartitions();
    // T: the sector of an MFT record met by a probe; m: its record number.
    LostPartitionInfo FindPartitionByMft(qint64 T, qint32 m);
    bool IsPartitionListed(qint64 start) const;
    void FinishPartitionSearch();
    bool LoadMftFragments();
    // P: the start of an NTFS partition; looks before it for the backup boot
    // sector of one that ends there, and on backwards from each found.
    void FindPreviousBackupDbr(qint64 P);
    // E: where an NTFS partition ends (start + total sectors, its backup boot
    // sector); looks after it for the next NTFS, exFAT or FAT32 partition.
    void FindNextPartition(qint64 E);
    void SaveScanRecord();

    // Tests read an image in memory; null restores the disk. Owned by the caller.
    void setReader(SectorReader* reader);

    // What the last probe loop did, for the benchmark.
    qint64 probeCount() const { return m_probeCount.load(); }
    qint64 probeNanoseconds() const { return m_probeNanoseconds.load(); }
    // The 1 MiB blocks the last neighbour search read, and its time.
    qint64 neighbourBlockReads() const { return m_neighbourBlockReads.load(); }
    qint64 neighbourNanoseconds() const { return m_neighbourNanoseconds.load(); }

    // The working record of the neighbour search.
    NtfsPartitionInfo workPartition;
    // The partitions the probe loop found; emptied when it starts.
    QList<LostPartitionInfo> foundPartitionList;
    // MFT starts of the NTFS partitions the partition table lists.
    QList<qint64> knownMftStartList;

    // Sectors in the 30 GiB below which no backward search starts, the
    // neighbour-search minimum room, and the size given to a partition that
    // has neither a boot sector nor a $Bitmap.
    static constexpr qint64 kBackwardSearchFrom = 62914560;
    static constexpr qint64 kMinRoomAfter = 2097152;
    static constexpr qint64 kGuessedSizeSec = 20000000;

private:
    struct Frame {
        qint64 first = 0;  // first sector of the window (last + 1 for a backward one)
        qint64 next = 0;   // next sector to examine
    };
    // What the examination of one sector of a forward window found.
    struct NextFind {
        bool found = false;
        qint64 volumeEnd = 0;    // first sector after the volume found
        qint64 searchFrom = 0;   // where the search after it starts
    };

    bool readSector(qint64 lba, unsigned char* buffer);
    // Reads 2048 sectors at n into the block buffer unless they are there.
    bool loadBlock(qint64 n);
    MftRecordInfo readMftRecord(qint64 sector, const ntfs::MftGeometry& geometry);
    qint64 diskEnd() const;
    // The backup boot sector at start plus the boot sector's total sectors repeats its geometry.
    bool backupBootRepeats(qint64 start, const disks::NtfsBootSector& boot);
    // Waits for a dropped disk to come back; true when the same probe is read again.
    bool waitForDiskBack(quint32 code);
    void searchAfter(qint64 firstSector);
    NextFind examineNext(qint64 T, const unsigned char* sector);
    NextFind examineNextNtfs(qint64 T);
    NextFind examineNextExFat(qint64 T, const unsigned char* sector);
    NextFind examineNextFat32(qint64 T, const unsigned char* sector);
    // The start of the NTFS partition whose backup boot sector lies at B, once registered; -1 otherwise.
    qint64 examinePrevious(qint64 B, const unsigned char* sector);
    void fillWorkPartition(qint64 start, qint64 size, qint32 spc, qint64 mftStartSec);
    void refreshDisks();

    DiskSectorReader m_diskReader;
    SectorReader* m_reader = nullptr;
    platform::HugePageVector<unsigned char> m_block;  // empty until the first neighbour read
    qint64 m_blockLba = -1;
    // The edges of the windows searched backwards (a partition's start) and
    // forwards (the first sector after a partition) in this neighbour search.
    QSet<qint64> m_searchedBefore;
    QSet<qint64> m_searchedAfter;
    std::atomic<qint64> m_probeCount{0};
    std::atomic<qint64> m_probeNanoseconds{0};
    std::atomic<qint64> m_neighbourBlockReads{0};
    std::atomic<qint64> m_neighbourNanoseconds{0};
    BuildBirTree m_ntfs;
    BuildTree_FAT32 m_fat32;
    BuildTree_ExFat m_exFat;
    BuildTree_Ext4 m_ext4;
    BuildTree_Ext3 m_ext3;
    CalculFileSize m_calculFileSize;
};
