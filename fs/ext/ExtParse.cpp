/*
 * Parses raw Ext structures: the superblock, checked against its legal field sets with its derived
 * geometry, then group descriptors, inodes, the 15-slot block map, extent-tree nodes and directory
 * blocks, including deleted records recovered from slack. Each parser reads little-endian fields
 * through a ByteView and returns an ExtParseResult, a default value on success or a status with a
 * reason on failure. The validated superblock feeds MakeExtRecord, which builds the partition
 * record. ExtGeometryOf then takes from that record the fields ParseExtGroupDescs needs to turn
 * descriptor block numbers into absolute sectors.
 */
#include "fs/ext/ExtParse.h"

#include "core/ByteView.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtTableTries.h"

#include <limits>

namespace {

using bytes::ByteView;

// Superblock offsets.
constexpr std::size_t kSbInodesCount = 0;
constexpr std::size_t kSbBlocksCountLo = 4;
constexpr std::size_t kSbFirstDataBlock = 20;
constexpr std::size_t kSbLogBlockSize = 24;
constexpr std::size_t kSbBlocksPerGroup = 32;
constexpr std::size_t kSbInodesPerGroup = 40;
constexpr std::size_t kSbMagic = 56;
constexpr std::size_t kSbRevLevel = 76;
constexpr std::size_t kSbInodeSize = 88;
constexpr std::size_t kSbFeatureCompat = 92;
constexpr std::size_t kSbFeatureIncompat = 96;
constexpr std::size_t kSbFeatureRoCompat = 100;
constexpr std::size_t kSbUuid = 104;
constexpr std::size_t kSbDescSize = 254;
constexpr std::size_t kSbFirstMetaBg = 260;
constexpr std::size_t kSbBackupGroups = 588;
constexpr std::size_t kSbBlocksCountHi = 336;
constexpr std::size_t kSbChecksumSeed = 0x270;
constexpr quint16 kExtMagic = 0xEF53;

// Group-descriptor offsets.
constexpr std::size_t kGdBlockBitmapLo = 0;
constexpr std::size_t kGdInodeBitmapLo = 4;
constexpr std::size_t kGdInodeTableLo = 8;
constexpr std::size_t kGdBlockBitmapHi = 32;
constexpr std::size_t kGdInodeBitmapHi = 36;
constexpr std::size_t kGdInodeTableHi = 40;

// Inode offsets.
constexpr std::size_t kInMode = 0;
constexpr std::size_t kInSizeLo = 4;
constexpr std::size_t kInAtime = 8;
constexpr std::size_t kInDtime = 20;
constexpr std::size_t kInLinksCount = 26;
constexpr std::size_t kInFlags = 32;
constexpr std::size_t kInBlock = 40;
constexpr std::size_t kInSizeHigh = 108;

// Extent offsets.
constexpr quint16 kExtentMagic = 0xF30A;
constexpr std::size_t kEhMagic = 0;
constexpr std::size_t kEhEntries = 2;
constexpr std::size_t kEhMax = 4;
constexpr std::size_t kEhDepth = 6;
constexpr std::size_t kExtentEntryBytes = 12;
constexpr quint16 kMaxExtentDepth = 5;
// An ee_len above 32768 marks an unwritten extent whose length is ee_len minus 32768; exactly
// 32768 stays an initialized extent of 32768 blocks.
constexpr quint32 kUnwrittenBias = 32768;

// Directory-record offsets.
constexpr std::size_t kDeInode = 0;
constexpr std::size_t kDeRecLen = 4;
constexpr std::size_t kDeNameLen = 6;
constexpr std::size_t kDeFileType = 7;
constexpr std::size_t kDeName = 8;
// The smallest record is the 8-byte header plus a name of 1 to 4 bytes padded to 4.
constexpr int kDeMinRecord = 12;

ExtParseResult Fail(ExtParseStatus status, const char* reason) { return {status, reason}; }

// Zero is excluded explicitly, because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(quint32 v) { return v != 0 && (v & (v - 1)) == 0; }

// The header's 8 bytes plus the name, rounded up to a multiple of 4: a 5-byte name gives (8 + 5 +
// 3) & ~3 = 16.
int PaddedRecordLength(int nameLen) { return (8 + nameLen + 3) & ~3; }

// The 12-byte checksum tail that ends a directory block with metadata_csum:
// inode 0, rec_len 12, name_len 0, file type 0xDE, in the block's last 12 bytes.
constexpr int kDeTailBytes = 12;
constexpr quint8 kDeTailFileType = 0xDE;
// Only a record starting exactly 12 bytes before limit counts, so a similar record earlier in the
// block is never taken for the tail.
bool IsChecksumTail(const ByteView& v, int pos, int limit)
{
    return pos == limit - kDeTailBytes && v.le32(pos + kDeInode) == 0 && v.le16(pos + kDeRecLen) == kDeTailBytes
        && v.u8(pos + kDeNameLen) == 0 && v.u8(pos + kDeFileType) == kDeTailFileType;
}

}  // namespace

