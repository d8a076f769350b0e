/*
 * Parses raw NTFS and exFAT boot sectors into plain structs, reading each field through a
 * bounds-checked view. Each parser first decides NotPresent, for input that is short or lacks the
 * signature, then reads the geometry. It then marks Corrupt at the first value outside its legal
 * range. Fail stamps the status and reason onto the partly filled struct, so a caller still sees
 * every field read before the failing check.
 */
#include "core/BootSectors.h"

#include <limits>

namespace disks {

namespace {

constexpr int kSector = 512;

// Checks the two-byte end mark at bytes 510 and 511, the last two bytes of a 512-byte sector.
bool HasBootMark(const ByteView& b) { return b.equals(510, "\x55\xAA", 2); }

// NTFS boot sector offsets.
constexpr int kNtfsSecPerCluster = 0x0D;
constexpr int kNtfsTotalSectors = 0x28;
constexpr int kNtfsMftCluster = 0x30;

// Above any real exFAT volume length, far below the signed 64-bit range.
constexpr quint64 kMaxExFatVolumeSectors = quint64(1) << 56;

// exFAT boot sector offsets.
constexpr int kExName = 3;
constexpr int kExVolumeLength = 0x48;
constexpr int kExFatOffset = 0x50;
constexpr int kExFatLength = 0x54;
constexpr int kExHeapOffset = 0x58;
constexpr int kExClusterCount = 0x5C;
constexpr int kExRootCluster = 0x60;
constexpr int kExBytesPerSectorShift = 0x6C;
constexpr int kExSecPerClusterShift = 0x6D;

// Takes the struct by value and returns that copy with its status and reason set, so each early
// return is one line.
template <class T>
T Fail(T result, ParseStatus status, const char* reason)
{
    result.status = status;
    result.reason = QString::fromLatin1(reason);
    return result;
}

}  // namespace

bool IsValidSecPerCluster(int value)
{
    // Accepts a power of two from 1 to 128. Here value & (value - 1) clears the lowest set bit, so
    // 8 & 7 is 0 while 6 & 5 is 4.
    return value >= 1 && value <= 128 && (value & (value - 1)) == 0;
}

NtfsBootSector ParseNtfsBootSector(const unsigned char* data, int size)
{
    NtfsBootSector boot;
    if (!data || size < kSector)
        return Fail(boot, ParseStatus::NotPresent, "short");
    const ByteView b(data, std::size_t(size));
    if (!b.equals(0, "\xEB\x52\x90", 3) || !HasBootMark(b))
        return Fail(boot, ParseStatus::NotPresent, "no NTFS signature");
    // These fields are read before the cluster check, so a Corrupt result still carries them.
    boot.secPerCluster = b.u8(kNtfsSecPerCluster);
    boot.totalSectors = qint64(b.le(kNtfsTotalSectors, 6));
    boot.mftCluster = qint64(b.le(kNtfsMftCluster, 6));
    if (!IsValidSecPerCluster(boot.secPerCluster))
        return Fail(boot, ParseStatus::Corrupt, "sectors per cluster");
    boot.status = ParseStatus::Ok;
    return boot;
}

ExFatBootSector ParseExFatBootSector(const unsigned char* data, int size, bool requireName)
{
    ExFatBootSector boot;
    if (!data || size < kSector)
        return Fail(boot, ParseStatus::NotPresent, "short");
    const ByteView b(data, std::size_t(size));
    if (!b.equals(0, "\xEB\x76\x90", 3) || !HasBootMark(b))
        return Fail(boot, ParseStatus::NotPresent, "no exFAT signature");
    if (requireName && !b.equals(kExName, "EXFAT   ", 8))
        return Fail(boot, ParseStatus::NotPresent, "no EXFAT name");
    // The field is unsigned 64-bit; no volume of at most 2^32 clusters of
    // 32 MiB comes near 2^56 sectors, and held below that, no sum overflows.
    boot.volumeLength = qint64(qMin<quint64>(b.le64(kExVolumeLength), kMaxExFatVolumeSectors));
    boot.fatOffset = b.le32(kExFatOffset);
    boot.fatLength = b.le32(kExFatLength);
    boot.heapOffset = b.le32(kExHeapOffset);
    boot.clusterCount = b.le32(kExClusterCount);
    boot.rootCluster = b.le32(kExRootCluster);
    boot.bytesPerSectorShift = b.u8(kExBytesPerSectorShift);
    boot.secPerClusterShift = b.u8(kExSecPerClusterShift);
    // The shifts become powers of two: beyond the legal range they would overflow.
    if (boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12)
        return Fail(boot, ParseStatus::Corrupt, "bytes per sector");
    // Caps a cluster at 2^25 bytes (32 MiB). With 512-byte sectors (shift 9) the cluster shift may
    // reach 16; with 4096-byte sectors (shift 12) it may reach only 13.
    if (boot.secPerClusterShift > 25 - boot.bytesPerSectorShift)
        return Fail(boot, ParseStatus::Corrupt, "sectors per cluster");
    // Held at INT32_MAX - 1 or below, so the last cluster number, clusterCount + 1, still fits in
    // 32 signed bits.
    if (boot.clusterCount == 0 || boot.clusterCount > std::numeric_limits<qint32>::max() - 1)
        return Fail(boot, ParseStatus::Corrupt, "cluster count");
    // Cluster numbers start at 2, so with 100 clusters the root must lie between 2 and 101.
    if (boot.rootCluster < 2 || boot.rootCluster > boot.clusterCount + 1)
        return Fail(boot, ParseStatus::Corrupt, "root cluster");
    // The heap must begin at or after the end of the FAT. For example, a FAT at 2048 of length
    // 1024 needs heapOffset of 3072 or more. The sum of the two 32-bit fields is taken in 64 bits,
    // so it cannot wrap.
    if (boot.fatLength == 0 || boot.heapOffset < boot.fatOffset + boot.fatLength)
        return Fail(boot, ParseStatus::Corrupt, "FAT or heap offset");
    boot.status = ParseStatus::Ok;
    return boot;
}

}  // namespace disks
