// An Ext volume whose group-descriptor table fails while its copies read
// but give the groups nothing that is theirs (crafted to name group 0's
// inode table for every group, or zeros): no file is written from another
// group's inodes. The groups no copy gives validly are unread: their files
// are listed while the table fails, and come back whole once it reads
// (the copy and every second pass read the table again first).
//
// And a volume the full scan places from group 1's superblock while the
// primary superblock and group 1's table copy fail: it is placed, its
// descriptors taken from the primary table where that reads, and its groups
// marked unread where no table reads.
// Checked against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using namespace copytest;
using extcraft::Craft;

namespace {

enum class Road { FastScan, FullScan };
enum class Lasts { Scan, FirstCopy, Never };

constexpr qint64 kSectors = 32768;  // 16 MiB
constexpr qint64 kDiskSectors = 40960;

QMap<QString, QByteArray> Tree(int files)
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(3000, 1)}};
    for (int i = 1; i <= files; ++i)
        tree.insert(QStringLiteral("d/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), images::PatternBytes(100 + 37 * i, 10 + i));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

// Files written with the bytes that went in.
int Whole(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    int n = 0;
    for (auto it = written.begin(); it != written.end(); ++it)
        n += want.value(it.key()) == it.value() ? 1 : 0;
    return n;
}

// Files written with other bytes than went in and not on the list: counted
// copied, yet not the file.
int Wrong(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    QSet<QString> listed;
    for (const BadFileInfo& r : Public::badFileList)
        if (!r.copied)
            listed.insert((r.dirPath + "/" + r.writtenName).mid(1));
    int n = 0;
    for (auto it = written.begin(); it != written.end(); ++it)
        if (want.contains(it.key()) && want.value(it.key()) != it.value() && !listed.contains(it.key())) {
            ADD_FAILURE() << "other bytes, not listed: " << it.key().toStdString();
            ++n;
        }
    return n;
}

void Fail(qint64 first, qint64 count) { platform::fault::AddUnreadableRange(0, quint64(first), quint64(count)); }

// A partition image made by mke2fs -d from tree, then crafted; the disk
// around it. part gets the volume's record (start 0).
bool MakeDisk(const fixture::TempDir& dir, const QStringList& mkfs, const QMap<QString, QByteArray>& tree,
              qint64 sectors, const Craft* craft, QString& disk, DbrInfoExt& part)
{
    const QString src = dir.file("src");
    const QString img = dir.file("part.img");
    if (!images::WriteTree(src, tree) || !fixture::MakeSparseImage(img, sectors * 512))
        return false;
    if (!fixture::RunOk("mke2fs", QStringList{"-q", "-F"} + mkfs + QStringList{"-d", src, img}))
        return false;
    QByteArray bytes = fixture::ReadWholeFile(img);
    if (!extcraft::RecordOf(bytes, &part))
        return false;
    if (craft) {
        bytes = extcraft::Crafted(bytes, part, *craft);
        QFile f(img);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    disk = images::MakeDisk(dir, img, sectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, (sectors + 8192) * 512);
}

}  // namespace

TEST(ExtCraftedCopies, CopiesThatGiveNoGroupItsOwnWriteNoFileFromThemAndTheGroupsAreListed)
{
    struct Case {
        const char* name;
        QStringList mkfs;
        Craft craft;
        Road road;
        Lasts lasts;
    };
    // 32 groups of 512 blocks, 8 inodes each: the files fill many groups.
    const QStringList ext3{"-t", "ext3", "-b", "1024", "-g", "512", "-N", "256"};
    const QStringList ext4Crc32c{"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O", "64bit"};
    const QStringList ext4Crc16{"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O", "^metadata_csum,uninit_bg"};
    const QStringList ext4Plain{"-t", "ext4", "-b", "1024", "-g", "512", "-N", "256", "-O", "^metadata_csum,^uninit_bg"};
    const QList<Case> cases{
        {"ext3, one inode table, fast scan, scan only", ext3, Craft::OneInodeTable, Road::FastScan, Lasts::Scan},
        {"ext3, one inode table, fast scan, never", ext3, Craft::OneInodeTable, Road::FastScan, Lasts::Never},
        {"ext4 flex_bg no checksum, one inode table, fast scan, through the copy", ext4Plain, Craft::OneInodeTable,
         Road::FastScan, Lasts::FirstCopy},
        {"ext4 flex_bg no checksum, one inode table, full scan, never", ext4Plain, Craft::OneInodeTable,
         Road::FullScan, Lasts::Never},
        {"ext4 metadata_csum, one inode table, full scan, through the copy", ext4Crc32c, Craft::OneInodeTable,
         Road::FullScan, Lasts::FirstCopy},
        {"ext4 gdt_csum, reversed, fast scan, never", ext4Crc16, Craft::Reversed, Road::FastScan, Lasts::Never},
        {"ext4 metadata_csum, zeros, fast scan, scan only", ext4Crc32c, Craft::Zeros, Road::FastScan, Lasts::Scan},
        {"ext3, 0xFF, full scan, through the copy", ext3, Craft::Ones, Road::FullScan, Lasts::FirstCopy},
        {"ext4 gdt_csum, past the volume, fast scan, through the copy", ext4Crc16, Craft::PastTheVolume,
         Road::FastScan, Lasts::FirstCopy},
    };
    const QMap<QString, QByteArray> tree = Tree(150);
    const QMap<QString, QString> want = Sha256Each(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, c.mkfs, tree, kSectors, &c.craft, disk, made));
        ASSERT_GE(made.groupCount, 32);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        // The table's own place fails; for the full scan the primary superblock too.
        for (const auto& range : extcraft::OwnTableSectors(made))
            Fail(kPartStart + range.first, range.second);
        if (c.road == Road::FullScan)
            Fail(kPartStart + 2, 2);
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        if (c.road == Road::FullScan)
            ASSERT_TRUE(FullScan(scene.model.model.get(), kDiskSectors));
        else
            ASSERT_TRUE(Scan(scene.model.model.get()));
        Public::tableWidget = &scene.copyTable;
        ASSERT_EQ(ExtVolumes(), 1);
        const DbrInfoExt& part = FirstExtVolume();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        ASSERT_EQ(part.groupDescList.size(), made.groupCount);
        // No group taken from a copy but group 0's own descriptor, where no
        // other group's copy names its blocks validly (with flex_bg and no
        // checksum they do, and group 0 gives way with them); the rest unread.
        const bool zeroStands = !(made.descriptorLayout.flexBg
                                  && made.descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::None);
        for (int g = 0; g < part.groupDescList.size(); ++g) {
            const ExtGroupDesc& d = part.groupDescList[g];
            if (g == 0 && c.craft == Craft::OneInodeTable && zeroStands)
                EXPECT_TRUE(d.valid && d.fromCopy);
            else
                EXPECT_TRUE(d.unread && !d.valid) << "group " << g;
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.lasts == Lasts::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(RunCopy(window));
        if (c.lasts == Lasts::Scan) {
            EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        // Still failing: nothing written from another group's inodes; what
        // is not whole is listed.
        const QMap<QString, QString> first = Written(save);
        EXPECT_EQ(Wrong(first, want), 0) << WrittenDifference(first, want);
        EXPECT_GT(NotCopied(), 0);
        EXPECT_LT(Whole(first, want), want.size());
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Wrong(Written(save), want), 0);
        EXPECT_EQ(Whole(Written(save), want), Whole(first, want));
        EXPECT_GT(NotCopied(), 0);
        if (c.lasts == Lasts::Never)
            continue;
        // Once the table reads: every file whole, nothing listed.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
        EXPECT_EQ(NotCopied(), 0);
        EXPECT_EQ(window.selections, 0);
    }
}

TEST(ExtCraftedCopies, AVolumePlacedByItsBackupSuperblockKeepsItsGroupsWhenThatCopyFails)
{
    struct Case {
        const char* name;
        QStringList mkfs;
        qint64 sectors;
        bool primaryTableFails;  // besides the primary superblock and group 1's table copy
        Lasts lasts;
    };
    // Two groups: no other superblock than the primary and group 1's.
    const QStringList ext4{"-t", "ext4", "-b", "4096", "-g", "8192", "-N", "512"};
    const QStringList ext3{"-t", "ext3", "-b", "1024", "-N", "256"};
    const QList<Case> cases{
        {"ext4 4 KiB, primary table reads, never", ext4, 131072, false, Lasts::Never},
        {"ext4 4 KiB, no table reads, scan only", ext4, 131072, true, Lasts::Scan},
        {"ext4 4 KiB, no table reads, through the copy", ext4, 131072, true, Lasts::FirstCopy},
        {"ext4 4 KiB, no table reads, never", ext4, 131072, true, Lasts::Never},
        {"ext3 1 KiB, primary table reads, never", ext3, 32768, false, Lasts::Never},
        {"ext3 1 KiB, no table reads, scan only", ext3, 32768, true, Lasts::Scan},
    };
    const QMap<QString, QByteArray> tree = Tree(200);
    const QMap<QString, QString> want = Sha256Each(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, c.mkfs, tree, c.sectors, nullptr, disk, made));
        ASSERT_EQ(made.groupCount, 2);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, c.sectors, save, ExtVolumes);
        // The primary superblock's sectors, the table's own place when it
        // fails, and the table copy beside group 1's superblock.
        const qint64 spb = made.secPerBlock;
        Fail(kPartStart + 2, 2);
        if (c.primaryTableFails)
            Fail(kPartStart + (made.firstDataBlock + 1) * spb, spb);
        Fail(kPartStart + (made.firstDataBlock + made.blocksPerGroup + 1) * spb, spb);
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        ASSERT_TRUE(FullScan(scene.model.model.get(), c.sectors + 8192));
        Public::tableWidget = &scene.copyTable;
        ASSERT_EQ(ExtVolumes(), 1);
        const DbrInfoExt& part = FirstExtVolume();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        ASSERT_EQ(part.groupDescList.size(), 2);
        for (const ExtGroupDesc& d : part.groupDescList)
            EXPECT_EQ(d.unread, c.primaryTableFails);

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.lasts == Lasts::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(RunCopy(window));
        if (c.lasts == Lasts::Scan || !c.primaryTableFails) {
            // Read through the primary table, or the descriptors read again by the copy.
            EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        // No table reads: nothing written, the volume's root listed.
        EXPECT_EQ(Whole(Written(save), want), 0);
        EXPECT_EQ(Wrong(Written(save), want), 0);
        EXPECT_GT(NotCopied(), 0);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_GT(NotCopied(), 0);
        if (c.lasts == Lasts::Never)
            continue;
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
        EXPECT_EQ(NotCopied(), 0);
    }
}
