// Whether an Ext superblock find is borne out by its volume: where the
// volume's other superblocks lie, which of them agree with the find,
// whether a superblock is followed by its descriptor table, and the one
// rule over all of them, on a disk held in memory.
#include "core/ByteView.h"
#include "fs/ext/ExtParse.h"
#include "scan/ExtBorneOut.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Feature bits the geometry can set: with the first, backups sit only in groups 0, 1 and powers of
// 3, 5 and 7; with the second, only in the groups the superblock names at 0x24C and 0x250.
constexpr quint32 kSparseSuper = 0x0001;     // read-only compatible
constexpr quint32 kSparseSuper2 = 0x0200;    // compatible
// Every UUID byte is filled with one of these, so two geometries differ in UUID by this one value.
constexpr quint8 kUuid = 0xA1, kOtherUuid = 0xB2;

// The shape from which Superblock builds a copy. The defaults give 65,536 blocks of 1 KiB in
// groups of 8,192. With the first data block at 1, that makes (65536 - 1 + 8191) / 8192 = 8
// groups.
struct Geometry {
    quint32 logBlockSize = 0;  // 1 KiB blocks
    quint32 blocksPerGroup = 8192;
    quint32 inodesPerGroup = 2048;
    quint64 blockCount = 65536;
    qint32 inodeSize = 256;
    quint32 roCompat = kSparseSuper;
    quint32 compat = 0;
    quint8 uuid = kUuid;
};

// The superblock bytes of g carrying group's number.
std::vector<std::uint8_t> Superblock(const Geometry& g, int group)
{
    ExtSuperblock sb;
    sb.logBlockSize = g.logBlockSize;
    // With 1 KiB blocks the superblock fills block 1, so group 0's data starts there; with larger
    // blocks it shares block 0.
    sb.firstDataBlock = g.logBlockSize == 0 ? 1 : 0;
    sb.blocksPerGroup = g.blocksPerGroup;
    sb.inodesPerGroup = g.inodesPerGroup;
    sb.blockCount = g.blockCount;
    // Rounds up the groups past the first data block. For 12,000 blocks this is (12000 - 1 + 8191)
    // / 8192 = 2; for 8,192 blocks it is 1.
    const quint64 groups = (g.blockCount - sb.firstDataBlock + g.blocksPerGroup - 1) / g.blocksPerGroup;
    // Kept equal to the groups times the inodes per group, as a real volume's count would be.
    sb.inodesCountField = quint32(groups * g.inodesPerGroup);
    sb.inodeSize = g.inodeSize;
    sb.featureCompat = g.compat;
    sb.featureRoCompat = g.roCompat;
    sb.uuid.fill(g.uuid);
    std::vector<std::uint8_t> b = EncodeExtSuperblock(sb);
    // The group number is written little-endian into bytes 90 and 91 after encoding. One geometry
    // thus yields the primary (group 0) and each backup, and the disk test reads the number back
    // to decide where the find goes.
    b[90] = std::uint8_t(group);
    b[91] = std::uint8_t(group >> 8);
    return b;
}

// Writes v little-endian at byte at; b must already hold at + 4 bytes.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// start and disk are in 512-byte sectors, as the expected places show; the copy's size goes over
// as an int.
QVector<scan::ExtSuperblockPlace> Places(const std::vector<std::uint8_t>& sb, qint64 start, qint64 disk)
{
    return scan::ExtOtherSuperblockPlaces(sb.data(), int(sb.size()), start, disk);
}

// Flattens places to (sector, group) pairs so a failed comparison prints both fields.
std::vector<std::pair<qint64, int>> Pairs(const QVector<scan::ExtSuperblockPlace>& places)
{
    std::vector<std::pair<qint64, int>> out;
    for (const scan::ExtSuperblockPlace& p : places)
        out.emplace_back(p.sector, p.group);
    return out;
}

}  // namespace

