// Whether an Ext superblock met by the full scan is borne out by the rest
// of the volume it would place: another superblock of that volume where the
// find's own fields put one, or the group descriptor table after the find
// and the block bitmap that table names. Pure: the sectors come through a
// reader the caller gives.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QVector>
#include <QtGlobal>

#include <functional>

namespace scan {

// Where a superblock of a volume lies and the group number it carries.
struct ExtSuperblockPlace {
    qint64 sector = 0;
    int group = 0;
};

// The places of the volume's other superblocks, besides the one found
// (superblock, 1024 bytes, whose group number says where it lies) that
// places it at start: its primary 1 KiB in, then the backups of groups 1, 3,
// 5, 7 and 9 (with sparse_super), of groups 1, 2 and 3 (without it), or of
// the two groups sparse_super2 names; only groups the volume has and places
// on a disk of diskSectors (0: unknown), at most five. Empty when the find
// fails the superblock validator, and for a volume of one group.
QVector<ExtSuperblockPlace> ExtOtherSuperblockPlaces(const unsigned char* superblock, int size, qint64 start,
                                                     qint64 diskSectors);

// True when other (read at a place of group) is a superblock of the volume
// of copy: it carries group's number, the copy's UUID and its layout (block
// size, blocks and inodes a group, first data block, inode size). An
// all-zero UUID names nothing, so then the block count must agree too.
bool ExtSuperblockAgrees(const unsigned char* copy, const unsigned char* other, int size, int group);

// True when table, the block after a superblock of candidate (the primary
// or a backup: a descriptor table follows each), begins with a descriptor
// whose bitmaps and inode table lie inside candidate; a copy of the
// superblock elsewhere (one a journal logged) is followed by other bytes.
// A table read from a copy (fromCopy) must also be valid for group 0: its
// checksum holds where the volume keeps one (ExtCopyDescriptorHolds).
// out (may be null) gets that descriptor, group 0's.
bool ExtGroupZeroTableFits(const DbrInfoExt& candidate, const unsigned char* table, int size,
                           ExtGroupDesc* out = nullptr, bool fromCopy = false);

// True when bitmap, the start of group 0's block bitmap, marks its first two
// blocks in use: the superblock's and the descriptor table's, as in every
// volume. Bytes that only look like a descriptor (a journal's indirect block
// lists the journal's next blocks) name a bitmap that marks nothing.
bool ExtGroupZeroBitmapMarksItsStart(const unsigned char* bitmap, int size);

// The first sector of the descriptor table that follows the superblock of
// group in candidate: the block after that group's first block (after block
// 0 or 1, the primary's, for group 0). -1 for a group the volume lacks.
qint64 ExtTableAfterSuperblockSector(const DbrInfoExt& candidate, int group);

// Reads count 512-byte sectors at lba into out; false when it could not.
using ExtSectorsRead = std::function<bool(qint64 lba, int count, unsigned char* out)>;

// The one rule every superblock the full scan meets answers to, primary or
// backup, inside a placed volume or clear of every one: candidate, placed
// from superblock (1024 bytes, the find), is a volume only where a second
// structure of it bears it out. Either another superblock of it agrees
// (ExtSuperblockAgrees at one of ExtOtherSuperblockPlaces), or the
// descriptor table after the find fits candidate and the block bitmap that
// table names marks the volume's first blocks in use. A lone copy, or one
// a journal logged, has neither. Where the table after the find fails to
// read, the table's own place and the other copies are asked the same; a
// find none of whose tables reads at all is not gainsaid (a failing disk
// keeps back its tables, and the groups are then marked unread). A few
// small reads, whatever the disk holds: at most five superblocks (1 KiB),
// the table (1 KiB) and one sector of the bitmap, and where the table fails
// the copies until kExtCopyFailuresInARow fail in a row.
bool ExtSuperblockBorneOut(const unsigned char* superblock, int size, const DbrInfoExt& candidate,
                           qint64 diskSectors, const ExtSectorsRead& read);

}  // namespace scan
