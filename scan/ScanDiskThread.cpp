#include "scan/ScanDiskThread.h"

#include "core/ByteView.h"
#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "fs/exfat/ExFatParse.h"
#include "fs/exfat/ExFatRootLayout.h"
#include "fs/ext/ExtParse.h"
#include "scan/ExtBorneOut.h"
#include "scan/PlacedVolumes.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "scan/BlockReader.h"
#include "scan/AutomaticRecord.h"
#include "scan/BootRecords.h"
#include "scan/MftRuns.h"
#include "scan/PieceReads.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int kBlockSectors = 2048;
constexpr int kBlockBytes = kBlockSectors * 512;
constexpr qint64 kNoFatClusterLimit = 100000000;
// The exFAT build waits this long before it starts. The wait runs beside the
// last stretch of the block loop and the builders before it, not after them.
constexpr qint64 kExFatSettleMs = 200;

bool IsPowerOfTwoUpTo(qint64 v, qint64 low, qint64 high)
{
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

bool BeginsFatMark(const uchar* s) { return s[0] == 0xF8 && s[1] == 0xFF && s[2] == 0xFF && s[3] == 0xFF; }

}  // namespace

ScanDiskThread::ScanDiskThread()
    : m_fat32Builder(nullptr), m_exFatBuilder(nullptr)
{
    m_virtualFat32.fatMark = 1;
    m_virtualFat32.extraValue = -1;
    m_virtualFat32.extraFlag = 0;
}

ScanDiskThread::~ScanDiskThread() = default;

qint32 ScanDiskThread::diskNum() const { return Public::scanObject.diskNum; }

void ScanDiskThread::run()
{
    // No exception may leave the worker: a failed allocation ends the scan
    // with what was found so far.
    try {
        gui::SetText(Public::statusLabel, QStringLiteral("请等待软件扫描完成。"));
        ScanSectors();
        PruneFat32DbrList();
        SaveScanRecord();
        m_ntfsBuilder.FindMftFragments();
        m_ntfsBuilder.buildDirTree();
        m_ntfsBuilder.showDirTree();
        m_fat32Builder.BuildFat32Tree();
        m_exFatBuilder.OrganizeDir();
        // Whatever of its wait has not passed yet since the settle began.
        if (!m_settle.isValid())
            m_settle.start();
        m_exFatBuilder.setSettleDelay(int(qMax<qint64>(0, kExFatSettleMs - m_settle.elapsed())));
        m_exFatBuilder.BuildExFatTree();
        m_ext4Builder.BuildExt4Tree();
        m_ext3Builder.BuildExt3Tree();
    } catch (const std::exception& e) {
        qDebug() << "全盘扫描异常" << e.what();
    } catch (...) {
        qDebug() << "全盘扫描异常";
    }
    Public::operationKind = 0;
    try {
        m_sizeCalculator.showPartitionFileSize();
    } catch (...) {
        qDebug() << "全盘扫描结束时异常";
    }
}

// ---- The block loop ---------------------------------------------------------

