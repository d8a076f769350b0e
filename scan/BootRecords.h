// Boot sectors and superblocks at a partition start, and the partition
// records made from them. The fast scan, the full scan and the partition
// search share these: one parser per structure, one record builder per kind.
#pragma once

#include "core/Public.h"

#include <QString>
#include <QtGlobal>

namespace scan {

enum class ParseStatus { Ok, NotPresent, Corrupt };

struct NtfsBootSector {
    ParseStatus status = ParseStatus::NotPresent;
    QString reason;
    qint32 secPerCluster = 0;
    qint64 totalSectors = 0;   // six low bytes of the field at 0x28
    qint64 mftCluster = 0;     // six low bytes of the field at 0x30
};

struct ExFatBootSector {
    ParseStatus status = ParseStatus::NotPresent;
    QString reason;
    qint64 volumeLength = 0;
    qint32 bytesPerSectorShift = 0;
    qint32 secPerClusterShift = 0;
    qint64 fatOffset = 0;
    qint64 fatLength = 0;
    qint64 heapOffset = 0;
    qint64 clusterCount = 0;
    qint64 rootCluster = 0;
};

// A sectors-per-cluster value of 1, 2, 4, ... 128.
bool IsValidSecPerCluster(int value);

// The 512-byte boot sector (EB 52 90 ... 55 AA). NotPresent without the
// signature; Corrupt when the signature is there but the cluster size is not.
NtfsBootSector ParseNtfsBootSector(const unsigned char* data, int size);
// FAT32 boot sectors go through ParseFat32BootSector (fs/fat32/Fat32Parse.h).
ExFatBootSector ParseExFatBootSector(const unsigned char* data, int size);
// Record builders. They check derived values against the partition and
// return false (no record) when they make no sense.
NtfsPartitionInfo MakeNtfsRecord(const NtfsBootSector& boot, qint64 start, qint32 diskNum);
bool MakeExFatRecord(const ExFatBootSector& boot, qint64 start, qint32 diskNum, DbrInfoExFat* out);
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

}  // namespace scan
