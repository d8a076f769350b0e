#include "scan/FastScanDisk.h"

#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "scan/AutomaticRecord.h"
#include "fs/ntfs/MftPlace.h"
#include "scan/BootRecords.h"
#include "scan/PartitionSearchChecks.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <exception>

using namespace scan;

namespace {

constexpr int kSector = 512;
constexpr int kProbeBytes = 1024;
constexpr qint64 kMinMftDataBytes = 0x40000;
constexpr qint64 kEndOfDiskRoom = 29999;
constexpr qint64 kBarCloseEnough = 2047;
constexpr qint32 kVirtualSecPerCluster = 8;
constexpr qint64 kBitmapRecordOffset = 12;  // record 6 of a contiguous MFT

// Codes a probe read may leave that are no error.
bool IsNoError(quint32 code)
{
    return code == 0 || code == 27 || code == 42 || code == 131 || code == ERROR_IO_PENDING;
}

bool IsMftRecordZero(const MftRecordInfo& r)
{
    return r.mftIndex == 0 && r.fileName.compare(QLatin1String("$MFT"), Qt::CaseInsensitive) == 0
        && !r.dataRunList.isEmpty();
}

}  // namespace

FastScanDisk::FastScanDisk()
{
    m_reader = &m_diskReader;
    workPartition.fsType = QStringLiteral("NTFS");
}

FastScanDisk::~FastScanDisk()
{
    wait();
}

void FastScanDisk::setReader(SectorReader* reader)
{
    m_reader = reader ? reader : &m_diskReader;
    m_blockLba = -1;
}

bool FastScanDisk::readSector(qint64 lba, unsigned char* buffer)
{
    return m_reader->read(lba, buffer, kSector).ok();
}

MftRecordInfo FastScanDisk::readMftRecord(qint64 sector, const ntfs::MftGeometry& geometry)
{
    MftRecordInfo info;
    quint8 bytes[ntfs::kRecordSize];
    if (!m_reader->read(sector, bytes, ntfs::kRecordSize).ok()
        || !ntfs::MendStraddlingRecords(*m_reader, geometry.fragments, sector, 1, bytes).ok()
        || !ntfs::ParseRecordWithExtensions(*m_reader, geometry, bytes, ntfs::kRecordSize, info).ok()) {
        info = MftRecordInfo();
    }
    info.recordSec = sector;
    return info;
}

qint64 FastScanDisk::diskEnd() const
{
    const ScanObject& o = Public::scanObject;
    return o.diskTotalSec > 0 ? o.diskTotalSec : o.scanEndSec;
}

void FastScanDisk::refreshDisks()
{
    // The partition lists may have been emptied by a result reset: enumerate
    // the disks again so the partitions the table lists are known.
    gui::RunBlocking([] {
        RefreshDisk refresh;
        refresh.GetDiskPartitionInfo();
    });
}

void FastScanDisk::run()
{
    try {
        gui::SetText(Public::statusLabel, QStringLiteral("请等待软件扫描完成。"));
        refreshDisks();
        CollectKnownMftStarts();
        SearchLostPartitions();
        FinishPartitionSearch();
        SaveScanRecord();
        m_ntfs.buildDirTree();
        m_ntfs.showDirTree();
        m_exFat.BuildExFatTree();
        m_fat32.BuildFat32Tree();
        m_ext4.BuildExt4Tree();
        m_ext3.BuildExt3Tree();
    } catch (const std::exception& e) {
        // An allocation that failed ends the search with what it has.
        qWarning() << "FastScanDisk::run" << e.what();
    }
    try {
        m_calculFileSize.showPartitionFileSize();
    } catch (const std::exception& e) {
        qWarning() << "FastScanDisk::run showPartitionFileSize" << e.what();
    }
}

void FastScanDisk::CollectKnownMftStarts()
{
    knownMftStartList.clear();
    qDebug() << "11";
    unsigned char sector[kSector];
    for (const PartitionInfo& p : QList<PartitionInfo>(Public::partitionInfoList)) {
        if (p.diskNum != Public::scanObject.diskNum || !readSector(p.partitionStartSector, sector))
            continue;
        const NtfsBootSector boot = ParseNtfsBootSector(sector, kSector);
        if (boot.status == ParseStatus::Ok)
            knownMftStartList.append(MakeNtfsRecord(boot, p.partitionStartSector, p.diskNum).mftStartSec);
    }
}

