// An ext4 volume (1 KiB blocks, flex_bg, metadata_csum, 64 groups) whose
// backup descriptor tables were edited, each edited descriptor signed again
// for its own group so it verifies there:
// - group 1's copy swaps the bitmaps and inode tables of groups 2k and 2k+1,
//   the later copies intact;
// - group 1's copy names group 0's bitmaps and inode table for group 1, the
//   later copies intact;
// - every copy names group 2k+1's blocks for group 2k (each pair of groups
//   claims one table), for every pair or for every pair but the first.
// The table at the volume's start is read first on every road: while it
// reads nothing of the copies counts (the full scan too, which places the
// volume by group 1's superblock). While it fails, a group takes what the
// copies that agree give it, and groups that claim one table are unread at
// the scan, at the copy and at every second pass: their files are listed,
// never written with another group's bytes, and come back once the table
// reads. Checked against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "core/ResultRows.h"
#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Shape { Healthy, PairsSwappedInGroup1, Group1NamesGroup0InGroup1, EvenNamesOdd, EvenNamesOddButFirst };
enum class Road { FastScan, FullScan };
enum class Lasts { NoFault, Scan, FirstCopy, Never };

constexpr qint64 kSectors = 65536;  // 32 MiB: 64 groups of 512 blocks
constexpr qint64 kDiskSectors = kSectors + 8192;

// Folders d1 to d30 of three files each, and top.txt at the root.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(3000, 1)}};
    for (int d = 1; d <= 30; ++d)
        for (int f = 1; f <= 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d).arg(f), images::PatternBytes(200 + 41 * d + f, d * 3 + f));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

std::function<int(int)> Source(Shape s)
{
    switch (s) {
    case Shape::PairsSwappedInGroup1: return [](int g) { return g ^ 1; };
    case Shape::Group1NamesGroup0InGroup1: return [](int g) { return g == 1 ? 0 : g; };
    case Shape::EvenNamesOdd: return [](int g) { return g % 2 == 0 ? g + 1 : g; };
    case Shape::EvenNamesOddButFirst: return [](int g) { return g % 2 == 0 && g >= 2 ? g + 1 : g; };
    case Shape::Healthy: break;
    }
    return [](int g) { return g; };
}

QList<qint64> CopyGroups(Shape s)
{
    return s == Shape::PairsSwappedInGroup1 || s == Shape::Group1NamesGroup0InGroup1 ? QList<qint64>{1}
                                                                                      : QList<qint64>{};
}

