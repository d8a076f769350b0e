// An Ext3/Ext4 volume whose group-descriptor table lay on unreadable
// sectors while it was scanned (all of it, or the part of the later groups;
// with the primary superblock too for the full scan). The descriptors are
// read from the copies beside the backup superblocks, and every file comes
// back whole. When the copies fail too, the groups none gives are unread:
// their files are listed while they fail and come back once they read.
// Checked against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Road { FastScan, FullScan };

// What fails: the table's first block (with the primary superblock before it
// for the full scan), or only its second sector (the later groups), or that
// sector in the table and in every copy of it.
enum class Fault { Table, LaterGroups, LaterGroupsAndCopies };

// How long: the scan only, the scan and the first copy (and its second pass),
// or never clearing.
enum class Lasts { Scan, FirstCopy, Never };

constexpr qint64 kSectors = 32768;  // 16 MiB
constexpr qint64 kDiskSectors = 40960;

struct DescCase {
    const char* name;
    const char* fs;  // mke2fs -t
    int blockSize;
    int groupBlocks;     // mke2fs -g: a group of this many blocks
    const char* inodes;  // mke2fs -N: few inodes a group, so the files fill the later groups
    const char* features;  // mke2fs -O, or empty
    Road road;
    Fault fault;
    Lasts lasts;
};

QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(3000, 1)}};
    for (int i = 1; i <= 150; ++i)
        tree.insert(QStringLiteral("d/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), images::PatternBytes(100 + 37 * i, 10 + i));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

// The first block of every copy of the descriptor table, the table's own
// first, as dumpe2fs gives them.
QList<qint64> TableBlocks(const QString& part)
{
    const QString dump = QString::fromUtf8(fixture::Run("dumpe2fs", {part}).out);
    QList<qint64> blocks;
    QRegularExpressionMatchIterator it = QRegularExpression("[Dd]escriptors? at (\\d+)").globalMatch(dump);
    while (it.hasNext())
        blocks << it.next().captured(1).toLongLong();
    return blocks;
}

// The disk, and the sectors (absolute) the fault makes unreadable.
bool MakeDisk(const fixture::TempDir& dir, const DescCase& c, QString& disk, QList<qint64>& bad)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, Tree()))
        return false;
    const QString part = dir.file("part.img");
    QStringList args{"-q", "-F", "-t", c.fs, "-b", QString::number(c.blockSize), "-g", QString::number(c.groupBlocks),
                     "-N", c.inodes};
    if (*c.features)
        args << "-O" << c.features;
    if (!fixture::MakeSparseImage(part, kSectors * 512) || !fixture::RunOk("mke2fs", args << "-d" << src << part))
        return false;
    const QList<qint64> tables = TableBlocks(part);
    if (tables.size() < 2) {
        ADD_FAILURE() << "dumpe2fs gives no copy of the descriptor table";
        return false;
    }
    const qint64 perBlock = c.blockSize / 512;
    const qint64 table = kPartStart + tables.first() * perBlock;
    switch (c.fault) {
    case Fault::Table:
        for (qint64 s = c.road == Road::FullScan ? kPartStart + 2 : table; s < table + perBlock; ++s)
            bad << s;
        break;
    case Fault::LaterGroups:
        bad << table + 1;
        break;
    case Fault::LaterGroupsAndCopies:
        for (qint64 b : tables)
            bad << kPartStart + b * perBlock + 1;
        break;
    }
    disk = images::MakeDisk(dir, part, kSectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

void FailSectors(const QList<qint64>& bad)
{
    for (qint64 s : bad)
        platform::fault::AddUnreadableRange(0, quint64(s), 1);
}

QList<DbrInfoExt>& Partitions(const DescCase& c)
{
    return QLatin1String(c.fs) == QLatin1String("ext4") ? Public::DbrList_Ext4 : Public::DbrList_Ext3;
}

int UnreadInodes(const DbrInfoExt& part)
{
    int n = 0;
    for (const ExtFileInfo& e : part.fileInfoList)
        n += e.inodeUnread ? 1 : 0;
    return n;
}

}  // namespace