bool FastScanDisk::IsPartitionListed(qint64 start) const
{
    for (const PartitionInfo& p : Public::partitionInfoList) {
        if (p.diskNum == Public::scanObject.diskNum && p.partitionStartSector == start)
            return true;
    }
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        if (p.partitionStartSector == start)
            return true;
    }
    return false;
}

bool FastScanDisk::waitForDiskBack(quint32 code)
{
    // The search always waits, whatever Public::ignoreDroppedTips says.
    if (!diskdrop::IsDropCode(code) || gui::OnGuiThread())
        return false;
    Public::scanObject.scanState = 2;
    return diskdrop::WaitForDiskBack(Public::scanMutex, diskdrop::SectorScan, code, /*holdsGate=*/true,
                                     /*alwaysWait=*/true);
}

void FastScanDisk::SearchLostPartitions()
{
    ScanObject& target = Public::scanObject;
    Public::scanTotalSec = target.totalSec;
    gui::SetRange(Public::scanProgressBar, 0, int(qBound<qint64>(0, target.totalSec / 1000, INT_MAX)));
    qDebug() << "正在执行快速扫描磁盘，搜索丢失的分区";
    foundPartitionList.clear();
    m_probeCount = 0;
    m_probeNanoseconds = 0;
    QElapsedTimer timer;
    timer.start();

    Public::scanMutex.take();
    WaitGateGiver gateGiver(Public::scanMutex);
    // The reference record: the first record of the MFT run handled last.
    qint64 refSec = -1;
    qint64 refIndex = 0;
    unsigned char probe[kProbeBytes];
    qint64 S = target.scanStartSec;
    while (S < target.scanEndSec && Public::scanRunning && target.scanState != 0) {
        Public::waitingWorker = 1;
        Public::scanCurrentSec = S;
        ++m_probeCount;
        const SectorReadResult read = m_reader->read(S, probe, kProbeBytes);
        if (read.result == 0) {
            S += kProbeStep;  // a failed wait: the handle was opened again
            continue;
        }
        if (!IsNoError(read.error)) {
            const quint32 code = read.error;
            if (diskEnd() - S <= kEndOfDiskRoom)
                break;
            gui::AddScanErrorRow(int(code), S);
            gui::SetText(Public::statusLabel, Public::WinErrorText(int(code)));
            qDebug() << "errorCode" << code << S;
            if (waitForDiskBack(code))
                continue;  // the same probe again, once the disk is back
            S += kProbeStep;
            continue;
        }
        const qint64 probeSec = S;
        for (int j = 0; j < 2; ++j) {
            const qint64 T = probeSec + j;
            Public::scanCurrentSec = T;
            if (!StartsMftRecord(probe + j * kSector, kSector))
                continue;
            qDebug() << "找到一个MFT项" << T << probeSec << j;
            const qint32 m = readMftRecord(T, {}).mftIndex;
            if (refSec >= 0 && m >= 0 && T - refSec == 2 * (qint64(m) - refIndex))
                continue;  // the MFT run already handled
            refIndex = m;
            refSec = T;
            const LostPartitionInfo P = FindPartitionByMft(T, m);
            if (!P.found())
                continue;
            foundPartitionList.append(P);
            const QString text = QStringLiteral("找到丢失的分区%1").arg(foundPartitionList.size());
            qDebug() << text;
            Public::scanFileName.offer(text);
            // The next probe lies a step past the partition's end, unless its
            // size is only the guess: then partitions inside it would be missed.
            const qint64 end = P.partitionStartSector + P.partitionSizeSec;
            if (P.sizeKnown && S < end)
                S = end;
        }
        S += kProbeStep;
    }
    m_probeNanoseconds = timer.nsecsElapsed();

    const qint64 total = Public::scanTotalSec;
    gui::SetText(Public::labelCurrentScanSec, QStringLiteral("%1/%2").arg(total).arg(total));
    if (total - Public::scanCurrentSec <= kBarCloseEnough) {
        gui::SetValue(Public::scanProgressBar, int(qBound<qint64>(0, total / 1000, INT_MAX)));
        Public::scanCurrentSec = total;
    }
}

