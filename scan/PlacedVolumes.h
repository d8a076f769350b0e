// Whether a volume found by the full scan is one it has already placed.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QList>

namespace scan {

// True when candidate, placed from the superblock copy at copySector, is a
// volume of placed. Only a volume of the same block size and group layout
// (blocks and inodes per group, first data block) can own the copy; then
// one that holds copySector owns it when it has candidate's UUID (the same
// in every copy, however the counts were bent) or its exact geometry (block
// count and inode size); a copy of another UUID and other counts there is
// a volume made over it. One of the same geometry that overlaps
// candidate's sectors is the same volume too. An all-zero UUID is not
// known (a record line), and then only the geometry decides.
bool PlacedAlready(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate, qint64 copySector);

// True while a disk of diskSectors has room for one more volume like
// candidate beside the placedCount ones already placed from superblock
// copies. A volume holds at least the sectors from its start to the end of
// the copy that places it; a disk holds so many side by side, and as many
// again laid over them by a re-format.
bool DiskHoldsAnotherVolume(int placedCount, const DbrInfoExt& candidate, qint64 copySector, qint64 diskSectors);

}  // namespace scan
