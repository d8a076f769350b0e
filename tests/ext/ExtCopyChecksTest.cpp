// A descriptor taken from a copy of the table is taken only where it is
// valid for its group: inside the volume (and, without flex_bg, inside its
// own group), its checksum holding where the volume keeps one, and no block
// of it claimed by another group. Copies that read but give no group validly
// leave the groups unread, read again from the table first. And a table that
// fails costs reads in proportion to its size, not to its copies.
#include "ExtTestSupport.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorClaims.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtParse.h"
#include "support/ExtCraftedCopies.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace exttest;
using extcraft::Craft;

namespace {

struct Layout {
    const char* name;
    QStringList args;
    ExtDescriptorChecksum::Kind checksum;
    // Whether a copy holding the groups' own descriptors in other groups'
    // places is caught: by the checksum, or (without flex_bg) by the rule
    // that a group's tables lie in the group. A flex_bg volume without a
    // checksum cannot tell them from its own.
    bool reorderCaught = true;
};

// 16 MiB volumes of many small groups: no checksum and no flex_bg (ext3),
// CRC-16 (gdt_csum), CRC-32C (metadata_csum, 64-bit descriptors, with and
// without its own seed), and a 4 KiB meta_bg one.
QList<Layout> Layouts()
{
    using K = ExtDescriptorChecksum::Kind;
    return {
        {"ext3 1 KiB, no checksum", {"-t", "ext3", "-b", "1024", "-g", "512", "-N", "256"}, K::None},
        {"ext4 1 KiB gdt_csum", {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O",
                                 "^metadata_csum,uninit_bg"}, K::Crc16},
        {"ext4 1 KiB gdt_csum 64-bit", {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O",
                                        "^metadata_csum,uninit_bg,64bit"}, K::Crc16},
        {"ext4 1 KiB metadata_csum 64-bit", {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O", "64bit"},
         K::Crc32c},
        {"ext4 1 KiB metadata_csum_seed, sparse_super2",
         {"-t", "ext4", "-b", "1024", "-g", "256", "-N", "512", "-O", "metadata_csum_seed,sparse_super2,^resize_inode"},
         K::Crc32c},
        {"ext4 4 KiB meta_bg, metadata_csum", {"-t", "ext4", "-b", "4096", "-g", "256", "-N", "256"}, K::Crc32c},
        {"ext4 1 KiB flex_bg, no checksum", {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O",
                                            "^metadata_csum,^uninit_bg"}, K::None, false},
    };
}

bool Made(const fixture::TempDir& dir, const QStringList& args, QByteArray* image, DbrInfoExt* r)
{
    const QString img = dir.file("v.img");
    if (!MakeImage(img, 16, args, QString()))
        return false;
    if (args.contains("metadata_csum_seed,sparse_super2,^resize_inode")) {
        // The seed apart from the UUID: a new UUID leaves the seed as it was.
        if (!fixture::RunOk("tune2fs", {"-U", "random", img}))
            return false;
    }
    *image = fixture::ReadWholeFile(img);
    return extcraft::RecordOf(*image, r);
}

qint64 SlotByte(const DbrInfoExt& r, qint64 block, int g)
{
    return block * r.blockSize + (qint64(g) * r.descSize) % r.blockSize;
}

// The table's own blocks unreadable.
void FailTable(MemorySectorReader& reader, const DbrInfoExt& r)
{
    for (const auto& range : extcraft::OwnTableSectors(r))
        reader.addUnreadable(range.first, range.second);
}

bool Same(const ExtGroupDesc& a, const ExtGroupDesc& b)
{
    return a.valid && b.valid && !a.unread && a.inodeTableSec == b.inodeTableSec
        && a.blockBitmapSec == b.blockBitmapSec && a.inodeBitmapSec == b.inodeBitmapSec;
}

class CountingReader : public SectorReader {
public:
    explicit CountingReader(SectorReader& inner) : m_inner(inner) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        ++reads;
        const SectorReadResult result = m_inner.read(lba, buffer, bytes);
        failedReads += result.ok() ? 0 : 1;
        return result;
    }
    qint64 sectorCount() override { return m_inner.sectorCount(); }
    qint64 reads = 0;
    qint64 failedReads = 0;

private:
    SectorReader& m_inner;
};

}  // namespace

