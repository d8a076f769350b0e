// The sector tests of the lost-partition search: pure functions over the
// bytes of one sector (or of a boot sector already parsed), so the fuzzer and
// the tests call them without a disk.
#pragma once

#include "core/BootSectors.h"

#include <QtGlobal>

namespace scan {

// The 20,480-sector step of the probe loop and the block of the neighbour search.
constexpr qint64 kProbeStep = 20480;
constexpr int kNeighbourBlockSectors = 2048;
constexpr int kNeighbourBlocks = 9;

// A sector that starts an MFT record: "FILE" and the update sequence number
// (bytes 48..49) repeated in the sector's last two bytes.
bool StartsMftRecord(const unsigned char* sector, int size);

// The first sector of an exFAT FAT: F8 FF FF FF.
bool IsExFatFatStart(const unsigned char* sector, int size);

// The first sector of an exFAT root directory: a volume label (in use or not)
// or the allocation bitmap first, then the bitmap or the up-case table, then
// a file or the up-case table.
bool IsExFatRootStart(const unsigned char* sector, int size);

// Where an exFAT volume that starts at start ends, in 512-byte sectors, when
// its length is plausible: longer than its own FAT and heap offset, and not
// past diskEnd. -1 otherwise.
qint64 ExFatVolumeEnd(const disks::ExFatBootSector& boot, qint64 start, qint64 diskEnd);

// The NTFS backup boot sector (at the volume's start plus its total sectors)
// confirms the primary: both parse and name the same total sectors, cluster
// size and MFT cluster.
bool NtfsBackupRepeats(const disks::NtfsBootSector& primary, const disks::NtfsBootSector& backup);

}  // namespace scan
