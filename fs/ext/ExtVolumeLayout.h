// The layout of a volume's descriptor table (descriptor size, checksum and
// its seed, meta_bg, flex_bg, where the copies lie) read from the volume
// itself, for a record that knows only the volume's geometry: a scan record
// line carries none of it. The primary superblock first, then the backups
// of the groups that keep one whatever the features; the first that
// describes the record's volume gives it.
#pragma once

#include "fs/ext/ExtParse.h"

#include <vector>

class SectorReader;

// Superblock copies tried at most: a failing disk may fail every one, and
// each failed read costs.
constexpr int kExtLayoutSuperblocksTried = 6;

// Whether sb, one that passed ValidateExtSuperblock, describes record's
// volume: the geometry the record holds is sb's.
bool ExtSuperblockDescribes(const ExtSuperblock& sb, const DbrInfoExt& record);

// The record given sb's layout: descriptor size, uuid, descriptor layout.
void ExtTakeLayout(const ExtSuperblock& sb, DbrInfoExt* record);

// The same fields from a record whose layout is known.
void ExtTakeLayout(const DbrInfoExt& from, DbrInfoExt* record);

// The sectors of the superblock copies to try, in order, at most
// kExtLayoutSuperblocksTried of them: the primary, then groups 1, 3, 5, 7, 9.
std::vector<qint64> ExtSuperblockSectors(const DbrInfoExt& record);

// Reads the layout into record from the first copy that reads and describes
// it; false (record unchanged) when none does.
bool ExtReadVolumeLayout(SectorReader& reader, DbrInfoExt* record);
