// Ext volumes made by mke2fs -d whose descriptor table fails together with
// all but some of its copies: the ext3 of four groups that keeps two copies
// (groups 1 and 3), and ext4 volumes of 64 groups (copies in groups 1, 3, 5,
// 7, 9, 25, 27 and 49) with metadata_csum and 64-bit descriptors, without
// 64bit, and with gdt_csum. One copy that reads, where the others fail, is
// taken once it passes the checks a copy answers to: no second copy need
// bear it out. Every copy is tried, however many fail before one reads.
// Through the fast and the full scan, with the table failing at the scan
// only, through the first copy, or for good: every file whole, nothing
// listed. A lone copy that reads with a wrong layout (pairs of groups
// trading their tables, each signed for its own group) is checked inode by
// inode as any copy is: what it leads to is listed, nothing is written with
// other bytes, and everything comes back once the table reads. Checked
// against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Road { FastScan, FullScan };
enum class Lasts { NoFault, Scan, FirstCopy, Never };

constexpr qint64 kSectors = 65536;  // 32 MiB
constexpr qint64 kDiskSectors = kSectors + 8192;

struct Layout {
    const char* name;
    QStringList mkfs;
    int groups;
};

const Layout kExt3FourGroups{"ext3, 4 groups", {"-t", "ext3", "-b", "1024", "-g", "8192"}, 4};
const Layout kExt4MetadataCsum{"ext4 metadata_csum 64bit",
                               {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "512", "-O", "^resize_inode,64bit"},
                               64};
const Layout kExt4MetadataCsum32{"ext4 metadata_csum without 64bit",
                                 {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "512", "-O", "^resize_inode,^64bit"},
                                 64};
const Layout kExt4GdtCsum{"ext4 gdt_csum",
                          {"-t", "ext4", "-b", "1024", "-g", "512", "-N", "512", "-O",
                           "^resize_inode,^64bit,^metadata_csum,uninit_bg"},
                          64};

// Folders d01 to d40 of three files each, and top.txt at the root.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(2500, 7)}};
    for (int d = 1; d <= 40; ++d)
        for (int f = 1; f <= 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d, 2, 10, QLatin1Char('0')).arg(f),
                        images::PatternBytes(150 + 53 * d + 701 * f, 5 * d + f));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