void ScanDiskThread::ScanSectors()
{
    ScanObject& so = Public::scanObject;
    Public::scanTotalSec = so.totalSec;
    const int progressMax = int(qBound<double>(0, so.totalSec * 0.001, std::numeric_limits<int>::max()));
    gui::SetRange(Public::scanProgressBar, 0, progressMax);
    Public::scanMutex.take();
    WaitGateGiver gateGiver(Public::scanMutex);
    QElapsedTimer loopTime;
    loopTime.start();

    // Negative sectors are never read.
    qint64 s = qMax<qint64>(0, so.scanStartSec);
    const qint64 first = s;
    m_settle.invalidate();
    const qint64 end = so.scanEndSec;
    // The readers pick out the sectors worth a look while the block is in their cache.
    const BlockReader::Inspect inspect = [this](const BlockReader::Block& b, BlockNotes& notes) {
        if (b.result != 1 || !scan::IsQuietScanCode(b.error))
            return;
        scan::ClassifyBlockInto(b.data, b.sectors, notes.hits);
        m_detector.StartCandidates(bytes::ByteView::Of(b.data, qsizetype(b.sectors) * 512), notes.carveSteps);
        notes.made = true;
    };
    BlockReader reader(so.diskNum, kBlockSectors,
                       m_readerThreads > 0 ? m_readerThreads : BlockReader::DefaultThreads(), inspect);
    reader.start(s, end);
    while (s < end) {
        if (!Public::scanRunning) {
            qDebug() << "手动停止扫描readSec" << s;
            break;
        }
        Public::waitingWorker = diskdrop::SectorScan;
        if (so.scanState == 0)
            break;
        Public::scanCurrentSec = s;
        const BlockReader::Block block = reader.next();
        const int n = block.sectors;
        const qint64 next = s + kBlockSectors;
        if (block.lba != s || n <= 0)
            break;  // never: the reader answers the blocks in order up to the end
        if (block.result == 0) {
            // The wait failed and the reader opened the disk afresh: the block is skipped.
            s = next;
            continue;
        }
        if (!scan::IsQuietScanCode(block.error)) {
            const int code = int(block.error);
            if (s >= so.diskTotalSec) {
                // Past the disk's end: the scan ends, but a real error there is still shown.
                gui::AddScanErrorRow(code, s + std::rand() % n);
                break;
            }
            DWORD error = block.error;
            if (!diskdrop::IsDropCode(error)) {
                // Unreadable sectors: only they are lost, the rest of the block
                // is examined, up to the disk's end, where the scan then ends.
                const DWORD goneCode = examineReadable(block.data, s, int(qMin<qint64>(n, so.diskTotalSec - s)), code);
                if (goneCode == 0) {
                    s = next;
                    if (s >= so.diskTotalSec)
                        break;
                    continue;
                }
                // The disk went while the block was read again in pieces: a drop,
                // after which this block is read again whole.
                error = goneCode;
            }
            gui::AddScanErrorRow(int(error), s + std::rand() % n);
            gui::SetText(Public::statusLabel, Public::WinErrorText(int(error)));
            qDebug() << "errorCode" << error << s;
            if (!Public::ignoreDroppedTips && !gui::OnGuiThread())
                so.scanState = 2;
            if (diskdrop::WaitForDiskBack(Public::scanMutex, diskdrop::SectorScan, error, true)) {
                // The disk is back: read again from the same block through fresh handles.
                if (Public::scanRunning)
                    reader.start(s, end, true);
                continue;
            }
            // A block that was not read is neither carved nor examined.
            s = next;
            continue;
        }
        // Only a freshly read block is carved: a skipped one leaves a gap the
        // detector sees by its offset.
        const bytes::ByteView view = bytes::ByteView::Of(block.data, qsizetype(n) * 512);
        if (block.notes && block.notes->made) {
            m_detector.ScanBuffer(view, s * 512, Public::fileTypeHash, block.notes->carveSteps);
            dispatchHits(block.data, s, n, block.notes->hits);
        } else {
            m_detector.ScanBuffer(view, s * 512, Public::fileTypeHash);
            examineBlock(block.data, s, n);
        }
        s = next;
        startSettleNear(loopTime.nsecsElapsed(), next - first, end - next);
    }
    if (!m_settle.isValid())
        m_settle.start();
    // Reads still in flight are finished by the reader's destructor.
    m_detector.Finish(qMin(s, end) * 512, Public::fileTypeHash);
    m_loopNs = loopTime.nsecsElapsed();
    Public::scanCurrentSec = Public::scanTotalSec.load();
    gui::SetText(Public::labelCurrentScanSec,
                 QStringLiteral("%1/%2").arg(Public::scanTotalSec.load()).arg(Public::scanTotalSec.load()));
    qDebug() << "设置进度条到100%";
    gui::SetValue(Public::scanProgressBar, progressMax);
}

void ScanDiskThread::startSettleNear(qint64 loopNs, qint64 sectorsDone, qint64 sectorsLeft)
{
    // Once the rest of the range should take no longer than the exFAT wait at
    // the rate so far, the wait begins.
    if (!m_settle.isValid() && sectorsDone > 0
        && double(sectorsLeft) * double(loopNs) <= double(kExFatSettleMs) * 1e6 * double(sectorsDone))
        m_settle.start();
}

