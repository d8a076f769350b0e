#include "scan/FastScan.h"

#include "core/GuiThread.h"
#include "fs/ntfs/NtfsTypes.h"
#include "scan/BootRecords.h"
#include "fs/ext/BuildTree_Ext.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>

#include <new>

using namespace scan;

namespace {

constexpr int kSector = 512;
constexpr qint64 kFat32BackupOffset = 6;
constexpr qint64 kExtSuperblockOffset = 2;
constexpr qint64 kMftProbeStep = 1000;       // sectors: 500 records
constexpr qint32 kMftProbeRecords = 500;
constexpr int kMftProbeLimit = 99999;
constexpr qint32 kDefaultPlaceSecPerCluster = 8;

void ResetNtfsLists(NtfsPartitionInfo& p)
{
    p.mftFragmentList.clear();
    p.fileNodeList.clear();
    p.lostDirList.clear();
}

// What the disk holds from start, 0 when the disk's size is unknown. A
// partition entry may be shorter than its file system; the disk is the bound.
qint64 DiskSectorsFrom(qint64 start)
{
    qint64 total = Public::scanObject.diskTotalSec;
    for (const DiskInfo& d : Public::diskInfoList) {
        if (total <= 0 && d.diskNum == Public::scanObject.diskNum)
            total = d.totalSec;
    }
    return total > start ? total - start : 0;
}

// Public::curNtfsPartition as an NTFS found by its MFT at the default place,
// with no boot sector to give its geometry or size: it is sized by its MFT
// fragments and the disk.
NtfsPartitionInfo& DefaultPlacePartition(qint32 disk, qint64 start, qint64 mftSec, const QList<MftFragment>& fragments)
{
    NtfsPartitionInfo& cur = Public::curNtfsPartition;
    cur.diskNum = disk;
    cur.secPerCluster = kDefaultPlaceSecPerCluster;
    cur.fsType = QStringLiteral("NTFS");
    cur.partitionStartSector = start;
    cur.mftStartSec = mftSec;
    ResetNtfsLists(cur);
    cur.mftFragmentList = fragments;
    cur.partitionSizeSec = DefaultPlaceSizeSec(fragments, start, DiskSectorsFrom(start));
    return cur;
}

// Sectors from start to the end of the scan target; 0 when the end does not
// lie behind start (a size from a damaged table must not wrap around).
qint64 SectorsBehind(qint64 start)
{
    const qint64 end = Public::scanObject.scanEndSec;
    return end > start ? end - start : 0;
}

// No allocation failure leaves the worker: the step it hit ends with an
// error row (ERROR_NOT_ENOUGH_MEMORY at the partition start) and the job goes on.
template <class Step>
void Guarded(qint64 sector, Step step)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        qDebug() << "FastScan: out of memory at" << sector;
        gui::AddScanErrorRow(8, sector);
    }
}

}  // namespace

FastScan::FastScan()
    : m_diskMft(MakeDiskMftSource())
{
    m_reader = &m_diskReader;
    m_mft = m_diskMft.get();
}

FastScan::~FastScan()
{
    wait();
}

void FastScan::setSources(SectorReader* reader, MftRecordSource* mft)
{
    m_reader = reader ? reader : &m_diskReader;
    m_mft = mft ? mft : m_diskMft.get();
}

qint32 FastScan::diskNum() const { return Public::scanObject.diskNum; }

bool FastScan::readSector(qint64 lba, unsigned char* buffer)
{
    return m_reader->read(lba, buffer, kSector).ok();
}

void FastScan::run()
{
    Public::operationKind = 1;
    Public::scanRunning = true;
    gui::SetText(Public::statusLabel, QStringLiteral("正在快速读取文件系统信息，请稍等。。。"));
    const qint64 start = Public::scanObject.partitionStartSector;
    Guarded(start, [&] {
        DetectFileSystems(start);
        FastReadMft();
    });
    // The builders add their partition rows as they run: FAT32, NTFS, exFAT, Ext3, Ext4.
    Guarded(start, [&] { m_ntfs.buildDirTree(); });
    if (!Public::DbrList_FAT32.isEmpty())
        Guarded(start, [&] { m_fat32.BuildFat32Tree(); });
    Guarded(start, [&] { m_ntfs.showDirTree(); });
    Guarded(start, [&] { m_exFat.BuildExFatTree(); });
    Guarded(start, [&] { m_ext3.BuildExt3Tree(); });
    Guarded(start, [&] { m_ext4.BuildExt4Tree(); });
    // The job always ends here, so the window learns that it ended.
    bool ended = false;
    Guarded(start, [&] {
        m_calculFileSize.showPartitionFileSize();
        ended = true;
    });
    if (!ended)
        gui::CallMainWindow("ScanThreadEnd");
    qDebug() << "FastScan::run() 快速扫描结束";
}

