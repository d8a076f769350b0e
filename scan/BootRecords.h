// The partition records made from the boot sectors and superblocks at a
// partition start. The fast scan, the full scan and the partition search
// share these: one record builder per kind. The parsers are the shared ones:
// core/BootSectors.h (NTFS, exFAT), fs/fat32/Fat32Parse.h (FAT32) and
// fs/ext/ExtParse.h (Ext superblock).
#pragma once

#include "core/BootSectors.h"
#include "core/Public.h"

#include <QString>
#include <QtGlobal>

namespace scan {

using ParseStatus = disks::ParseStatus;
using disks::ExFatBootSector;
using disks::IsValidSecPerCluster;
using disks::NtfsBootSector;
using disks::ParseExFatBootSector;
using disks::ParseNtfsBootSector;

// Record builders. They check derived values against the partition and
// return false (no record) when they make no sense.
NtfsPartitionInfo MakeNtfsRecord(const NtfsBootSector& boot, qint64 start, qint32 diskNum);
// availableSectors: what the partition or disk holds from start (0: unknown).
// The cluster count is cut to the clusters the volume (and that space) holds.
bool MakeExFatRecord(const ExFatBootSector& boot, qint64 start, qint32 diskNum, DbrInfoExFat* out,
                     qint64 availableSectors = 0);
// The 1024-byte superblock of the partition at start, through the Ext
// superblock validator; availableSectors bounds it (0: unknown). The kind
// comes from the extents feature. Without its group descriptors, which the
// caller reads and fills in.
bool MakeExtRecordFromSuperblock(const unsigned char* superblock, int size, qint64 start,
                                 qint64 availableSectors, bool* ext4, DbrInfoExt* out);

// The MFT fragments named by the data runs of the $MFT record: one per run,
// numbered on from record 0 at mftStartSec. Stops at a run that makes no sense.
QList<MftFragment> MftFragmentsFromRuns(const QList<DataRun>& runs, qint64 mftStartSec,
                                        qint32 secPerCluster);

// The size of an NTFS found by its MFT at the default place, which has no
// boot sector to tell it: the sectors from start to the end of its last MFT
// fragment, no more than the disk holds from start (spaceSectors, 0:
// unknown). 0 when there are no fragments.
qint64 DefaultPlaceSizeSec(const QList<MftFragment>& fragments, qint64 start, qint64 spaceSectors);

}  // namespace scan
