// The copies of the group-descriptor table: where they lie (against what
// dumpe2fs lists for each layout mke2fs makes), and the table read through
// them when its own sectors fail.
#include "ExtTestSupport.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "support/Fixture.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace exttest;

namespace {

struct Layout {
    const char* name;
    QStringList args;
};

// 16 MiB volumes of many small groups, one layout each.
QList<Layout> Layouts()
{
    return {
        {"ext3 1 KiB sparse_super", {"-t", "ext3", "-b", "1024", "-g", "512", "-N", "256"}},
        {"ext3 1 KiB without sparse_super",
         {"-t", "ext3", "-b", "1024", "-g", "512", "-N", "256", "-O", "^sparse_super,^resize_inode"}},
        {"ext3 1 KiB meta_bg, two meta groups", {"-t", "ext3", "-b", "1024", "-g", "256", "-N", "512"}},
        {"ext4 1 KiB sparse_super2, 64-bit", {"-t", "ext4", "-b", "1024", "-g", "256", "-N", "512", "-O",
                                              "sparse_super2,^resize_inode"}},
        {"ext4 4 KiB meta_bg, 64-bit", {"-t", "ext4", "-b", "4096", "-g", "256", "-N", "256"}},
        {"ext4 4 KiB without sparse_super",
         {"-t", "ext4", "-b", "4096", "-g", "256", "-N", "256", "-O", "^sparse_super,^resize_inode"}},
    };
}

// Every block dumpe2fs lists as holding group descriptors, the table's own
// and its copies.
QSet<qint64> DumpedDescriptorBlocks(const QString& image)
{
    const QString dump = QString::fromUtf8(fixture::Run("dumpe2fs", {image}).out);
    QSet<qint64> blocks;
    QRegularExpressionMatchIterator it =
        QRegularExpression("[Dd]escriptors? at (\\d+)(?:-(\\d+))?").globalMatch(dump);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qint64 first = m.captured(1).toLongLong();
        const qint64 last = m.captured(2).isEmpty() ? first : m.captured(2).toLongLong();
        for (qint64 b = first; b <= last; ++b)
            blocks.insert(b);
    }
    return blocks;
}

bool RecordOf(const QByteArray& image, DbrInfoExt* out)
{
    ExtSuperblock sb;
    if (image.size() < 2048
        || !ValidateExtSuperblock(reinterpret_cast<const std::uint8_t*>(image.constData()) + 1024, 1024, 0, &sb).ok())
        return false;
    *out = MakeExtRecord(sb, 0);
    return true;
}

// The volume of layout made in dir: its bytes and its record.
bool Made(const fixture::TempDir& dir, const QStringList& args, QByteArray* image, DbrInfoExt* r)
{
    const QString img = dir.file("v.img");
    if (!MakeImage(img, 16, args, QString()))
        return false;
    *image = fixture::ReadWholeFile(img);
    return RecordOf(*image, r);
}

int DescriptorBlocks(const DbrInfoExt& r) { return int((qint64(r.groupCount) * r.descSize + r.blockSize - 1) / r.blockSize); }

// The sector of the table's own copy that holds group g's descriptor.
qint64 OwnSectorOf(const DbrInfoExt& r, int g)
{
    const qint64 byte = qint64(g) * r.descSize;
    return ExtDescriptorBlockCopies(r, byte / r.blockSize).front() * r.secPerBlock + (byte % r.blockSize) / 512;
}

}  // namespace

// Where the copies lie, against what dumpe2fs lists; and the table read over
// an image whose table sectors fail: from the copies, the same as from the
// table; where every copy fails too, only the groups of that sector are
// unread, and read again once a copy reads.
TEST(ExtDescriptorCopies, LieWhereMke2fsPutsThemAndGiveTheTableThatFails)
{
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, layout.args, &image, &r));
        ASSERT_GT(r.groupCount, 8);
        QSet<qint64> named;
        for (int nr = 0; nr < DescriptorBlocks(r); ++nr) {
            const std::vector<qint64> copies = ExtDescriptorBlockCopies(r, nr);
            ASSERT_GE(copies.size(), 2u) << "descriptor block " << nr;
            for (qint64 b : copies)
                named.insert(b);
        }
        EXPECT_EQ(named, DumpedDescriptorBlocks(dir.file("v.img")));
        // The table's own first, beside the primary superblock; then the copy
        // beside group 1's superblock.
        EXPECT_EQ(ExtDescriptorBlockCopies(r, 0).front(), r.firstDataBlock + 1);
        EXPECT_EQ(ExtDescriptorBlockCopies(r, 0)[1], r.firstDataBlock + r.blocksPerGroup + 1);

        MemorySectorReader healthy(image);
        const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(healthy, r);
        ASSERT_EQ(want.size(), r.groupCount);
        for (const ExtGroupDesc& d : want)
            ASSERT_TRUE(d.valid && !d.unread);
        const auto same = [&](const QList<ExtGroupDesc>& got, int g) {
            return got[g].valid && !got[g].unread && got[g].inodeTableSec == want[g].inodeTableSec
                && got[g].blockBitmapSec == want[g].blockBitmapSec && got[g].inodeBitmapSec == want[g].inodeBitmapSec;
        };

        // The table's first block fails: its groups from the copies.
        {
            MemorySectorReader failing(image);
            failing.addUnreadable(ExtDescriptorBlockCopies(r, 0).front() * r.secPerBlock, r.secPerBlock);
            const QList<ExtGroupDesc> got = ExtReadGroupDescriptors(failing, r);
            ASSERT_EQ(got.size(), want.size());
            for (int g = 0; g < got.size(); ++g)
                EXPECT_TRUE(same(got, g)) << "group " << g;
        }

        // The sector of group 8 fails in the table and every copy.
        const int unit = ExtDescriptorUnitBytes(r);
        const qint64 byte = 8 * r.descSize;
        MemorySectorReader failing(image);
        for (qint64 b : ExtDescriptorBlockCopies(r, byte / r.blockSize))
            failing.addUnreadable(b * r.secPerBlock + (byte % r.blockSize) / 512, unit / 512);
        const QList<ExtGroupDesc> got = ExtReadGroupDescriptors(failing, r);
        ASSERT_EQ(got.size(), want.size());
        const qint64 lost = OwnSectorOf(r, 8);
        for (int g = 0; g < got.size(); ++g) {
            if (OwnSectorOf(r, g) == lost) {
                EXPECT_TRUE(got[g].unread && !got[g].valid) << "group " << g;
                EXPECT_TRUE(ExtReadGroupDescAgain(failing, r, g).unread);
                const ExtGroupDesc again = ExtReadGroupDescAgain(healthy, r, g);
                EXPECT_TRUE(again.valid && again.inodeTableSec == want[g].inodeTableSec) << "group " << g;
            } else {
                EXPECT_TRUE(same(got, g)) << "group " << g;
            }
        }
    }
}

