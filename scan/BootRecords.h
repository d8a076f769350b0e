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

#include <functional>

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
// Every sector field of the record (volume length, FAT and heap, sectors per
// cluster) counts 512-byte disk sectors, whatever sector size the volume has.
bool MakeExFatRecord(const ExFatBootSector& boot, qint64 start, qint32 diskNum, DbrInfoExFat* out,
                     qint64 availableSectors = 0);
// The 1024-byte superblock of the partition at start, through the Ext
// superblock validator; availableSectors bounds it (0: unknown). The kind
// comes from the extents feature. Without its group descriptors, which the
// caller reads and fills in.
bool MakeExtRecordFromSuperblock(const unsigned char* superblock, int size, qint64 start,
                                 qint64 availableSectors, bool* ext4, DbrInfoExt* out);

// True when the first bytes (at least 512) of an Ext superblock describe a
// volume of one block group, which keeps no backup superblock.
bool ExtSuperblockIsOneGroup(const unsigned char* superblock, int size);

// The backup exFAT boot sector is volume sector 12; in 512-byte disk sectors
// its offset grows with the volume's sector size.
constexpr qint64 kExFatBackupBootSector = 12;
qint64 ExFatBackupBootOffset(const ExFatBootSector& boot);

// Reads one 512-byte sector; false when it could not (or may not) be read.
using SectorRead = std::function<bool(qint64 lba, unsigned char* sector)>;

// Where the exFAT volume whose boot sector was met at T begins, in 512-byte
// sectors: T when its FAT (at T + FAT offset) begins F8 FF FF FF, T less the
// backup's offset when the FAT counted from there does (T is the backup boot
// sector), T when neither does; -1 when a sector cannot be read or the start
// would lie before the disk. fatMarked (may be null) says whether the FAT
// counted from the start returned begins F8 FF FF FF.
qint64 LocateExFatStart(const ExFatBootSector& boot, qint64 T, const SectorRead& read, bool* fatMarked = nullptr);

// True when an exFAT volume's main boot region and its backup (each 12
// volume sectors of bytesPerSector bytes, regionBytes in all) bear the
// volume out, as a volume's own formatting leaves them and a chance
// lookalike of a boot sector does not: both end in the checksum of their
// first 11 sectors and the two checksums agree; or the backup holds its
// checksum, is an exFAT boot sector, and the main boot sector agrees with it
// in every layout field (exfat::BootSectorLayoutsAgree) - the main region's
// own checksum may then fail, as it does once its boot code is overwritten.
bool ExFatBootRegionsBearOut(const unsigned char* main, const unsigned char* backup, std::size_t regionBytes,
                             int bytesPerSector);

// ExFatBootRegionsBearOut over the two regions of the volume at start, whose
// sector size boot (either of its boot sectors) gives; false when a sector
// of them cannot be read.
bool ExFatBootRegionsAgree(const ExFatBootSector& boot, qint64 start, const SectorRead& read);

// True when candidate shares a sector with a volume of placed found by its
// boot sector (the volumes the exFAT root search places name no length).
bool MeetsExFatBootFind(const QList<DbrInfoExFat>& placed, const DbrInfoExFat& candidate);

// ---- FAT32 ----
enum class Fat32RecordStatus {
    Ok,
    NotFat32,    // the boot-sector parser refused it
    Unreadable,  // the sector of the FAT mark could not be read (or the reader refused it)
    NoFatMark,   // that sector does not begin F8 FF FF 0F
};

// Which FAT sector must carry the FAT32 mark.
enum class Fat32MarkAt {
    FirstFat,            // the first sector of the first FAT
    FirstFatUnlessText,  // the same, not read when the boot sector says "FAT32" at 0x52
    SecondFat,           // of the second FAT when there are two (a damaged first FAT does not matter)
};

// The FAT sector whose first bytes must carry the FAT32 mark.
qint64 Fat32MarkSector(const DbrInfoFat32& record, Fat32MarkAt at);

// What else of a FAT32 volume bears out a find whose FAT mark could not be
// read: a read that fails says nothing against the find, but nor does it
// confirm it. Only structures a lookalike of a boot sector does not carry
// by chance count: the other FAT's mark is four bytes, and no witness.
enum class Fat32Witness {
    None,
    BootPair,       // the boot sectors at start and start + 6 agree on the volume, each with its FSInfo sector
    RootDirectory,  // the root cluster's first sector reads as the root's entries
};
constexpr qint64 kFat32BackupBootSector = 6;

// The three signatures of a FSInfo sector (512 bytes at least).
bool Fat32IsFsInfo(const unsigned char* sector, int size);

// The first witness, in that order, of the volume `record` (parsed from
// `boot`, 512 bytes, at record.partitionStartSector) whose mark at `at` did
// not read; every sector through `read`. None when nothing bears it out.
Fat32Witness Fat32FindWitness(const unsigned char* boot, const DbrInfoFat32& record, Fat32MarkAt at,
                              const SectorRead& read);

// True when the first sector of a FAT32 root directory holds entries of a
// directory that are not a subfolder's "." and "..": at least one, each
// shaped as a long-name or short entry, every short one in use naming
// cluster 0 or a cluster below clusterCount.
bool Fat32RootSectorLooksRight(const unsigned char* sector, int size, qint32 clusterCount);

// The FAT32 record of `boot` (512 bytes) taken as the first sector of a
// partition at start: the one boot-sector parser (diskSectors bounds the
// partition, -1: unknown), then the FAT mark at `at` read through `read`.
// Sets the disk number; out is filled only on Ok.
// markUnread null: a mark sector that cannot be read refuses the find.
// Given: such a find still stands when a witness (Fat32FindWitness) bears it
// out, and *markUnread is then true (else false). Only a failed read is
// weighed so: a mark that reads and disagrees refuses the find either way.
Fat32RecordStatus MakeFat32Record(const unsigned char* boot, qint64 start, qint32 diskNum, qint64 diskSectors,
                                  Fat32MarkAt at, const SectorRead& read, DbrInfoFat32* out,
                                  bool* markUnread = nullptr);

// True when candidate shares a sector with a volume of placed found by its
// boot sector (minDirCount 1; not one rebuilt from its folders).
bool MeetsFat32BootFind(const QList<DbrInfoFat32>& placed, const DbrInfoFat32& candidate);

// The MFT fragments named by the data runs of the $MFT record, record 0 at
// mftStartSec, mapped by bytes (ntfs::FragmentsFromMftRuns).
QList<MftFragment> MftFragmentsFromRuns(const QList<DataRun>& runs, qint64 mftStartSec,
                                        qint32 secPerCluster);

// The size of an NTFS found by its MFT at the default place, which has no
// boot sector to tell it: the sectors from start to the end of its last MFT
// fragment, no more than the disk holds from start (spaceSectors, 0:
// unknown). 0 when there are no fragments.
qint64 DefaultPlaceSizeSec(const QList<MftFragment>& fragments, qint64 start, qint64 spaceSectors);

}  // namespace scan
