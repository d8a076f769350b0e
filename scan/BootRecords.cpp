#include "scan/BootRecords.h"

#include "core/ByteView.h"
#include "fs/ext/ExtParse.h"

#include <cstring>
#include <limits>

namespace scan {

namespace {

constexpr int kSector = 512;

bool Has(const unsigned char* data, int size, int offset, const char* text, int length)
{
    return offset >= 0 && length >= 0
        && bytes::ByteView::Of(data, size).equals(std::size_t(offset), text, std::size_t(length));
}

bool HasBootMark(const unsigned char* data, int size) { return Has(data, size, 510, "\x55\xAA", 2); }

// NTFS boot sector offsets.
constexpr int kNtfsSecPerCluster = 0x0D;
constexpr int kNtfsTotalSectors = 0x28;
constexpr int kNtfsMftCluster = 0x30;

// exFAT boot sector offsets.
constexpr int kExVolumeLength = 0x48;
constexpr int kExFatOffset = 0x50;
constexpr int kExFatLength = 0x54;
constexpr int kExHeapOffset = 0x58;
constexpr int kExClusterCount = 0x5C;
constexpr int kExRootCluster = 0x60;
constexpr int kExBytesPerSectorShift = 0x6C;
constexpr int kExSecPerClusterShift = 0x6D;

template <class T>
T Fail(T result, ParseStatus status, const char* reason)
{
    result.status = status;
    result.reason = QString::fromLatin1(reason);
    return result;
}

}  // namespace

bool IsValidSecPerCluster(int value)
{
    return value >= 1 && value <= 128 && (value & (value - 1)) == 0;
}

NtfsBootSector ParseNtfsBootSector(const unsigned char* data, int size)
{
    NtfsBootSector boot;
    if (!data || size < kSector)
        return Fail(boot, ParseStatus::NotPresent, "short");
    if (!Has(data, size, 0, "\xEB\x52\x90", 3) || !HasBootMark(data, size))
        return Fail(boot, ParseStatus::NotPresent, "no NTFS signature");
    boot.secPerCluster = bytes::ByteView::Of(data, size).u8(kNtfsSecPerCluster);
    boot.totalSectors = qint64(bytes::ByteView::Of(data, size).le(kNtfsTotalSectors, 6));
    boot.mftCluster = qint64(bytes::ByteView::Of(data, size).le(kNtfsMftCluster, 6));
    if (!IsValidSecPerCluster(boot.secPerCluster))
        return Fail(boot, ParseStatus::Corrupt, "sectors per cluster");
    boot.status = ParseStatus::Ok;
    return boot;
}

ExFatBootSector ParseExFatBootSector(const unsigned char* data, int size)
{
    ExFatBootSector boot;
    if (!data || size < kSector)
        return Fail(boot, ParseStatus::NotPresent, "short");
    if (!Has(data, size, 0, "\xEB\x76\x90", 3) || !HasBootMark(data, size))
        return Fail(boot, ParseStatus::NotPresent, "no exFAT signature");
    boot.volumeLength = qint64(bytes::ByteView::Of(data, size).le64(kExVolumeLength));
    boot.fatOffset = bytes::ByteView::Of(data, size).le32(kExFatOffset);
    boot.fatLength = bytes::ByteView::Of(data, size).le32(kExFatLength);
    boot.heapOffset = bytes::ByteView::Of(data, size).le32(kExHeapOffset);
    boot.clusterCount = bytes::ByteView::Of(data, size).le32(kExClusterCount);
    boot.rootCluster = bytes::ByteView::Of(data, size).le32(kExRootCluster);
    boot.bytesPerSectorShift = bytes::ByteView::Of(data, size).u8(kExBytesPerSectorShift);
    boot.secPerClusterShift = bytes::ByteView::Of(data, size).u8(kExSecPerClusterShift);
    // The shifts become powers of two: beyond the legal range they would overflow.
    if (boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12)
        return Fail(boot, ParseStatus::Corrupt, "bytes per sector");
    if (boot.secPerClusterShift > 25 - boot.bytesPerSectorShift)
        return Fail(boot, ParseStatus::Corrupt, "sectors per cluster");
    if (boot.clusterCount == 0 || boot.clusterCount > std::numeric_limits<qint32>::max() - 1)
        return Fail(boot, ParseStatus::Corrupt, "cluster count");
    if (boot.rootCluster < 2 || boot.rootCluster > boot.clusterCount + 1)
        return Fail(boot, ParseStatus::Corrupt, "root cluster");
    if (boot.fatLength == 0 || boot.heapOffset < boot.fatOffset + boot.fatLength)
        return Fail(boot, ParseStatus::Corrupt, "FAT or heap offset");
    boot.status = ParseStatus::Ok;
    return boot;
}

NtfsPartitionInfo MakeNtfsRecord(const NtfsBootSector& boot, qint64 start, qint32 diskNum)
{
    NtfsPartitionInfo p;
    p.diskNum = diskNum;
    p.fsType = QStringLiteral("NTFS");
    p.secPerCluster = boot.secPerCluster;
    p.partitionStartSector = start;
    p.partitionSizeSec = boot.totalSectors;
    // Both factors are bounded (48 and 8 bits), so the product cannot overflow.
    p.mftStartSec = start + boot.mftCluster * boot.secPerCluster;
    return p;
}

bool MakeExFatRecord(const ExFatBootSector& boot, qint64 start, qint32 diskNum, DbrInfoExFat* out)
{
    if (boot.status != ParseStatus::Ok || !out || start < 0)
        return false;
    DbrInfoExFat p;
    p.diskNum = diskNum;
    p.partitionStartSector = start;
    p.volumeLength = boot.volumeLength;
    p.secPerCluster = 1 << boot.secPerClusterShift;
    p.bytesPerSector = 1 << boot.bytesPerSectorShift;
    p.fatStartSec = start + boot.fatOffset;
    p.fatLength = qint32(qMin<qint64>(boot.fatLength, std::numeric_limits<qint32>::max()));
    p.heapStartSec = start + boot.heapOffset;
    p.rootCluster = qint32(qMin<qint64>(boot.rootCluster, std::numeric_limits<qint32>::max()));
    p.cluster0Sec = p.heapStartSec - 2 * qint64(p.secPerCluster);
    p.clusterCount = qint32(qMin<qint64>(boot.clusterCount, std::numeric_limits<qint32>::max()));
    *out = p;
    return true;
}

bool MakeExtRecordFromSuperblock(const unsigned char* superblock, int size, qint64 start,
                                 qint64 availableSectors, bool* ext4, DbrInfoExt* out)
{
    if (!superblock || size < kExtSuperblockBytes || !out || start < 0)
        return false;
    ExtSuperblock sb;
    if (!ValidateExtSuperblock(superblock, std::size_t(size), qMax<qint64>(availableSectors, 0), &sb).ok())
        return false;
    *out = ::MakeExtRecord(sb, start);
    if (ext4)
        *ext4 = sb.kind == ExtKind::Ext4;
    return true;
}

QList<MftFragment> MftFragmentsFromRuns(const QList<DataRun>& runs, qint64 mftStartSec,
                                        qint32 secPerCluster)
{
    QList<MftFragment> fragments;
    if (!IsValidSecPerCluster(secPerCluster))
        return fragments;
    for (int i = 0; i < runs.size(); ++i) {
        const DataRun& run = runs.at(i);
        // The $MFT has no holes: a sparse run ends the list.
        if (run.clusterCount <= 0 || run.sparse)
            break;
        MftFragment f;
        if (i == 0) {
            f.firstSec = mftStartSec;
            f.firstMftIndex = 0;
        } else {
            if (fragments.last().lastMftIndex == std::numeric_limits<qint32>::max())
                break;
            f.firstSec = fragments.last().firstSec + qint64(run.lcn) * secPerCluster;
            f.firstMftIndex = fragments.last().lastMftIndex + 1;
        }
        const qint64 sectors = qint64(run.clusterCount) * secPerCluster;
        const qint64 last = qint64(f.firstMftIndex) + sectors / 2 - 1;
        if (f.firstSec < 0 || last < f.firstMftIndex || last > std::numeric_limits<qint32>::max())
            break;
        f.lastMftIndex = qint32(last);
        f.lastSec = f.firstSec + sectors - 2;
        fragments.append(f);
    }
    return fragments;
}

}  // namespace scan