LostPartitionInfo FastScanDisk::FindPartitionByMft(qint64 T, qint32 m)
{
    LostPartitionInfo none;
    if (m < 0 || T < 2 * qint64(m))
        return none;
    const qint64 C = T - 2 * qint64(m);
    if (knownMftStartList.contains(C)) {
        qDebug() << " 存在过的mftStartSec" << C << T << m;
        return none;
    }
    // The record alone first: its first run gives the MFT's cluster number.
    const MftRecordInfo base = readMftRecord(C, {});
    if (!IsMftRecordZero(base))
        return none;
    const qint64 L = base.dataRunList.first().lcn;
    if (L <= 0 || base.dataRunList.first().sparse)
        return none;  // record 0 cannot lie on the boot sector or before the volume

    LostPartitionInfo found;
    found.diskNum = Public::scanObject.diskNum;
    found.mftStartSec = C;
    unsigned char sector[kSector];
    for (int k = 0; k < 8 && !found.found(); ++k) {
        const qint32 spc = 1 << k;
        if (L > C / spc)
            break;  // the boot sector would lie before the disk
        const qint64 B = C - L * spc;
        if (!readSector(B, sector))
            continue;
        const NtfsBootSector boot = ParseNtfsBootSector(sector, kSector);
        if (boot.status != ParseStatus::Ok || boot.secPerCluster != spc)
            continue;
        qDebug() << "找到新的DBR" << B << C;
        found.partitionStartSector = B;
        found.partitionSizeSec = boot.totalSectors;
        found.secPerCluster = spc;
        // A damaged count must not send the probe loop past the rest of the
        // disk: it skips by the count only when the backup at its end repeats it.
        found.sizeKnown = backupBootRepeats(B, boot);
    }
    if (!found.found()) {
        // No boot sector: a partition made up from the MFT, 8 sectors a cluster.
        if (L > C / kVirtualSecPerCluster)
            return none;  // it would begin before the disk
        found.partitionStartSector = C - kVirtualSecPerCluster * L;
        found.secPerCluster = kVirtualSecPerCluster;
        const ntfs::MftGeometry geometry{found.partitionStartSector, kVirtualSecPerCluster, {}};
        const qint64 bitmapSec = C + kBitmapRecordOffset;
        const MftRecordInfo bitmap = readMftRecord(bitmapSec, geometry);
        qDebug() << bitmapSec << bitmap.fileName << bitmap.fileSize;
        qint64 size = -1;
        if (bitmap.fileName.compare(QLatin1String("$Bitmap"), Qt::CaseInsensitive) == 0)
            size = ntfs::SizeFromBitmapBytes(bitmap.fileSize, kVirtualSecPerCluster, found.partitionStartSector, diskEnd());
        if (size > 0) {
            found.partitionSizeSec = size;
            // A $Bitmap claiming more than the disk holds was cut at the disk's end.
            found.sizeKnown = bitmap.fileSize <= (diskEnd() - found.partitionStartSector) / (8 * kVirtualSecPerCluster);
            qDebug() << "ntfs_struct.partitionSizeSec" << size;
        } else {
            found.partitionSizeSec = kGuessedSizeSec;
            found.sizeKnown = false;
        }
        qDebug() << "找不到DBR 虚拟DBR默认簇大小为8" << found.partitionStartSector;
    }
    // The whole $MFT record, extension records included, through the
    // candidate's own geometry: it must describe an MFT of more than 256 records.
    const MftRecordInfo mft = readMftRecord(C, {found.partitionStartSector, found.secPerCluster, {}});
    if (!IsMftRecordZero(mft) || mft.fileSize <= kMinMftDataBytes)
        return none;
    return found;
}

bool FastScanDisk::backupBootRepeats(qint64 start, const NtfsBootSector& boot)
{
    // An NTFS volume keeps its backup boot sector at its start plus its total sectors.
    if (boot.totalSectors <= 0 || boot.totalSectors >= diskEnd() - start)
        return false;
    unsigned char sector[kSector];
    return readSector(start + boot.totalSectors, sector)
        && NtfsBackupRepeats(boot, ParseNtfsBootSector(sector, kSector));
}

void FastScanDisk::SaveScanRecord()
{
    scan::SaveAutomaticRecord();
}
