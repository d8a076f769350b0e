// The result row of one exFAT entry. The tree builder's first level, a
// folder's expansion and the file-to-folder conversion all make their rows
// here, so every level looks the same.
#pragma once

#include "core/ResultRows.h"
#include "fs/exfat/ExFatTypes.h"

#include <QList>

class QStandardItem;

namespace exfat {

// The twelve cells of record `index` of the partition (which must be a valid
// index): name (checkable, tri-state for a folder, its icon recorded in
// icons), valid length for a file, times, first sector, the index; hidden,
// then deleted colour; a placeholder child for a folder with entries.
QList<QStandardItem*> EntryRow(const DbrInfoExFat& partition, int index, rows::RowIcons& icons);

}  // namespace exfat