DWORD ScanDiskThread::examineReadable(uchar* block, qint64 start, int count, int code)
{
    const scan::PieceReads pieces = scan::ReadInPieces(m_reader, start, count, block);
    if (pieces.goneCode != 0)
        return pieces.goneCode;
    // One row for the failed read, naming the sectors lost.
    gui::AddScanErrorRow(code, pieces.unreadable.isEmpty() ? QString::number(start + std::rand() % count)
                                                           : scan::SectorRunsText(pieces.unreadable));
    gui::SetText(Public::statusLabel, Public::WinErrorText(code));
    qDebug() << "errorCode" << code << start << "sectors lost:" << scan::SectorRunsText(pieces.unreadable);
    // The carving goes on across the sectors lost: a file found around them
    // keeps them marked, and the copy reads them again.
    std::vector<std::pair<qint64, qint64>> unread;
    for (const scan::SectorRun& run : pieces.unreadable)
        unread.emplace_back(run.first * 512, (run.first + run.count) * 512);
    m_detector.ScanPartlyRead(bytes::ByteView::Of(block, qsizetype(count) * 512), start * 512, Public::fileTypeHash,
                              unread);
    for (const scan::SectorRun& run : pieces.readable)
        examineBlock(block + (run.first - start) * 512, run.first, run.count);
    return 0;
}

void ScanDiskThread::examineBlock(const uchar* block, qint64 start, int count)
{
    scan::ClassifyBlockInto(block, count, m_hits);
    dispatchHits(block, start, count, m_hits);
}

void ScanDiskThread::dispatchHits(const uchar* block, qint64 start, int count, const std::vector<SectorHit>& hits)
{
    m_block = block;
    m_blockStart = start;
    m_blockSectors = count;
    m_examined += count;
    for (const SectorHit& hit : hits)
        dispatch(hit);
    m_block = nullptr;
}

void ScanDiskThread::dispatch(const SectorHit& hit)
{
    using scan::SectorKind;
    const int offset = hit.index * scan::kScanSector;
    const qint64 n = m_blockStart + hit.index;
    const uchar* b = m_block + offset;
    Public::scanCurrentSec = n;
    switch (hit.kind) {
    case SectorKind::NtfsBoot:
        onNtfsBootSector(b, n);
        break;
    case SectorKind::Fat32Boot:
        if (!onFat32BootSector(b, n))
            return;  // a rejected candidate ends the sector
        break;
    case SectorKind::ExFatBoot:
        OnExfatBootSectorFound(offset);
        Public::scanFileName.offer(QStringLiteral("Exfat"));
        break;
    case SectorKind::MftRecord:
        onMftRecord(offset);
        break;
    case SectorKind::Fat32Dir:
        OnFat32SubdirFound(offset);
        break;
    case SectorKind::ExFatRoot:
        OnExfatRootDirFound();
        break;
    case SectorKind::Ext3Superblock:
        OnExt3SuperblockFound(offset);
        break;
    case SectorKind::Ext4Superblock:
        OnExt4SuperblockFound(offset);
        break;
    case SectorKind::ExtRejected:
        return;
    case SectorKind::None:
        break;
    }
    if (hit.entrySet)
        DetectExFatDirectory(m_blockStart, hit.index);
}

bool ScanDiskThread::sectors(qint64 lba, int count, uchar* out)
{
    if (lba < 0 || count <= 0)
        return false;
    if (m_block && lba >= m_blockStart && lba + count <= m_blockStart + m_blockSectors) {
        std::memcpy(out, m_block + (lba - m_blockStart) * 512, size_t(count) * 512);
        return true;
    }
    return m_reader.read(lba, out, count * 512).ok();
}

void ScanDiskThread::PruneFat32DbrList()
{
    for (int i = 0; i < Public::DbrList_FAT32.size();) {
        const DbrInfoFat32& p = Public::DbrList_FAT32.at(i);
        if (p.dirList.size() < p.minDirCount)
            Public::DbrList_FAT32.removeAt(i);
        else
            ++i;
    }
}

// ---- Automatic scan record --------------------------------------------------

void ScanDiskThread::SaveScanRecord()
{
    // The same automatic record the partition search writes.
    scan::SaveAutomaticRecord();
}

