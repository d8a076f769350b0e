// The copies an Ext volume keeps of its group-descriptor table (beside each
// backup superblock, or in the groups of a meta group), and reading
// descriptors from them when the table itself fails to read. A copy may
// carry stale free counts; only its block numbers are taken, and only from
// a descriptor valid for its group: inside the volume as the table's own
// are, its checksum holding where the volume keeps one, and no block of it
// claimed by another group (fs/ext/ExtDescriptorClaims.h).
#pragma once

#include "fs/ext/ExtTypes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SectorReader;

// Copies looked at for one descriptor block at most (a volume without
// sparse_super keeps one in every group).
constexpr int kExtMaxDescriptorCopies = 64;

// Copies whose read fails one after another before a unit gives up on the
// rest: on a failing disk each failed read may cost seconds.
constexpr int kExtCopyFailuresInARow = 3;

// Sector ranges of the table that failed to read in this read of it: a copy
// lying inside one is not tried (it is the failing table itself, not a copy).
class ExtFailedSectors {
public:
    void add(qint64 first, qint64 count);
    bool contains(qint64 sector) const;

private:
    std::vector<std::pair<qint64, qint64>> m_ranges;  // [first, end), sorted, apart
};

// True when group holds a superblock (group 0, and the backups the layout names).
bool ExtGroupHasSuperblock(const ExtDescriptorLayout& layout, qint64 group);

// The blocks holding descriptor block nr (the table's nr-th block): the
// table's own first, then the copies in group order; firstGroup's copy,
// when it holds one, before all (the copy beside the superblock that placed
// the volume). Only groups of the record and blocks inside it, at most
// kExtMaxDescriptorCopies. Empty for a record without geometry.
std::vector<qint64> ExtDescriptorBlockCopies(const DbrInfoExt& record, qint64 nr, qint64 firstGroup = 0);

// The table's own place of descriptor block nr (group 0's table, or the
// first group of its meta group), whether or not it lies inside the volume.
qint64 ExtDescriptorOwnBlock(const DbrInfoExt& record, qint64 nr);

// Descriptor bytes read and checked at a time: a sector, or one descriptor
// when it is larger.
int ExtDescriptorUnitBytes(const DbrInfoExt& record);

// The count descriptors at byte tableByte of the table (inside one unit),
// read from each copy in turn (the table's own place among them), skipping
// the sector tried already (-1: none) and copies inside failed. A descriptor
// comes from the first copy that reads and gives it valid for its group
// (fromCopy set unless that is the table's own place); one the table's own
// place read but gave invalid stays invalid, as the table's own always has;
// any other is marked unread, to be read again. After
// kExtCopyFailuresInARow failed reads in a row the rest are not tried.
std::vector<ExtGroupDesc> ExtDescriptorsFromCopies(SectorReader& reader, const DbrInfoExt& record,
                                                   qint64 tableByte, int count, qint64 firstGroup,
                                                   qint64 triedSector, const ExtFailedSectors& failed = {});

// Whether a descriptor read from a copy, already inside the volume
// (ParseExtGroupDescs), is valid for group: its checksum holds where the
// volume keeps one. desc: its descSize bytes.
bool ExtCopyDescriptorHolds(const std::uint8_t* desc, std::size_t size, const DbrInfoExt& record, qint64 group);

// Group's descriptor read again from the table or any copy (a group the scan
// could not read), the table's own place first: unread while none reads or
// gives it valid, and while a copy's blocks are claimed by another group of
// record.groupDescList.
ExtGroupDesc ExtReadGroupDescAgain(SectorReader& reader, const DbrInfoExt& record, qint64 group);