// The partition made by mke2fs -d, the copy beside wrongGroup's superblock
// (none: -1) swapping the tables of groups 2k and 2k+1 from group swapFrom
// on; the disk around it. part gets the volume's record (start 0).
bool MakeDisk(const fixture::TempDir& dir, const Layout& layout, qint64 wrongGroup, int swapFrom, QString& disk,
              DbrInfoExt& part)
{
    const QString src = dir.file("src");
    const QString img = dir.file("part.img");
    if (!images::WriteTree(src, Tree()) || !fixture::MakeSparseImage(img, kSectors * 512))
        return false;
    if (!fixture::RunOk("mke2fs", QStringList{"-q", "-F"} + layout.mkfs + QStringList{"-d", src, img}))
        return false;
    QByteArray bytes = fixture::ReadWholeFile(img);
    if (!extcraft::RecordOf(bytes, &part))
        return false;
    if (wrongGroup >= 0) {
        const QByteArray edited =
            extcraft::Renamed(bytes, part, {wrongGroup}, [swapFrom](int g) { return g >= swapFrom ? g ^ 1 : g; });
        if (edited == bytes)
            return false;
        QFile f(img);
        if (!f.open(QIODevice::WriteOnly) || f.write(edited) != edited.size())
            return false;
    }
    disk = images::MakeDisk(dir, img, kSectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

// Files written with other bytes than went in: none, but an empty file
// that stands on the list (nothing of it was read).
int OtherBytes(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    const QStringList listed = Listed();
    const QString empty = QString::fromLatin1(fixture::Sha256(QByteArray()));
    int n = 0;
    for (auto it = written.begin(); it != written.end(); ++it) {
        if (want.value(it.key()) == it.value() || (it.value() == empty && OnTheList(listed, it.key())))
            continue;
        ADD_FAILURE() << "other bytes: " << it.key().toStdString();
        ++n;
    }
    return n;
}

}  // namespace

TEST(ExtLoneCopy, ACopyThatReadsAloneIsTakenOnceCheckedAndEveryCopyIsTried)
{
    struct Case {
        const char* name;
        const Layout& layout;
        QList<qint64> readable;  // the copies (by group) that read; the others fail with the table
        Road road;
        Lasts lasts;
        // The readable copy of this group swaps pairs from group swapFrom on (-1: none).
        qint64 wrongGroup = -1;
        int swapFrom = 0;
    };
    const QList<Case> cases{
        {"ext3, nothing fails", kExt3FourGroups, {1, 3}, Road::FastScan, Lasts::NoFault},
        {"ext3, group 3's copy alone, fast scan, for good", kExt3FourGroups, {3}, Road::FastScan, Lasts::Never},
        {"ext3, group 1's copy alone, fast scan, for good", kExt3FourGroups, {1}, Road::FastScan, Lasts::Never},
        {"ext3, group 3's copy alone, full scan, for good", kExt3FourGroups, {3}, Road::FullScan, Lasts::Never},
        {"ext3, group 1's copy alone, full scan, scan only", kExt3FourGroups, {1}, Road::FullScan, Lasts::Scan},
        {"ext3, group 3's copy alone, fast scan, through the copy", kExt3FourGroups, {3}, Road::FastScan,
         Lasts::FirstCopy},
        {"metadata_csum 64bit, group 9's copy alone, fast scan, for good", kExt4MetadataCsum, {9}, Road::FastScan,
         Lasts::Never},
        {"metadata_csum 64bit, group 49's copy alone, full scan, for good", kExt4MetadataCsum, {49}, Road::FullScan,
         Lasts::Never},
        {"metadata_csum 64bit, groups 1 to 7 fail, fast scan, for good", kExt4MetadataCsum, {9, 25, 27, 49},
         Road::FastScan, Lasts::Never},
        {"metadata_csum, group 27's copy alone, full scan, through the copy", kExt4MetadataCsum32, {27},
         Road::FullScan, Lasts::FirstCopy},
        {"metadata_csum, group 1's copy alone, fast scan, scan only", kExt4MetadataCsum32, {1}, Road::FastScan,
         Lasts::Scan},
        {"gdt_csum, group 25's copy alone, fast scan, for good", kExt4GdtCsum, {25}, Road::FastScan, Lasts::Never},
        {"gdt_csum, group 7's copy alone, full scan, for good", kExt4GdtCsum, {7}, Road::FullScan, Lasts::Never},
        {"ext3, group 3's copy alone and wrong, fast scan, for good", kExt3FourGroups, {3}, Road::FastScan,
         Lasts::Never, 3, 0},
        {"ext3, group 1's copy alone and wrong, full scan, through the copy", kExt3FourGroups, {1}, Road::FullScan,
         Lasts::FirstCopy, 1, 0},
        {"metadata_csum 64bit, group 9's copy alone and wrong, fast scan, for good", kExt4MetadataCsum, {9},
         Road::FastScan, Lasts::Never, 9, 2},
        {"metadata_csum, group 25's copy alone and wrong, full scan, through the copy", kExt4MetadataCsum32, {25},
         Road::FullScan, Lasts::FirstCopy, 25, 2},
    };
    const QMap<QString, QString> want = Sha256Each(Tree());
    ASSERT_EQ(want.size(), 121);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, c.layout, c.wrongGroup, c.swapFrom, disk, made));
        ASSERT_EQ(made.groupCount, c.layout.groups);
        const QList<qint64> copyGroups = extcraft::CopyGroups(made);
        ASSERT_EQ(copyGroups, c.layout.groups == 4 ? QList<qint64>({1, 3}) : QList<qint64>({1, 3, 5, 7, 9, 25, 27, 49}));
        const QList<ExtGroupDesc> table = extcraft::TableOnDisk(disk, made, kPartStart);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        if (c.lasts != Lasts::NoFault) {
            extcraft::FailSectors(extcraft::OwnTableSectors(made), kPartStart);
            for (qint64 g : copyGroups)
                if (!c.readable.contains(g))
                    extcraft::FailSectors(extcraft::CopySectors(made, g), kPartStart);
        }
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        ASSERT_TRUE(scene.fullScan(kDiskSectors, c.road == Road::FastScan));
        ASSERT_EQ(ExtVolumes(), 1);
        const DbrInfoExt& part = FirstExtVolume();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        ASSERT_EQ(part.groupDescList.size(), made.groupCount);
        if (c.wrongGroup < 0) {
            // Every group as the table gives it, from a copy while the table fails.
            for (int g = 0; g < made.groupCount; ++g) {
                EXPECT_TRUE(extcraft::SameBlocks(part.groupDescList[g], table[g])) << "group " << g;
                EXPECT_EQ(part.groupDescList[g].fromCopy, c.lasts != Lasts::NoFault) << "group " << g;
            }
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.lasts == Lasts::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(RunCopy(window));
        const QMap<QString, QString> first = Written(save);
        EXPECT_EQ(OtherBytes(first, want), 0);
        const int wholeFirst = WholeOrListed(first, want);
        if (c.wrongGroup < 0) {
            EXPECT_EQ(first, want) << WrittenDifference(first, want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        // What the wrong copy leads to is caught and listed, and stays so
        // while the table fails; once it reads, every file comes back.
        EXPECT_LT(wholeFirst, want.size());
        EXPECT_GT(NotCopied(), 0);
        if (c.lasts == Lasts::FirstCopy)
            platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        const QMap<QString, QString> second = Written(save);
        EXPECT_EQ(OtherBytes(second, want), 0);
        if (c.lasts == Lasts::Never) {
            EXPECT_EQ(WholeOrListed(second, want), wholeFirst);
            EXPECT_GT(NotCopied(), 0);
            continue;
        }
        EXPECT_EQ(second, want) << WrittenDifference(second, want);
        EXPECT_EQ(NotCopied(), 0);
    }
}