void FastScan::DetectFileSystems(qint64 start)
{
    DetectNtfs(start);
    DetectFat32(start);
    DetectExFat(start);
    DetectExt4(start);
    DetectExt3(start);
}

void FastScan::registerNtfsFromBoot(const unsigned char* sector, qint64 start)
{
    const NtfsBootSector boot = ParseNtfsBootSector(sector, kSector);
    if (boot.status != ParseStatus::Ok)
        return;
    Public::curNtfsPartition = MakeNtfsRecord(boot, start, diskNum());
    const MftRecordInfo mft = m_mft->read(Public::curNtfsPartition.mftStartSec, 0);
    if (mft.fileName != QLatin1String("$MFT"))
        return;
    Public::curNtfsPartition.mftFragmentList = MftFragmentsFromRuns(
        mft.dataRunList, Public::curNtfsPartition.mftStartSec, Public::curNtfsPartition.secPerCluster);
    // Cut at the disk's end, not at a partition entry's (which may be short).
    const qint64 onDisk = DiskSectorsFrom(start);
    if (onDisk > 0)
        ntfs::CutNtfsRecordToDisk(&Public::curNtfsPartition, start + onDisk);
    Public::DbrList_NTFS.append(Public::curNtfsPartition);
}

void FastScan::DetectNtfs(qint64 start)
{
    unsigned char sector[kSector];
    if (!readSector(start, sector))
        return;
    const NtfsBootSector boot = ParseNtfsBootSector(sector, kSector);
    if (boot.status != ParseStatus::NotPresent) {
        registerNtfsFromBoot(sector, start);
    } else {
        // No boot sector: an MFT at its default place still names the partition.
        const qint64 mftSec = start + kDefaultMftOffset;
        const MftRecordInfo mft = m_mft->read(mftSec, 0);
        if (mft.mftIndex == 0 && mft.fileName.startsWith(QLatin1String("$MFT"), Qt::CaseInsensitive)) {
            const NtfsPartitionInfo& cur = DefaultPlacePartition(
                diskNum(), start, mftSec, MftFragmentsFromRuns(mft.dataRunList, mftSec, kDefaultPlaceSecPerCluster));
            Public::DbrList_NTFS.append(cur);
        }
    }
    if (!Public::DbrList_NTFS.isEmpty())
        return;
    if (SectorsBehind(start) == 0)
        return;  // no last sector to hold a backup
    const qint64 backup = Public::scanObject.scanEndSec - 1;
    if (!readSector(backup, sector))
        return;
    if (ParseNtfsBootSector(sector, kSector).status == ParseStatus::NotPresent) {
        qDebug() << "不是NTFS";
        return;
    }
    qDebug() << "是NTFS分区";
    registerNtfsFromBoot(sector, start);
}

bool FastScan::registerFat32(const unsigned char* sector, qint64 start)
{
    // The jump alone also opens FAT12 and FAT16 boot sectors: FAT32 needs its
    // text or a FAT whose first entry is F8 FF FF 0F.
    DbrInfoFat32 record;
    if (MakeFat32Record(sector, start, diskNum(), -1, Fat32MarkAt::FirstFatUnlessText,
                        [this](qint64 lba, unsigned char* b) { return readSector(lba, b); }, &record)
        != Fat32RecordStatus::Ok)
        return false;
    record.driveLetter = Public::scanObject.driveLetter;
    Public::DbrList_FAT32.append(record);
    gui::SetRange(Public::buildDirTreeProgressBar, 0, 100);
    Public::operationKind = 3;
    return true;
}

