// The Public entry points of the MFT record reader: thin wrappers that read
// the disk and hand the bytes to the pure parser.
#include "core/ByteView.h"
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The $MFT cluster of an NTFS boot sector: the five low bytes of the field at 0x30.
constexpr std::size_t kBootMftCluster = 0x30;
constexpr int kMftClusterBytes = 5;

ntfs::MftGeometry CurrentGeometry()
{
    ntfs::MftGeometry g;
    g.partitionStartSector = qMax<qint64>(0, Public::curNtfsPartition.partitionStartSector);
    g.secPerCluster = Public::curNtfsPartition.secPerCluster;
    g.fragments = Public::curNtfsPartition.mftFragmentList;
    return g;
}

void ResetRecord(qint64 sector)
{
    Public::mftRecord = MftRecordInfo();
    Public::mftRecord.recordSec = sector;
    Public::attrListRefList.clear();
}

// Parses Public::mftRecordBuffer (already read) as a new record or as an
// extension of the record being parsed. The buffer keeps the base record:
// extension records are read into a buffer of their own. The fragments give
// the record's place, the number of a record with the short header.
void ParseBufferedRecord(qint64 sector, bool keepState, const QList<MftFragment>& fragments)
{
    DiskSectorReader reader;
    if (keepState) {
        ntfs::RecordParseOptions options;
        options.extension = true;
        options.baseIndex = Public::mftRecord.mftIndex;
        ntfs::ParseRecord(Public::mftRecordBuffer, ntfs::kRecordSize, Public::mftRecord, options);
        return;
    }
    QList<qint64> refs;
    ntfs::ParseRecordWithExtensions(reader, CurrentGeometry(), Public::mftRecordBuffer, ntfs::kRecordSize,
                                    Public::mftRecord, &refs, ntfs::RecordAtSector(fragments, sector));
    Public::mftRecord.recordSec = sector;
    Public::attrListRefList = refs;
}

}  // namespace

void Public::ReadMftRecord(qint64 sector, bool keepState, const QList<MftFragment>* fragments)
{
    if (!keepState)
        ResetRecord(sector);
    if (ReadDiskSized(sector, mftRecordBuffer, ntfs::kRecordSize) == 0) {
        qDebug() << "读取MFT失败" << sector;
        return;
    }
    DiskSectorReader reader;
    const QList<MftFragment>& places = fragments ? *fragments : curNtfsPartition.mftFragmentList;
    ntfs::MendStraddlingRecords(reader, places, sector, 1, mftRecordBuffer);
    ParseBufferedRecord(sector, keepState, places);
}

void Public::ParseBatchMftRecord(qint64 sector, int offset, bool keepState)
{
    if (!keepState)
        ResetRecord(sector);
    if (offset < 0 || offset > kMftBatchBufferSize - ntfs::kRecordSize) {
        qDebug() << "本次读取的MFT偏移不正常" << sector << offset;
        return;
    }
    std::memcpy(mftRecordBuffer, mftBatchBuffer + offset, ntfs::kRecordSize);
    ParseBufferedRecord(sector, keepState, curNtfsPartition.mftFragmentList);
}

QList<DataRun> Public::DecodeDataRuns(const QByteArray& bytes)
{
    return ntfs::DecodeRunList(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size());
}

qint64 Public::MftIndexToSector(int partitionIndex, int mftIndex)
{
    if (partitionIndex < 0 || partitionIndex >= DbrList_NTFS.size() || mftIndex < 0)
        return 0;
    const NtfsPartitionInfo& p = DbrList_NTFS.at(partitionIndex);
    if (mftIndex >= p.fileNodeList.size())
        return 0;
    const qint64 sector = ntfs::RecordSectorFromFragments(p.mftFragmentList, mftIndex);
    return sector < 0 ? 0 : sector;
}

int Public::NtfsNameLengthSum(int partitionIndex, int mftIndex, int lengthSoFar)
{
    if (partitionIndex < 0 || partitionIndex >= DbrList_NTFS.size() || mftIndex < 0)
        return 0;
    const QVector<NtfsFileNode>& nodes = DbrList_NTFS.at(partitionIndex).fileNodeList;
    const int n = nodes.size();
    if (mftIndex < n - 1)
        return lengthSoFar + nodes.at(mftIndex).nameLength + 1;
    if (mftIndex == n - 1)
        return lengthSoFar + 8;
    return 0;
}

void Public::ResetCurNtfsPartition()
{
    curNtfsPartition.diskNum = -1;
    curNtfsPartition.partitionStartSector = 0;
    curNtfsPartition.partitionSizeSec = 0;
    curNtfsPartition.secPerCluster = 0;
    curNtfsPartition.mftStartSec = 0;
    curNtfsPartition.mftFragmentList.clear();
    curNtfsPartition.fileNodeList.clear();
    curNtfsPartition.lostDirList.clear();
    curNtfsPartition.fsType.clear();
    curNtfsPartition.keptNames.reset();
    curNtfsPartition.scannedNames.reset();
}

void Public::ReadMftFromBootSector(int offset)
{
    for (const PartitionInfo& p : partitionInfoList) {
        if (p.diskNum == scanObject.diskNum && p.partitionStartSector == curNtfsPartition.partitionStartSector)
            return;
    }
    // Only the $MFT cluster field is taken: the record read there shows
    // whether the sector really held an NTFS boot sector.
    const bytes::ByteView boot = bytes::ByteView::Of(scanBuffer, kScanBufferSize);
    const qint64 start = curNtfsPartition.partitionStartSector;
    const qint64 secPerCluster = curNtfsPartition.secPerCluster;
    if (offset < 0 || !boot.has(std::size_t(offset) + kBootMftCluster, kMftClusterBytes) || start < 0
        || secPerCluster < 0) {
        qDebug() << "引导扇区的偏移不正常" << offset;
        return;
    }
    const qint64 cluster = qint64(boot.le(std::size_t(offset) + kBootMftCluster, kMftClusterBytes));
    if (secPerCluster > 0 && cluster > (std::numeric_limits<qint64>::max() - start) / secPerCluster) {
        qDebug() << "MFT的簇号超出范围" << cluster << secPerCluster;
        return;
    }
    curNtfsPartition.mftStartSec = start + cluster * secPerCluster;
    ReadMftRecord(curNtfsPartition.mftStartSec, false);
}

void Public::SortNtfsPartitions()
{
    std::stable_sort(DbrList_NTFS.begin(), DbrList_NTFS.end(),
                     [](const NtfsPartitionInfo& a, const NtfsPartitionInfo& b) {
                         return a.diskNum != b.diskNum ? a.diskNum < b.diskNum
                                                       : a.partitionStartSector < b.partitionStartSector;
                     });
}
