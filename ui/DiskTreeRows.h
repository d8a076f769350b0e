// What the disk list shows under one disk: its partitions in list order and
// the larger unallocated gaps between them. Pure over the listed numbers, so
// a test checks the gap rules without a window.
#pragma once

#include "core/DiskTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace disktree {

// Gaps of this many sectors (1 GiB) or fewer are not shown.
constexpr qint64 kMinShownGap = 2097152;
// A trailing gap above this is the wrap of a partition that ends past the disk.
constexpr quint64 kMaxTrailingGap = 18446744069996513ULL;

enum class RowKind { Partition, FreeSpace };

struct ChildRow {
    RowKind kind = RowKind::Partition;
    int partition = -1;  // index into the partitions given, for a partition row
    qint64 start = 0;
    qint64 size = 0;
};

// The child rows of a disk of diskTotalSec sectors whose partitions, sorted
// by start, are `partitions`.
QList<ChildRow> ChildRows(qint64 diskTotalSec, const QList<PartitionInfo>& partitions);

// A partition with neither label nor letter is shown as "未命名"; the rule
// changes the record itself, as the scan target reads the row text back.
void NameUnnamed(PartitionInfo& partition);

// Column 0 of a partition row: the label followed directly by the drive text.
QString PartitionRowText(const PartitionInfo& partition);
// Column 0 of a disk row.
QString DiskRowText(const DiskInfo& disk);

}  // namespace disktree
