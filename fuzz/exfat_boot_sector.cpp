// Fuzzes the exFAT boot-sector parser and checks what it accepts.
#include "fs/exfat/ExFatParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The 63 and the 2^32 passed here are the partition start and the bound the parser checks the
    // volume against; any status but Ok ends the run as a pass.
    const exfat::BootSectorParse r = exfat::ParseBootSector(data, size, 63, qint64(1) << 32);
    if (r.status != exfat::ParseStatus::Ok)
        return 0;
    const DbrInfoExFat& p = r.record;
    // Clusters start at 2, so the heap ends at cluster0Sec plus clusterCount + 2 clusters, and
    // that end must not pass the partition's last sector.
    if (p.secPerCluster <= 0 || p.clusterCount <= 0 || p.rootCluster < 2 || p.heapStartSec < p.fatStartSec
        || p.cluster0Sec + qint64(p.clusterCount + 2) * p.secPerCluster > p.partitionStartSector + p.volumeLength)
        __builtin_trap();
    return 0;
}
