// The copies an Ext volume keeps of its group-descriptor table (beside each
// backup superblock, or in the groups of a meta group), and reading
// descriptors from them when the table itself fails to read. A copy may
// carry stale free counts and checksums; only the block numbers are taken,
// checked against the volume as the table's own are.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <vector>

class SectorReader;

// Copies looked at for one descriptor block at most (a volume without
// sparse_super keeps one in every group).
constexpr int kExtMaxDescriptorCopies = 64;

// True when group holds a superblock (group 0, and the backups the layout names).
bool ExtGroupHasSuperblock(const ExtDescriptorLayout& layout, qint64 group);

// The blocks holding descriptor block nr (the table's nr-th block): the
// table's own first, then the copies in group order; firstGroup's copy,
// when it holds one, before all (the copy beside the superblock that placed
// the volume). Only groups of the record and blocks inside it, at most
// kExtMaxDescriptorCopies. Empty for a record without geometry.
std::vector<qint64> ExtDescriptorBlockCopies(const DbrInfoExt& record, qint64 nr, qint64 firstGroup = 0);

// Descriptor bytes read and checked at a time: a sector, or one descriptor
// when it is larger.
int ExtDescriptorUnitBytes(const DbrInfoExt& record);

// The count descriptors at byte tableByte of the table (inside one unit),
// read from each copy in turn, skipping the sector tried already (-1: none).
// A descriptor comes from the first copy that reads and gives it valid; one
// that some copy read but none gave valid is invalid; one no copy read is
// marked unread.
std::vector<ExtGroupDesc> ExtDescriptorsFromCopies(SectorReader& reader, const DbrInfoExt& record,
                                                   qint64 tableByte, int count, qint64 firstGroup,
                                                   qint64 triedSector);

// Group's descriptor read again from the table or any copy (a group the scan
// could not read): unread while none reads.
ExtGroupDesc ExtReadGroupDescAgain(SectorReader& reader, const DbrInfoExt& record, qint64 group);