// The partition made by mke2fs -d from tree, its copies edited as shape
// says, the disk around it; part gets the volume's record (start 0).
bool MakeDisk(const fixture::TempDir& dir, Shape shape, QString& disk, DbrInfoExt& part)
{
    const QString src = dir.file("src");
    const QString img = dir.file("part.img");
    if (!images::WriteTree(src, Tree()) || !fixture::MakeSparseImage(img, kSectors * 512))
        return false;
    if (!fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "1024", "-g", "512", "-N", "512", "-O",
                                   "^resize_inode", "-d", src, img}))
        return false;
    QByteArray bytes = fixture::ReadWholeFile(img);
    if (!extcraft::RecordOf(bytes, &part))
        return false;
    if (shape != Shape::Healthy) {
        const QByteArray edited = extcraft::Renamed(bytes, part, CopyGroups(shape), Source(shape));
        if (edited == bytes)
            return false;
        bytes = edited;
        QFile f(img);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    disk = images::MakeDisk(dir, img, kSectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

const DbrInfoExt& Found() { return Public::DbrList_Ext4.first(); }

bool SameBlocks(const ExtGroupDesc& a, const ExtGroupDesc& b)
{
    return a.valid && b.valid && !a.unread && a.inodeTableSec == b.inodeTableSec
        && a.blockBitmapSec == b.blockBitmapSec && a.inodeBitmapSec == b.inodeBitmapSec;
}

}  // namespace

TEST(ExtCopiesDisagree, TheTableFirstThenCopiesThatAgreeAndGroupsClaimingOneTableAreListedOnEveryPass)
{
    struct Case {
        const char* name;
        Shape shape;
        Road road;
        Lasts lasts;
        // While the table fails: every group as the table gives it, or the
        // groups of each renamed pair unread.
        bool copiesSettleEveryGroup;
    };
    const QList<Case> cases{
        {"group 1's copy swaps pairs, full scan, nothing fails", Shape::PairsSwappedInGroup1, Road::FullScan,
         Lasts::NoFault, true},
        {"group 1's copy swaps pairs, fast scan, table never reads", Shape::PairsSwappedInGroup1, Road::FastScan,
         Lasts::Never, true},
        {"group 1's copy swaps pairs, full scan, table never reads", Shape::PairsSwappedInGroup1, Road::FullScan,
         Lasts::Never, true},
        {"group 1's copy names group 0's, fast scan, table never reads", Shape::Group1NamesGroup0InGroup1,
         Road::FastScan, Lasts::Never, true},
        {"group 1's copy names group 0's, full scan, table never reads", Shape::Group1NamesGroup0InGroup1,
         Road::FullScan, Lasts::Never, true},
        {"pairs claim one table, full scan, nothing fails", Shape::EvenNamesOdd, Road::FullScan, Lasts::NoFault, true},
        {"pairs claim one table, fast scan, table never reads", Shape::EvenNamesOdd, Road::FastScan, Lasts::Never,
         false},
        {"pairs but the first claim one table, fast scan, table never reads", Shape::EvenNamesOddButFirst,
         Road::FastScan, Lasts::Never, false},
        {"pairs but the first claim one table, full scan, through the copy", Shape::EvenNamesOddButFirst,
         Road::FullScan, Lasts::FirstCopy, false},
        {"pairs but the first claim one table, fast scan, scan only", Shape::EvenNamesOddButFirst, Road::FastScan,
         Lasts::Scan, false},
        {"pairs claim one table, full scan, through the copy", Shape::EvenNamesOdd, Road::FullScan, Lasts::FirstCopy,
         false},
    };
    const QMap<QString, QString> want = Sha256Each(Tree());
    ASSERT_EQ(want.size(), 91);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, c.shape, disk, made));
        ASSERT_EQ(made.groupCount, 64);
        ASSERT_EQ(made.descriptorLayout.checksum.kind, ExtDescriptorChecksum::Kind::Crc32c);
        ASSERT_TRUE(made.descriptorLayout.flexBg);
        // The table as it stands, and the groups whose inodes hold the files.
        made.partitionStartSector = kPartStart;
        QList<ExtGroupDesc> table;
        {
            MemorySectorReader healthy(fixture::ReadWholeFile(disk));
            table = ExtReadGroupDescriptors(healthy, made);
        }
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        if (c.lasts != Lasts::NoFault)
            for (const auto& range : extcraft::OwnTableSectors(made))
                platform::fault::AddUnreadableRange(0, quint64(kPartStart + range.first), quint64(range.second));
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        ASSERT_TRUE(c.road == Road::FullScan ? FullScan(scene.model.model.get(), kDiskSectors)
                                             : Scan(scene.model.model.get()));
        Public::tableWidget = &scene.copyTable;
        ASSERT_EQ(ExtVolumes(), 1);
        const DbrInfoExt& part = Found();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        ASSERT_EQ(part.groupDescList.size(), made.groupCount);
        const std::function<int(int)> source = Source(c.shape);
        for (int g = 0; g < made.groupCount; ++g) {
            const ExtGroupDesc& d = part.groupDescList[g];
            const bool renamedPair = source(g) != g || (g % 2 == 1 && source(g - 1) == g);
            if (c.lasts == Lasts::NoFault || c.copiesSettleEveryGroup || !renamedPair) {
                EXPECT_TRUE(SameBlocks(d, table[g])) << "group " << g;
                EXPECT_EQ(d.fromCopy, c.lasts != Lasts::NoFault) << "group " << g;
            } else {
                EXPECT_TRUE(d.unread && !d.valid && d.claimKept) << "group " << g;
            }
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.lasts == Lasts::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(RunCopy(window));
        const QMap<QString, QString> first = Written(save);
        const int wholeFirst = WholeOrListed(first, want);
        if (c.lasts == Lasts::NoFault || c.lasts == Lasts::Scan || c.copiesSettleEveryGroup) {
            EXPECT_EQ(first, want) << WrittenDifference(first, want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        // Still failing: the files of the pairs are listed, none written
        // with another group's bytes, and no second pass takes them either.
        EXPECT_LT(wholeFirst, want.size());
        EXPECT_GT(NotCopied(), 0);
        if (c.shape == Shape::EvenNamesOddButFirst)
            EXPECT_GT(wholeFirst, 0);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(WholeOrListed(Written(save), want), wholeFirst);
        if (c.lasts == Lasts::Never)
            continue;
        // Once the table reads: every file whole, nothing listed.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
        EXPECT_EQ(NotCopied(), 0);
    }
}