TEST(ExtBorneOut, TheOtherSuperblocksLieWhereTheCopysFieldsPutThem)
{
    // These blocks have no first-data-block offset: group g's backup is block g × 32,768, sector g
    // × 32,768 × 8. The primary stays at byte 1,024, which is sector 2.
    Geometry big;  // 4 KiB blocks, 31 groups
    big.logBlockSize = 2;
    big.blocksPerGroup = 32768;
    big.blockCount = 1000000;
    Geometry plain;  // every group keeps a backup
    plain.roCompat = 0;
    Geometry two;  // sparse_super2: the groups it names
    two.compat = kSparseSuper2;
    std::vector<std::uint8_t> twoSb = Superblock(two, 1);
    // Names groups 1 and 7 as sparse_super2's backups. Group 1 is the find itself, so only the
    // primary and group 7 are expected.
    PutLe32(twoSb, 0x24C, 1);
    PutLe32(twoSb, 0x250, 7);
    Geometry twoGroups;
    twoGroups.blockCount = 12000;
    Geometry oneGroup;
    oneGroup.blockCount = 8192;
    std::vector<std::uint8_t> noMagic = Superblock(Geometry{}, 1);
    // Clearing byte 56, part of the superblock's magic, leaves bytes that are no superblock at
    // all.
    noMagic[56] = 0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> copy;
        qint64 start;
        qint64 disk;
        std::vector<std::pair<qint64, int>> places;
    };
    // With 1 KiB blocks, group g's superblock is block 1 + g × 8,192, at two sectors per block
    // past start. For example, group 3 lies at 2048 + 24,577 × 2 = 51,202. The find's own group is
    // never listed, and a disk of 0 sets no end to the places.
    const Case cases[] = {
        {"sparse_super, 8 groups of 1 KiB blocks", Superblock(Geometry{}, 1), 2048, 0,
         {{2050, 0}, {2048 + (1 + 3 * 8192) * 2, 3}, {2048 + (1 + 5 * 8192) * 2, 5}, {2048 + (1 + 7 * 8192) * 2, 7}}},
        {"sparse_super, 4 KiB blocks", Superblock(big, 1), 0, 0,
         {{2, 0}, {3 * 32768 * 8, 3}, {5 * 32768 * 8, 5}, {7 * 32768 * 8, 7}, {9 * 32768 * 8, 9}}},
        {"a backup in every group", Superblock(plain, 1), 2048, 0,
         {{2050, 0}, {2048 + (1 + 2 * 8192) * 2, 2}, {2048 + (1 + 3 * 8192) * 2, 3}}},
        {"sparse_super2", twoSb, 2048, 0, {{2050, 0}, {2048 + (1 + 7 * 8192) * 2, 7}}},
        {"two groups: the primary alone", Superblock(twoGroups, 1), 2048, 0, {{2050, 0}}},
        {"the disk ends after group 3's backup", Superblock(Geometry{}, 1), 2048, 2048 + (1 + 3 * 8192) * 2 + 2,
         {{2050, 0}, {2048 + (1 + 3 * 8192) * 2, 3}}},
        {"the disk ends inside group 3's backup", Superblock(Geometry{}, 1), 2048, 2048 + (1 + 3 * 8192) * 2 + 1,
         {{2050, 0}}},
        {"the primary of 8 groups: the backups", Superblock(Geometry{}, 0), 2048, 0,
         {{2048 + (1 + 8192) * 2, 1}, {2048 + (1 + 3 * 8192) * 2, 3}, {2048 + (1 + 5 * 8192) * 2, 5},
          {2048 + (1 + 7 * 8192) * 2, 7}}},
        {"group 3's backup: the primary and the others", Superblock(Geometry{}, 3), 2048, 0,
         {{2050, 0}, {2048 + (1 + 8192) * 2, 1}, {2048 + (1 + 5 * 8192) * 2, 5}, {2048 + (1 + 7 * 8192) * 2, 7}}},
        {"the primary of one group: none", Superblock(oneGroup, 0), 2048, 0, {}},
        {"no superblock", noMagic, 2048, 0, {}},
        {"a start before the disk", Superblock(Geometry{}, 1), -1, 0, {}},
    };
    // In the disk-end cases, group 3's backup is kept only when both its sectors lie below disk. A
    // disk at its start + 2 keeps it; + 1 drops it, together with groups 5 and 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pairs(Places(c.copy, c.start, c.disk)), c.places);
    }
}

