// Copies of an Ext volume's descriptor table rewritten as a damaged or
// crafted disk holds them, for the tests of what a copy may give: every
// group named with group 0's inode table (backups of an earlier geometry
// look alike), zeros, 0xFF, the groups' descriptors in reverse order, blocks
// past the volume. The table's own place is left as it is.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace extcraft {

enum class Craft { OneInodeTable, Zeros, Ones, Reversed, PastTheVolume };
const char* Named(Craft craft);
QList<Craft> Crafts();

// The record of the volume image holds (its primary superblock at byte
// 1024); false when that does not validate.
bool RecordOf(const QByteArray& image, DbrInfoExt* out);

// Blocks holding descriptor blocks of the table at its own place.
int DescriptorBlocks(const DbrInfoExt& r);

// The volume's bytes with every copy of the table rewritten as craft says.
QByteArray Crafted(const QByteArray& image, const DbrInfoExt& r, Craft craft);

// The volume's bytes with the copies of the table beside the superblocks of
// copyGroups (every copy when empty) rewritten: there group g names the
// bitmaps and inode table that the table's own descriptor of source(g)
// names (g itself: left as it is), its checksum computed again for g, so
// each verifies for its own group, as an edited or stale copy may.
QByteArray Renamed(const QByteArray& image, const DbrInfoExt& r, const QList<qint64>& copyGroups,
                   const std::function<int(int)>& source);

// The sectors (from the volume's start, first and count) of the table's own
// place.
QList<QPair<qint64, qint64>> OwnTableSectors(const DbrInfoExt& r);

// The groups beside whose superblock a copy of the table's first block lies,
// in order (not the table's own).
QList<qint64> CopyGroups(const DbrInfoExt& r);

// The sectors (as OwnTableSectors) of the copy of the table beside group's
// superblock.
QList<QPair<qint64, qint64>> CopySectors(const DbrInfoExt& r, qint64 group);

// Those sectors of disk 0 made to fail (platform fault injection), the
// volume lying at start.
void FailSectors(const QList<QPair<qint64, qint64>>& ranges, qint64 start);

// The table the volume r keeps on the disk image, read whole at start.
QList<ExtGroupDesc> TableOnDisk(const QString& disk, DbrInfoExt r, qint64 start);

// Whether two descriptors, both read and valid, name the same bitmaps and inode table.
bool SameBlocks(const ExtGroupDesc& a, const ExtGroupDesc& b);

}  // namespace extcraft
