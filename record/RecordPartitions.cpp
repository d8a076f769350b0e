#include "record/RecordPartitions.h"

#include "scan/PlacedVolumes.h"

namespace record {

RecordPartitions::Verdict RecordPartitions::admit(const Line& line, const Layout* layout, qint64 start,
                                                  qint64 sectors, int index)
{
    const auto repeated = m_lines.find(line);
    if (repeated != m_lines.end())
        return {QStringLiteral("重复的分区行，已忽略"), repeated->second};
    if (layout && m_layouts.count(*layout))
        return {QStringLiteral("与前面的分区是同一个卷，已忽略")};
    qint64 cost = kMinPartitionCost;
    if (m_diskSectors > 0) {
        // What the partition can take of the disk; an unknown size (0) takes the rest.
        const qint64 left = m_diskSectors - qBound<qint64>(0, start, m_diskSectors);
        const qint64 taken = sectors > 0 ? qMin(sectors, left) : left;
        cost = qMax(taken, kMinPartitionCost);
        if (m_cost > kMaxDiskCover * m_diskSectors - cost)
            return {QStringLiteral("分区多于磁盘能容纳的，已忽略")};
    }
    m_cost += cost;
    m_lines.emplace(line, index);
    if (layout)
        m_layouts.insert(*layout);
    return {};
}

RecordPartitions::Verdict RecordPartitions::admit(const NtfsPartitionInfo& p, int index)
{
    const Layout layout{Ntfs, p.mftStartSec, 0, p.secPerCluster};
    return admit(Line{Ntfs, p.diskNum, p.partitionStartSector, p.partitionSizeSec}, &layout,
                 p.partitionStartSector, p.partitionSizeSec, index);
}

RecordPartitions::Verdict RecordPartitions::admit(const DbrInfoFat32& p, int index)
{
    const Layout layout{Fat32, p.fatStartSec, p.cluster0Sec, p.secPerCluster};
    // The builder follows clusters up to the line's count (a line of unknown size: to the disk's end).
    const qint64 clusters = p.cluster0Sec - p.partitionStartSector + qint64(p.clusterCount) * p.secPerCluster;
    return admit(Line{Fat32, p.diskNum, p.partitionStartSector, p.totalSec}, &layout, p.partitionStartSector,
                 qMax(p.totalSec, clusters), index);
}

RecordPartitions::Verdict RecordPartitions::admit(const DbrInfoExFat& p, int index)
{
    const Layout layout{ExFat, p.fatStartSec, p.cluster0Sec, p.secPerCluster};
    return admit(Line{ExFat, p.diskNum, p.partitionStartSector, p.volumeLength}, &layout, p.partitionStartSector,
                 p.volumeLength, index);
}

RecordPartitions::Verdict RecordPartitions::admit(const DbrInfoExt& p, bool ext4, const QList<DbrInfoExt>& kept)
{
    const Line line{ext4 ? Ext4 : Ext3, 0, p.partitionStartSector, p.totalSec};
    // A record line names the volume by its primary superblock, 1 KiB in, and
    // carries no UUID: only the exact geometry makes it a volume kept before,
    // so a volume made over an older one's sectors reopens as the scan found it.
    if (!m_lines.count(line) && scan::PlacedAlready(kept, p, p.partitionStartSector + 2))
        return {QStringLiteral("与前面的分区是同一个卷，已忽略")};
    return admit(line, nullptr, p.partitionStartSector, p.totalSec, kept.size());
}

}  // namespace record
