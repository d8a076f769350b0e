/*
 * Checks the numbers of partition records read from a saved record before they are used, reporting
 * the first broken rule through an optional reason string. The FAT32 and exFAT checks also
 * complete the record: they cut its cluster count to what the volume and disk hold. The ext check
 * writes the line's fields into a superblock, runs it through the scan's superblock validator, and
 * requires the record rebuilt from it to match the line. The NTFS node check compares the number
 * of node lines with the count the MFT fragments call for.
 */
#include "record/RecordChecks.h"

#include "core/BootSectors.h"
#include "fs/ext/ExtParse.h"
#include "fs/fat32/Fat32Parse.h"
#include "scan/BootRecords.h"

#include <limits>

namespace record {

namespace {

// Sets the reason only when the caller passed one, and returns false so every check can end with a
// single `return Fail(...)`.
bool Fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// n = 1 << shift, or -1.
int ShiftOf(qint64 n)
{
    // Tries each shift from 0 to 62, stopping before 1 << 63 would overflow a signed value; zero,
    // negatives and non-powers of two give -1, e.g. 8 gives 3 and 12 gives -1.
    for (int s = 0; s < 63; ++s) {
        if ((qint64(1) << s) == n)
            return s;
    }
    return -1;
}


}  // namespace

bool IsSectorNumber(qint64 sector, qint64 diskSectors)
{
    // The 2^48 bound keeps sums of two sector numbers far from 64-bit overflow.
    if (sector < 0 || sector > kMaxSectorNumber)
        return false;
    // A diskSectors of zero or less means the disk size is unknown, so only the bound applies; on
    // a known disk of 100 sectors, sector 100 fails and 99 passes.
    return diskSectors <= 0 || sector < diskSectors;
}

bool CheckNtfsPartition(const NtfsPartitionInfo& p, qint64 diskSectors, QString* reason)
{
    // Only the partition start is held to the disk; the size and MFT sector get only the 2^48
    // bound.
    if (!disks::IsValidSecPerCluster(p.secPerCluster))
        return Fail(reason, QStringLiteral("每簇扇区数无效"));
    if (!IsSectorNumber(p.partitionStartSector, diskSectors))
        return Fail(reason, QStringLiteral("分区起始扇区超出磁盘"));
    if (!IsSectorNumber(p.partitionSizeSec) || !IsSectorNumber(p.mftStartSec))
        return Fail(reason, QStringLiteral("分区大小或MFT扇区无效"));
    return true;
}

bool CheckMftFragment(const MftFragment& f, QString* reason)
{
    // Record numbers must be non-negative and in order, first <= last; the two sectors are only
    // bounded, not ordered against each other.
    if (f.firstMftIndex < 0 || f.lastMftIndex < f.firstMftIndex)
        return Fail(reason, QStringLiteral("MFT片段的记录号无效"));
    if (!IsSectorNumber(f.firstSec) || !IsSectorNumber(f.lastSec))
        return Fail(reason, QStringLiteral("MFT片段的扇区无效"));
    return true;
}

// Takes p by non-const reference because the cluster count may be lowered.
bool CheckFat32Partition(DbrInfoFat32& p, qint64 diskSectors, QString* reason)
{
    if (!disks::IsValidSecPerCluster(p.secPerCluster))
        return Fail(reason, QStringLiteral("每簇扇区数无效"));
    if (!IsSectorNumber(p.partitionStartSector, diskSectors))
        return Fail(reason, QStringLiteral("分区起始扇区超出磁盘"));
    // Cluster sectors are cluster0Sec + c * secPerCluster: both terms bounded.
    if (!IsSectorNumber(p.totalSec) || p.cluster0Sec < -kMaxSectorNumber || p.cluster0Sec > kMaxSectorNumber
        || p.fatStartSec < -kMaxSectorNumber || p.fatStartSec > kMaxSectorNumber)
        return Fail(reason, QStringLiteral("扇区数值无效"));
    // Negative counts are refused; zero passes.
    if (p.clusterCount < 0 || p.fatCount < 0 || p.fatSize < 0)
        return Fail(reason, QStringLiteral("簇数或FAT数值无效"));
    // The boot-sector rule, over the volume's end and the disk's: a count past
    // them would send every chain walk through clusters that are not there.
    qint64 end = p.totalSec > 0 ? p.partitionStartSector + p.totalSec : 0;
    // With start 2048 and totalSec 10000 the end is 12048; a 11000-sector disk cuts it to 11000;
    // with totalSec 0 the disk's 11000 is used; with both unknown the end stays 0 and the count is
    // kept as read.
    if (diskSectors > 0)
        end = end > 0 ? qMin(end, diskSectors) : diskSectors;
    if (end > 0) {
        const qint32 held = Fat32ClusterCountTo(p.cluster0Sec, p.secPerCluster, end);
        if (held <= 2)
            return Fail(reason, QStringLiteral("簇区在卷或磁盘的末尾之后"));
        // The count is only lowered, never raised above what the line gave.
        p.clusterCount = qMin(p.clusterCount, held);
    }
    return true;
}

bool CheckExFatPartition(DbrInfoExFat& p, qint64 diskSectors, QString* reason)
{
    // secPerCluster must be a power of two, since the boot sector keeps only its shift.
    const int shift = ShiftOf(p.secPerCluster);
    disks::ExFatBootSector boot;
    boot.status = disks::ParseStatus::Ok;
    boot.bytesPerSectorShift = 9;  // the line keeps no sector size: 512
    boot.secPerClusterShift = shift;
    // The boot-sector rule: clusters of at most 32 MiB.
    if (shift < 0 || shift > 25 - boot.bytesPerSectorShift)
        return Fail(reason, QStringLiteral("每簇扇区数无效"));
    if (!IsSectorNumber(p.partitionStartSector, diskSectors))
        return Fail(reason, QStringLiteral("分区起始扇区超出磁盘"));
    if (!IsSectorNumber(p.volumeLength) || p.cluster0Sec < -kMaxSectorNumber || p.cluster0Sec > kMaxSectorNumber
        || p.fatStartSec < -kMaxSectorNumber || p.fatStartSec > kMaxSectorNumber)
        return Fail(reason, QStringLiteral("扇区数值无效"));
    if (p.clusterCount < 0 || p.fatLength < 0)
        return Fail(reason, QStringLiteral("簇数无效"));
    // The boot sector holds offsets from the partition start; the heap begins at cluster 2, so
    // with cluster0Sec 4000, 8 sectors per cluster and start 2048 the heap offset is 4000 + 16 -
    // 2048 = 1968.
    boot.volumeLength = p.volumeLength;
    boot.fatOffset = p.fatStartSec - p.partitionStartSector;
    boot.fatLength = p.fatLength;
    boot.heapOffset = p.cluster0Sec + 2 * qint64(p.secPerCluster) - p.partitionStartSector;
    boot.clusterCount = p.clusterCount;
    boot.rootCluster = p.rootCluster;
    // Zero when the disk size is unknown; otherwise the sectors from the partition start to the
    // disk's end.
    const qint64 available = diskSectors > 0 ? diskSectors - p.partitionStartSector : 0;
    DbrInfoExFat made;
    if (!scan::MakeExFatRecord(boot, p.partitionStartSector, p.diskNum, &made, available))
        return Fail(reason, QStringLiteral("簇区在卷的末尾之后"));
    // Only the cluster count and heap start are taken from the rebuilt record; the other fields
    // stay as the line gave them.
    p.clusterCount = made.clusterCount;
    p.heapStartSec = made.heapStartSec;
    // Matches the shift of 9 given to the boot sector.
    p.bytesPerSector = 512;
    // A partition rebuilt from found folders has no boot sector of its own.
    p.extraFlag = p.rootCluster == -1 ? 1 : 0;
    return true;
}

bool CheckExtPartition(const DbrInfoExt& line, bool ext4, qint64 diskSectors, DbrInfoExt* out, QString* reason)
{
    // Block sizes from 1024 (log 0) to 65536 (log 6) pass, e.g. 4096 gives shift 12 and log 2; a
    // non-power of two gives -1 - 10 = -11 and fails.
    const int logBlock = ShiftOf(line.blockSize) - 10;
    if (logBlock < 0 || logBlock > 6)
        return Fail(reason, QStringLiteral("块大小无效"));
    if (!IsSectorNumber(line.partitionStartSector, diskSectors))
        return Fail(reason, QStringLiteral("分区起始扇区超出磁盘"));
    // Negatives are refused before the unsigned casts below, so no field wraps; the inode size
    // must also fit in 16 bits.
    if (line.blocksPerGroup < 0 || line.inodesPerGroup < 0 || line.firstDataBlock < 0 || line.inodeCount < 0
        || line.blockCount < 0 || line.inodeSize < 0 || line.inodeSize > 0xFFFF)
        return Fail(reason, QStringLiteral("超级块数值无效"));
    ExtSuperblock sb;
    sb.inodesCountField = static_cast<quint32>(line.inodeCount);
    sb.firstDataBlock = static_cast<quint32>(line.firstDataBlock);
    sb.logBlockSize = static_cast<quint32>(logBlock);
    sb.blocksPerGroup = static_cast<quint32>(line.blocksPerGroup);
    sb.inodesPerGroup = static_cast<quint32>(line.inodesPerGroup);
    sb.blockCount = static_cast<quint64>(line.blockCount);
    sb.inodeSize = line.inodeSize;
    sb.featureIncompat = ext4 ? kExtIncompatExtents : 0;
    // Only a 64-bit block count needs the 64-bit feature and its descriptor size.
    if (sb.blockCount > 0xFFFFFFFFull) {
        sb.featureIncompat |= kExtIncompat64Bit;
        sb.descSize = 64;
    }
    // Encoding and validating the bytes puts the line through exactly the rules applied to a
    // superblock read from disk.
    const std::vector<std::uint8_t> bytes = EncodeExtSuperblock(sb);
    const qint64 available = diskSectors > 0 ? diskSectors - line.partitionStartSector : 0;
    ExtSuperblock checked;
    const ExtParseResult r = ValidateExtSuperblock(bytes.data(), bytes.size(), available, &checked);
    if (!r.ok())
        return Fail(reason, QStringLiteral("超级块规则不符：%1").arg(QString::fromLatin1(r.reason)));
    DbrInfoExt made = MakeExtRecord(checked, line.partitionStartSector);
    // A line carries no features: the layout of the descriptor table is read
    // from the volume again (fs/ext/ExtVolumeLayout.h) before any descriptor.
    made.descriptorLayout = ExtDescriptorLayout();
    made.descriptorLayout.known = false;
    // The scan lists a volume cut to the disk; a line written before it did
    // keeps the whole size. Either opens cut.
    DbrInfoExt cut = made;
    CutExtRecordToDisk(&cut, diskSectors);
    // Either the whole size or the size cut to the disk is accepted.
    const bool sameSize = (made.totalSec == line.totalSec && made.endSec == line.endSec)
        || (cut.totalSec == line.totalSec && cut.endSec == line.endSec);
    // Every derived field must equal the line's; a single difference refuses the record.
    const bool same = made.blocksPerGroup == line.blocksPerGroup && made.inodesPerGroup == line.inodesPerGroup
        && made.secPerGroup == line.secPerGroup && made.blockSize == line.blockSize
        && made.secPerBlock == line.secPerBlock && made.firstDataBlock == line.firstDataBlock
        && made.inodeSize == line.inodeSize && sameSize && made.inodeCount == line.inodeCount
        && made.groupCount == line.groupCount && made.blockCount == line.blockCount;
    if (!same)
        return Fail(reason, QStringLiteral("分区数值与超级块规则推出的不一致"));
    // The caller always gets the cut record, whichever size the line held.
    if (out)
        *out = cut;
    return true;
}

bool CheckNodeArray(const NtfsPartitionInfo& p, qint64 diskSectors, QString* reason)
{
    // With a last node record of 99 the array must have 102 lines; with none it must be empty.
    const qint32 last = ntfs::LastNodeRecord(p, ntfs::RecordCapacityOnDisk(p, diskSectors));
    const qint64 expected = last < 0 ? 0 : qint64(last) + 3;
    if (p.fileNodeList.size() != expected) {
        return Fail(reason, QStringLiteral("【F-NTFS】行数%1与MFT片段应有的%2不符")
                                .arg(p.fileNodeList.size())
                                .arg(expected));
    }
    const qint32 n = p.fileNodeList.size();
    for (qint32 r = 0; r < n; ++r) {
        for (const qint32 c : p.fileNodeList[r].childIndexList) {
            // A child must index a line of the array and may not be the node itself.
            if (c < 0 || c >= n || c == r)
                return Fail(reason, QStringLiteral("记录%1的子记录%2无效").arg(r).arg(c));
        }
    }
    for (const NtfsLostDir& d : p.lostDirList) {
        for (const qint32 c : d.childIndexList) {
            // A lost folder's children are held only to the array's range.
            if (c < 0 || c >= n)
                return Fail(reason, QStringLiteral("丢失目录%1的子记录%2无效").arg(d.mftIndex).arg(c));
        }
    }
    return true;
}

}  // namespace record