// A copy that reads but holds other bytes hides no later copy; when no copy
// gives a group validly, the group is unread (read again, the table first),
// not taken as the copy's bytes say.
TEST(ExtDescriptorCopies, CopyOfOtherBytesIsPassedOver)
{
    fixture::TempDir dir;
    QByteArray image;
    DbrInfoExt r;
    ASSERT_TRUE(Made(dir, Layouts().first().args, &image, &r));
    MemorySectorReader healthy(image);
    const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(healthy, r);
    const std::vector<qint64> copies = ExtDescriptorBlockCopies(r, 0);
    ASSERT_GE(copies.size(), 3u);
    // Group 1's copy overwritten with bytes no descriptor passes.
    image.replace(int(copies[1] * r.blockSize), r.blockSize, QByteArray(r.blockSize, char(0xFF)));
    MemorySectorReader failing(image);
    failing.addUnreadable(copies[0] * r.secPerBlock, r.secPerBlock);
    const QList<ExtGroupDesc> got = ExtReadGroupDescriptors(failing, r);
    for (int g = 0; g < got.size(); ++g)
        EXPECT_TRUE(got[g].valid && got[g].inodeTableSec == want[g].inodeTableSec) << "group " << g;
    // Every other copy fails: no copy gives the groups, which are unread.
    for (std::size_t i = 2; i < copies.size(); ++i)
        failing.addUnreadable(copies[i] * r.secPerBlock, r.secPerBlock);
    for (const ExtGroupDesc& d : ExtReadGroupDescriptors(failing, r))
        EXPECT_TRUE(!d.valid && d.unread);
}

// The table fails with all its copies but one: that copy, read alone, gives
// every group (nothing gainsays it). A volume of few copies (sparse_super,
// sparse_super2, meta_bg) has each of them tried, however many fail before
// it; one with a copy in every group stops after a few failed reads in a
// row, and its groups are then unread. The same on reading a group again.
TEST(ExtDescriptorCopies, EveryCopyOfAFewIsTriedAndOneThatReadsAloneGivesTheGroups)
{
    for (const Layout& layout : Layouts()) {
        fixture::TempDir dir;
        QByteArray image;
        DbrInfoExt r;
        ASSERT_TRUE(Made(dir, layout.args, &image, &r));
        MemorySectorReader healthy(image);
        const QList<ExtGroupDesc> want = ExtReadGroupDescriptors(healthy, r);
        const bool inEveryGroup = !r.descriptorLayout.sparseSuper && !r.descriptorLayout.sparseSuper2;
        const std::size_t copies = ExtDescriptorBlockCopies(r, 0).size() - 1;
        if (inEveryGroup) {
            ASSERT_GT(copies, std::size_t(kExtCopyFailuresInARow)) << layout.name;
        }
        // The copy that reads: the first, the second, the last (by group).
        for (const std::size_t lone : std::set<std::size_t>{1, std::min<std::size_t>(2, copies), copies}) {
            SCOPED_TRACE(QStringLiteral("%1, copy %2 of %3 reads").arg(layout.name).arg(lone).arg(copies).toStdString());
            MemorySectorReader failing(image);
            for (int nr = 0; nr < DescriptorBlocks(r); ++nr) {
                const std::vector<qint64> blocks = ExtDescriptorBlockCopies(r, nr);
                for (std::size_t i = 0; i < blocks.size(); ++i)
                    if (i != lone)
                        failing.addUnreadable(blocks[i] * r.secPerBlock, r.secPerBlock);
            }
            // Reached past kExtCopyFailuresInARow failed copies only where the copies are few.
            const bool reached = !inEveryGroup || lone <= std::size_t(kExtCopyFailuresInARow);
            const QList<ExtGroupDesc> got = ExtReadGroupDescriptors(failing, r);
            ASSERT_EQ(got.size(), want.size());
            for (int g = 0; g < got.size(); ++g) {
                if (reached) {
                    EXPECT_TRUE(got[g].valid && got[g].fromCopy && got[g].inodeTableSec == want[g].inodeTableSec
                                && got[g].blockBitmapSec == want[g].blockBitmapSec)
                        << "group " << g;
                } else {
                    EXPECT_TRUE(got[g].unread && !got[g].valid) << "group " << g;
                }
                const ExtGroupDesc again = ExtReadGroupDescAgain(failing, r, g);
                EXPECT_EQ(again.unread, !reached) << "group " << g;
                if (reached) {
                    EXPECT_EQ(again.inodeTableSec, want[g].inodeTableSec) << "group " << g;
                }
            }
        }
    }
}