// ---- Boot sectors and superblocks -------------------------------------------

void ScanDiskThread::onNtfsBootSector(const uchar* b, qint64 n)
{
    const scan::NtfsBootSector boot = scan::ParseNtfsBootSector(b, scan::kScanSector);
    if (boot.status == scan::ParseStatus::Ok)
        Public::tempDbrList.append(scan::MakeNtfsRecord(boot, n, diskNum()));
}

bool ScanDiskThread::onFat32BootSector(const uchar* b, qint64 n)
{
    const ScanObject& so = Public::scanObject;
    // The main boot sector: the mark of its second FAT, inside the range scanned.
    const scan::SectorRead inRange = [&](qint64 lba, uchar* out) {
        return lba >= so.scanStartSec && lba <= so.scanEndSec && sectors(lba, 1, out);
    };
    // A mark sector that fails to read (a failing disk, unlike a mark that
    // reads and disagrees) does not refuse a find that another structure of
    // the volume bears out; the tree build then marks what it cannot read,
    // and the copy reads that again.
    bool markUnread = false;
    DbrInfoFat32 record;
    scan::Fat32RecordStatus status = scan::MakeFat32Record(b, n, diskNum(), so.diskTotalSec,
                                                           scan::Fat32MarkAt::SecondFat, inRange, &record, &markUnread);
    // A mark outside the range scanned refuses the find, however it is borne out.
    const qint64 mark = scan::Fat32MarkSector(record, scan::Fat32MarkAt::SecondFat);
    if (status == scan::Fat32RecordStatus::Ok && markUnread && (mark < so.scanStartSec || mark > so.scanEndSec))
        status = scan::Fat32RecordStatus::Unreadable;
    if (status != scan::Fat32RecordStatus::Ok && n >= 6) {
        // Or the backup, 6 sectors into its partition: the mark of its first FAT, wherever it lies.
        // Whatever the first placement said: taken as a main boot sector, the
        // backup of a volume that ends at the disk's end runs past it.
        status = scan::MakeFat32Record(b, n - 6, diskNum(), so.diskTotalSec, scan::Fat32MarkAt::FirstFat,
                                       [this](qint64 lba, uchar* out) { return sectors(lba, 1, out); }, &record,
                                       &markUnread);
    }
    if (status != scan::Fat32RecordStatus::Ok)
        return false;
    if (markUnread)
        qDebug() << "FAT表首扇区读不出，由同一分区的其它结构确认" << record.partitionStartSector;
    if (record.cluster0Sec <= record.partitionStartSector || record.cluster0Sec > so.scanEndSec)
        return false;
    if (!Public::DbrList_FAT32.isEmpty()
        && Public::DbrList_FAT32.last().partitionStartSector == record.partitionStartSector)
        return false;
    // A find taken without its mark stands alone: lookalikes laid over one
    // another, or over a volume found before, would each bear themselves out.
    if (markUnread && scan::MeetsFat32BootFind(Public::DbrList_FAT32, record))
        return false;
    record.minDirCount = 1;
    Public::DbrList_FAT32.append(record);
    return true;
}

void ScanDiskThread::OnExfatBootSectorFound(int offset)
{
    const uchar* b = m_block + offset;
    const qint64 n = m_blockStart + offset / 512;
    const scan::ExFatBootSector boot = scan::ParseExFatBootSector(b, scan::kScanSector);
    if (boot.status != scan::ParseStatus::Ok)
        return;
    if (!Public::DbrList_ExFat.isEmpty()
        && Public::DbrList_ExFat.last().partitionStartSector == n - scan::ExFatBackupBootOffset(boot))
        return;  // the backup boot region of the partition just found
    bool fatMarked = false;
    const scan::SectorRead read = [this](qint64 lba, uchar* out) { return sectors(lba, 1, out); };
    const qint64 start = scan::LocateExFatStart(boot, n, read, &fatMarked);
    if (start < 0)
        return;
    DbrInfoExFat record;
    if (!scan::MakeExFatRecord(boot, start, diskNum(), &record, Public::scanObject.diskTotalSec - start))
        return;
    const qint64 rootSec = record.cluster0Sec + qint64(record.rootCluster) * record.secPerCluster;
    const qint64 diskSectors = Public::scanObject.diskTotalSec;
    if (rootSec < 0 || (diskSectors > 0 && rootSec >= diskSectors))
        return;
    uchar s[512];
    if (!read(rootSec, s)) {
        // A root that fails to read (unlike one that reads as something else)
        // does not refuse a find its FAT and its boot regions bear out: the
        // tree build marks the root unread, and the copy reads it again. The
        // FAT's mark alone is four bytes any lookalike carries; and such a
        // find stands alone, never over another volume found before.
        if (fatMarked && scan::ExFatBootRegionsAgree(boot, start, read)
            && !scan::MeetsExFatBootFind(Public::DbrList_ExFat, record))
            Public::DbrList_ExFat.append(record);
        return;
    }
    const bool first = (s[0] & 0x7F) == 0x03 || s[0] == 0x81;
    if (first && (s[32] == 0x81 || s[32] == 0x82) && (s[64] == 0x85 || s[64] == 0x82))
        Public::DbrList_ExFat.append(record);
}

