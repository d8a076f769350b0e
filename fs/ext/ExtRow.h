// The result row of one Ext3 or Ext4 entry. The tree builder's first level
// and a folder's expansion make their rows here, so every level looks the same.
#pragma once

#include "core/ResultRows.h"
#include "fs/ext/ExtTypes.h"

#include <QList>

class QStandardItem;

namespace ext {

// The twelve cells of record `index` of the partition (which must be a valid
// index): name (checkable, tri-state for a folder, its icon recorded in
// icons), size for a file, access time, the index; the deleted colour (Ext
// has no hidden flag); a placeholder child for a folder with entries.
QList<QStandardItem*> EntryRow(const DbrInfoExt& partition, int index, rows::RowIcons& icons);

}  // namespace ext
