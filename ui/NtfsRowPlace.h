// Where a row of an NTFS partition stands among the builder's nodes. The
// rows "目录_k" under the lost-path folder carry the number of a parent that
// was not found, which may be any number: past the last node, or the very
// numbers of the builder's own two folders. They are known by their parent
// row before any range check, so the expansion, the visibility pass and the
// tooltips all tell them apart the same way.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QString>

class QStandardItem;

namespace ui {

enum class NtfsRowKind {
    Invalid,     // no number, or a number outside the nodes
    LostFolder,  // "找不到路径的文件", the builder's last node
    LostGroup,   // "目录_k": one group of lostDirList
    Record,      // any other row: a record number (or the meta node)
};

struct NtfsRowPlace {
    NtfsRowKind kind = NtfsRowKind::Invalid;
    qint32 number = -1;  // column 4: record or node number, or the lost parent's number
    int group = -1;      // LostGroup: position in lostDirList; -1 when none has the number
};

// The text of column `column` of the row that holds item (any column's item).
QString RowCell(const QStandardItem* item, int column);

// Classifies the row whose column-0 item is given, in a partition.
NtfsRowPlace PlaceOfNtfsRow(const NtfsPartitionInfo& partition, const QStandardItem* item);

// The tooltip of the NTFS row whose column-0 item is given, over a cell with
// cellText: the texts of the builder's two folders, the deleted-entry text
// (a "目录_k" row stands for a lost parent and counts as deleted), or none.
// known is false when the row's number lies outside the partition's nodes.
QString NtfsRowTip(const NtfsPartitionInfo& partition, const QStandardItem* item, const QString& cellText,
                   bool* known);

}  // namespace ui
