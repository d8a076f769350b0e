#include "ui/DiskTreeRows.h"

#include <limits>

namespace disktree {

QList<ChildRow> ChildRows(qint64 diskTotalSec, const QList<PartitionInfo>& partitions)
{
    QList<ChildRow> rows;
    quint64 largestEnd = 0;
    const PartitionInfo* previous = nullptr;
    for (int i = 0; i < partitions.size(); ++i) {
        const PartitionInfo& p = partitions[i];
        // Unsigned sums: hostile table values wrap instead of overflowing.
        quint64 end = quint64(p.partitionStartSector) + quint64(p.partitionSizeSec);
        // An end past 2^64 sectors ends beyond any disk: no trailing gap after it.
        if (end < quint64(p.partitionStartSector))
            end = std::numeric_limits<quint64>::max();
        if (end > largestEnd)
            largestEnd = end;
        if (!previous) {
            if (quint64(p.partitionStartSector) > quint64(kMinShownGap)
                && quint64(p.partitionStartSector) < quint64(diskTotalSec))
                rows.append({RowKind::FreeSpace, -1, 0, p.partitionStartSector});
        } else {
            qint64 previousEnd = 0;
            qint64 gap = 0;
            // A sum or difference that does not fit is no gap worth a row.
            if (!__builtin_add_overflow(previous->partitionStartSector, previous->partitionSizeSec, &previousEnd)
                && !__builtin_sub_overflow(p.partitionStartSector, previousEnd, &gap) && gap > kMinShownGap)
                rows.append({RowKind::FreeSpace, -1, previousEnd, gap});
        }
        previous = &p;
        rows.append({RowKind::Partition, i, p.partitionStartSector, p.partitionSizeSec});
    }
    // A partition that ends past the disk leaves no gap after it.
    const quint64 rest = quint64(diskTotalSec) - largestEnd;
    if (largestEnd < quint64(diskTotalSec) && rest > quint64(kMinShownGap) && rest <= kMaxTrailingGap)
        rows.append({RowKind::FreeSpace, -1, qint64(largestEnd), qint64(rest)});
    return rows;
}

void NameUnnamed(PartitionInfo& partition)
{
    if (partition.volumeLabel.trimmed().isEmpty() && partition.driveLetter == QLatin1String("(:)")) {
        partition.volumeLabel = QStringLiteral("未命名");
        partition.driveLetter.clear();
    }
}

QString PartitionRowText(const PartitionInfo& partition)
{
    return partition.volumeLabel + partition.driveLetter;
}

QString DiskRowText(const DiskInfo& disk)
{
    return QStringLiteral("磁盘%1: %2").arg(disk.diskNum).arg(disk.diskModel);
}

}  // namespace disktree
