// Whether a volume found by the full scan is one it has already placed.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QList>

namespace scan {

// True when placed holds a volume of the same geometry (block size and
// count, group layout, inode size) whose sectors overlap candidate's: a
// further copy of its superblock, which adds no volume of its own.
bool PlacedAlready(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate);

}  // namespace scan
