// exFAT boot sector parser and its record.
#include "scan/BootRecords.h"

using namespace scan;

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = size > 4096 ? 4096 : int(size);
    DbrInfoExFat record;
    MakeExFatRecord(ParseExFatBootSector(data, n), 2048, 0, &record);
    ParseExFatBootSector(data, n, true);
    return 0;
}
