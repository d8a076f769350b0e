// The FAT32 record step of the scans: the first 512 bytes are the boot
// sector, the rest the sectors its FAT mark may be read from; once more with
// every third sector failing, so a mark that does not read is weighed
// against what else of the volume reads.
#include "scan/BootRecords.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 512)
        return 0;
    const size_t rest = size - 512;
    const scan::SectorRead read = [&](qint64 lba, unsigned char* out) {
        if (rest < 512 || lba < 0)
            return false;
        const size_t sectors = rest / 512;
        std::memcpy(out, data + 512 + size_t(lba) % sectors * 512, 512);
        return true;
    };
    for (const scan::Fat32MarkAt at :
         {scan::Fat32MarkAt::FirstFat, scan::Fat32MarkAt::FirstFatUnlessText, scan::Fat32MarkAt::SecondFat}) {
        DbrInfoFat32 record;
        if (scan::MakeFat32Record(data, 2048, 0, 1 << 22, at, read, &record) == scan::Fat32RecordStatus::Ok
            && (record.partitionStartSector != 2048 || record.fatStartSec <= 2048 || record.totalSec <= 0))
            __builtin_trap();
    }
    const scan::SectorRead failing = [&](qint64 lba, unsigned char* out) { return lba % 3 != 0 && read(lba, out); };
    for (const scan::Fat32MarkAt at : {scan::Fat32MarkAt::FirstFat, scan::Fat32MarkAt::SecondFat}) {
        DbrInfoFat32 record;
        bool markUnread = true;
        const scan::Fat32RecordStatus status =
            scan::MakeFat32Record(data, 2048, 0, 1 << 22, at, failing, &record, &markUnread);
        if (status != scan::Fat32RecordStatus::Ok && markUnread)
            __builtin_trap();
        if (status == scan::Fat32RecordStatus::Ok
            && (record.partitionStartSector != 2048 || record.fatStartSec <= 2048 || record.totalSec <= 0))
            __builtin_trap();
    }
    if (rest >= 512) {
        scan::Fat32RootSectorLooksRight(data + 512, 512, 1 << 20);
        scan::Fat32IsFsInfo(data + 512, 512);
    }
    return 0;
}
