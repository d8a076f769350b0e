// Fuzzes the FAT32 boot-sector parser the scans and the tree builder share.
#include "fs/fat32/Fat32Parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fat32BootParse r = ParseFat32BootSector(data, static_cast<qsizetype>(size), 2048, 1 << 22);
    // Also parsed with a start of 0 and without the last argument, and tested as a FAT start; only
    // the first result is checked.
    ParseFat32BootSector(data, static_cast<qsizetype>(size), 0);
    Fat32IsFatStart(data, static_cast<qsizetype>(size));
    if (r.status == Fat32Status::Ok) {
        const DbrInfoFat32& p = r.record;
        // An accepted record has 1 to 128 sectors per cluster and more clusters than the root
        // cluster's number.
        if (p.secPerCluster < 1 || p.secPerCluster > 128 || p.clusterCount <= p.rootCluster)
            __builtin_trap();
        // The sector of cluster number clusterCount may lie at most one cluster past the
        // partition's last sector.
        if (p.ClusterSector(p.clusterCount) > p.partitionStartSector + p.totalSec + p.secPerCluster)
            __builtin_trap();
    }
    return 0;
}
