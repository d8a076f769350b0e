// The sector tests of the lost-partition search: MFT record starts, exFAT FAT
// and root-directory starts, the exFAT volume end, the NTFS backup boot
// sector's confirmation and the $Bitmap size.
#include "fs/ntfs/NtfsTypes.h"
#include "scan/PartitionSearchChecks.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = size > 4096 ? 4096 : int(size);
    scan::StartsMftRecord(data, n);
    scan::IsExFatFatStart(data, n);
    scan::IsExFatRootStart(data, n);
    // The geometry values come from the input too.
    qint64 start = 0;
    qint64 diskEnd = 0;
    qint64 bitmapBytes = 0;
    if (size >= 536) {
        std::memcpy(&start, data + 512, 8);
        std::memcpy(&diskEnd, data + 520, 8);
        std::memcpy(&bitmapBytes, data + 528, 8);
    }
    scan::ExFatVolumeEnd(disks::ParseExFatBootSector(data, n), start, diskEnd);
    // A boot sector and its backup: the first and the second 512 bytes.
    if (size >= 1024)
        scan::NtfsBackupRepeats(disks::ParseNtfsBootSector(data, 512), disks::ParseNtfsBootSector(data + 512, 512));
    ntfs::SizeFromBitmapBytes(bitmapBytes, qint32(n % 256), start, diskEnd);
    return 0;
}