void ScanDiskThread::OnExt3SuperblockFound(int offset) { onExtSuperblock(offset); }
void ScanDiskThread::OnExt4SuperblockFound(int offset) { onExtSuperblock(offset); }

void ScanDiskThread::onExtSuperblock(int offset)
{
    const uchar* b = m_block + offset;
    const qint64 n = m_blockStart + offset / 512;
    const bytes::ByteView v = bytes::ByteView::Of(b, scan::kScanSector);
    // The backup of block group 1 places the partition; a volume of one
    // group has none, and its primary superblock (1 KiB in) places it.
    const bool primary = v.le16(90) == 0 && scan::ExtSuperblockIsOneGroup(b, scan::kScanSector);
    if (v.le16(90) != 1 && !primary)
        return;
    Public::scanFileName.offer(v.le16(88) == 256 ? QStringLiteral("Ext4分区") : QStringLiteral("Ext3分区"));
    const quint32 log = v.le32(24);
    const qint64 secPerBlock = qint64(2) << log;
    const qint64 blocksPerGroup = v.le32(32);
    const qint64 firstDataBlock = v.le32(20);
    const qint64 start = primary ? n - 2 : n - secPerBlock * blocksPerGroup - firstDataBlock * secPerBlock;
    if (blocksPerGroup == 0 || start < 0)
        return;
    uchar superblock[kExtSuperblockBytes];
    if (!sectors(n, 2, superblock))
        return;
    // Ext3 or Ext4 is the validator's call (the extents feature), whatever the inode size.
    bool ext4 = false;
    DbrInfoExt record;
    if (!scan::MakeExtRecordFromSuperblock(superblock, kExtSuperblockBytes, start,
                                           Public::scanObject.diskTotalSec - start, &ext4, &record))
        return;
    CutExtRecordToDisk(&record, Public::scanObject.diskTotalSec);
    QList<DbrInfoExt>& placed = ext4 ? Public::DbrList_Ext4 : Public::DbrList_Ext3;
    // A copy of a volume of either list (its UUID, or its geometry) adds none,
    // however its counts were bent.
    const scan::ExtCopyVerdict verdict = scan::JudgeExtCopy(Public::DbrList_Ext4, Public::DbrList_Ext3, record, n);
    if (verdict == scan::ExtCopyVerdict::PlacedCopy)
        return;
    const int placedCount = Public::DbrList_Ext4.size() + Public::DbrList_Ext3.size();
    if (!scan::DiskHoldsAnotherVolume(placedCount, record, n, Public::scanObject.diskTotalSec))
        return;
    // Any other find, inside a placed volume or clear of all, places a volume
    // only where a second structure of it bears it out: another superblock
    // that agrees, or the descriptor table after the find with the block
    // bitmap it names. A lone copy, or one a journal logged, places none.
    const auto read = [this](qint64 lba, int count, uchar* out) { return sectors(lba, count, out); };
    if (!scan::ExtSuperblockBorneOut(superblock, kExtSuperblockBytes, record, Public::scanObject.diskTotalSec, read))
        return;
    // The table at the volume's start, as every road reads it: a copy beside
    // the superblock found only stands in for the parts that fail to read.
    record.groupDescList = ExtReadGroupDescriptors(m_reader, record);
    placed.append(record);
}

