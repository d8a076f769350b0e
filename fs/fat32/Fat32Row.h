// The result row of one FAT32 entry. The tree builder's first level, a
// folder's expansion and the file-to-folder conversion all make their rows
// here, so every level looks the same.
#pragma once

#include "core/ResultRows.h"
#include "fs/fat32/Fat32Types.h"

#include <QList>

class QStandardItem;

namespace fat32 {

// The twelve cells of record `index` of the partition (which must be a valid
// index): name (checkable, tri-state for a folder, its icon recorded in
// icons), size for a file, write, creation and access times, the index;
// hidden, then deleted colour; a placeholder child for a folder with entries.
QList<QStandardItem*> EntryRow(const DbrInfoFat32& partition, int index, rows::RowIcons& icons);

}  // namespace fat32
