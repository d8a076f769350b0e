// The checks a partition read from a record goes through before it is used.
// They are the rules the scans already apply to what they read from a disk,
// applied to the numbers of a record line: nothing here is a rule of its own
// beyond keeping sector numbers where 64-bit sums cannot overflow.
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QString>
#include <QtGlobal>

namespace record {

// Sector numbers of a record lie in [0, 2^48] (as the FAT32 boot-sector
// parser bounds a partition start); diskSectors > 0 also keeps a partition
// start on the disk.
constexpr qint64 kMaxSectorNumber = Q_INT64_C(1) << 48;
bool IsSectorNumber(qint64 sector, qint64 diskSectors = 0);

// Each returns false with a short reason when the record must not be used.
bool CheckNtfsPartition(const NtfsPartitionInfo& p, qint64 diskSectors, QString* reason);
bool CheckMftFragment(const MftFragment& f, QString* reason);
// Completes a FAT32 record read from a line: the cluster count is cut to
// what the volume (and the disk behind it) holds, as for a boot sector.
bool CheckFat32Partition(DbrInfoFat32& p, qint64 diskSectors, QString* reason);
// Completes an exFAT record read from a line: the cluster count is cut to
// what the volume (and the disk behind it) holds, as for a boot sector.
bool CheckExFatPartition(DbrInfoExFat& p, qint64 diskSectors, QString* reason);
// The line's own fields must be those a valid superblock gives: they are put
// into a superblock and run through ValidateExtSuperblock, and the record made
// from it must equal the line. `out` gets that record (no group descriptors).
bool CheckExtPartition(const DbrInfoExt& line, bool ext4, qint64 diskSectors, DbrInfoExt* out,
                       QString* reason);

// The node array of an NTFS partition read from "【F-NTFS】" lines: exactly
// the L + 3 nodes of ntfs::InitNodeArray for its fragments, every child a
// node of the array other than its parent, every lost folder's child too.
bool CheckNodeArray(const NtfsPartitionInfo& p, qint64 diskSectors, QString* reason);

}  // namespace record
