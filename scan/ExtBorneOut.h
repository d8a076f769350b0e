// Whether an Ext superblock met by the full scan is borne out by the rest
// of the volume it would place: another superblock of that volume where the
// copy's own fields put one, or the group descriptor table after a group-0
// superblock (and that table's block bitmap). Pure: the caller reads the
// sectors named here.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QVector>
#include <QtGlobal>

namespace scan {

// Where a superblock of a volume lies and the group number it carries.
struct ExtSuperblockPlace {
    qint64 sector = 0;
    int group = 0;
};

// The places of the volume's other superblocks, besides the group-1 copy
// (superblock, 1024 bytes) that places it at start: its primary 1 KiB in,
// then the backups of groups 3, 5, 7 and 9 (with sparse_super), of groups 2
// and 3 (without it), or the two groups sparse_super2 names; only groups
// the volume has and places on a disk of diskSectors (0: unknown). Empty
// when the copy fails the superblock validator.
QVector<ExtSuperblockPlace> ExtOtherSuperblockPlaces(const unsigned char* superblock, int size, qint64 start,
                                                     qint64 diskSectors);

// True when other (read at a place of group) is a superblock of the volume
// of copy: it carries group's number, the copy's UUID and its layout (block
// size, blocks and inodes a group, first data block, inode size). An
// all-zero UUID names nothing, so then the block count must agree too.
bool ExtSuperblockAgrees(const unsigned char* copy, const unsigned char* other, int size, int group);

// True when table, the block after a group-0 superblock of candidate,
// begins with a descriptor whose bitmaps and inode table lie inside
// candidate; a copy of the superblock elsewhere (one a journal logged) is
// followed by other bytes. out (may be null) gets that descriptor.
bool ExtGroupZeroTableFits(const DbrInfoExt& candidate, const unsigned char* table, int size,
                           ExtGroupDesc* out = nullptr);

// True when bitmap, the start of group 0's block bitmap, marks its first two
// blocks in use: the superblock's and the descriptor table's, as in every
// volume. A one-group volume has no second superblock to bear out a find
// inside another volume; its own bitmap stands in for one.
bool ExtGroupZeroBitmapMarksItsStart(const unsigned char* bitmap, int size);

}  // namespace scan
