// Shared helpers of the disk-listing tests.
#pragma once

#include "core/DiskTypes.h"
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"

#include <QList>

namespace disktest {

// Runs one enumeration and returns the partitions of one disk.
inline QList<PartitionInfo> Enumerate()
{
    RefreshDisk refresh;
    refresh.GetDiskPartitionInfo();
    return Public::partitionInfoList;
}

inline QList<PartitionInfo> OfDisk(const QList<PartitionInfo>& all, int disk)
{
    QList<PartitionInfo> out;
    for (const PartitionInfo& p : all)
        if (p.diskNum == disk)
            out.append(p);
    return out;
}

// Clears the letter map and the mounted-device table around a test.
struct SystemScope {
    SystemScope()
    {
        platform::ClearVolumeMap();
        platform::registry::ClearMountedDevices();
    }
    ~SystemScope()
    {
        platform::ClearVolumeMap();
        platform::registry::ClearMountedDevices();
    }
};

}  // namespace disktest
