// The full sector scan: reads every block of the range in Public::scanObject,
// finds boot sectors, superblocks, MFT records and directory structures in it,
// then builds the trees of everything found and ends in the partition totals.
#pragma once

#include "core/SectorReader.h"
#include "platform/Memory.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/BuildBirTree.h"
#include "recover/CalculFileSize.h"
#include "scan/FileTypeDetector.h"
#include "scan/SectorClassifier.h"

using scan::SectorHit;

#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>


class ScanDiskThread : public QThread {
public:
    ScanDiskThread();
    ~ScanDiskThread() override;

    void run() override;

    void ScanSectors();
    static void PruneFat32DbrList();
    void SaveScanRecord();

    // The finds; N is Public::scanCurrentSec, the sector at `offset` of the
    // block being examined.
    void OnFat32SubdirFound(int offset);
    void FindFat32FatStart();
    void OnExfatRootDirFound();
    void DetectExFatDirectory(qint64 blockStart, int index);
    void OnExfatBootSectorFound(int offset);
    void OnExt3SuperblockFound(int offset);
    void OnExt4SuperblockFound(int offset);

    // Sectors read to examine the whole range (a block of 2048 counts 2048);
    // for benchmarks.
    qint64 sectorsExamined() const { return m_examined; }
    // Time of the block loop alone (reads, carving, finds), for benchmarks.
    qint64 sectorLoopNanoseconds() const { return m_loopNs; }
    // Reader threads of the block loop; 0 (the default) lets the reader choose.
    void setReaderThreads(int threads) { m_readerThreads = threads; }

private:
    void examineBlock(const uchar* block, qint64 start, int sectors);
    // The sector tests of the hits of a block, in order.
    void dispatchHits(const uchar* block, qint64 start, int sectors, const std::vector<SectorHit>& hits);
    // A block whose read failed with code: read again in pieces, its
    // readable sectors examined and the block carved with the lost sectors
    // marked, one error row for it. Returns the
    // drop code when the disk went meanwhile (nothing examined), else 0.
    DWORD examineReadable(uchar* block, qint64 start, int sectors, int code);
    void startSettleNear(qint64 loopNs, qint64 sectorsDone, qint64 sectorsLeft);
    void dispatch(const SectorHit& hit);
    void onNtfsBootSector(const uchar* b, qint64 n);
    bool onFat32BootSector(const uchar* b, qint64 n);
    void onMftRecord(int offset);
    bool onStraddlingRecordZero(const quint8* head, qint64 n, const quint8* next);
    bool onRecordZeroFirstHalf(const quint8* head, qint64 n);
    void onExtSuperblock(int offset);
    // count sectors at lba: from the block in hand when it holds them, else
    // read through the worker's handle. False when the read failed.
    bool sectors(qint64 lba, int count, uchar* out);
    qint32 diskNum() const;

    DiskSectorReader m_reader;
    FileTypeDetector m_detector;
    BuildBirTree m_ntfsBuilder;
    BuildTree_FAT32 m_fat32Builder;
    BuildTree_ExFat m_exFatBuilder;
    BuildTree_Ext4 m_ext4Builder;
    BuildTree_Ext3 m_ext3Builder;
    CalculFileSize m_sizeCalculator;
    DbrInfoFat32 m_virtualFat32;
    // On huge pages, and made at its first use: most scans never search.
    platform::HugePageVector<uchar> m_fatSearchBuffer;
    qint64 m_lastVirtualCluster0 = 0;
    qint64 m_lastExFatDirSec = 0;
    std::vector<SectorHit> m_hits;
    const uchar* m_block = nullptr;  // the block being examined
    qint64 m_blockStart = 0;
    int m_blockSectors = 0;
    qint64 m_examined = 0;
    qint64 m_loopNs = 0;
    int m_readerThreads = 0;
    QElapsedTimer m_settle;  // the exFAT build's wait, begun near the end of the block loop
    qint64 m_lastFat32DirText = -1;  // throttles the status text of directory finds
};
