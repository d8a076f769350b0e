// Ext group-descriptor table: the first bytes choose the geometry.
#include "fs/ext/ExtParse.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static const int kDescSizes[] = {32, 64, 128, 48};
    ExtGeometry g;
    g.partitionStartSector = data[0];
    // Sectors per block run from 2 to 128, a block of 1 KiB to 64 KiB.
    g.secPerBlock = 2 << (data[1] % 7);
    g.blockSize = g.secPerBlock * 512;
    // Byte 2 shifted by up to 39 bits gives a block count from 1 to near 2^47.
    g.blockCount = 1 + (static_cast<qint64>(data[2]) << (data[3] % 40));
    g.inodesPerGroup = 1 + data[2];
    g.inodeSize = 128 << (data[3] % 3);
    // The table includes 48, which is no power of two.
    const int descSize = kDescSizes[data[1] % 4];
    std::vector<ExtGroupDesc> out;
    // The count adds 0, 1 or 2 to the 32-byte descriptors the bytes hold, so the parser can be
    // asked for more than the bytes hold.
    const int count = static_cast<int>((size - 4) / 32) + data[0] % 3;
    ParseExtGroupDescs(data + 4, size - 4, descSize, count, g, &out);
    return 0;
}