// availableSectors of 0 or less means the space behind the volume is unknown and nothing is
// capped. out may be null, and it is written only when every check passes.
ExtParseResult ValidateExtSuperblock(const std::uint8_t* data, std::size_t size,
                                     qint64 availableSectors, ExtSuperblock* out)
{
    const ByteView v(data, size);
    if (!v.has(0, kExtSuperblockBytes))
        return Fail(ExtParseStatus::Corrupt, "superblock shorter than 1024 bytes");
    // A missing magic reports NotPresent, meaning no Ext volume is here; every later failure
    // reports Corrupt, meaning a volume with damaged fields.
    if (v.le16(kSbMagic) != kExtMagic)
        return Fail(ExtParseStatus::NotPresent, "no ext magic");

    ExtSuperblock sb;
    sb.inodesCountField = v.le32(kSbInodesCount);
    sb.firstDataBlock = v.le32(kSbFirstDataBlock);
    sb.logBlockSize = v.le32(kSbLogBlockSize);
    sb.blocksPerGroup = v.le32(kSbBlocksPerGroup);
    sb.inodesPerGroup = v.le32(kSbInodesPerGroup);
    sb.revLevel = v.le32(kSbRevLevel);
    sb.featureCompat = v.le32(kSbFeatureCompat);
    // Revision 0 superblocks carry no feature words, UUID or later fields, so those are read only
    // from revision 1 on.
    sb.featureIncompat = sb.revLevel >= 1 ? v.le32(kSbFeatureIncompat) : 0;
    sb.featureRoCompat = sb.revLevel >= 1 ? v.le32(kSbFeatureRoCompat) : 0;
    for (std::size_t i = 0; i < sb.uuid.size() && sb.revLevel >= 1; ++i)
        sb.uuid[i] = v.u8(kSbUuid + i);
    if (sb.revLevel >= 1) {
        sb.firstMetaBg = v.le32(kSbFirstMetaBg);
        sb.backupGroups = {v.le32(kSbBackupGroups), v.le32(kSbBackupGroups + 4)};
        sb.checksumSeed = v.le32(kSbChecksumSeed);
    }

    // Fields against their legal sets.
    if (sb.revLevel > 1)
        return Fail(ExtParseStatus::Corrupt, "unknown revision");
    // log 6 gives 1024 << 6 = 65536 bytes, the largest block accepted.
    if (sb.logBlockSize > 6)
        return Fail(ExtParseStatus::Corrupt, "block size above 64 KiB");
    sb.blockSize = 1024 << sb.logBlockSize;
    sb.secPerBlock = sb.blockSize / 512;
    // With 1 KiB blocks the superblock occupies block 1, so data starts there; with larger blocks
    // it sits inside block 0.
    if (sb.firstDataBlock != (sb.blockSize == 1024 ? 1u : 0u))
        return Fail(ExtParseStatus::Corrupt, "first data block does not match the block size");
    // With bigalloc the per-group counts are in clusters, not blocks, and the block arithmetic
    // below would not hold.
    if (sb.featureRoCompat & kExtRoCompatBigalloc)
        return Fail(ExtParseStatus::Corrupt, "bigalloc is not supported");
    const quint32 bitsPerBlock = static_cast<quint32>(sb.blockSize) * 8;
    // A group's block bitmap is one block: 4096-byte blocks allow at most 32768 blocks per group.
    // A multiple of 8 keeps the bitmap in whole bytes.
    if (sb.blocksPerGroup == 0 || sb.blocksPerGroup > bitsPerBlock || sb.blocksPerGroup % 8 != 0)
        return Fail(ExtParseStatus::Corrupt, "blocks per group out of range");
    if (sb.inodesPerGroup == 0 || sb.inodesPerGroup > bitsPerBlock)
        return Fail(ExtParseStatus::Corrupt, "inodes per group out of range");
    if (sb.revLevel == 0) {
        sb.inodeSize = 128;
    } else {
        const quint16 inodeSize = v.le16(kSbInodeSize);
        // 128 bytes is the revision-0 inode size. A power of two no larger than a block keeps
        // inodes from straddling blocks.
        if (inodeSize < 128 || !IsPowerOfTwo(inodeSize) || inodeSize > sb.blockSize)
            return Fail(ExtParseStatus::Corrupt, "inode size out of range");
        sb.inodeSize = inodeSize;
    }
    if (sb.featureIncompat & kExtIncompat64Bit) {
        const quint16 descSize = v.le16(kSbDescSize);
        // Descriptor sizes of 64 up to 1024 bytes are accepted only with the 64-bit feature;
        // without it, descriptors are fixed at 32 bytes.
        if (descSize < 64 || descSize > 1024 || !IsPowerOfTwo(descSize))
            return Fail(ExtParseStatus::Corrupt, "descriptor size out of range");
        sb.descSize = descSize;
    } else {
        sb.descSize = 32;
    }
    sb.blockCount = v.le32(kSbBlocksCountLo);
    if (sb.featureIncompat & kExtIncompat64Bit)
        sb.blockCount |= static_cast<quint64>(v.le32(kSbBlocksCountHi)) << 32;
    if (sb.blockCount <= sb.firstDataBlock)
        return Fail(ExtParseStatus::Corrupt, "block count too small");

    // Derived values, overflow checked before multiplying.
    const quint64 groups = (sb.blockCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
    if (groups == 0 || groups > static_cast<quint64>(std::numeric_limits<qint32>::max()))
        return Fail(ExtParseStatus::Corrupt, "group count out of range");
    // Keeps groups times inodesPerGroup within qint32, so the cast of inodeCount below cannot
    // overflow.
    if (groups > static_cast<quint64>(std::numeric_limits<qint32>::max()) / sb.inodesPerGroup)
        return Fail(ExtParseStatus::Corrupt, "inode count overflows");
    sb.groupCount = static_cast<qint32>(groups);
    // s_inodes_count is not compared: a damaged count loses no volume.
    sb.inodeCount = static_cast<qint32>(groups * sb.inodesPerGroup);
    // Keeps blockCount times secPerBlock within qint64 before totalSec is formed.
    if (sb.blockCount > static_cast<quint64>(std::numeric_limits<qint64>::max()) / static_cast<quint64>(sb.secPerBlock))
        return Fail(ExtParseStatus::Corrupt, "size overflows");
    sb.totalSec = static_cast<qint64>(sb.blockCount) * sb.secPerBlock;
    // The descriptor table must fit before the first group's end.
    const quint64 tableBytes = groups * static_cast<quint64>(sb.descSize);
    // The descriptor table's whole blocks plus two more must stay within the block count, so an
    // absurd group count is rejected before any table is sized from it.
    if (tableBytes / static_cast<quint64>(sb.blockSize) + 2 > sb.blockCount)
        return Fail(ExtParseStatus::Corrupt, "descriptor table larger than the file system");

    // A file system larger than the space behind it (a short partition entry,
    // a cut image) is still listed: reads past the disk's end read zeros. Only
    // the groups that begin inside that space get descriptors, so a claimed
    // size never sizes an allocation.
    if (availableSectors > 0 && sb.totalSec > availableSectors) {
        // Example: 8 sectors per block and 800000 available sectors give 100000 blocks and 4
        // groups. A volume claiming 10 groups then gets groupCount 4. inodeCount and totalSec keep
        // the claimed size.
        const quint64 blocksThere = static_cast<quint64>(availableSectors / sb.secPerBlock);
        const quint64 groupsThere = blocksThere > sb.firstDataBlock
            ? (blocksThere - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup
            : 1;
        // The result is clamped to at least 1 and at most the claimed group count.
        sb.groupCount = static_cast<qint32>(qBound<quint64>(1, groupsThere, groups));
    }

    // Only the extents feature decides the kind; every volume without it is taken as Ext3.
    sb.kind = (sb.featureIncompat & kExtIncompatExtents) ? ExtKind::Ext4 : ExtKind::Ext3;
    if (out)
        *out = sb;
    return {};
}

// Writes back the fields ValidateExtSuperblock reads, with the revision set to 1 so the feature
// words and descriptor size are read back. The high block-count word is always written. The first
// meta group, backup groups and checksum seed are not written and stay zero.
std::vector<std::uint8_t> EncodeExtSuperblock(const ExtSuperblock& sb)
{
    std::vector<std::uint8_t> b(kExtSuperblockBytes, 0);
    // Little-endian, low byte first: 0xEF53 put as 2 bytes becomes 0x53, then 0xEF.
    auto put = [&](std::size_t off, quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[off + std::size_t(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(kSbInodesCount, sb.inodesCountField, 4);
    put(kSbBlocksCountLo, sb.blockCount & 0xFFFFFFFFu, 4);
    put(kSbBlocksCountHi, sb.blockCount >> 32, 4);
    put(kSbFirstDataBlock, sb.firstDataBlock, 4);
    put(kSbLogBlockSize, sb.logBlockSize, 4);
    put(kSbBlocksPerGroup, sb.blocksPerGroup, 4);
    put(kSbInodesPerGroup, sb.inodesPerGroup, 4);
    put(kSbMagic, kExtMagic, 2);
    put(kSbRevLevel, 1, 4);
    put(kSbInodeSize, static_cast<quint32>(sb.inodeSize), 2);
    put(kSbFeatureCompat, sb.featureCompat, 4);
    put(kSbFeatureIncompat, sb.featureIncompat, 4);
    put(kSbFeatureRoCompat, sb.featureRoCompat, 4);
    put(kSbDescSize, static_cast<quint32>(sb.descSize), 2);
    for (std::size_t i = 0; i < sb.uuid.size(); ++i)
        b[kSbUuid + i] = sb.uuid[i];
    return b;
}

// Copies the validated geometry into a fresh record. secPerGroup is blocksPerGroup times
// secPerBlock: 32768 × 8 = 262144 sectors. endSec is absolute, counted from the disk's start. Each
// record gets its own new ExtTableTries.
DbrInfoExt MakeExtRecord(const ExtSuperblock& sb, qint64 partitionStartSector)
{
    DbrInfoExt r;
    r.firstDataBlock = static_cast<qint32>(sb.firstDataBlock);
    r.blocksPerGroup = static_cast<qint32>(sb.blocksPerGroup);
    r.inodesPerGroup = static_cast<qint32>(sb.inodesPerGroup);
    r.inodeCount = sb.inodeCount;
    r.blockCount = static_cast<qint64>(sb.blockCount);
    r.secPerBlock = sb.secPerBlock;
    r.blockSize = sb.blockSize;
    r.secPerGroup = static_cast<qint64>(sb.blocksPerGroup) * sb.secPerBlock;
    r.partitionStartSector = partitionStartSector;
    r.totalSec = sb.totalSec;
    r.groupCount = sb.groupCount;
    r.inodeSize = sb.inodeSize;
    r.endSec = partitionStartSector + sb.totalSec;
    r.descSize = sb.descSize;
    r.uuid = sb.uuid;
    r.descriptorLayout.sparseSuper = (sb.featureRoCompat & kExtRoCompatSparseSuper) != 0;
    r.descriptorLayout.sparseSuper2 = (sb.featureCompat & kExtCompatSparseSuper2) != 0;
    r.descriptorLayout.backupGroups = sb.backupGroups;
    r.descriptorLayout.metaBg = (sb.featureIncompat & kExtIncompatMetaBg) != 0;
    r.descriptorLayout.firstMetaBg = sb.firstMetaBg;
    r.descriptorLayout.flexBg = (sb.featureIncompat & kExtIncompatFlexBg) != 0;
    r.descriptorLayout.checksum =
        ExtDescriptorChecksumOf(sb.featureRoCompat, sb.featureIncompat, sb.uuid, sb.checksumSeed);
    r.tableTries = std::make_shared<ExtTableTries>();
    return r;
}

// Trims the record only when its end passes diskSectors. A partition starting past the disk's end
// gets totalSec 0. Group and block counts are left as they are.
void CutExtRecordToDisk(DbrInfoExt* record, qint64 diskSectors)
{
    if (!record || diskSectors <= 0 || record->endSec <= diskSectors)
        return;
    record->totalSec = qMax<qint64>(0, diskSectors - record->partitionStartSector);
    record->endSec = record->partitionStartSector + record->totalSec;
}

qint64 ExtDescriptorTableSector(qint64 partitionStartSector, qint32 firstDataBlock, qint32 secPerBlock)
{
    // The descriptors start in the block after the superblock's. With 1 KiB blocks (first data
    // block 1, 2 sectors per block) that is start + 4; with 4 KiB blocks (block 0, 8 sectors) it
    // is start + 8.
    return partitionStartSector + static_cast<qint64>(firstDataBlock + 1) * secPerBlock;
}

ExtGeometry ExtGeometryOf(const DbrInfoExt& record)
{
    ExtGeometry g;
    g.partitionStartSector = record.partitionStartSector;
    g.secPerBlock = record.secPerBlock;
    g.blockSize = record.blockSize;
    g.blockCount = record.blockCount;
    g.inodesPerGroup = record.inodesPerGroup;
    g.inodeSize = record.inodeSize;
    g.blocksPerGroup = record.blocksPerGroup;
    g.firstDataBlock = record.firstDataBlock;
    g.flexBg = record.descriptorLayout.flexBg;
    return g;
}

// Appends count descriptors to out, which must not be null and is never cleared. A negative
// firstGroup skips the check that each structure lies inside its own group. descSize is checked
// again here, since callers may pass it apart from a superblock.
ExtParseResult ParseExtGroupDescs(const std::uint8_t* data, std::size_t size, int descSize, int count,
                                  const ExtGeometry& g, std::vector<ExtGroupDesc>* out, qint64 firstGroup)
{
    if (descSize != 32 && (descSize < 64 || descSize > 1024 || !IsPowerOfTwo(static_cast<quint32>(descSize))))
        return Fail(ExtParseStatus::Corrupt, "descriptor size out of range");
    if (count < 0)
        return Fail(ExtParseStatus::Corrupt, "negative count");
    const ByteView v(data, size);
    if (!v.has(0, static_cast<std::size_t>(count) * static_cast<std::size_t>(descSize)))
        return Fail(ExtParseStatus::Corrupt, "too few bytes for the descriptors");
    if (g.secPerBlock <= 0 || g.blockCount <= 0 || g.inodesPerGroup <= 0 || g.inodeSize <= 0
        || g.blockSize <= 0)
        return Fail(ExtParseStatus::Corrupt, "bad geometry");
    // Blocks one inode table takes; the whole table must lie in the file system.
    const qint64 tableBlocks = (static_cast<qint64>(g.inodesPerGroup) * g.inodeSize + g.blockSize - 1) / g.blockSize;
    for (int i = 0; i < count; ++i) {
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(descSize);
        quint64 blockBitmap = v.le32(base + kGdBlockBitmapLo);
        quint64 inodeBitmap = v.le32(base + kGdInodeBitmapLo);
        quint64 inodeTable = v.le32(base + kGdInodeTableLo);
        // 32-byte descriptors hold only the low 32-bit halves.
        if (descSize >= 64) {
            blockBitmap |= static_cast<quint64>(v.le32(base + kGdBlockBitmapHi)) << 32;
            inodeBitmap |= static_cast<quint64>(v.le32(base + kGdInodeBitmapHi)) << 32;
            inodeTable |= static_cast<quint64>(v.le32(base + kGdInodeTableHi)) << 32;
        }
        const quint64 limit = static_cast<quint64>(g.blockCount);
        ExtGroupDesc d;
        // Block 0 or any address at or past the block count makes the descriptor invalid, as does
        // an inode table running past the end.
        d.valid = blockBitmap != 0 && inodeBitmap != 0 && inodeTable != 0 && blockBitmap < limit
            && inodeBitmap < limit && inodeTable < limit
            && inodeTable + static_cast<quint64>(tableBlocks) <= limit;
        // Example: group 3 with first data block 0 and 32768 blocks per group owns blocks [98304,
        // 131072), and all three structures must lie in that range.
        if (d.valid && !g.flexBg && g.blocksPerGroup > 0 && firstGroup >= 0) {
            // Without flex_bg each lies in the group's own blocks.
            const quint64 first = static_cast<quint64>(g.firstDataBlock)
                + static_cast<quint64>(firstGroup + i) * static_cast<quint64>(g.blocksPerGroup);
            const quint64 end = first + static_cast<quint64>(g.blocksPerGroup);
            const auto inGroup = [&](quint64 b, quint64 n) { return b >= first && b + n <= end; };
            d.valid = inGroup(blockBitmap, 1) && inGroup(inodeBitmap, 1)
                && inGroup(inodeTable, static_cast<quint64>(tableBlocks));
        }
        // An invalid descriptor keeps its default sector fields; only a valid one gets absolute
        // sectors of partition start plus block times secPerBlock.
        if (d.valid) {
            const qint64 s = g.secPerBlock;
            d.blockBitmapSec = g.partitionStartSector + static_cast<qint64>(blockBitmap) * s;
            d.inodeBitmapSec = g.partitionStartSector + static_cast<qint64>(inodeBitmap) * s;
            d.inodeTableSec = g.partitionStartSector + static_cast<qint64>(inodeTable) * s;
        }
        // Invalid descriptors are pushed as well, so entry i always stands for group firstGroup +
        // i.
        out->push_back(d);
    }
    return {};
}

// Reads only fields within the first 128 bytes, which every inode size has. The high size word is
// masked to 16 bits, so size stays below 2^48 bytes. out is written only when 128 bytes are
// present.
ExtParseResult ParseExtInode(const std::uint8_t* data, std::size_t size, ExtInode* out)
{
    const ByteView v(data, size);
    if (!v.has(0, 128))
        return Fail(ExtParseStatus::Corrupt, "inode shorter than 128 bytes");
    ExtInode in;
    in.mode = v.le16(kInMode);
    in.size = v.le32(kInSizeLo) | (static_cast<quint64>(v.le32(kInSizeHigh) & 0xFFFF) << 32);
    in.atime = v.le32(kInAtime);
    in.dtime = v.le32(kInDtime);
    in.linksCount = v.le16(kInLinksCount);
    in.flags = v.le32(kInFlags);
    for (std::size_t i = 0; i < in.iBlock.size(); ++i)
        in.iBlock[i] = v.u8(kInBlock + i);
    *out = in;
    return {};
}

// Splits i_block into its 15 little-endian 32-bit slots; in the classic block map these are 12
// direct blocks, then the single, double and triple indirect blocks.
std::array<quint32, 15> ParseExtBlockMap(const std::array<std::uint8_t, 60>& iBlock)
{
    const ByteView v(iBlock.data(), iBlock.size());
    std::array<quint32, 15> slotValues{};
    for (std::size_t k = 0; k < slotValues.size(); ++k)
        slotValues[k] = v.le32(k * 4);
    return slotValues;
}

// A node is a 12-byte header followed by 12-byte entries. Leaves (depth 0) hold extents; index
// nodes hold child block numbers. out is written only when every entry parses, and a single
// zero-length leaf extent fails the whole node.
ExtParseResult ParseExtExtentNode(const std::uint8_t* data, std::size_t size, ExtExtentNode* out)
{
    const ByteView v(data, size);
    if (!v.has(0, kExtentEntryBytes))
        return Fail(ExtParseStatus::Corrupt, "extent node shorter than its header");
    if (v.le16(kEhMagic) != kExtentMagic)
        return Fail(ExtParseStatus::NotPresent, "no extent magic");
    const quint16 depth = v.le16(kEhDepth);
    if (depth > kMaxExtentDepth)
        return Fail(ExtParseStatus::Corrupt, "extent depth above 5");
    // Whatever the header claims, a node holds no more entries than fit in it.
    const std::size_t capacity = (v.size() - kExtentEntryBytes) / kExtentEntryBytes;
    std::size_t entries = v.le16(kEhEntries);
    if (entries > capacity)
        entries = capacity;
    ExtExtentNode node;
    node.depth = depth;
    node.entries.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = kExtentEntryBytes * (i + 1);
        ExtExtentEntry x;
        x.logicalBlock = v.le32(e);
        if (depth == 0) {
            quint32 len = v.le16(e + 4);
            if (len > kUnwrittenBias) {
                x.unwritten = true;
                len -= kUnwrittenBias;
            }
            if (len == 0)
                return Fail(ExtParseStatus::Corrupt, "extent of length 0");
            x.length = len;
            // In a leaf, the 16-bit high start sits at +6 and the low 32 bits at +8.
            x.start = v.le32(e + 8) | (static_cast<quint64>(v.le16(e + 6)) << 32);
        } else {
            x.length = 0;
            // In an index entry, the child's low 32 bits sit at +4 and the 16-bit high part at +8.
            x.start = v.le32(e + 4) | (static_cast<quint64>(v.le16(e + 8)) << 32);
        }
        node.entries.push_back(x);
    }
    *out = std::move(node);
    return {};
}

// Maps the S_IFMT bits of i_mode to the directory-entry file_type codes: regular 1, directory 2,
// character device 3, block device 4, FIFO 5, socket 6, symlink 7. Any other value gives 0,
// meaning unknown.
quint8 ExtDirTypeFromMode(quint16 mode)
{
    switch (mode & 0xF000) {
    case 0x8000: return 1;
    case 0x4000: return 2;
    case 0x2000: return 3;
    case 0x6000: return 4;
    case 0x1000: return 5;
    case 0xC000: return 6;
    case 0xA000: return 7;
    default: return 0;
    }
}

// Walks the block's rec_len chain. Named records with an inode go to live, named records with
// inode 0 go to cleared, and spare room after a name that could hold a deleted record goes to
// slacks. On a Corrupt return, the records found before the bad one stay in out.
ExtParseResult ParseExtDirBlock(const std::uint8_t* data, std::size_t size, quint32 inodeCount,
                                ExtDirBlock* out)
{
    const ByteView v(data, size);
    const int limit = static_cast<int>(qMin<std::size_t>(v.size(), kExtMaxBlockSize));
    int pos = 0;
    // Fewer than 8 trailing bytes cannot hold a record header and are ignored.
    while (pos + 8 <= limit) {
        const quint32 inode = v.le32(pos + kDeInode);
        int recLen = v.le16(pos + kDeRecLen);
        // 64 KiB blocks store a record of the whole block as 0 or 65535.
        if (limit == kExtMaxBlockSize && (recLen == 0 || recLen == 65535))
            recLen = kExtMaxBlockSize;
        const int nameLen = v.u8(pos + kDeNameLen);
        const quint8 fileType = v.u8(pos + kDeFileType);
        // The header and the name are checked against the block and the record first.
        if (recLen < kDeMinRecord || recLen % 4 != 0 || recLen > limit - pos)
            return Fail(ExtParseStatus::Corrupt, "record length out of range");
        if (kDeName + nameLen > static_cast<std::size_t>(recLen))
            return Fail(ExtParseStatus::Corrupt, "name passes the record end");
        // Checked before the nameless-record skip, so an out-of-range inode fails the block even
        // when the record has no name.
        if (inode > inodeCount)
            return Fail(ExtParseStatus::Corrupt, "inode number out of range");
        // A record with an inode and no name is damaged, but its length is
        // sound (checked above): the walk steps over it to the records after it.
        if (inode != 0 && nameLen == 0) {
            pos += recLen;
            continue;
        }

        // Slack that may hold a deleted record: room for a record of 12 bytes,
        // and the record ends at a plausible record, at the checksum tail or
        // at the block's end (a deleted last entry is merged into the one
        // before it). An htree node's placeholder record has no name and no slack.
        const int used = PaddedRecordLength(nameLen);
        const int next = pos + recLen;
        // Example: a 5-byte name uses 16 bytes, so a 40-byte record leaves 24 bytes of slack at
        // pos + 16, enough for a 12-byte record.
        if (nameLen > 0 && recLen - used >= kDeMinRecord) {
            bool endsWell = next == limit || IsChecksumTail(v, next, limit);
            // Only when at least 12 bytes follow can they hold a record header, and so be read as
            // the next record's inode.
            if (!endsWell && next < limit - 11) {
                const quint32 following = v.le32(next);
                endsWell = following >= 1 && following <= inodeCount;
            }
            if (endsWell)
                out->slacks.push_back({pos + used, recLen - used});
        }
        if (nameLen > 0) {
            ExtDirRecord r;
            r.inode = inode;
            r.fileType = fileType;
            r.offset = pos;
            r.name = QByteArray(reinterpret_cast<const char*>(v.at(pos + kDeName)), nameLen);
            (inode != 0 ? out->live : out->cleared).push_back(std::move(r));
        }
        pos = next;
    }
    return {};
}

// Parses candidate directory records from a byte range and returns named records with an inode
// above 10, skipping "." and "..". Inode 10 is still followed as a link in the chain but is not
// listed.
std::vector<ExtDirRecord> ParseExtDeletedEntries(const std::uint8_t* data, std::size_t size,
                                                 quint32 inodeCount)
{
    std::vector<ExtDirRecord> found;
    const ByteView v(data, size);
    const std::size_t len = v.size();
    // A deleted record merged into the one before it keeps its own rec_len,
    // which may run to the block's end: any length that stays inside the
    // slack and holds the name is taken. Records deleted after it lie in its
    // own slack, so the parse looks there first and, when nothing valid lies
    // there, goes on at the record's end. ends holds those record ends.
    std::vector<std::size_t> ends;
    std::size_t q = 0;
    for (;;) {
        // Pending record ends at or behind q are already passed, and are dropped.
        while (!ends.empty() && ends.back() <= q)
            ends.pop_back();
        bool valid = q + 8 <= len;
        std::size_t recLen = 0;
        std::size_t nameLen = 0;
        quint32 inode = 0;
        if (valid) {
            inode = v.le32(q + kDeInode);
            recLen = v.le16(q + kDeRecLen);
            nameLen = v.u8(q + kDeNameLen);
            valid = inode > 9 && inode <= inodeCount && recLen >= static_cast<std::size_t>(kDeMinRecord)
                && recLen <= len - q && nameLen != 0 && kDeName + nameLen <= recLen;
        }
        // On an invalid record, parsing resumes at the most recent pending record end; with none
        // left, it stops. q only grows, so the loop always ends.
        if (!valid) {
            if (ends.empty())
                break;
            q = ends.back();
            ends.pop_back();
            continue;
        }
        ExtDirRecord r;
        r.inode = inode;
        r.fileType = v.u8(q + kDeFileType);
        r.offset = static_cast<int>(q);
        r.name = QByteArray(reinterpret_cast<const char*>(v.at(q + kDeName)), static_cast<int>(nameLen));
        if (inode > 10 && r.name != "." && r.name != "..")
            found.push_back(std::move(r));
        const std::size_t used = static_cast<std::size_t>(PaddedRecordLength(static_cast<int>(nameLen)));
        // Example: a 3-byte name uses 12 bytes. With recLen 48, q + 48 is saved and parsing
        // continues inside the slack at q + 12.
        if (recLen >= used + static_cast<std::size_t>(kDeMinRecord)) {
            ends.push_back(q + recLen);
            q += used;
        } else {
            // recLen is at least 12 here, so q moves forward.
            q += recLen;
        }
    }
    return found;
}