// ---- MFT records -------------------------------------------------------------

void ScanDiskThread::onMftRecord(int offset)
{
    const qint64 n = m_blockStart + offset / 512;
    quint8 bytes[ntfs::kRecordSize];
    if (!sectors(n, 2, bytes))
        return;
    quint8 head[512];
    std::memcpy(head, bytes, sizeof head);  // before the parse fixes the record up
    MftRecordInfo info;
    ntfs::RecordParseOptions options;
    options.place = scan::FoundRecordPlace(Public::mftFragmentList, n);
    const bool whole = ntfs::ParseRecord(bytes, ntfs::kRecordSize, info, options).ok();
    if (!whole && (onStraddlingRecordZero(head, n, nullptr) || onRecordZeroFirstHalf(head, n)))
        return;
    // The $MFT's own record is record 0, whatever run a short header follows.
    if (info.fileName == QLatin1String("$MFT") && info.baseMftIndex < 0
        && ntfs::RecordNumberOf(bytes, ntfs::kRecordSize, 0) == 0) {
        info.mftIndex = 0;
        // Read whole, it may still straddle two runs: the sector after its
        // first half then holds a second half its runs no longer name.
        quint8 next[ntfs::kRecordSize];
        if (whole && sectors(n + 2, 2, next) && onStraddlingRecordZero(head, n, next))
            return;
    }
    info.recordSec = n;
    if (info.fileName.size() <= 49 && !info.fileName.isEmpty())
        Public::scanFileName.offer(info.fileName);
    scan::AddScannedMftRecord(Public::mftFragmentList, info);
}

// Record 0 whose second half lies at the start of the $MFT's next run fails
// its check as two consecutive sectors; its first half says where the second is.
// next: the two sectors after a first half that also read whole, or null.
bool ScanDiskThread::onStraddlingRecordZero(const quint8* head, qint64 n, const quint8* next)
{
    const qint64 tailSec = ntfs::StraddlingRecordZeroTail(head, n);
    quint8 tail[512];
    if (tailSec < 0 || !sectors(tailSec, 1, tail))
        return false;
    if (next ? !ntfs::StaleSecondHalf(head, tail, next) : !ntfs::IsRecordZero(head, tail))
        return false;
    Public::scanFileName.offer(QStringLiteral("$MFT"));
    scan::AddStraddlingRecordZero(Public::mftFragmentList, n, tailSec);
    return true;
}

// Record 0 whose second half lies nowhere its runs say (lost, or its runs
// damaged): its first half alone still names the $MFT's first cluster, which
// places the volume once the records found elsewhere bear it out.
bool ScanDiskThread::onRecordZeroFirstHalf(const quint8* head, qint64 n)
{
    quint8 record[ntfs::kRecordSize] = {};
    std::memcpy(record, head, 512);
    if (ntfs::RecordZeroFirstLcn(record) < 0)
        return false;
    Public::scanFileName.offer(QStringLiteral("$MFT"));
    scan::AddFoundMftRecord(Public::mftFragmentList, 0, n, QStringLiteral("$MFT"), QString(), false, 0);
    return true;
}

// ---- Directory finds -----------------------------------------------------------

