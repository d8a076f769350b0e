// FAT32 boot sector parser and its record.
#include "scan/BootRecords.h"

using namespace scan;

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 4096 bytes are cut to 4096 before parsing.
    const int n = size > 4096 ? 4096 : int(size);
    const Fat32BootSector boot = ParseFat32BootSector(data, n);
    IsFat32FatStart(data, n);
    DbrInfoFat32 record;
    MakeFat32Record(boot, 2048, 0, QString(), &record);
    // The same boot sector again, with the volume placed at sector 0 instead of 2048.
    MakeFat32Record(boot, 0, 0, QString(), &record);
    return 0;
}