// mke2fs's own descriptors verify, in the table and in every copy, each for
// its own group and for no other; a volume without a checksum keeps none.
TEST(ExtCopyChecks, ChecksumHoldsForEachDescriptorAtItsOwnGroupOnly)
{
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, layout.args, &image, &r));
        ASSERT_GT(r.groupCount, 8);
        EXPECT_EQ(r.descriptorLayout.checksum.kind, layout.checksum);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
        for (int g = 0; g < r.groupCount; ++g) {
            const qint64 nr = qint64(g) * r.descSize / r.blockSize;
            for (qint64 b : ExtDescriptorBlockCopies(r, nr)) {
                const qint64 at = SlotByte(r, b, g);
                EXPECT_TRUE(ExtCopyDescriptorHolds(bytes + at, std::size_t(r.descSize), r, g)) << "group " << g << " block " << b;
                EXPECT_EQ(ExtCopyDescriptorHolds(bytes + at, std::size_t(r.descSize), r, g + 1),
                          layout.checksum == ExtDescriptorChecksum::Kind::None)
                    << "group " << g << " block " << b;
            }
        }
        // The intact table: every group valid, none from a copy, no claim shared.
        MemorySectorReader healthy(image);
        QList<ExtGroupDesc> read = ExtReadGroupDescriptors(healthy, r);
        ASSERT_EQ(read.size(), r.groupCount);
        for (const ExtGroupDesc& d : read)
            EXPECT_TRUE(d.valid && !d.fromCopy);
        // Taken from the copies instead (the table failing): the same, and
        // no group dropped for a claim another group makes.
        MemorySectorReader failing(image);
        FailTable(failing, r);
        const QList<ExtGroupDesc> copied = ExtReadGroupDescriptors(failing, r);
        ASSERT_EQ(copied.size(), read.size());
        for (int g = 0; g < r.groupCount; ++g)
            EXPECT_TRUE(Same(copied[g], read[g]) && copied[g].fromCopy) << "group " << g;
    }
}

// Copies that read but give a group nothing valid for it: crafted to name
// group 0's inode table for every group, zeros, 0xFF, each group's
// descriptor in the reverse group's place, blocks past the volume. With the
// table failing, only what a copy gives validly is taken (group 0's own
// descriptor where the craft keeps it); every other group is unread, and
// read again from the table once it reads.
TEST(ExtCopyChecks, CraftedCopiesGiveNoGroupWhatIsNotItsOwn)
{
    for (const Layout& layout : Layouts()) {
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, layout.args, &image, &r));
        ASSERT_EQ(r.groupCount % 2, 0);  // no group is its own reverse
        MemorySectorReader intact(image);
        const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(intact, r);
        for (Craft craft : extcraft::Crafts()) {
            if (craft == Craft::Reversed && !layout.reorderCaught)
                continue;
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(layout.name), QLatin1String(extcraft::Named(craft))).toStdString());
            const QByteArray crafted = extcraft::Crafted(image, r, craft);
            MemorySectorReader failing(crafted);
            FailTable(failing, r);
            DbrInfoExt rec = r;
            rec.groupDescList = ExtReadGroupDescriptors(failing, rec);
            ASSERT_EQ(rec.groupDescList.size(), r.groupCount);
            // Group 0's own descriptor stands where no other group's copy
            // names its blocks validly; without a checksum, with flex_bg,
            // the other groups' copies do, and group 0 gives way with them.
            const bool zeroStands = !(r.descriptorLayout.flexBg
                                      && r.descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::None);
            for (int g = 0; g < r.groupCount; ++g) {
                const ExtGroupDesc& d = rec.groupDescList[g];
                if (g == 0 && craft == Craft::OneInodeTable && zeroStands)
                    EXPECT_TRUE(Same(d, want[0]));
                else
                    EXPECT_TRUE(d.unread && !d.valid) << "group " << g;
            }
            // Read again: from nothing while the table fails, from the table once it reads.
            MemorySectorReader again(crafted);
            for (int g = 1; g < r.groupCount; ++g) {
                EXPECT_TRUE(ExtReadGroupDescAgain(failing, rec, g).unread) << "group " << g;
                const ExtGroupDesc d = ExtReadGroupDescAgain(again, rec, g);
                EXPECT_TRUE(Same(d, want[g]) && !d.fromCopy) << "group " << g;
            }
        }
    }
}