void ScanDiskThread::OnFat32SubdirFound(int offset)
{
    const uchar* b = m_block + offset;
    const qint64 n = m_blockStart + offset / 512;
    const bytes::ByteView v = bytes::ByteView::Of(b, scan::kScanSector);
    const qint32 cluster = qint32(quint32(v.le16(20)) << 16 | v.le16(26));
    if (cluster < 3)
        return;
    // One status text per 1000 directory finds at most: a disk full of folders
    // would otherwise flood the GUI thread.
    if (m_lastFat32DirText < 0 || n - m_lastFat32DirText > 2048 * 16) {
        m_lastFat32DirText = n;
        gui::SetText(Public::statusLabel,
                     QStringLiteral("找到子目录信息_%1_%2").arg(cluster).arg(Public::foundFat32DirList.size()));
        gui::SetText(Public::label_ScanFileName, QStringLiteral("目录_%1").arg(cluster));
    }
    Fat32DirRef ref;
    ref.dirSec = n;
    ref.cluster = cluster;
    ref.parentCluster = qint32(quint32(v.le16(52)) << 16 | v.le16(58));
    for (int i = Public::DbrList_FAT32.size() - 1; i >= 0; --i) {
        DbrInfoFat32& p = Public::DbrList_FAT32[i];
        if (p.cluster0Sec + qint64(cluster) * p.secPerCluster == n) {
            p.dirList.append(ref);
            return;
        }
    }
    bool duplicate = false;
    QList<Fat32DirRef>& pending = Public::foundFat32DirList;
    for (int i = pending.size() - 1; i >= 0; --i) {
        const Fat32DirRef q = pending.at(i);
        const qint64 e = n - q.dirSec;
        const qint64 f = qint64(cluster) - q.cluster;
        if (!(f > 0 && f <= e && e % f == 0))
            continue;
        const qint64 c = e / f;
        if (!IsPowerOfTwoUpTo(c, 1, 128))
            continue;
        const qint64 base = n - qint64(cluster) * c;
        if (!(base > 0 && base != m_lastVirtualCluster0))
            continue;
        DbrInfoFat32& vf = m_virtualFat32;
        vf.cluster0Sec = base;
        vf.secPerCluster = qint32(c);
        vf.minDirCount = 3;
        vf.diskNum = diskNum();
        vf.dirList = {q, ref};
        vf.rootCluster = 2;
        m_lastVirtualCluster0 = base;
        FindFat32FatStart();
        vf.partitionStartSector = vf.fatStartSec - 1;
        if (vf.partitionStartSector < 0)
            continue;
        uchar root[512];
        qDebug() << "rootSec" << base + 2 * c;
        if (!sectors(base + 2 * c, 1, root))
            break;
        if (root[11] != 0x0F && root[11] != 0x08)
            vf.rootCluster = -1;
        const qint64 fatSize = 2 * c + base - vf.fatStartSec;
        if (fatSize <= 0 || fatSize > std::numeric_limits<qint32>::max())
            continue;
        vf.fatSize = qint32(fatSize);
        vf.fileInfoList.clear();
        const qint64 entries = fatSize * 128;
        vf.clusterCount = qint32(qMin<qint64>(entries, 16777215));
        vf.totalSec = c * vf.clusterCount + (base - vf.partitionStartSector);
        if (vf.totalSec < 100000)
            continue;
        bool known = false;
        for (const DbrInfoFat32& p : Public::DbrList_FAT32)
            known = known || p.partitionStartSector == vf.partitionStartSector;
        if (known) {
            duplicate = true;
            continue;
        }
        Public::DbrList_FAT32.append(vf);
        // Only the paired find leaves the pending list, and only now that it is accepted.
        pending.removeAt(i);
        return;
    }
    if (!duplicate)
        pending.append(ref);
}

void ScanDiskThread::FindFat32FatStart()
{
    DbrInfoFat32& vf = m_virtualFat32;
    const qint64 base = vf.cluster0Sec;
    const qint64 limit = base > 30719 ? 30720 : base;
    if (m_fatSearchBuffer.empty() && limit > 2048)
        m_fatSearchBuffer.resize(kBlockBytes);  // made at the first use: most scans never search
    for (qint64 k = 2048; k < limit; k += 2048) {
        if (!m_reader.read(base - k, m_fatSearchBuffer.data(), kBlockBytes).ok())
            break;
        const bytes::ByteView v = bytes::ByteView::Of(m_fatSearchBuffer.data(), kBlockBytes);
        const qint32 g = qint32(v.le32(0));
        const qint32 h = qint32(v.le32(4));
        if (g > 2 && h == g + 1) {
            const qint64 f = (base - k) - (g >> 7);
            if (f > 0) {
                vf.fatStartSec = f;
                vf.fatCount = 1;
                uchar s[512];
                if (sectors(f, 1, s) && (s[0] == 0xF8 || s[0] == 0xF1) && s[1] == 0xFF && s[2] == 0xFF
                    && s[3] == 0x0F) {
                    vf.fatMark = 1;
                    qDebug() << "找到正确的FAT表起始扇区" << f;
                    return;
                }
            }
        }
    }
    qint64 f = base - (Public::scanObject.scanEndSec - base) / 1024;
    if (f <= 0)
        f = 1;
    vf.fatStartSec = f;
    vf.fatCount = 1;
    vf.partitionStartSector = 0;
    vf.fatMark = 0;
    qDebug() << "没有找到正确的FAT表起始扇区，虚拟FAT起始扇区" << f;
}

