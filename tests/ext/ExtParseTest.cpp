// The Ext parsers on hand-made bytes and on superblocks cut from real images.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

using namespace exttest;

namespace {

// Stores v low byte first, so 0xF30A lands as 0A F3; the array must already reach off + 1.
void Put16(QByteArray& b, int off, quint16 v)
{
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
}
// Four bytes, low first: 8192 (0x2000) is written as 00 20 00 00, the bytes the group-count test
// compares against.
void Put32(QByteArray& b, int off, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The parsers take unsigned bytes; the pointer is only good while b is neither freed nor changed.
const std::uint8_t* U8(const QByteArray& b) { return reinterpret_cast<const std::uint8_t*>(b.constData()); }

// One directory record at off: inode, rec_len, name (file type 1).
void PutRecord(QByteArray& b, int off, quint32 inode, quint16 recLen, const QByteArray& name, quint8 type = 1)
{
    // Layout of a directory record: inode at 0, rec_len at 4, name length (one byte) at 6, file
    // type at 7, name from 8.
    Put32(b, off, inode);
    Put16(b, off + 4, recLen);
    b[off + 6] = static_cast<char>(name.size());
    b[off + 7] = static_cast<char>(type);
    for (int i = 0; i < name.size(); ++i)
        b[off + 8 + i] = name[i];
}

// mkfs writes the superblock at byte 1024 of the volume; an empty array comes back when the image
// cannot be made, which each caller catches by checking for 1024 bytes.
QByteArray SuperblockOf(const QStringList& mkfsArgs)
{
    fixture::TempDir dir;
    const QString img = dir.file("sb.img");
    if (!MakeImage(img, 8, mkfsArgs, QString()))
        return {};
    return fixture::ReadFileRange(img, 1024, 1024);
}

}  // namespace

// The kind comes from the extents feature and the inode stride from the
// superblock's inode size, whatever the pairing.
TEST(ExtSuperblockTest, KindFromExtentsAndStrideFromInodeSize)
{
    struct Case {
        QStringList args;
        ExtKind kind;
        int inodeSize;
        int descSize;
    };
    // ext3 keeps 32-byte descriptors at either inode size; ext4 is expected to give 64-byte ones
    // unless 64bit is turned off, and the kind follows extents, not the inode size.
    const Case cases[] = {
        {{"-t", "ext3", "-I", "256"}, ExtKind::Ext3, 256, 32},
        {{"-t", "ext3", "-I", "128"}, ExtKind::Ext3, 128, 32},
        {{"-t", "ext4", "-I", "128"}, ExtKind::Ext4, 128, 64},
        {{"-t", "ext4", "-O", "^64bit"}, ExtKind::Ext4, 256, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QByteArray sb = SuperblockOf(c.args);
        ASSERT_EQ(sb.size(), 1024);
        ExtSuperblock out;
        // 16384 is the space behind the volume, and totalSec is expected to come out as that same
        // 16384.
        const ExtParseResult r = ValidateExtSuperblock(U8(sb), 1024, 16384, &out);
        ASSERT_TRUE(r.ok()) << r.reason;
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.inodeSize, c.inodeSize);
        EXPECT_EQ(out.descSize, c.descSize);
        EXPECT_EQ(out.totalSec, 16384);
    }
}

TEST(ExtSuperblockTest, RejectsBadValues)
{
    // With 1 KiB blocks one block bitmap holds 8192 bits, so 8192 blocks per group is the most a
    // group can have; that is why 8200 below is refused.
    const QByteArray good = SuperblockOf({"-t", "ext4", "-b", "1024"});
    ASSERT_EQ(good.size(), 1024);
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> edit;
        ExtParseStatus status;
        qint64 available;
    };
    // Offsets are superblock fields: 4 block count, 20 first data block, 24 log block size, 32
    // blocks per group, 40 inodes per group, 56 magic, 88 inode size, 96 incompat features, 254
    // descriptor size. Log 7 would mean 128 KiB blocks. Each case leaves available at 0, which the
    // good superblock passes with.
    const Case cases[] = {
        {"magic", [](QByteArray& b) { Put16(b, 56, 0x1234); }, ExtParseStatus::NotPresent, 0},
        {"log block size 7", [](QByteArray& b) { Put32(b, 24, 7); }, ExtParseStatus::Corrupt, 0},
        {"log block size huge", [](QByteArray& b) { Put32(b, 24, 0xFFFFFFFF); }, ExtParseStatus::Corrupt, 0},
        {"blocks per group 0", [](QByteArray& b) { Put32(b, 32, 0); }, ExtParseStatus::Corrupt, 0},
        {"blocks per group above a bitmap", [](QByteArray& b) { Put32(b, 32, 8200); }, ExtParseStatus::Corrupt, 0},
        {"inodes per group 0", [](QByteArray& b) { Put32(b, 40, 0); }, ExtParseStatus::Corrupt, 0},
        {"inode size 100", [](QByteArray& b) { Put16(b, 88, 100); }, ExtParseStatus::Corrupt, 0},
        {"inode size above the block", [](QByteArray& b) { Put16(b, 88, 2048); }, ExtParseStatus::Corrupt, 0},
        {"block count 0", [](QByteArray& b) { Put32(b, 4, 0); }, ExtParseStatus::Corrupt, 0},
        {"first data block 0 with 1 KiB blocks", [](QByteArray& b) { Put32(b, 20, 0); }, ExtParseStatus::Corrupt, 0},
        {"64-bit descriptor size 48", [](QByteArray& b) { Put32(b, 96, 0x80 | 0x40); Put16(b, 254, 48); },
         ExtParseStatus::Corrupt, 0},
    };
    // Each case edits a fresh copy, so no edit leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray b = good;
        c.edit(b);
        EXPECT_EQ(ValidateExtSuperblock(U8(b), 1024, c.available, nullptr).status, c.status);
    }
    // A length of 1000 is short of the 1024-byte superblock; a null pointer with length 0 is
    // refused the same way.
    EXPECT_EQ(ValidateExtSuperblock(U8(good), 1000, 0, nullptr).status, ExtParseStatus::Corrupt);
    EXPECT_EQ(ValidateExtSuperblock(nullptr, 0, 0, nullptr).status, ExtParseStatus::Corrupt);
    EXPECT_TRUE(ValidateExtSuperblock(U8(good), 1024, 0, nullptr).ok());
}