TEST(ExtBorneOut, ASecondSuperblockAgreesWhenItIsOfTheSameVolume)
{
    // The find is group 1's copy of the default volume, checked against others as the group each
    // is said to be.
    const std::vector<std::uint8_t> copy = Superblock(Geometry{}, 1);
    Geometry resized;
    // A resize changes only the block count, which the cases accept while the UUIDs match.
    resized.blockCount = 70000;
    Geometry other;
    other.uuid = kOtherUuid;
    Geometry eight;
    // Eight blocks per group moves every group's superblock, so it is another layout.
    eight.blocksPerGroup = 8;
    Geometry small;
    small.inodeSize = 128;
    Geometry unknown;
    unknown.uuid = 0;
    Geometry unknownResized = unknown;
    // The last two cases hold the same UUID bytes on both sides and differ only in block count;
    // there, unlike the resize above, a count change disagrees.
    unknownResized.blockCount = 70000;
    std::vector<std::uint8_t> noMagic = Superblock(Geometry{}, 0);
    // Byte 57 is the magic's other byte.
    noMagic[57] = 0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> copy;
        std::vector<std::uint8_t> other;
        int group;
        bool agrees;
    };
    const Case cases[] = {
        {"its primary", copy, Superblock(Geometry{}, 0), 0, true},
        {"its group-3 backup", copy, Superblock(Geometry{}, 3), 3, true},
        {"its backup with another count (a resize)", copy, Superblock(resized, 3), 3, true},
        {"the number of another group", copy, Superblock(Geometry{}, 1), 0, false},
        {"another UUID", copy, Superblock(other, 0), 0, false},
        {"another group layout", copy, Superblock(eight, 0), 0, false},
        {"another inode size", copy, Superblock(small, 0), 0, false},
        {"no superblock", copy, noMagic, 0, false},
        {"no UUID known, the same count", Superblock(unknown, 1), Superblock(unknown, 0), 0, true},
        {"no UUID known, another count", Superblock(unknown, 1), Superblock(unknownResized, 0), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group argument is the group other is expected to be, so a copy numbered 1 checked as
        // group 0 disagrees.
        EXPECT_EQ(scan::ExtSuperblockAgrees(c.copy.data(), c.other.data(), int(c.copy.size()), c.group), c.agrees);
    }
}

TEST(ExtBorneOut, AGroupZeroSuperblockIsFollowedByItsDescriptorTable)
{
    // One group of 8,192 1-KiB blocks and 2,048 inodes of 128 bytes (a 256-block table).
    Geometry one;
    one.blockCount = 8192;
    one.inodeSize = 128;
    const std::vector<std::uint8_t> sb = Superblock(one, 0);
    ExtSuperblock parsed;
    ASSERT_TRUE(ValidateExtSuperblock(sb.data(), sb.size(), 0, &parsed).ok());
    // The volume starts at sector 2048, so block b lies at sector 2048 + b × 2, as desc's sectors
    // show below.
    const DbrInfoExt volume = MakeExtRecord(parsed, 2048);
    // A 1 KiB descriptor table whose first descriptor names the block bitmap, the inode bitmap and
    // the inode table, little-endian at bytes 0, 4 and 8.
    auto table = [](quint32 blockBitmap, quint32 inodeBitmap, quint32 inodeTable) {
        std::vector<std::uint8_t> t(1024, 0);
        PutLe32(t, 0, blockBitmap);
        PutLe32(t, 4, inodeBitmap);
        PutLe32(t, 8, inodeTable);
        return t;
    };
    // A journal's commit block: its magic and type, big-endian.
    std::vector<std::uint8_t> commit(1024, 0);
    const quint8 head[] = {0xC0, 0x3B, 0x39, 0x98, 0, 0, 0, 2, 0, 0, 0, 5};
    std::copy(std::begin(head), std::end(head), commit.begin());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> table;
        bool fits;
    };
    // The inode table takes 2,048 × 128 / 1,024 = 256 blocks. Starting at 7,936 it ends exactly at
    // block 8,192 and fits; starting at 7,937 it runs one block past.
    const Case cases[] = {
        {"bitmaps and inode table inside", table(260, 261, 262), true},
        {"the inode table ending at the volume's end", table(260, 261, 8192 - 256), true},
        {"the inode table running past the end", table(260, 261, 8192 - 255), false},
        {"a bitmap past the end", table(9000, 261, 262), false},
        {"zeros", table(0, 0, 0), false},
        {"a journal's commit block", commit, false},
        {"a copy of the superblock", sb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::ExtGroupZeroTableFits(volume, c.table.data(), int(c.table.size())), c.fits);
    }
    ExtGroupDesc desc;
    const std::vector<std::uint8_t> fits = table(260, 261, 262);
    ASSERT_TRUE(scan::ExtGroupZeroTableFits(volume, fits.data(), int(fits.size()), &desc));
    // Blocks 260 and 262 come back as sectors 2048 + 520 = 2,568 and 2048 + 524 = 2,572.
    EXPECT_EQ(desc.blockBitmapSec, 2048 + 260 * 2);
    EXPECT_EQ(desc.inodeTableSec, 2048 + 262 * 2);
}

