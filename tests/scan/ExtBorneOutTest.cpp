// Whether an Ext superblock find is borne out by its volume: where the
// volume's other superblocks lie, which of them agree with the find, and
// whether a group-0 superblock is followed by its descriptor table.
#include "fs/ext/ExtParse.h"
#include "scan/ExtBorneOut.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr quint32 kSparseSuper = 0x0001;     // read-only compatible
constexpr quint32 kSparseSuper2 = 0x0200;    // compatible
constexpr quint8 kUuid = 0xA1, kOtherUuid = 0xB2;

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
    sb.firstDataBlock = g.logBlockSize == 0 ? 1 : 0;
    sb.blocksPerGroup = g.blocksPerGroup;
    sb.inodesPerGroup = g.inodesPerGroup;
    sb.blockCount = g.blockCount;
    const quint64 groups = (g.blockCount - sb.firstDataBlock + g.blocksPerGroup - 1) / g.blocksPerGroup;
    sb.inodesCountField = quint32(groups * g.inodesPerGroup);
    sb.inodeSize = g.inodeSize;
    sb.featureCompat = g.compat;
    sb.featureRoCompat = g.roCompat;
    sb.uuid.fill(g.uuid);
    std::vector<std::uint8_t> b = EncodeExtSuperblock(sb);
    b[90] = std::uint8_t(group);
    b[91] = std::uint8_t(group >> 8);
    return b;
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

QVector<scan::ExtSuperblockPlace> Places(const std::vector<std::uint8_t>& sb, qint64 start, qint64 disk)
{
    return scan::ExtOtherSuperblockPlaces(sb.data(), int(sb.size()), start, disk);
}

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
    Geometry big;  // 4 KiB blocks, 31 groups
    big.logBlockSize = 2;
    big.blocksPerGroup = 32768;
    big.blockCount = 1000000;
    Geometry plain;  // every group keeps a backup
    plain.roCompat = 0;
    Geometry two;  // sparse_super2: the groups it names
    two.compat = kSparseSuper2;
    std::vector<std::uint8_t> twoSb = Superblock(two, 1);
    PutLe32(twoSb, 0x24C, 1);
    PutLe32(twoSb, 0x250, 7);
    Geometry twoGroups;
    twoGroups.blockCount = 12000;
    std::vector<std::uint8_t> noMagic = Superblock(Geometry{}, 1);
    noMagic[56] = 0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> copy;
        qint64 start;
        qint64 disk;
        std::vector<std::pair<qint64, int>> places;
    };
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
        {"no superblock", noMagic, 2048, 0, {}},
        {"a start before the disk", Superblock(Geometry{}, 1), -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pairs(Places(c.copy, c.start, c.disk)), c.places);
    }
}

TEST(ExtBorneOut, ASecondSuperblockAgreesWhenItIsOfTheSameVolume)
{
    const std::vector<std::uint8_t> copy = Superblock(Geometry{}, 1);
    Geometry resized;
    resized.blockCount = 70000;
    Geometry other;
    other.uuid = kOtherUuid;
    Geometry eight;
    eight.blocksPerGroup = 8;
    Geometry small;
    small.inodeSize = 128;
    Geometry unknown;
    unknown.uuid = 0;
    Geometry unknownResized = unknown;
    unknownResized.blockCount = 70000;
    std::vector<std::uint8_t> noMagic = Superblock(Geometry{}, 0);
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
    const DbrInfoExt volume = MakeExtRecord(parsed, 2048);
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