// Checks stricter than the file system's own lose volumes: a damaged inode
// count and a file system larger than the space behind it are accepted; the
// groups past that space get no descriptors, whatever the size claims.
TEST(ExtSuperblockTest, AcceptsDamagedCountsAndShortSpace)
{
    QByteArray good = SuperblockOf({"-t", "ext4", "-b", "1024"});
    ASSERT_EQ(good.size(), 1024);
    // With 1 KiB blocks the first data block is 1, so blocks 1 to 39999 over 8192 per group take
    // five groups; at two sectors per block that is 80000 sectors.
    Put32(good, 4, 40000);  // five groups of 8192 blocks
    ASSERT_EQ(good.mid(32, 4), QByteArray("\x00\x20\x00\x00", 4)) << "8192 blocks per group";
    struct Case {
        const char* what;
        quint32 inodesCount;
        qint64 available;
        qint32 groups;
    };
    // available is in sectors. For the last case 2 * (2 * 8192 + 100) = 32968 sectors = 16484
    // blocks; group 0 holds blocks 1 to 8192, group 1 up to 16384, so the space ends in group 2
    // and three groups get descriptors. 100 sectors reach only into group 0.
    const Case cases[] = {
        {"inode count off", 5, 0, 5},
        {"space for all groups", 0, 80000, 5},
        {"space for the first group only", 0, 100, 1},
        {"space ending inside the third group", 0, 2 * (2 * 8192 + 100), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray b = good;
        // 0 leaves the inode count mkfs wrote.
        if (c.inodesCount)
            Put32(b, 0, c.inodesCount);
        ExtSuperblock out;
        const ExtParseResult r = ValidateExtSuperblock(U8(b), 1024, c.available, &out);
        ASSERT_TRUE(r.ok()) << r.reason;
        EXPECT_EQ(out.groupCount, c.groups);
        // Even when groupCount is cut to 1 or 3, inodeCount counts all five groups of the block
        // count, and the stored inode count of 5 is not used.
        EXPECT_EQ(out.inodeCount, static_cast<qint32>(5 * out.inodesPerGroup)) << "every group's inodes count";
        // The record keeps the size the superblock claims, not the space given.
        EXPECT_EQ(out.totalSec, 80000);
    }
}

// Sectors are partitionStartSector + block * secPerBlock: block bitmap block 3 gives 100 + 6 =
// 106, inode table block 5 gives 110.
TEST(ExtGroupDescTest, InvalidDescriptorsKeepTheirPlace)
{
    ExtGeometry g;
    g.partitionStartSector = 100;
    g.secPerBlock = 2;
    g.blockSize = 1024;
    g.blockCount = 1000;
    g.inodesPerGroup = 16;
    g.inodeSize = 128;
    // Three 32-byte descriptors: block bitmap at 0, inode bitmap at 4, inode table at 8 of each.
    QByteArray b(96, 0);
    Put32(b, 0, 3), Put32(b, 4, 4), Put32(b, 8, 5);
    // 16 inodes of 128 bytes need two 1 KiB blocks, and 999 + 2 runs past the 1000 blocks; the
    // descriptor is kept as invalid in slot 1, so group 2 keeps its index.
    Put32(b, 32, 3), Put32(b, 36, 4), Put32(b, 40, 999);  // table passes the end
    Put32(b, 64, 300), Put32(b, 68, 301), Put32(b, 72, 302);
    std::vector<ExtGroupDesc> out;
    ASSERT_TRUE(ParseExtGroupDescs(U8(b), b.size(), 32, 3, g, &out).ok());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].valid);
    EXPECT_EQ(out[0].blockBitmapSec, 106);
    EXPECT_EQ(out[0].inodeTableSec, 110);
    EXPECT_FALSE(out[1].valid);
    EXPECT_TRUE(out[2].valid);
    EXPECT_EQ(out[2].inodeTableSec, 100 + 302 * 2);
    // Four 32-byte descriptors need 128 bytes and only 96 are given; a descriptor size of 48 is
    // refused outright.
    EXPECT_FALSE(ParseExtGroupDescs(U8(b), b.size(), 32, 4, g, &out).ok());
    EXPECT_FALSE(ParseExtGroupDescs(U8(b), b.size(), 48, 1, g, &out).ok());

    // 64-byte descriptors carry high words.
    QByteArray w(64, 0);
    // Offset 40 of a 64-byte descriptor is the inode table's high word, so the table is at block
    // 2^32 + 5; the block count is raised to 2^33 so that block lies inside the volume.
    Put32(w, 0, 3), Put32(w, 4, 4), Put32(w, 8, 5), Put32(w, 40, 1);
    g.blockCount = (qint64(1) << 33);
    out.clear();
    ASSERT_TRUE(ParseExtGroupDescs(U8(w), w.size(), 64, 1, g, &out).ok());
    EXPECT_EQ(out[0].inodeTableSec, 100 + ((qint64(1) << 32) + 5) * 2);
}