void FastScan::DetectFat32(qint64 start)
{
    unsigned char sector[kSector];
    if (!readSector(start, sector))
        return;
    registerFat32(sector, start);
    if (!Public::DbrList_FAT32.isEmpty())
        return;
    if (readSector(start + kFat32BackupOffset, sector))
        registerFat32(sector, start);
}

void FastScan::DetectExFat(qint64 start)
{
    unsigned char sector[kSector];
    if (!readSector(start, sector))
        return;
    DbrInfoExFat record;
    if (MakeExFatRecord(ParseExFatBootSector(sector, kSector), start, diskNum(), &record, SectorsBehind(start)))
        Public::DbrList_ExFat.append(record);
}

void FastScan::detectExt(qint64 start, bool ext4)
{
    unsigned char superblock[kExtSuperblockBytes];
    if (!m_reader->read(start + kExtSuperblockOffset, superblock, kExtSuperblockBytes).ok())
        return;
    const qint64 onDisk = DiskSectorsFrom(start);
    const qint64 available = onDisk > 0 ? onDisk : SectorsBehind(start);
    bool isExt4 = false;
    DbrInfoExt record;
    // Ext4 and Ext3 differ by the extents feature, not by the inode size.
    if (!MakeExtRecordFromSuperblock(superblock, kExtSuperblockBytes, start, available, &isExt4, &record)
        || isExt4 != ext4)
        return;
    // Cut at the disk's end, not at a partition entry's (which may be short).
    if (onDisk > 0)
        CutExtRecordToDisk(&record, start + onDisk);
    record.groupDescList = ExtReadGroupDescriptors(*m_reader, record);
    (ext4 ? Public::DbrList_Ext4 : Public::DbrList_Ext3).append(record);
}

void FastScan::DetectExt4(qint64 start) { detectExt(start, true); }
void FastScan::DetectExt3(qint64 start) { detectExt(start, false); }

void FastScan::FastReadMft()
{
    qDebug() << "FastReadMft1";
    const qint64 start = Public::scanObject.partitionStartSector;
    const qint64 s0 = start + kDefaultMftOffset;
    // Probe every 500 records while the MFT runs on contiguously.
    int k = 1;
    qint64 s = s0;
    for (; k <= kMftProbeLimit; ++k) {
        s = s0 + kMftProbeStep * k;
        if (m_mft->read(s, kMftProbeRecords * k).mftIndex != kMftProbeRecords * k)
            break;
    }
    const bool exhausted = k > kMftProbeLimit;
    qDebug() << "FastReadMft2";
    qint32 m = -1;
    qint64 lastSec = -1;
    if (!exhausted) {
        for (qint64 sp = s - 2; sp >= s - (kMftProbeStep - 2); sp -= 2) {
            const qint64 expected = (sp - s0) / 2;
            if (m_mft->read(sp, expected).mftIndex == expected) {
                m = qint32(expected);
                lastSec = sp;
                break;
            }
        }
    }
    qDebug() << "FastReadMft3";
    if (m < 0) {
        // The last record lies on a probe point: the last probe that matched.
        if (exhausted) {
            m = kMftProbeRecords * kMftProbeLimit;
            lastSec = s;
        } else if (k > 1) {
            m = kMftProbeRecords * (k - 1);
            lastSec = s - kMftProbeStep;
        } else if (m_mft->read(s0, 0).mftIndex == 0) {
            m = 0;
            lastSec = s0;
        }
    }
    if (m < 0)
        return;
    MftFragment fragment;
    fragment.firstMftIndex = 0;
    fragment.firstSec = s0;
    fragment.lastMftIndex = m;
    fragment.lastSec = lastSec;
    const NtfsPartitionInfo& cur = DefaultPlacePartition(diskNum(), start, s0, {fragment});
    bool append = Public::DbrList_NTFS.isEmpty();
    if (!append) {
        const NtfsPartitionInfo& first = Public::DbrList_NTFS.first();
        append = first.fsType == QLatin1String("NTFS") && !first.mftFragmentList.isEmpty()
            && first.mftFragmentList.last().lastMftIndex < m;
    }
    if (append)
        Public::DbrList_NTFS.append(cur);
    qDebug() << "FastReadMft4";
}