TEST(ExtDescriptorCopy, ATableThatFailsIsReadFromItsCopiesAndGroupsNoCopyGivesAreListed)
{
    // 16 MiB volumes of 32 or 64 groups (1 KiB blocks, 32-byte descriptors:
    // 16 a sector) or 16 groups (4 KiB blocks, 64-byte descriptors: 8 a
    // sector), with 8 or 16 inodes a group: the files fill groups of the
    // table's second sector too. mke2fs lays out the 64-group and the 4 KiB
    // volumes with meta_bg (copies in a meta group's first, second and last group).
    const QList<DescCase> cases{
        {"ext3 1 KiB, fast scan, table, scan only", "ext3", 1024, 512, "256", "", Road::FastScan, Fault::Table,
         Lasts::Scan},
        {"ext3 1 KiB, fast scan, table, through the copy", "ext3", 1024, 512, "256", "", Road::FastScan,
         Fault::Table, Lasts::FirstCopy},
        {"ext3 1 KiB no sparse_super, fast scan, table, never", "ext3", 1024, 512, "256",
         "^sparse_super,^resize_inode", Road::FastScan, Fault::Table, Lasts::Never},
        {"ext4 4 KiB meta_bg, fast scan, table, never", "ext4", 4096, 256, "256", "", Road::FastScan, Fault::Table,
         Lasts::Never},
        {"ext4 4 KiB no sparse_super, fast scan, later groups, never", "ext4", 4096, 256, "256",
         "^sparse_super,^resize_inode", Road::FastScan, Fault::LaterGroups, Lasts::Never},
        {"ext3 1 KiB, fast scan, later groups, through the copy", "ext3", 1024, 512, "256", "", Road::FastScan,
         Fault::LaterGroups, Lasts::FirstCopy},
        {"ext3 1 KiB, full scan, superblock and table, through the copy", "ext3", 1024, 512, "256", "",
         Road::FullScan, Fault::Table, Lasts::FirstCopy},
        {"ext4 4 KiB meta_bg, full scan, superblock and table, never", "ext4", 4096, 256, "256", "", Road::FullScan,
         Fault::Table, Lasts::Never},
        {"ext3 1 KiB, fast scan, later groups and copies, scan only", "ext3", 1024, 512, "256", "", Road::FastScan,
         Fault::LaterGroupsAndCopies, Lasts::Scan},
        {"ext4 4 KiB meta_bg, fast scan, later groups and copies, through the copy", "ext4", 4096, 256, "256", "",
         Road::FastScan, Fault::LaterGroupsAndCopies, Lasts::FirstCopy},
        {"ext3 1 KiB meta_bg, fast scan, later groups and copies, through the copy", "ext3", 1024, 256, "512", "",
         Road::FastScan, Fault::LaterGroupsAndCopies, Lasts::FirstCopy},
        {"ext3 1 KiB no sparse_super, fast scan, later groups and copies, never", "ext3", 1024, 512, "256",
         "^sparse_super,^resize_inode", Road::FastScan, Fault::LaterGroupsAndCopies, Lasts::Never},
    };
    const QMap<QString, QString> want = Sha256Each(Tree());
    ASSERT_EQ(want.size(), 151);
    for (const DescCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        QList<qint64> bad;
        ASSERT_TRUE(MakeDisk(dir, c, disk, bad));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        FailSectors(bad);
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        if (c.road == Road::FullScan)
            ASSERT_TRUE(FullScan(scene.model.model.get(), kDiskSectors));
        else
            ASSERT_TRUE(Scan(scene.model.model.get()));
        Public::tableWidget = &scene.copyTable;

        ASSERT_EQ(ExtVolumes(), 1);
        ASSERT_EQ(Partitions(c).size(), 1);
        const DbrInfoExt& part = Partitions(c).first();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        const bool copiesFail = c.fault == Fault::LaterGroupsAndCopies;
        int unreadGroups = 0;
        for (const ExtGroupDesc& d : part.groupDescList) {
            EXPECT_TRUE(d.valid || d.unread);
            unreadGroups += d.unread ? 1 : 0;
        }
        if (!copiesFail) {
            // Every group from a copy: the whole tree, nothing unread.
            EXPECT_EQ(unreadGroups, 0);
            EXPECT_EQ(UnreadInodes(part), 0);
            EXPECT_EQ(part.fileInfoList.size(), want.size() + 3);  // the root, lost+found and d
        } else {
            // The groups of the sector no copy gives: their files listed, unread.
            // The second sector of each descriptor block fails in every copy.
            const int perSector = 512 / part.descSize;
            const int perBlock = part.blockSize / part.descSize;
            int expected = 0;
            for (int g = 0; g < part.groupCount; ++g)
                expected += (g % perBlock) / perSector == 1 ? 1 : 0;
            EXPECT_EQ(unreadGroups, expected);
            EXPECT_GT(UnreadInodes(part), 10);
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.lasts == Lasts::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(RunCopy(window));
        if (!copiesFail || c.lasts == Lasts::Scan) {
            EXPECT_EQ(Written(save), want);
            EXPECT_EQ(NotCopied(), 0);
            EXPECT_EQ(window.selections, 0);
            continue;
        }
        // Still failing: the files of the unread groups are listed, not
        // copied (their output holds nothing taken for their bytes); every
        // other file is whole.
        const QMap<QString, QString> first = Written(save);
        const auto whole = [&](const QMap<QString, QString>& written) {
            int n = 0;
            for (auto it = written.begin(); it != written.end(); ++it)
                n += want.value(it.key()) == it.value() ? 1 : 0;
            return n;
        };
        EXPECT_GT(NotCopied(), 10);
        EXPECT_EQ(whole(first) + NotCopied(), want.size());
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(whole(Written(save)), whole(first));
        EXPECT_EQ(whole(first) + NotCopied(), want.size());
        if (c.lasts == Lasts::Never)
            continue;
        // Once the sectors read: the descriptors first, then every file whole.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Written(save), want);
        EXPECT_EQ(NotCopied(), 0);
        EXPECT_EQ(window.selections, 0);
    }
}