// A table read in 64 KiB chunks: an unreadable sector of a chunk leaves
// invalid entries in the places of the groups it holds, and every other
// group, of its chunk or a later one, keeps its own.
TEST(ExtGroupDescTest, FailedChunkKeepsPositions)
{
    // With 4 KiB blocks and first data block 0 the descriptor table starts at block 1, sector 8. A
    // 64 KiB chunk holds 65536 / 32 = 2048 descriptors, so groups 0 to 2047 share the first chunk
    // and 2048 to 2999 the second.
    DbrInfoExt rec;
    rec.partitionStartSector = 0;
    rec.firstDataBlock = 0;
    rec.secPerBlock = 8;
    rec.blockSize = 4096;
    rec.blockCount = 100000;
    rec.inodesPerGroup = 8;
    rec.inodeSize = 256;
    rec.groupCount = 3000;
    rec.descSize = 32;
    // Room for 8 sectors before the table, the 96000-byte table, and a whole chunk after it.
    QByteArray image(8 * 512 + 3000 * 32 + 65536, 0);
    for (int i = 0; i < 3000; ++i) {
        const int off = 8 * 512 + i * 32;
        Put32(image, off, 10 + i), Put32(image, off + 4, 20000 + i), Put32(image, off + 8, 40000 + i);
    }
    MemorySectorReader ok(image);
    QList<ExtGroupDesc> all = ExtReadGroupDescriptors(ok, rec);
    ASSERT_EQ(all.size(), 3000);
    // The partition starts at sector 0, so the table of group 2999 is at block 42999 times 8
    // sectors.
    EXPECT_EQ(all[2999].inodeTableSec, (40000 + 2999) * 8);

    MemorySectorReader bad(image);
    // One 512-byte sector holds 16 descriptors; only those are expected to be lost, while 16 and
    // both sides of the chunk border (2047, 2048) stay valid.
    bad.addUnreadable(8, 1);  // the first sector of the first chunk: groups 0 to 15
    QList<ExtGroupDesc> some = ExtReadGroupDescriptors(bad, rec);
    ASSERT_EQ(some.size(), 3000);
    EXPECT_FALSE(some[0].valid);
    EXPECT_FALSE(some[15].valid);
    EXPECT_TRUE(some[16].valid);
    EXPECT_EQ(some[16].inodeTableSec, (40000 + 16) * 8);
    EXPECT_TRUE(some[2047].valid);
    EXPECT_TRUE(some[2048].valid);
    EXPECT_EQ(some[2048].inodeTableSec, (40000 + 2048) * 8);
}

