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

// What a superblock copy that places candidate adds, in rising order of
// how much of it is taken for a copy. Only a placed volume's copy is
// dropped here; a new volume, wherever it lies, is one only where a second
// structure of its own bears it out (ExtSuperblockBorneOut).
enum class ExtCopyVerdict {
    NewVolume,      // it lies outside every placed volume
    InsideAnother,  // inside a placed volume and not its copy: a volume made over it
    PlacedCopy,     // a copy of a placed volume (PlacedAlready)
};

// The verdict on candidate, placed from the copy at copySector. A volume
// made over another one's sectors keeps its primary superblock, 1 KiB past
// its start, or its backups and descriptor tables; a copy bent inside a
// volume (another UUID or layout, a count of its own) has none of its own,
// so one volume stays one however many such copies it holds.
ExtCopyVerdict JudgeExtCopy(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate, qint64 copySector);

// The verdict over two lists of placed volumes (Ext4 and Ext3): the one
// that takes more of the copy for a copy.
ExtCopyVerdict JudgeExtCopy(const QList<DbrInfoExt>& placed, const QList<DbrInfoExt>& placedToo,
                            const DbrInfoExt& candidate, qint64 copySector);

// True while a disk of diskSectors has room for one more volume like
// candidate beside the placedCount ones already placed from superblock
// copies. A volume holds at least the sectors from its start to the end of
// the copy that places it; a disk holds so many side by side, and as many
// again laid over them by a re-format.
bool DiskHoldsAnotherVolume(int placedCount, const DbrInfoExt& candidate, qint64 copySector, qint64 diskSectors);

}  // namespace scan
