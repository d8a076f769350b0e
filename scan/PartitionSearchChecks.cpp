/*
 * Sector tests for the lost-partition search that need no disk: each reads only the bytes it is
 * given and answers false, or -1 for the exFAT end, on a null or too short buffer or a boot sector
 * that did not parse.
 */
#include "scan/PartitionSearchChecks.h"

#include "core/ByteView.h"

#include <limits>

namespace scan {

namespace {

constexpr int kSector = 512;
constexpr int kUsnOffset = 48;

// Root-directory entry types.
constexpr quint8 kLabelEntry = 0x83;
constexpr quint8 kNoLabelEntry = 0x03;
constexpr quint8 kBitmapEntry = 0x81;
constexpr quint8 kUpcaseEntry = 0x82;
constexpr quint8 kFileEntry = 0x85;

bool OneOf(quint8 value, std::initializer_list<quint8> set)
{
    for (quint8 v : set) {
        if (v == value)
            return true;
    }
    return false;
}

}  // namespace

bool StartsMftRecord(const unsigned char* sector, int size)
{
    if (!sector || size < kSector)
        return false;
    const bytes::ByteView b(sector, std::size_t(size));
    // A sector written in one piece repeats the update sequence number from bytes 48..49 in its
    // last two bytes, so both pairs must match along with the "FILE" signature.
    return b.equals(0, "FILE", 4) && b.u8(510) == b.u8(kUsnOffset) && b.u8(511) == b.u8(kUsnOffset + 1);
}

bool IsExFatFatStart(const unsigned char* sector, int size)
{
    return sector && size >= 4 && bytes::ByteView(sector, std::size_t(size)).equals(0, "\xF8\xFF\xFF\xFF", 4);
}

bool IsExFatRootStart(const unsigned char* sector, int size)
{
    // Three 32-byte directory entries are tested, at offsets 0, 32 and 64, so at least 96 bytes
    // must be present.
    if (!sector || size < 96)
        return false;
    return OneOf(sector[0], {kLabelEntry, kNoLabelEntry, kBitmapEntry})
        && OneOf(sector[32], {kBitmapEntry, kUpcaseEntry}) && OneOf(sector[64], {kFileEntry, kUpcaseEntry});
}

qint64 ExFatVolumeEnd(const disks::ExFatBootSector& boot, qint64 start, qint64 diskEnd)
{
    if (boot.status != disks::ParseStatus::Ok || start < 0 || diskEnd <= start)
        return -1;
    // Volume fields count sectors of the volume's own size; the disk counts 512.
    const int unitShift = boot.bytesPerSectorShift - 9;
    // Example: a bytesPerSectorShift of 12 gives a unitShift of 3, so 80000 disk sectors of room
    // are 10000 volume sectors, and a volumeLength of 8000 ends at start + 64000.
    const qint64 room = (diskEnd - start) >> unitShift;
    if (boot.volumeLength <= boot.heapOffset || boot.volumeLength > room)
        return -1;
    return start + (boot.volumeLength << unitShift);
}

bool NtfsBackupRepeats(const disks::NtfsBootSector& primary, const disks::NtfsBootSector& backup)
{
    // The two boot sectors agree only if both parsed; any other fields are not compared.
    return primary.status == disks::ParseStatus::Ok && backup.status == disks::ParseStatus::Ok
        && primary.totalSectors == backup.totalSectors && primary.secPerCluster == backup.secPerCluster
        && primary.mftCluster == backup.mftCluster;
}

}  // namespace scan