// A copy's descriptor naming blocks another group holds: the table's own
// claim stands, and copies claiming the same blocks all give way, wherever
// the blocks lie (with flex_bg a group's tables lie in its flex group's
// first group beside that group's own).
TEST(ExtCopyChecks, ClaimsOfOneBlockGoToTheTableOrTheGroupThatHoldsThem)
{
    DbrInfoExt r;
    r.firstDataBlock = 1;
    r.blocksPerGroup = 1024;
    r.inodesPerGroup = 64;
    r.inodeSize = 128;
    r.blockSize = 1024;
    r.secPerBlock = 2;
    r.blockCount = 1 + 8 * 1024;
    r.groupCount = 8;
    const auto desc = [&](qint64 bitmapBlock, qint64 tableBlock, bool fromCopy) {
        ExtGroupDesc d;
        d.valid = true;
        d.fromCopy = fromCopy;
        d.blockBitmapSec = bitmapBlock * 2;
        d.inodeBitmapSec = (bitmapBlock + 1) * 2;
        d.inodeTableSec = tableBlock * 2;
        return d;
    };
    const auto group = [&](int g) { return qint64(1 + g * 1024); };  // first block of group g
    struct Case {
        const char* name;
        QList<ExtGroupDesc> descs;
        QList<bool> kept;
    };
    const QList<Case> cases{
        {"apart", {desc(group(0) + 3, group(0) + 5, false), desc(group(1) + 3, group(1) + 5, true),
                   desc(group(2) + 3, group(2) + 5, true)},
         {true, true, true}},
        {"a copy names the table's inode table",
         {desc(group(0) + 3, group(0) + 5, false), desc(group(1) + 3, group(0) + 6, true)}, {true, false}},
        {"every copy names group 0's", {desc(group(0) + 3, group(0) + 5, true), desc(group(0) + 3, group(0) + 5, true),
                                        desc(group(0) + 3, group(0) + 5, true)},
         {false, false, false}},
        {"a pair names one table in the first group's blocks",
         {desc(group(0) + 4, group(0) + 28, true), desc(group(0) + 4, group(0) + 28, true),
          desc(group(0) + 6, group(0) + 36, true)},
         {false, false, true}},
        {"two copies elsewhere", {desc(group(0) + 3, group(0) + 5, false), desc(group(3) + 3, group(3) + 5, true),
                                  desc(group(3) + 3, group(3) + 5, true)},
         {true, false, false}},
        {"a copy in its own group weighs no more than one elsewhere", {desc(group(0) + 3, group(0) + 5, false),
                                                                       desc(group(3) + 3, group(3) + 5, true),
                                                                       desc(group(3) + 3, group(3) + 5, true),
                                                                       desc(group(3) + 3, group(3) + 5, true)},
         {true, false, false, false}},
        {"flex_bg: tables of several groups in group 0, apart",
         {desc(group(0) + 3, group(0) + 20, true), desc(group(0) + 5, group(0) + 28, true),
          desc(group(0) + 7, group(0) + 36, true)},
         {true, true, true}},
        {"a bitmap inside another group's table", {desc(group(0) + 3, group(0) + 5, false),
                                                   desc(group(0) + 7, group(1) + 5, true)},
         {true, false}},
        {"the table's own claims stand whatever they are",
         {desc(group(0) + 3, group(0) + 5, false), desc(group(0) + 3, group(0) + 5, false)}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ExtGroupDesc> descs = c.descs;
        ExtDropClashingCopies(descs, r);
        ASSERT_EQ(descs.size(), c.kept.size());
        for (int g = 0; g < descs.size(); ++g) {
            EXPECT_EQ(descs[g].valid, c.kept[g]) << "group " << g;
            EXPECT_EQ(descs[g].unread, !c.kept[g]) << "group " << g;
            // A copy given up keeps its claim, held against the others whenever one is read again.
            EXPECT_EQ(descs[g].claimKept, !c.kept[g]) << "group " << g;
            EXPECT_EQ(descs[g].inodeTableSec, c.descs[g].inodeTableSec) << "group " << g;
            EXPECT_EQ(ExtCopyClashes(descs, g, c.descs[g], r), !c.kept[g]) << "group " << g;
            // One descriptor read again against the others: the same verdict.
            EXPECT_EQ(ExtCopyClashes(c.descs, g, c.descs[g], r), !c.kept[g]) << "group " << g;
        }
    }
}

// A volume of 65,536 groups whose table fails: its copies are read in
// proportion to the table, not to the copies. Copies that lie inside the
// failing table are not tried, and the copies' failed reads stay within a
// few for each unit of the table that fails (every copy of a sparse_super
// volume is tried while they do); copies that read (zeros) give nothing,
// and every group is unread.
TEST(ExtCopyChecks, AFailingTableCostsReadsInProportionToItsGroups)
{
    ExtSuperblock sb;
    sb.firstDataBlock = 1;
    sb.logBlockSize = 0;
    sb.blocksPerGroup = 8;
    sb.inodesPerGroup = 8;
    sb.inodeSize = 128;
    sb.featureRoCompat = kExtRoCompatSparseSuper;
    sb.blockCount = 1 + 65536ull * 8;
    QByteArray image(2048, '\0');
    const std::vector<std::uint8_t> encoded = EncodeExtSuperblock(sb);
    image.replace(1024, 1024, QByteArray(reinterpret_cast<const char*>(encoded.data()), 1024));
    ExtSuperblock parsed;
    ASSERT_TRUE(ValidateExtSuperblock(encoded.data(), encoded.size(), 0, &parsed).ok());
    const DbrInfoExt r = MakeExtRecord(parsed, 0);
    ASSERT_EQ(r.groupCount, 65536);
    const qint64 tableSectors = qint64(r.groupCount) * r.descSize / 512;
    struct Case {
        const char* name;
        qint64 failingSectors;  // from the table's start
        qint64 readsPerGroupAtMost;  // times 1/16: sixteen descriptors a sector
    };
    for (const Case& c : {Case{"the table fails, its copies read zeros", tableSectors, 16},
                          Case{"every sector after the superblock fails", qint64(1) << 40, 5}}) {
        SCOPED_TRACE(c.name);
        MemorySectorReader memory(image);
        memory.addUnreadable(4, c.failingSectors);
        CountingReader reader(memory);
        const QList<ExtGroupDesc> descs = ExtReadGroupDescriptors(reader, r);
        ASSERT_EQ(descs.size(), r.groupCount);
        for (const ExtGroupDesc& d : descs)
            ASSERT_TRUE(d.unread && !d.valid);
        EXPECT_LE(reader.reads * 16, qint64(r.groupCount) * c.readsPerGroupAtMost) << reader.reads << " reads";
    }
}

// A table of many units failing with every copy but the last (by group),
// on volumes that keep few copies: each unit's groups come from that copy,
// read alone, and a copy that failed for a few units in a row is not asked
// for the later ones.
TEST(ExtCopyChecks, CopiesThatFailUnitAfterUnitAreLeftAndTheOneThatReadsGivesEveryGroup)
{
    for (const QStringList& args : {QStringList{"-t", "ext4", "-b", "1024", "-g", "256", "-N", "512", "-O",
                                                "^resize_inode,64bit"},
                                    QStringList{"-t", "ext4", "-b", "1024", "-g", "256", "-N", "512", "-O",
                                                "^resize_inode,64bit,^metadata_csum,uninit_bg"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, args, &image, &r));
        const int units = int(qint64(r.groupCount) * r.descSize / ExtDescriptorUnitBytes(r));
        ASSERT_GE(units, 8);
        MemorySectorReader intact(image);
        const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(intact, r);
        MemorySectorReader failing(image);
        FailTable(failing, r);
        const QList<qint64> copies = extcraft::CopyGroups(r);
        ASSERT_GE(copies.size(), 8);
        for (qint64 g : copies.mid(0, copies.size() - 1))
            for (const auto& range : extcraft::CopySectors(r, g))
                failing.addUnreadable(range.first, range.second);
        CountingReader reader(failing);
        const QList<ExtGroupDesc> got = ExtReadGroupDescriptors(reader, r);
        ASSERT_EQ(got.size(), want.size());
        for (int g = 0; g < got.size(); ++g) {
            EXPECT_TRUE(Same(got[g], want[g])) << "group " << g;
            EXPECT_TRUE(got[g].fromCopy) << "group " << g;
        }
        // The table's chunk and each unit once, and each failing copy for
        // the first few units only.
        EXPECT_LE(reader.failedReads, 1 + units + (copies.size() - 1) * kExtCopyFailuresInARow);
    }
}

// Copies that verify for their groups yet disagree, with the table failing:
// group 1's copy swapping pairs of groups, or naming group 0's blocks for
// group 1, is outvoted by the later copies that agree; every copy naming
// group 2k+1's blocks for group 2k leaves both unread where both name them
// validly (flex_bg), and only group 2k where its copies place them outside
// it. The scan and each reading again of a group give the same, the claim a
// pair's group gave up held against the other; once the table reads, the
// table's own.
TEST(ExtCopyChecks, CopiesThatDisagreeGiveWhatTheOthersBearOutOnEveryRead)
{
    struct Shape {
        const char* name;
        QList<qint64> copyGroups;
        std::function<int(int)> source;
        bool pairs;
    };
    const QList<Shape> shapes{
        {"group 1's copy swaps pairs", {1}, [](int g) { return g ^ 1; }, false},
        {"group 1's copy names group 0's for group 1", {1}, [](int g) { return g == 1 ? 0 : g; }, false},
        {"every copy names group 2k+1's for group 2k", {}, [](int g) { return g % 2 == 0 ? g + 1 : g; }, true},
    };
    for (const Layout& layout : Layouts()) {
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, layout.args, &image, &r));
        // Two copies disagreeing bear nothing out: the layouts of several copies.
        if (ExtDescriptorBlockCopies(r, 0).size() < 4)
            continue;
        MemorySectorReader intact(image);
        const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(intact, r);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(layout.name), QLatin1String(shape.name)).toStdString());
            const QByteArray edited = extcraft::Renamed(image, r, shape.copyGroups, shape.source);
            ASSERT_NE(edited, image);
            MemorySectorReader failing(edited);
            FailTable(failing, r);
            DbrInfoExt rec = r;
            rec.groupDescList = ExtReadGroupDescriptors(failing, rec);
            ASSERT_EQ(rec.groupDescList.size(), r.groupCount);
            MemorySectorReader again(edited);
            for (int g = 0; g < r.groupCount; ++g) {
                const bool even = g % 2 == 0;
                const bool unread = shape.pairs && (even || r.descriptorLayout.flexBg);
                const ExtGroupDesc& d = rec.groupDescList[g];
                const ExtGroupDesc readAgain = ExtReadGroupDescAgain(failing, rec, g);
                if (unread) {
                    EXPECT_TRUE(d.unread && !d.valid) << "group " << g;
                    EXPECT_TRUE(readAgain.unread && !readAgain.valid) << "group " << g;
                } else {
                    EXPECT_TRUE(Same(d, want[g]) && d.fromCopy) << "group " << g;
                    EXPECT_TRUE(Same(readAgain, want[g])) << "group " << g;
                }
                const ExtGroupDesc fromTable = ExtReadGroupDescAgain(again, rec, g);
                EXPECT_TRUE(Same(fromTable, want[g]) && !fromTable.fromCopy) << "group " << g;
            }
        }
    }
}