TEST(ExtInodeTest, FieldsAndExtentNodes)
{
    QByteArray in(256, 0);
    // 0x81A4 is a regular file with mode 0644; size low word at 4, atime at 8, flags at 32, size
    // high word at 108.
    Put16(in, 0, 0x81A4);
    Put32(in, 4, 0x10);
    Put32(in, 8, 1500000000);
    Put32(in, 108, 0x12340002);  // only the low 16 bits of the high size count
    Put32(in, 32, kExtInodeExtentsFlag);
    ExtInode out;
    // 128 bytes is the least the inode parse takes: 127 fails.
    ASSERT_TRUE(ParseExtInode(U8(in), 128, &out).ok());
    EXPECT_EQ(out.size, (quint64(2) << 32) + 0x10);
    EXPECT_EQ(out.atime, 1500000000u);
    EXPECT_FALSE(ParseExtInode(U8(in), 127, &out).ok());

    QByteArray node(4096, 0);
    // Header: magic, 400 entries claimed, 340 max, depth 0. 4096 bytes hold (4096 - 12) / 12 = 340
    // twelve-byte entries, and the parse yields 340.
    Put16(node, 0, 0xF30A), Put16(node, 2, 400), Put16(node, 4, 340), Put16(node, 6, 0);
    for (int i = 0; i < 340; ++i)
        Put32(node, 12 + 12 * i, i), Put16(node, 16 + 12 * i, 1), Put32(node, 20 + 12 * i, 1000 + i);
    // A length above 32768 marks an unwritten extent whose length is the excess: 32773 gives 5.
    Put16(node, 16, 32768 + 5);  // the first extent is unwritten, 5 blocks
    ExtExtentNode n;
    ASSERT_TRUE(ParseExtExtentNode(U8(node), node.size(), &n).ok());
    EXPECT_EQ(n.entries.size(), 340u);
    EXPECT_TRUE(n.entries[0].unwritten);
    EXPECT_EQ(n.entries[0].length, 5u);
    EXPECT_EQ(n.entries[1].start, 1001u);

    QByteArray noMagic = node;
    Put16(noMagic, 0, 0);
    EXPECT_EQ(ParseExtExtentNode(U8(noMagic), 4096, &n).status, ExtParseStatus::NotPresent);
    QByteArray deep = node;
    // Depth 6 and a zero-length extent are both Corrupt, while a missing magic is NotPresent.
    Put16(deep, 6, 6);
    EXPECT_EQ(ParseExtExtentNode(U8(deep), 4096, &n).status, ExtParseStatus::Corrupt);
    QByteArray zero = node;
    Put16(zero, 16, 0);
    EXPECT_EQ(ParseExtExtentNode(U8(zero), 4096, &n).status, ExtParseStatus::Corrupt);
    // A header in i_block claiming 7 entries holds 4 at most.
    EXPECT_TRUE(ParseExtExtentNode(U8(node), 60, &n).ok());
    // 60 bytes, the size of i_block, fit (60 - 12) / 12 = 4 entries, so the count is cut to 4.
    EXPECT_EQ(n.entries.size(), 4u);
}