TEST(ExtBorneOut, GroupZerosBlockBitmapMarksItsFirstBlocksInUse)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bitmap;
        bool marks;
    };
    // Bit 0 of the first byte is the superblock's block and bit 1 the table's, low bit first. So
    // 0x03 marks both, 0xFE frees block 0 and 0x01 frees block 1.
    const Case cases[] = {
        {"superblock and table in use", {0x03, 0x00}, true},
        {"every block in use", {0xFF, 0xFF}, true},
        {"the superblock's block free", {0xFE, 0xFF}, false},
        {"the table's block free", {0x01, 0xFF}, false},
        {"zeros", {0x00, 0x00}, false},
        // The bytes of another superblock copy: its inode count, 2,048.
        {"a superblock's first bytes", {0x00, 0x08, 0x00, 0x00}, false},
        {"nothing read", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::ExtGroupZeroBitmapMarksItsStart(c.bitmap.data(), int(c.bitmap.size())), c.marks);
    }
}

namespace {

// A disk of 512-byte sectors held in memory, zeros where nothing was put,
// that counts the reads made of it.
struct MemoryDisk {
    // Reads reaching this sector count or past it fail.
    qint64 sectors = 0;
    // The sectors that were put, keyed by number; any sector absent here reads as zeros.
    std::map<qint64, std::vector<std::uint8_t>> bytes;
    // Counts every call to the reader, failed ones included.
    int reads = 0;

    void put(qint64 sector, const std::vector<std::uint8_t>& b)
    {
        // Splits b into 512-byte sectors, zero-padding the last one, and replaces any sector
        // already there, so a later put wins.
        for (std::size_t at = 0; at < b.size(); at += 512) {
            std::vector<std::uint8_t> s(512, 0);
            std::copy(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 512)), s.begin());
            bytes[sector + qint64(at / 512)] = s;
        }
    }
    scan::ExtSectorsRead reader()
    {
        return [this](qint64 lba, int count, unsigned char* out) {
            ++reads;
            // A read fails when any of its sectors lies outside [0, sectors), yet it has already
            // been counted.
            if (lba < 0 || count <= 0 || lba + count > sectors)
                return false;
            for (int i = 0; i < count; ++i) {
                const auto it = bytes.find(lba + i);
                if (it == bytes.end())
                    std::fill(out + i * 512, out + (i + 1) * 512, 0);
                else
                    std::copy(it->second.begin(), it->second.end(), out + i * 512);
            }
            return true;
        };
    }
};

// A descriptor table whose first descriptor names these blocks.
std::vector<std::uint8_t> Table(quint32 blockBitmap, quint32 inodeBitmap, quint32 inodeTable)
{
    std::vector<std::uint8_t> t(1024, 0);
    PutLe32(t, 0, blockBitmap);
    PutLe32(t, 4, inodeBitmap);
    PutLe32(t, 8, inodeTable);
    return t;
}

// A journal's indirect block: the journal's next blocks, from first on.
std::vector<std::uint8_t> IndirectBlock(quint32 first)
{
    std::vector<std::uint8_t> t(1024, 0);
    // Each little-endian word is the next block number. Read as a descriptor, the first three
    // words put the bitmaps at first and first + 1 and the inode table at first + 2.
    for (quint32 i = 0; i < 256; ++i)
        PutLe32(t, i * 4, first + i);
    return t;
}

DbrInfoExt Candidate(const std::vector<std::uint8_t>& find, qint64 start)
{
    ExtSuperblock sb;
    EXPECT_TRUE(ValidateExtSuperblock(find.data(), find.size(), 0, &sb).ok());
    // The candidate is the volume the find implies, placed at sector start.
    return MakeExtRecord(sb, start);
}

}  // namespace

