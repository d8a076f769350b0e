// The neighbour search of the lost-partition search: the partitions the probe
// loop found become NTFS records, then the sectors before and after every
// NTFS partition are searched for the partitions next to it. Both directions
// are depth first over an explicit stack: a partition found is searched
// around before the level that found it goes on, and that level reads its
// block again when it resumes (the nested search used the same buffer).
// Each window is searched once: the passes over the NTFS list pass over the
// partitions the nested searches found and already searched around.
#include "scan/FastScanDisk.h"

#include "core/Public.h"
#include "scan/BootRecords.h"
#include "scan/PartitionSearchChecks.h"

#include <QDebug>
#include <QElapsedTimer>

using namespace scan;

namespace {

constexpr int kSector = 512;
constexpr qint64 kWindow = qint64(kNeighbourBlocks) * kNeighbourBlockSectors;
constexpr qint64 kMinMftPartitionSec = 2097151;   // above this: at least 1 GiB
constexpr qint64 kMinNextNtfsSec = 204800;        // 100 MiB
constexpr qint64 kMinFat32Sec = 10240;
constexpr qint64 kFat32SizeSlack = 1000000;

bool IsMftName(const MftRecordInfo& r)
{
    return r.fileName.startsWith(QLatin1String("$MFT"), Qt::CaseInsensitive);
}

template <typename Record>
bool StartsAt(const QList<Record>& list, qint64 start)
{
    for (const Record& r : list) {
        if (r.partitionStartSector == start)
            return true;
    }
    return false;
}

// True the first time a window is named in this neighbour search: a
// partition a nested search found was searched around there already.
bool FirstSearchOf(QSet<qint64>& searched, qint64 windowEdge)
{
    if (searched.contains(windowEdge))
        return false;
    searched.insert(windowEdge);
    return true;
}

}  // namespace

bool FastScanDisk::loadBlock(qint64 n)
{
    if (m_blockLba == n)
        return true;
    m_blockLba = -1;
    // Made on the first neighbour read: the main window keeps one search
    // worker from its start, and most runs never search.
    if (m_block.empty())
        m_block.resize(std::size_t(kNeighbourBlockSectors) * kSector);
    ++m_neighbourBlockReads;
    if (!m_reader->read(n, m_block.data(), int(m_block.size())).ok())
        return false;
    m_blockLba = n;
    return true;
}

void FastScanDisk::fillWorkPartition(qint64 start, qint64 size, qint32 spc, qint64 mftStartSec)
{
    NtfsPartitionInfo& w = workPartition;
    w.diskNum = Public::scanObject.diskNum;
    w.partitionStartSector = start;
    w.partitionSizeSec = size;
    w.secPerCluster = spc;
    w.mftStartSec = mftStartSec;
    w.fileNodeList.clear();
    w.lostDirList.clear();
    w.mftFragmentList.clear();
    w.fsType = QStringLiteral("NTFS");
}

void FastScanDisk::FinishPartitionSearch()
{
    m_neighbourBlockReads = 0;
    m_searchedBefore.clear();
    m_searchedAfter.clear();
    QElapsedTimer timer;
    timer.start();
    for (const LostPartitionInfo& F : QList<LostPartitionInfo>(foundPartitionList)) {
        fillWorkPartition(F.partitionStartSector, F.partitionSizeSec, F.secPerCluster, F.mftStartSec);
        workPartition.diskNum = F.diskNum;
        if (!LoadMftFragments())
            continue;
        Public::DbrList_NTFS.append(workPartition);
        qDebug() << "DBR" << workPartition.fsType << workPartition.partitionStartSector
                 << workPartition.mftFragmentList.size() << Public::DbrList_NTFS.size();
    }
    // Entries appended meanwhile are visited too.
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i) {
        const qint64 start = Public::DbrList_NTFS.at(i).partitionStartSector;
        if (start > kBackwardSearchFrom)
            FindPreviousBackupDbr(start);
    }
    const qint64 scanEnd = Public::scanObject.scanEndSec;
    for (int j = 0; j < Public::DbrList_NTFS.size(); ++j) {
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(j);
        const qint64 E = p.partitionStartSector + p.partitionSizeSec;
        qDebug() << "Public::scanObject.scanEndSec" << scanEnd << E;
        if (scanEnd - E > kMinRoomAfter)
            FindNextPartition(E);
    }
    m_neighbourNanoseconds = timer.nsecsElapsed();
}

bool FastScanDisk::LoadMftFragments()
{
    NtfsPartitionInfo& w = workPartition;
    if (w.partitionSizeSec <= kMinMftPartitionSec)
        return false;
    const MftRecordInfo mft = readMftRecord(w.mftStartSec, {w.partitionStartSector, w.secPerCluster, {}});
    if (!IsMftName(mft))
        return false;
    w.mftFragmentList = MftFragmentsFromRuns(mft.dataRunList, w.mftStartSec, w.secPerCluster);
    return true;
}