void ScanDiskThread::OnExfatRootDirFound()
{
    const qint64 n = Public::scanCurrentSec;
    for (int i = Public::DbrList_ExFat.size() - 1; i >= 0; --i) {
        const DbrInfoExFat& p = Public::DbrList_ExFat.at(i);
        if (p.cluster0Sec + qint64(p.secPerCluster) * p.rootCluster == n)
            return;
    }
    uchar root[512];
    if (!sectors(n, 1, root))
        return;
    static const int kOffsets[] = {16, 32, 48, 72, 80, 96, 110, 111};
    static const uchar kValues[] = {8, 16, 24, 36, 40, 48, 55, 0};
    uchar s[1024];
    qint64 upcase = -1;
    for (qint64 d = 12; d <= 32768; ++d) {
        const qint64 u = n - d;
        if (u <= 0 || !sectors(u, 1, s))
            return;
        if (!(s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0))
            continue;
        bool match = true;
        for (int k = 0; k < 8 && match; ++k)
            match = s[kOffsets[k]] == kValues[k];
        if (match) {
            upcase = u;
            break;
        }
    }
    if (upcase < 0)
        return;
    // The cluster size the root's entries bear out: the up-case table may
    // take more than one cluster, so the distance alone does not tell it.
    // A disk of unknown size contradicts no bitmap.
    const qint64 diskSectors = Public::scanObject.diskTotalSec;
    const exfat::UpcaseRoom room{upcase, diskSectors > n ? diskSectors - upcase : exfat::kMostSectors};
    const exfat::RootLayout layout = exfat::ChooseRootLayout(
        root, sizeof root, n - upcase, room, [this, upcase](qint64 offset) {
            QByteArray sector(512, '\0');
            if (!sectors(upcase + offset, 1, reinterpret_cast<uchar*>(sector.data())))
                sector.clear();
            return sector;
        });
    if (!layout.found() || layout.rootCluster > quint32(std::numeric_limits<qint32>::max()))
        return;
    const qint64 spc = layout.secPerCluster;
    const qint64 heap = upcase + layout.heapStartSec();
    const qint32 rootCluster = qint32(layout.rootCluster);
    DbrInfoExFat record;
    record.fatStartSec = -1;
    record.fatLength = 0;
    // Without a FAT the heap is taken to run to the disk's end, never further.
    record.clusterCount = qint32(qBound<qint64>(1, (Public::scanObject.diskTotalSec - heap) / spc, kNoFatClusterLimit));
    record.partitionStartSector = 0;
    for (qint64 k = 1; k <= 199999; ++k) {
        const qint64 x = heap - 1 - k;
        if (x < 0 || !sectors(x, 1, s))
            break;
        if (BeginsFatMark(s)) {
            record.fatStartSec = x;
            record.fatLength = qint32(k);
            record.clusterCount = qint32(128 * k);
            record.partitionStartSector = x - 1;
            break;
        }
    }
    record.diskNum = diskNum();
    record.secPerCluster = qint32(spc);
    record.bytesPerSector = 512;
    record.heapStartSec = heap;
    record.volumeLength = 0;
    record.rootCluster = rootCluster;
    record.cluster0Sec = heap - 2 * spc;
    record.extraFlag = 0;
    Public::scanFileName.offer(QStringLiteral("Exfat根目录"));
    Public::DbrList_ExFat.append(record);
}

void ScanDiskThread::DetectExFatDirectory(qint64 blockStart, int index)
{
    const qint64 n = blockStart + index;
    Public::scanFileName.offer(QStringLiteral("%1扇区，发现ExFat目录").arg(n));
    if (n != m_lastExFatDirSec + 1)
        Public::exFatDirSectorList.append(n);
    m_lastExFatDirSec = n;
}
