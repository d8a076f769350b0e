// The result row of one NTFS entry, made from its MFT record. The tree
// builder's first level, a folder's expansion and the file-to-folder
// conversion all make their rows here, so every level looks the same.
#pragma once

#include "core/ResultRows.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QList>

class QStandardItem;

namespace ntfs {

// Record header flags of a folder: in use or not, with or without an index view.
inline bool IsFolderFlags(quint8 f) { return f == 2 || f == 3 || f == 7; }
// Not in use: a deleted file (0) or folder (2).
inline bool IsDeletedFlags(quint8 f) { return f == 0 || f == 2; }
// The flags of a file whose size the row shows.
inline bool IsSizedFileFlags(quint8 f) { return f == 0 || f == 1 || f == 5 || f == 9 || f == 13; }

// The twelve cells of the record's row: name (checkable, tri-state for a
// folder, its icon recorded in icons), size for a file, times, data sector,
// record number and record sector; hidden, then deleted colour; a
// placeholder child when the folder's node has children.
QList<QStandardItem*> EntryRow(const NtfsPartitionInfo& partition, const MftRecordInfo& record,
                               rows::RowIcons& icons);

}  // namespace ntfs