// ---- Backwards ---------------------------------------------------------------

qint64 FastScanDisk::examinePrevious(qint64 B, const unsigned char* sector)
{
    const NtfsBootSector backup = ParseNtfsBootSector(sector, kSector);
    if (backup.status == ParseStatus::NotPresent)
        return -1;
    qDebug() << "找到上个分区的备份DBR" << B;
    // An NTFS volume keeps its backup boot sector at its start plus its total sectors.
    const qint64 N = backup.totalSectors;
    if (N <= kMinMftPartitionSec || N > B)
        return -1;
    const qint64 S = B - N;
    if (IsPartitionListed(S))
        return -1;
    unsigned char primary[kSector];
    if (!readSector(S, primary))
        return -1;
    const NtfsBootSector boot = ParseNtfsBootSector(primary, kSector);
    if (boot.status != ParseStatus::Ok)
        return -1;
    const NtfsPartitionInfo record = MakeNtfsRecord(boot, S, Public::scanObject.diskNum);
    const MftRecordInfo mft = readMftRecord(record.mftStartSec, {S, record.secPerCluster, {}});
    if (!IsMftName(mft) || mft.mftIndex != 0)
        return -1;
    qDebug() << "上个分区的找到MFT";
    fillWorkPartition(S, record.partitionSizeSec, record.secPerCluster, record.mftStartSec);
    if (!LoadMftFragments())
        return -1;
    Public::DbrList_NTFS.append(workPartition);
    qDebug() << "将上个找到的分区加入到分区列表中" << workPartition.fsType << S
             << workPartition.mftFragmentList.size() << Public::DbrList_NTFS.size();
    return S;
}

void FastScanDisk::FindPreviousBackupDbr(qint64 P)
{
    // A frame searches the window of 18,432 sectors below its `first`, from
    // the top down, block by block.
    if (!FirstSearchOf(m_searchedBefore, P))
        return;
    std::vector<Frame> stack{{P, P - 1}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const qint64 windowStart = f.first - kWindow;
        if (f.next < windowStart || f.next < 0) {
            stack.pop_back();
            continue;
        }
        const qint64 blockIndex = (f.first - 1 - f.next) / kNeighbourBlockSectors;
        const qint64 n = f.first - (blockIndex + 1) * kNeighbourBlockSectors;
        if (n < 0 || !loadBlock(n)) {
            f.next = n - 1;  // an unreadable block is passed over
            continue;
        }
        qint64 foundStart = -1;
        qint64 t = f.next;
        for (; t >= n; --t) {
            foundStart = examinePrevious(t, m_block.data() + (t - n) * kSector);
            if (foundStart >= 0)
                break;
        }
        if (foundStart < 0) {
            f.next = n - 1;
            continue;
        }
        // The rest of this window lies inside the partition just found.
        f.next = qMin(t, foundStart) - 1;
        if (FirstSearchOf(m_searchedBefore, foundStart))
            stack.push_back({foundStart, foundStart - 1});
    }
}

// ---- Forwards ----------------------------------------------------------------

FastScanDisk::NextFind FastScanDisk::examineNextNtfs(qint64 T)
{
    NextFind none;
    qDebug() << "找到下个分区是NTFS" << T;
    unsigned char sector[kSector];
    if (!readSector(T, sector))
        return none;
    const NtfsBootSector boot = ParseNtfsBootSector(sector, kSector);
    if (boot.status != ParseStatus::Ok || IsPartitionListed(T))
        return none;
    const NtfsPartitionInfo record = MakeNtfsRecord(boot, T, Public::scanObject.diskNum);
    const MftRecordInfo mft = readMftRecord(record.mftStartSec, {T, record.secPerCluster, {}});
    if (!IsMftName(mft) || mft.mftIndex != 0)
        return none;
    qDebug() << "下个分区的找到MFT";
    fillWorkPartition(T, record.partitionSizeSec, record.secPerCluster, record.mftStartSec);
    if (workPartition.partitionSizeSec < kMinNextNtfsSec || !LoadMftFragments())
        return none;
    Public::DbrList_NTFS.append(workPartition);
    qDebug() << "将下个找到的分区加入到分区列表中" << workPartition.fsType << T
             << workPartition.mftFragmentList.size() << Public::DbrList_NTFS.size();
    NextFind found;
    found.found = true;
    // The total-sector count leaves out the last sector, which holds the backup.
    found.volumeEnd = T + workPartition.partitionSizeSec + 1;
    found.searchFrom = found.volumeEnd;
    return found;
}

