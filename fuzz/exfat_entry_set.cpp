// Fuzzes the exFAT entry-set parser and the run rule applied to what it gives.
#include "fs/exfat/ExFatParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const exfat::EntrySetParse r = exfat::ParseEntrySet(data, size);
    // Without a stream entry there is no first cluster or data length to map.
    if (r.status != exfat::ParseStatus::Ok || !r.set.haveStream)
        return 0;
    exfat::Geometry g;
    g.cluster0Sec = 2048;
    g.secPerCluster = 8;
    g.clusterCount = 1000;
    // The input's 64-bit data length is capped at the whole heap of this fixed geometry.
    const qint64 size64 = qint64(qMin<quint64>(r.set.validDataLength, quint64(g.heapBytes())));
    (void)exfat::ContiguousRun(g, r.set.firstCluster, size64);
    QList<qint64> chain;
    // Each c starts at 2 and is 2 mod 3, so every step is 3 and the chain reads 2, 5, 8, 11, with
    // a gap between every pair; it stops below 2 plus the clusters the size needs, at most 64.
    for (qint64 c = 2; c < 2 + qMin<qint64>(exfat::ClustersFor(size64, g.clusterBytes()), 64); c += 1 + (c % 3))
        chain.append(c);
    (void)exfat::RunsFromClusters(g, chain, size64);
    return 0;
}
