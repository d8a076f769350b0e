// An inode found through a group descriptor taken from a copy of the table
// (ExtGroupDesc::fromCopy). A copy may pass every check a descriptor can be
// put to and still name another group's inode table, when every copy holds
// the same wrong layout: what it leads to is checked before it is read as
// the entry's inode, and a copy or second pass reads the table's own
// descriptor first, which beats any copy once it reads. The checks are pure;
// only ExtReadOwnTableDesc reads.
#pragma once

#include "fs/ext/ExtParse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class SectorReader;

// What the directory entry that names an inode says of it.
struct ExtEntrySays {
    quint8 fileType = 0;   // its type byte; 0 when the volume keeps none
    bool deleted = false;  // found deleted: its inode may be anything now
};

// Whether inode n, read through a copied descriptor, is the inode its entry
// names: with metadata_csum its own checksum holds (it covers n, so another
// group's inode fails it); a live entry's inode is in use and of the kind
// the entry says. raw: the inode's bytes (its whole inodeSize for the
// checksum), inode: them parsed.
bool ExtCopiedInodeHolds(const std::uint8_t* raw, std::size_t size, const DbrInfoExt& record, quint32 n,
                         const ExtInode& inode, const ExtEntrySays& entry);

// True when a folder's first block begins with the record "." naming the
// folder's own inode n, as every linear and hash-tree folder does.
bool ExtDotNamesItself(const std::uint8_t* block, std::size_t size, quint32 n);

// Group's descriptor read from the table's own place alone, no copy tried:
// unread when that read fails or the record's layout is not known; invalid
// when it names blocks outside the volume.
ExtGroupDesc ExtReadOwnTableDesc(SectorReader& reader, const DbrInfoExt& record, qint64 group);

struct ExtDescriptorUnit;
// The descriptors of the table's own unit, as read there (fromCopy and
// unread clear); empty when the read fails.
std::vector<ExtGroupDesc> ExtReadOwnTableUnit(SectorReader& reader, const DbrInfoExt& record,
                                              const ExtDescriptorUnit& unit);
// The table's own sector of the unit; -1 when it lies outside the volume.
qint64 ExtOwnUnitSector(const DbrInfoExt& record, const ExtDescriptorUnit& unit);
// Group's descriptor from its unit as ExtReadOwnTableUnit gave it: unread
// when the unit did not read.
ExtGroupDesc ExtOwnDescOfUnit(const ExtDescriptorUnit& unit, const std::vector<ExtGroupDesc>& descs);
