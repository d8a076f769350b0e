// The copies an Ext volume keeps of its group-descriptor table (beside each
// backup superblock, or in the groups of a meta group), and reading
// descriptors from them when the table itself fails to read. A copy may
// carry stale free counts; only its block numbers are taken, and only from
// a descriptor valid for its group: inside the volume as the table's own
// are, its checksum holding where the volume keeps one, not outvoted or tied
// by another copy that reads (fs/ext/ExtDescriptorVotes.h), and no block of
// it claimed by another group (fs/ext/ExtDescriptorClaims.h).
#pragma once

#include "fs/ext/ExtTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class SectorReader;

// Copies looked at for one descriptor block at most (a volume without
// sparse_super keeps one in every group).
constexpr int kExtMaxDescriptorCopies = 64;

// Copies whose read fails one after another before a unit of a volume with
// a copy in every group gives up on the rest: on a failing disk each failed
// read may cost seconds. A sparse_super volume's few copies lie far apart,
// and each is tried.
constexpr int kExtCopyFailuresInARow = 3;

// What failed in one read of the table. Its sector ranges: a copy lying
// inside one is not tried (it is the failing table itself, not a copy).
// And its copies' reads: a copy that failed for kExtCopyFailuresInARow
// units in a row is not tried for the later ones (its region of the disk
// is gone; one that reads again between failures stays), and the failed
// reads stay within kExtMaxDescriptorCopies and kExtCopyFailuresInARow more
// for every unit of the table that failed. A disk failing everywhere costs
// reads in proportion to the table, while the copies of a unit, or of a
// few, are each tried.
class ExtFailedSectors {
public:
    void add(qint64 first, qint64 count);
    bool contains(qint64 sector) const;

    // A unit of the table failed to read: its copies are read next.
    void unitFailed() { ++m_unitsFailed; }
    // Whether the copy beside group's superblock is still tried.
    bool mayReadCopy(qint64 group) const;
    // What the read of that copy for the unit gave.
    void copyRead(qint64 group, bool ok);

private:
    std::vector<std::pair<qint64, qint64>> m_ranges;  // [first, end), sorted, apart
    std::map<qint64, int> m_copyFailuresInARow;       // by the copy's group
    qint64 m_unitsFailed = 0;
    qint64 m_copiesFailed = 0;
};

// True when group holds a superblock (group 0, and the backups the layout names).
bool ExtGroupHasSuperblock(const ExtDescriptorLayout& layout, qint64 group);

// The blocks holding descriptor block nr (the table's nr-th block): the
// table's own first, then the copies in group order. Only groups of the
// record and blocks inside it, at most kExtMaxDescriptorCopies. Empty for a
// record without geometry.
std::vector<qint64> ExtDescriptorBlockCopies(const DbrInfoExt& record, qint64 nr);

// The table's own place of descriptor block nr (group 0's table, or the
// first group of its meta group), whether or not it lies inside the volume.
qint64 ExtDescriptorOwnBlock(const DbrInfoExt& record, qint64 nr);

// Descriptor bytes read and checked at a time: a sector, or one descriptor
// when it is larger.
int ExtDescriptorUnitBytes(const DbrInfoExt& record);

// The unit of the table that holds a group's descriptor.
struct ExtDescriptorUnit {
    qint64 tableByte = 0;   // the unit's first byte in the table
    qint64 firstGroup = 0;  // the group of its first descriptor
    int count = 0;          // descriptors of groups of the record in it
    int index = 0;          // the group's place among them
};
// False when group is no group of the record, or the record's layout is not
// known (ExtDescriptorLayout::known): no unit is read by a guessed size.
bool ExtDescriptorUnitOf(const DbrInfoExt& record, qint64 group, ExtDescriptorUnit* unit);

// What one copy's unit (bytes, at byte tableByte of the table) gives its
// count groups: each descriptor valid only inside the volume (and, without
// flex_bg, its own group) with its checksum holding for its group; fromCopy
// set. Pure.
std::vector<ExtGroupDesc> ExtCopyUnitDescriptors(const std::uint8_t* bytes, std::size_t size, const DbrInfoExt& record,
                                                 qint64 tableByte, int count);

// The count descriptors at byte tableByte of the table (inside one unit):
// from the table's own place when it reads (skipped when it is triedSector,
// the sector tried already, or inside failed), else from the copies as
// ExtDescriptorVotes picks them, reading them in group order until no copy
// still to come could change the outcome. Copies inside failed are not
// tried; every other copy is while failed allows it
// (ExtFailedSectors::mayReadCopy), but where the volume keeps a copy in
// every group not after kExtCopyFailuresInARow failed reads in a row. What
// each copy's read gave goes into failed. Groups the copies do not settle
// are marked unread, to be read again. The claims of other groups are not
// weighed here.
std::vector<ExtGroupDesc> ExtDescriptorsFromCopies(SectorReader& reader, const DbrInfoExt& record,
                                                   qint64 tableByte, int count, qint64 triedSector,
                                                   ExtFailedSectors& failed);

// Whether a descriptor read from a copy, already inside the volume
// (ParseExtGroupDescs), is valid for group: its checksum holds where the
// volume keeps one. desc: its descSize bytes.
bool ExtCopyDescriptorHolds(const std::uint8_t* desc, std::size_t size, const DbrInfoExt& record, qint64 group);

// Group's descriptor read again (a group the scan could not read) by the
// same rule as the scan: the table's own place first, taken as it stands
// when it reads; else the copies (ExtDescriptorsFromCopies), and a copy's
// descriptor only where it claims no block that another group of
// record.groupDescList claims at least as strongly, counting the other
// groups of its unit as just read and the claims kept by groups still
// unread (ExtDescriptorClaims.h). Unread otherwise, and for a record whose
// layout is not known.
ExtGroupDesc ExtReadGroupDescAgain(SectorReader& reader, const DbrInfoExt& record, qint64 group);
// Its two halves: the unit read again (the table's own place unless it is
// triedSector, then the copies), and group's descriptor taken from what it gave.
std::vector<ExtGroupDesc> ExtReadUnitAgain(SectorReader& reader, const DbrInfoExt& record,
                                           const ExtDescriptorUnit& unit, qint64 triedSector = -1);
ExtGroupDesc ExtGroupDescFromUnitAgain(const DbrInfoExt& record, qint64 group, const ExtDescriptorUnit& unit,
                                       const std::vector<ExtGroupDesc>& descs);
