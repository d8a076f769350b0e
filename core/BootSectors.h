// The NTFS and exFAT boot sectors: one parser each, shared by the disk
// enumeration and the scans. (FAT32 boot sectors: fs/fat32/Fat32Parse.h;
// Ext superblocks: fs/ext/ExtParse.h.)
#pragma once

#include "core/DiskBytes.h"

#include <QString>
#include <QtGlobal>

namespace disks {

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
// The exFAT boot sector (EB 76 90 ... 55 AA) with its geometry checked;
// requireName also demands "EXFAT   " at byte 3.
ExFatBootSector ParseExFatBootSector(const unsigned char* data, int size, bool requireName = false);

}  // namespace disks