TEST(ExtDirBlockTest, Records)
{
    // Records naming an inode above 100 end the parse of the block.
    const quint32 inodes = 100;
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> fill;
        QList<QByteArray> live;
        QList<int> slackOffsets;
        bool ok;
    };
    // A record's slack starts after its name, rounded up to 4 bytes: a one-byte name at 48 ends at
    // 57, so slack starts at 60; seven bytes from 0 end at 15, giving 16. Live names found before
    // a bad record are kept while ok() is false, but a record whose own name overruns it is
    // dropped too.
    const Case cases[] = {
        {"dot, dotdot and three files",
         [](QByteArray& b) {
             PutRecord(b, 0, 2, 12, "."), PutRecord(b, 12, 2, 12, "..");
             PutRecord(b, 24, 11, 12, "a"), PutRecord(b, 36, 12, 12, "b"), PutRecord(b, 48, 13, 1024 - 48, "c");
         },
         {".", "..", "a", "b", "c"}, {60}, true},
        {"a removed first record is stepped over",
         [](QByteArray& b) { PutRecord(b, 0, 0, 24, "gone"), PutRecord(b, 24, 20, 1000, "next"); },
         {"next"}, {12, 36}, true},
        {"the highest inode number is valid",
         [](QByteArray& b) { PutRecord(b, 0, 100, 1024, "last"); }, {"last"}, {12}, true},
        {"an inode above the count ends the block",
         [](QByteArray& b) { PutRecord(b, 0, 20, 12, "a"), PutRecord(b, 12, 101, 1012, "x"); }, {"a"}, {}, false},
        {"a zero length ends the block",
         [](QByteArray& b) { PutRecord(b, 0, 20, 12, "a"), PutRecord(b, 12, 21, 0, "x"); }, {"a"}, {}, false},
        {"a length past the block ends it",
         [](QByteArray& b) { PutRecord(b, 0, 20, 12, "a"), PutRecord(b, 12, 21, 1016, "x"); }, {"a"}, {}, false},
        {"a name past its record ends the block",
         [](QByteArray& b) { PutRecord(b, 0, 20, 12, "abcdefgh"), PutRecord(b, 12, 21, 1012, "x"); }, {}, {}, false},
        {"slack after a one-byte name",
         [](QByteArray& b) { PutRecord(b, 0, 20, 40, "a"), PutRecord(b, 40, 21, 984, "z"); }, {"a", "z"}, {12, 52}, true},
        {"slack after a seven-byte name",
         [](QByteArray& b) { PutRecord(b, 0, 20, 40, "sevenab"), PutRecord(b, 40, 21, 984, "z"); },
         {"sevenab", "z"}, {16, 52}, true},
        {"the last record's slack runs to the block's end",
         [](QByteArray& b) { PutRecord(b, 0, 20, 1024, "a"); }, {"a"}, {12}, true},
        {"the checksum tail ends the last record's slack",
         [](QByteArray& b) { PutRecord(b, 0, 20, 1012, "a"), PutRecord(b, 1012, 0, 12, ""), b[1019] = '\xDE'; },
         {"a"}, {12}, true},
        {"a nameless record of inode 0 that is no tail ends no slack",
         [](QByteArray& b) { PutRecord(b, 0, 20, 1012, "a"), PutRecord(b, 1012, 0, 12, ""); }, {"a"}, {}, true},
        {"an htree node's placeholder has no slack",
         [](QByteArray& b) { PutRecord(b, 0, 0, 1024, ""), Put32(b, 8, 0x000501FC); }, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray b(1024, 0);
        c.fill(b);
        ExtDirBlock out;
        EXPECT_EQ(ParseExtDirBlock(U8(b), b.size(), inodes, &out).ok(), c.ok);
        QList<QByteArray> names;
        for (const ExtDirRecord& r : out.live)
            names << r.name;
        EXPECT_EQ(names, c.live);
        QList<int> offsets;
        for (const ExtDirSlack& s : out.slacks)
            offsets << s.offset;
        EXPECT_EQ(offsets, c.slackOffsets);
    }
    // A removed first record keeps its name: it is listed without an inode.
    QByteArray b(1024, 0);
    // The cleared record appears in cleared, with its inode still 0, as well as being stepped over
    // in live.
    PutRecord(b, 0, 0, 24, "gone"), PutRecord(b, 24, 20, 1000, "next");
    ExtDirBlock out;
    ASSERT_TRUE(ParseExtDirBlock(U8(b), b.size(), inodes, &out).ok());
    ASSERT_EQ(out.cleared.size(), 1u);
    EXPECT_EQ(out.cleared[0].name, QByteArray("gone"));
    EXPECT_EQ(out.cleared[0].inode, 0u);
}

