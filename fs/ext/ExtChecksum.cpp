/*
 * Computes and checks the checksums ext volumes keep on group descriptors and inodes. Each
 * polynomial's 256-entry table is built bit by bit once, as a function-local static, and drives a
 * byte-at-a-time reflected CRC loop. ExtDescriptorChecksumOf turns the superblock's feature bits
 * and UUID into a kind and a seed. ExtDescriptorChecksumFor and ExtInodeChecksumHolds then feed
 * that seed, the little-endian group or inode number, and the record through those loops, with the
 * checksum field zeroed for CRC-32C or skipped for CRC-16. The Holds functions compare that result
 * with the stored field.
 */
#include "fs/ext/ExtChecksum.h"

#include "core/ByteView.h"

namespace {

// Feature bits tested against the superblock's ro_compat and incompat words; metadata_csum is
// checked first, so it wins when both checksum bits are set.
constexpr quint32 kRoCompatGdtCsum = 0x0010;
constexpr quint32 kRoCompatMetadataCsum = 0x0400;
constexpr quint32 kIncompatCsumSeed = 0x2000;
constexpr std::size_t kGdChecksum = 0x1E;  // bg_checksum, 16 bits
// Inode fields the inode checksum covers apart.
constexpr std::size_t kInGeneration = 0x64;   // i_generation
constexpr std::size_t kInChecksumLo = 0x7C;   // l_i_checksum_lo, 16 bits
constexpr std::size_t kInOldSize = 128;       // the inode before its extra fields
// i_extra_isize counts the bytes beyond offset 128, so the high checksum half exists only when 128
// plus it reaches 0x84.
constexpr std::size_t kInExtraIsize = 0x80;   // i_extra_isize, 16 bits
constexpr std::size_t kInChecksumHi = 0x82;   // i_checksum_hi, 16 bits

// Table for a reflected CRC: entry i is i after eight right shifts, xoring Poly whenever a 1 bit
// falls out, so one lookup stands for eight bit steps.
template <class T, T Poly>
struct CrcTable {
    T v[256];
    CrcTable()
    {
        for (unsigned i = 0; i < 256; ++i) {
            T c = T(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? T((c >> 1) ^ Poly) : T(c >> 1);
            v[i] = c;
        }
    }
};

}  // namespace

quint16 ExtCrc16(quint16 crc, const std::uint8_t* data, std::size_t size)
{
    // A function-local static, so the table is built once on first call, and C++11 makes that
    // initialisation thread-safe.
    static const CrcTable<quint16, 0xA001> table;
    for (std::size_t i = 0; i < size; ++i)
        crc = quint16((crc >> 8) ^ table.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

quint32 ExtCrc32c(quint32 crc, const std::uint8_t* data, std::size_t size)
{
    static const CrcTable<quint32, 0x82F63B78u> table;
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ table.v[(crc ^ data[i]) & 0xFF];
    return crc;
}

ExtDescriptorChecksum ExtDescriptorChecksumOf(quint32 featureRoCompat, quint32 featureIncompat,
                                              const std::array<std::uint8_t, 16>& uuid, quint32 checksumSeed)
{
    ExtDescriptorChecksum sum;
    // With neither checksum flag set, sum keeps its default-constructed kind and seed.
    if (featureRoCompat & kRoCompatMetadataCsum) {
        sum.kind = ExtDescriptorChecksum::Kind::Crc32c;
        // With the csum_seed flag, the superblock's stored seed is used as it is; otherwise the
        // seed is the CRC-32C of the 16 UUID bytes, started from all ones.
        sum.seed = (featureIncompat & kIncompatCsumSeed) ? checksumSeed
                                                          : ExtCrc32c(0xFFFFFFFFu, uuid.data(), uuid.size());
    } else if (featureRoCompat & kRoCompatGdtCsum) {
        sum.kind = ExtDescriptorChecksum::Kind::Crc16;
        // The 16-bit seed is kept in the 32-bit field and truncated back before use.
        sum.seed = ExtCrc16(0xFFFF, uuid.data(), uuid.size());
    }
    return sum;
}

quint16 ExtDescriptorChecksumFor(const std::uint8_t* desc, int descSize, qint64 group, const ExtDescriptorChecksum& sum)
{
    // Returns 0 when the descriptor does not reach past the 2-byte field at 0x1E (descSize under
    // 32), or when the group does not fit the 4 bytes fed to the CRC.
    if (sum.kind == ExtDescriptorChecksum::Kind::None || descSize < int(kGdChecksum + 2) || group < 0
        || group > 0xFFFFFFFFLL)
        return 0;
    // The group as four little-endian bytes: group 0x0102 gives 02 01 00 00.
    const std::uint8_t le[4] = {std::uint8_t(group), std::uint8_t(group >> 8), std::uint8_t(group >> 16),
                                std::uint8_t(group >> 24)};
    const std::size_t after = kGdChecksum + 2;
    // The bytes after the checksum field: 0 for a 32-byte descriptor, 32 for a 64-byte one.
    const std::size_t rest = std::size_t(descSize) - after;
    if (sum.kind == ExtDescriptorChecksum::Kind::Crc32c) {
        static const std::uint8_t kZero[2] = {0, 0};
        quint32 c = ExtCrc32c(sum.seed, le, 4);
        c = ExtCrc32c(c, desc, kGdChecksum);
        // CRC-32C covers the checksum field as two zero bytes, so the stored value never affects
        // the result.
        c = ExtCrc32c(c, kZero, 2);
        c = ExtCrc32c(c, desc + after, rest);
        // Only the low 16 bits fit the descriptor's field.
        return quint16(c & 0xFFFF);
    }
    // The 64-bit half counts only where the descriptor has one.
    quint16 c = ExtCrc16(quint16(sum.seed), le, 4);
    c = ExtCrc16(c, desc, kGdChecksum);
    return ExtCrc16(c, desc + after, rest);
}

bool ExtDescriptorChecksumHolds(const std::uint8_t* desc, std::size_t size, int descSize, qint64 group,
                                const ExtDescriptorChecksum& sum)
{
    if (sum.kind == ExtDescriptorChecksum::Kind::None)
        return true;
    const bytes::ByteView v(desc, size);
    // The buffer must hold all descSize bytes, so the checksum never reads past desc+size; an
    // out-of-range group fails here instead of passing as 0.
    if (descSize < 32 || group < 0 || group > 0xFFFFFFFFLL || !v.has(0, std::size_t(descSize)))
        return false;
    return v.le16(kGdChecksum) == ExtDescriptorChecksumFor(desc, descSize, group, sum);
}

bool ExtInodeChecksumHolds(const std::uint8_t* raw, std::size_t size, int inodeSize, quint32 n,
                           const ExtDescriptorChecksum& sum)
{
    // CRC-16 volumes keep no inode checksum, so any kind other than CRC-32C passes.
    if (sum.kind != ExtDescriptorChecksum::Kind::Crc32c)
        return true;
    const bytes::ByteView v(raw, size);
    if (inodeSize < int(kInOldSize) || !v.has(0, std::size_t(inodeSize)))
        return false;
    const std::size_t end = std::size_t(inodeSize);
    bool hasHigh = false;
    if (end > kInOldSize) {
        const std::size_t extra = v.le16(kInExtraIsize);
        // An extra size must fit inside inodeSize and be a multiple of 4. hasHigh example: extra
        // 32 gives 160 ≥ 0x84, so it is true; extra 0 gives 128, so it is false.
        if (kInOldSize + extra > end || (extra & 3) != 0)
            return false;
        hasHigh = kInOldSize + extra >= kInChecksumHi + 2;
    }
    static const std::uint8_t kZero[2] = {0, 0};
    const std::uint8_t le[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
    // The order is seed, inode number, i_generation, then the inode body.
    quint32 c = ExtCrc32c(sum.seed, le, 4);
    c = ExtCrc32c(c, raw + kInGeneration, 4);
    // The first 128 bytes, with the 2-byte l_i_checksum_lo replaced by zeros.
    c = ExtCrc32c(c, raw, kInChecksumLo);
    c = ExtCrc32c(c, kZero, 2);
    c = ExtCrc32c(c, raw + kInChecksumLo + 2, kInOldSize - kInChecksumLo - 2);
    quint32 stored = v.le16(kInChecksumLo);
    if (end > kInOldSize) {
        // Bytes 128 to 0x81, i_extra_isize itself, are fed as stored.
        c = ExtCrc32c(c, raw + kInOldSize, kInChecksumHi - kInOldSize);
        std::size_t from = kInChecksumHi;
        if (hasHigh) {
            c = ExtCrc32c(c, kZero, 2);
            from += 2;
            stored |= quint32(v.le16(kInChecksumHi)) << 16;
        }
        // The rest runs to inodeSize whatever i_extra_isize says.
        c = ExtCrc32c(c, raw + from, end - from);
    }
    // Without the high half, only the low 16 bits are compared, matching a stored value that holds
    // only checksum_lo.
    if (!hasHigh)
        c &= 0xFFFF;
    return stored == c;
}
