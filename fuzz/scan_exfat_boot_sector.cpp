// exFAT boot sector parser, its record (512-byte and larger volume sectors),
// the search for the volume's start from its FAT mark, and the checksums and
// layouts of its boot regions.
#include "fs/exfat/ExFatParse.h"
#include "scan/BootRecords.h"

using namespace scan;

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = size > 4096 ? 4096 : int(size);
    const ExFatBootSector boot = ParseExFatBootSector(data, n);
    DbrInfoExFat record;
    MakeExFatRecord(boot, 2048, 0, &record);
    // The space behind the volume comes from the input too.
    qint64 available = 0;
    if (size >= 520)
        std::memcpy(&available, data + 512, 8);
    MakeExFatRecord(boot, 2048, 0, &record, available);
    // The "disk" is the input itself, sector by sector.
    const SectorRead read = [&](qint64 lba, unsigned char* sector) {
        if (lba < 0 || lba >= qint64(size / 512))
            return false;
        std::memcpy(sector, data + lba * 512, 512);
        return true;
    };
    LocateExFatStart(boot, 0, read);
    LocateExFatStart(boot, qint64(size / 512), read);
    ExFatBootRegionsAgree(boot, 0, read);
    for (const int bytesPerSector : {512, 4096}) {
        exfat::BootRegionChecksumHolds(data, size, bytesPerSector);
        // The input's first half as the main region, its second as the backup.
        ExFatBootRegionsBearOut(data, data + size / 2, size / 2, bytesPerSector);
    }
    exfat::BootSectorLayoutsAgree(data, size, data + size / 2, size - size / 2);
    ParseExFatBootSector(data, n, true);
    return 0;
}