TEST(ExtDirBlockTest, DeletedRecordsInSlack)
{
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> fill;
        int size;
        QList<QByteArray> names;
    };
    // The size given is all the bytes scanned. A record inside another's slack is found because
    // the scan steps by the name's rounded end: "first" ends at 13, rounded to 16, where "second"
    // lies. A bad inode word resumes the scan at the end of the record before it (40). Inode 9
    // ends the scan and inode 10 is skipped, with 12 the next place read.
    const Case cases[] = {
        {"a four-byte name filling its 12-byte record", [](QByteArray& b) { PutRecord(b, 0, 30, 12, "abcd"); }, 12,
         {"abcd"}},
        {"a three-byte name", [](QByteArray& b) { PutRecord(b, 0, 30, 12, "abc"); }, 12, {"abc"}},
        {"two records", [](QByteArray& b) { PutRecord(b, 0, 30, 12, "abc"), PutRecord(b, 12, 31, 16, "defgh"); }, 28,
         {"abc", "defgh"}},
        {"a length of 264 inside the slack", [](QByteArray& b) { PutRecord(b, 0, 30, 264, "abc"); }, 300, {"abc"}},
        {"a length past the slack", [](QByteArray& b) { PutRecord(b, 0, 30, 264, "abc"); }, 260, {}},
        {"a record deleted later lies in the slack of one deleted before",
         [](QByteArray& b) { PutRecord(b, 0, 30, 900, "first"), PutRecord(b, 16, 31, 884, "second"); }, 900,
         {"first", "second"}},
        {"garbage after a deleted name: the parse goes on at its end",
         [](QByteArray& b) {
             PutRecord(b, 0, 30, 40, "first"), Put32(b, 16, 0xFFFFFF), PutRecord(b, 40, 32, 20, "third");
         },
         60, {"first", "third"}},
        {"a reserved inode ends the slack", [](QByteArray& b) { PutRecord(b, 0, 9, 12, "abc"); }, 12, {}},
        {"inode 10 is passed over", [](QByteArray& b) { PutRecord(b, 0, 10, 12, "abc"), PutRecord(b, 12, 40, 12, "x"); },
         24, {"x"}},
        {"an empty name ends the slack", [](QByteArray& b) { PutRecord(b, 0, 30, 12, ""); }, 12, {}},
        {"a name past the record", [](QByteArray& b) { PutRecord(b, 0, 30, 12, "abcdefgh"); }, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray b(c.size, 0);
        c.fill(b);
        QList<QByteArray> names;
        for (const ExtDirRecord& r : ParseExtDeletedEntries(U8(b), b.size(), 100))
            names << r.name;
        EXPECT_EQ(names, c.names);
    }
}

