// Ext superblock validator and the record made from it.
#include "fs/ext/ExtParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ExtSuperblock sb;
    if (ValidateExtSuperblock(data, size, 0, &sb).ok()) {
        const DbrInfoExt r = MakeExtRecord(sb, 2048);
        (void)ExtDescriptorTableSector(r.partitionStartSector, r.firstDataBlock, r.secPerBlock);
    }
    ValidateExtSuperblock(data, size, 4096, nullptr);
    return 0;
}