// One rule for a group-1 copy and for the primary of a one-group volume,
// wherever it lies: a second structure of the volume bears the find out, or
// nothing is placed. A handful of reads whatever the case.
TEST(ExtBorneOut, AFindPlacesAVolumeOnlyWhereASecondStructureOfItBearsItOut)
{
    constexpr qint64 kStart = 2048;
    // The disk ends where the default volume does: 65,536 blocks of two sectors past kStart.
    constexpr qint64 kDisk = kStart + 65536 * 2;
    // Eight groups of 1 KiB blocks; the find is group 1's copy.
    const std::vector<std::uint8_t> copy = Superblock(Geometry{}, 1);
    // Group 1's copy is block 1 + 8,192, and the block after it holds that group's descriptor
    // table.
    constexpr qint64 kCopy = kStart + (1 + 8192) * 2;
    constexpr qint64 kCopyTable = kCopy + 2;
    // One group of 8,192 blocks and 2,048 inodes of 128 bytes; the find is its primary.
    Geometry one;
    one.blockCount = 8192;
    one.inodeSize = 128;
    const std::vector<std::uint8_t> primary = Superblock(one, 0);
    // The one-group primary is block 1, at sector kStart + 2, so its table is block 2, at sector
    // kStart + 4.
    constexpr qint64 kPrimaryTable = kStart + 4;
    Geometry other;
    other.uuid = kOtherUuid;
    // A bitmap whose first eleven blocks are in use, bits 0 and 1 among them.
    const std::vector<std::uint8_t> marked{0xFF, 0x07};
    // A journal's commit block: its magic and type, big-endian.
    std::vector<std::uint8_t> commit(1024, 0);
    const quint8 head[] = {0xC0, 0x3B, 0x39, 0x98, 0, 0, 0, 2, 0, 0, 0, 5};
    std::copy(std::begin(head), std::end(head), commit.begin());
    using Puts = std::vector<std::pair<qint64, std::vector<std::uint8_t>>>;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> find;
        Puts puts;
        bool borneOut;
    };
    // For IndirectBlock(439), the words 439, 440 and 441 form a descriptor that fits the volume,
    // so the bitmap at block 439 alone decides those two cases.
    const Case cases[] = {
        {"a copy alone", copy, {}, false},
        {"a copy and its primary", copy, {{kStart + 2, Superblock(Geometry{}, 0)}}, true},
        {"a copy and another volume's primary", copy, {{kStart + 2, Superblock(other, 0)}}, false},
        {"a copy and its group-7 backup", copy, {{kStart + (1 + 7 * 8192) * 2, Superblock(Geometry{}, 7)}}, true},
        {"a copy, its table and the bitmap it names", copy,
         {{kCopyTable, Table(300, 301, 302)}, {kStart + 300 * 2, marked}}, true},
        {"a copy, its table and a bitmap of zeros", copy, {{kCopyTable, Table(300, 301, 302)}}, false},
        {"a copy, a table past the volume and a marked bitmap", copy,
         {{kCopyTable, Table(70000, 301, 302)}, {kStart + 70000 * 2, marked}}, false},
        {"a copy and the next copy after it", copy, {{kCopyTable, copy}}, false},
        {"one group: its table and the bitmap it names", primary,
         {{kPrimaryTable, Table(260, 261, 262)}, {kStart + 260 * 2, marked}}, true},
        // A superblock copy a journal logged, the journal's indirect block after it.
        {"one group: an indirect block after it", primary, {{kPrimaryTable, IndirectBlock(439)}}, false},
        {"one group: an indirect block after it, its first block marked", primary,
         {{kPrimaryTable, IndirectBlock(439)}, {kStart + 439 * 2, marked}}, true},
        {"one group: a commit block after it", primary, {{kPrimaryTable, commit}, {kStart + 2 * 2, marked}}, false},
        {"one group: nothing after it", primary, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisk disk;
        disk.sectors = kDisk;
        for (const auto& p : c.puts)
            disk.put(p.first, p.second);
        // A find numbered group 1 goes at its copy's place and any other at the primary's. It is
        // put after the case's puts so that none of them can cover it.
        const bool isCopy = bytes::ByteView::Of(c.find.data(), c.find.size()).le16(90) == 1;
        disk.put(isCopy ? kCopy : kStart + 2, c.find);
        const DbrInfoExt candidate = Candidate(c.find, kStart);
        // The reader's lambda holds a pointer to disk, which lives until this iteration ends.
        EXPECT_EQ(scan::ExtSuperblockBorneOut(c.find.data(), int(c.find.size()), candidate, kDisk, disk.reader()),
                  c.borneOut);
        // Five superblocks, the table and a bitmap sector at most.
        EXPECT_LE(disk.reads, 7);
    }
}

TEST(ExtBorneOut, TheTableAfterASuperblockLiesInTheBlockAfterIt)
{
    const std::vector<std::uint8_t> small = Superblock(Geometry{}, 1);  // 1 KiB blocks, 8 groups
    Geometry big;
    big.logBlockSize = 2;
    big.blocksPerGroup = 32768;
    big.blockCount = 1000000;
    const std::vector<std::uint8_t> large = Superblock(big, 1);  // 4 KiB blocks, 31 groups
    const DbrInfoExt a = Candidate(small, 2048);
    const DbrInfoExt b = Candidate(large, 0);
    // With 1 KiB blocks, the primary is block 1, so its table is block 2. Group 1's copy is block
    // 8,193, so its table is block 8,194.
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(a, 0), 2048 + 2 * 2);
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(a, 1), 2048 + (1 + 8192 + 1) * 2);
    // With 4 KiB blocks, the primary shares block 0, so its table is block 1, which is sector 8.
    // Group 1's table is block 32,769.
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(b, 0), 8);
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(b, 1), (32768 + 1) * 8);
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(a, 8), -1);  // groups 0..7
    EXPECT_EQ(scan::ExtTableAfterSuperblockSector(a, -1), -1);
}