// The block map of a hand-made Ext3 volume: merged direct slots, indirect
// blocks as their own runs, bounds and unreadable blocks.
TEST(ExtBlockMapTest, Runs)
{
    // The builder finds its partition in the global Ext3 list, so the list is cleared before and
    // after to keep other tests out of it.
    ClearExtLists();
    DbrInfoExt rec;
    rec.partitionStartSector = 0;
    rec.secPerBlock = 2;
    rec.blockSize = 1024;
    rec.blockCount = 4000;
    Public::DbrList_Ext3.append(rec);
    QByteArray image(4000 * 1024, 0);
    // Indirect block 500: 200, 201, 202, 0. Double indirect 600: 500, 0.
    Put32(image, 500 * 1024, 200), Put32(image, 500 * 1024 + 4, 201), Put32(image, 500 * 1024 + 8, 202);
    Put32(image, 600 * 1024, 500);
    // Block 700 names itself in every slot: a hostile double indirect block.
    for (int i = 0; i < 256; ++i)
        Put32(image, 700 * 1024 + 4 * i, 700);
    MemorySectorReader reader(image);
    BuildTree_Ext3 b;
    b.setReader(&reader);
    b.setCurrentPartition(0);
    // Packs up to 15 slots little-endian into i_block: 12 direct, then single, double and triple
    // indirect. Runs come back as (startSec, endSec); a hole is (-1, its sector count).
    auto map = [&](std::initializer_list<quint32> slotList, qint64 blocks) {
        std::array<std::uint8_t, 60> ib{};
        int k = 0;
        for (quint32 s : slotList) {
            for (int i = 0; i < 4; ++i)
                ib[static_cast<std::size_t>(4 * k + i)] = static_cast<std::uint8_t>(s >> (8 * i));
            ++k;
        }
        QList<QPair<qint64, qint64>> out;
        for (const FileFragment& f : b.GetFileFragment(ib, blocks))
            out.append({f.startSec, f.endSec});
        return out;
    };
    using R = QList<QPair<qint64, qint64>>;
    // A slot or entry of 0 is a hole (startSec -1, endSec its sectors) of
    // every block below it, up to the file's blocks.
    EXPECT_EQ(map({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 0}, 100), (R{{200, 223}, {-1, 176}}));
    // After 200 to 203 and 600 to 601, the first zero slot covers all 97 blocks left, so later
    // zero slots add no further holes.
    EXPECT_EQ(map({100, 101, 300, 0}, 100), (R{{200, 203}, {600, 601}, {-1, 194}}));
    EXPECT_EQ(map({0, 0, 100}, 3), (R{{-1, 4}, {200, 201}}));
    // Eleven zero direct slots are one 22-sector hole; block 500 lists 200 to 202 (sectors 400 to
    // 405), and its zero entry holes the last 20 - 15 = 5 blocks.
    EXPECT_EQ(map({100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 500}, 20), (R{{200, 201}, {-1, 22}, {400, 405}, {-1, 10}}));
    // Holes alone say nothing of where the bytes were (a cleared map).
    EXPECT_EQ(map({0}, 100), R{});
    // Block 4000 is not below blockCount, so the list ends after the first block with no hole
    // after it.
    EXPECT_EQ(map({100, 4000}, 100), (R{{200, 201}}));
    // 100 to 110 merge to 200 to 221, 112 stands alone; the closing hole is 100 - 15 = 85 blocks,
    // 170 sectors.
    EXPECT_EQ(map({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 112, 500}, 100),
              (R{{200, 221}, {224, 225}, {400, 405}, {-1, 170}}));
    // The single indirect block is unreadable: the list ends there, since
    // nothing after it could be put at its place in the file.
    reader.addUnreadable(800 * 2, 2);
    EXPECT_EQ(map({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 800, 600}, 100), (R{{2, 25}}));
    // The map stops once the file's blocks are mapped, even when it loops.
    const R looped = map({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 500, 700}, 40);
    qint64 sectors = 0;
    for (const auto& r : looped)
        sectors += r.first == -1 ? r.second : r.second - r.first + 1;
    // Twelve direct blocks give 24 sectors, block 500's three give 6, and its zero entry holes the
    // other 25 blocks for 50, summing to 80.
    EXPECT_EQ(sectors, 40 * 2);
    ClearExtLists();
}

TEST(ExtSuperblockTest, ARecordIsCutAtTheDisksEnd)
{
    DbrInfoExt whole;
    whole.partitionStartSector = 2048;
    whole.totalSec = 32768;
    whole.endSec = 2048 + 32768;
    struct Case {
        const char* what;
        qint64 diskSectors;
        qint64 totalSec;
    };
    const Case cases[] = {
        {"disk not known", 0, 32768},
        {"a disk larger than the volume", 40000, 32768},
        {"a disk ending at the volume's end", 2048 + 32768, 32768},
        {"a disk ending inside the volume", 2048 + 24576, 24576},
        {"a disk ending before the volume's start", 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbrInfoExt r = whole;
        // A disk size of 0 leaves the record as it is. Otherwise totalSec is cut to the sectors
        // between the volume's start and the disk's end: 2048 + 24576 leaves 24576, and a disk
        // ending before sector 2048 leaves 0. endSec always follows as start plus totalSec.
        CutExtRecordToDisk(&r, c.diskSectors);
        EXPECT_EQ(r.totalSec, c.totalSec);
        EXPECT_EQ(r.endSec, r.partitionStartSector + c.totalSec);
        EXPECT_EQ(r.partitionStartSector, 2048);
    }
}