FastScanDisk::NextFind FastScanDisk::examineNextExFat(qint64 T, const unsigned char* sector)
{
    NextFind none;
    const ExFatBootSector boot = ParseExFatBootSector(sector, kSector);
    if (boot.status != ParseStatus::Ok || IsPartitionListed(T))
        return none;
    qDebug() << "找到下个分区是EXFAT" << T;
    // T may be the backup boot sector: the FAT mark tells where the volume begins.
    const qint64 P = LocateExFatStart(boot, T, [this](qint64 lba, unsigned char* b) { return readSector(lba, b); });
    if (P < 0)
        return none;
    if (StartsAt(Public::DbrList_ExFat, P))
        return none;
    const qint64 end = ExFatVolumeEnd(boot, P, diskEnd());
    DbrInfoExFat record;
    if (end < 0 || !MakeExFatRecord(boot, P, Public::scanObject.diskNum, &record, end - P))
        return none;
    unsigned char root[kSector];
    const qint64 rootSec = record.cluster0Sec + qint64(record.rootCluster) * record.secPerCluster;
    if (!readSector(rootSec, root) || !IsExFatRootStart(root, kSector))
        return none;
    Public::DbrList_ExFat.append(record);
    NextFind found;
    found.found = true;
    found.volumeEnd = end;
    found.searchFrom = end;
    return found;
}

FastScanDisk::NextFind FastScanDisk::examineNextFat32(qint64 T, const unsigned char* sector)
{
    NextFind none;
    if (IsPartitionListed(T) || StartsAt(Public::DbrList_FAT32, T))
        return none;
    const ScanObject& target = Public::scanObject;
    DbrInfoFat32 record;
    const scan::Fat32RecordStatus status = scan::MakeFat32Record(
        sector, T, target.diskNum, -1, scan::Fat32MarkAt::SecondFat,
        [&](qint64 lba, unsigned char* b) {
            return lba >= target.scanStartSec && lba <= target.scanEndSec && readSector(lba, b);
        },
        &record);
    if (status == scan::Fat32RecordStatus::NotFat32)
        return none;
    qDebug() << "找到下个分区是FAT32" << T;
    if (status != scan::Fat32RecordStatus::Ok) {
        qDebug() << "找到的DBR没有正确的FAT表" << T;
        return none;
    }
    if (record.totalSec < kMinFat32Sec || record.totalSec > target.scanEndSec + kFat32SizeSlack)
        return none;
    if (record.cluster0Sec <= T || record.cluster0Sec > target.scanEndSec)
        return none;
    Public::DbrList_FAT32.append(record);
    qDebug() << "FAT32加入分区列表" << T;
    NextFind found;
    found.found = true;
    found.volumeEnd = T + record.totalSec;
    found.searchFrom = found.volumeEnd;
    return found;
}

FastScanDisk::NextFind FastScanDisk::examineNext(qint64 T, const unsigned char* sector)
{
    if (sector[0] != 0xEB)
        return {};
    switch (sector[1]) {
    case 0x52:
        if (sector[2] != 0x90 || sector[510] != 0x55 || sector[511] != 0xAA)
            return {};
        return examineNextNtfs(T);
    case 0x76:
        return examineNextExFat(T, sector);
    case 0x3C:
    case 0x58:
        if (sector[2] != 0x90)
            return {};
        return examineNextFat32(T, sector);
    default:
        return {};
    }
}

void FastScanDisk::FindNextPartition(qint64 E)
{
    qDebug() << "分区的endSec" << E;
    // E is the NTFS volume's last sector, its backup boot sector.
    searchAfter(E + 1);
}

void FastScanDisk::searchAfter(qint64 firstSector)
{
    // A frame searches the window of 18,432 sectors from its `first` on.
    if (!FirstSearchOf(m_searchedAfter, firstSector))
        return;
    std::vector<Frame> stack{{firstSector, firstSector}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.first + kWindow || f.next < 0) {
            stack.pop_back();
            continue;
        }
        const qint64 n = f.first + (f.next - f.first) / kNeighbourBlockSectors * kNeighbourBlockSectors;
        if (!loadBlock(n)) {
            f.next = n + kNeighbourBlockSectors;
            continue;
        }
        NextFind find;
        qint64 t = f.next;
        for (; t < n + kNeighbourBlockSectors; ++t) {
            find = examineNext(t, m_block.data() + (t - n) * kSector);
            if (find.found)
                break;
        }
        if (!find.found) {
            f.next = n + kNeighbourBlockSectors;
            continue;
        }
        // What lies inside the volume just found (its backup boot sectors
        // among it) is not searched again.
        f.next = qMax(t + 1, find.volumeEnd);
        if (FirstSearchOf(m_searchedAfter, find.searchFrom))
            stack.push_back({find.searchFrom, find.searchFrom});
    }
}
