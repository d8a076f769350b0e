// Ext superblock parser and its record.
#include "scan/BootRecords.h"

using namespace scan;

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 4096 bytes are cut to 4096, and the record is made from whatever the parse
    // returned, valid or not.
    const int n = size > 4096 ? 4096 : int(size);
    const ExtSuperblock sb = ParseExtSuperblock(data, n);
    DbrInfoExt record;
    MakeExtRecord(sb, 2048, sb.extents, &record);
    return 0;
}
