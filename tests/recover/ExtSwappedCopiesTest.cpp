// An Ext volume whose descriptor table fails while every copy of it agrees
// on a wrong layout (groups 2k and 2k+1 trade their inode tables, each
// edited descriptor with its own group's checksum), so each copy passes
// every check a descriptor can be put to. What is read through them is
// checked itself: with metadata_csum each inode against its own checksum,
// which covers its number; a root or folder by its mode and its "."
// record. What fails is not read but listed ("根目录" for the root), read
// again through the table by the copy and every second pass, and comes back
// whole once the table reads; nothing is written with another file's bytes.
// Through the fast scan and the full scan; checked against what went in:
// names and SHA-256.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ExtSwappedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Road { FastScan, FullScan };
// When the table reads again: before the first copy, before the second
// second pass, never.
enum class Reads { AtTheCopy, AtASecondPass, Never };

// 256 groups of 1024 blocks of 1 KiB (256 MiB, sparse), 16 inodes a group.
constexpr qint64 kSectors = 256 * 1024 * 2 + 2;
constexpr qint64 kDiskSectors = kSectors + 8192;

QString Mkfs(bool checksum)
{
    return checksum ? QStringLiteral("^resize_inode") : QStringLiteral("^resize_inode,^metadata_csum");
}

// 40 folders of three files and a dozen files at the root, every file's
// bytes its own: their inodes fill the first dozen groups.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree;
    for (int i = 1; i <= 12; ++i)
        tree.insert(QStringLiteral("r%1.txt").arg(i, 2, 10, QLatin1Char('0')), images::PatternBytes(700 + 211 * i, i));
    for (int d = 1; d <= 40; ++d)
        for (int f = 1; f <= 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d, 2, 10, QLatin1Char('0')).arg(f),
                        images::PatternBytes(300 + 97 * d + 1031 * f, 100 + 3 * d + f));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("r01.txt")); }

int Whole(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    int n = 0;
    for (auto it = written.begin(); it != written.end(); ++it)
        n += want.value(it.key()) == it.value() ? 1 : 0;
    return n;
}

// Files written with bytes that are not theirs. A file on the list may
// stand written, but empty: nothing of it was read.
int Wrong(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    QSet<QString> listed;
    for (const BadFileInfo& r : Public::badFileList) {
        QString path = QDir::cleanPath(QString(r.dirPath + "/" + r.writtenName).replace('\\', '/'));
        while (path.startsWith('/'))
            path.remove(0, 1);
        if (!r.copied)
            listed.insert(path);
    }
    const QString empty = QString::fromLatin1(fixture::Sha256(QByteArray()));
    int n = 0;
    for (auto it = written.begin(); it != written.end(); ++it) {
        if (want.value(it.key()) == it.value() || (listed.contains(it.key()) && it.value() == empty))
            continue;
        ADD_FAILURE() << "not what went in: " << it.key().toStdString();
        ++n;
    }
    return n;
}

// The root listed as its row names it.
bool RootListed()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && !r.copied && r.fileName == rows::RootFolderName())
            return true;
    return false;
}

bool MakeDisk(const fixture::TempDir& dir, bool checksum, int fromGroup, QString& disk, DbrInfoExt& part)
{
    const QString src = dir.file("src");
    const QString img = dir.file("part.img");
    if (!images::WriteTree(src, Tree()) || !fixture::MakeSparseImage(img, kSectors * 512))
        return false;
    if (!fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "1024", "-g", "1024", "-N", "4096", "-O",
                                   Mkfs(checksum), "-d", src, img}))
        return false;
    QFile f(img);
    if (!f.open(QIODevice::ReadOnly) || !extcraft::RecordOf(f.read(2048), &part))
        return false;
    f.close();
    if (!extcraft::PairsSwappedInFile(img, part, fromGroup))
        return false;
    disk = images::MakeDisk(dir, img, kSectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

const DbrInfoExt& Found() { return Public::DbrList_Ext4.first(); }

}  // namespace

TEST(ExtSwappedCopies, WhatReadsThroughCopiesOfAWrongLayoutIsListedAndReadAgainThroughTheTable)
{
    struct Case {
        const char* name;
        bool checksum;
        int fromGroup;  // the first group whose copies are swapped
        Road road;
        Reads reads;
    };
    const QList<Case> cases{
        {"metadata_csum, every pair, fast scan, a second pass", true, 0, Road::FastScan, Reads::AtASecondPass},
        {"metadata_csum, every pair, full scan, never", true, 0, Road::FullScan, Reads::Never},
        {"metadata_csum, every pair, fast scan, the copy", true, 0, Road::FastScan, Reads::AtTheCopy},
        {"metadata_csum, pairs from group 2, fast scan, a second pass", true, 2, Road::FastScan, Reads::AtASecondPass},
        {"metadata_csum, pairs from group 2, full scan, never", true, 2, Road::FullScan, Reads::Never},
        {"no metadata_csum, every pair, fast scan, never", false, 0, Road::FastScan, Reads::Never},
        {"no metadata_csum, every pair, full scan, a second pass", false, 0, Road::FullScan, Reads::AtASecondPass},
        {"no metadata_csum, every pair, fast scan, the copy", false, 0, Road::FastScan, Reads::AtTheCopy},
    };
    const QMap<QString, QString> want = Sha256Each(Tree());
    ASSERT_EQ(want.size(), 132);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, c.checksum, c.fromGroup, disk, made));
        ASSERT_EQ(made.groupCount, 256);
        ASSERT_EQ(made.descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::Crc32c, c.checksum);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        for (const auto& range : extcraft::OwnTableSectors(made))
            platform::fault::AddUnreadableRange(0, quint64(kPartStart + range.first), quint64(range.second));
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        if (c.road == Road::FullScan)
            ASSERT_TRUE(FullScan(scene.model.model.get(), kDiskSectors));
        else
            ASSERT_TRUE(Scan(scene.model.model.get()));
        Public::tableWidget = &scene.copyTable;
        ASSERT_EQ(ExtVolumes(), 1);
        ASSERT_EQ(Public::DbrList_Ext4.size(), 1);
        const DbrInfoExt& part = Found();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        // The copies pass: every group taken from one, the swapped ones wrong.
        ASSERT_EQ(part.groupDescList.size(), made.groupCount);
        for (int g = 0; g < part.groupDescList.size(); ++g)
            ASSERT_TRUE(part.groupDescList[g].valid && part.groupDescList[g].fromCopy) << "group " << g;
        EXPECT_NE(part.groupDescList[c.fromGroup].inodeTableSec, part.groupDescList[c.fromGroup + 1].inodeTableSec);
        ASSERT_FALSE(part.fileInfoList.isEmpty()) << "the root must be kept";
        const ExtFileInfo& root = part.fileInfoList[0];
        if (c.fromGroup == 0) {
            // The root read through another group's table: kept, marked, shown.
            EXPECT_EQ(root.inode, 2u);
            EXPECT_EQ(root.contentsUnread, 1);
            EXPECT_TRUE(root.childFileIndexList.isEmpty());
            EXPECT_TRUE(ShowsUnreadRoot(PartitionRow(scene.model.model.get(), "Ext4", 0)));
        } else {
            // The root reads; what lies in the swapped groups is marked.
            EXPECT_EQ(root.contentsUnread, 0);
            EXPECT_FALSE(root.childFileIndexList.isEmpty());
            int marked = 0;
            for (const ExtFileInfo& e : part.fileInfoList)
                marked += e.inodeUnread ? 1 : 0;
            EXPECT_GT(marked, 0);
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (c.reads == Reads::AtTheCopy) {
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        ASSERT_TRUE(RunCopy(window));
        // Still failing: nothing with other bytes; what is not whole is listed.
        const QMap<QString, QString> first = Written(save);
        EXPECT_EQ(Wrong(first, want), 0) << WrittenDifference(first, want);
        EXPECT_GT(NotCopied(), 0);
        if (c.fromGroup == 0) {
            EXPECT_TRUE(first.isEmpty());
            EXPECT_TRUE(RootListed());
        } else {
            EXPECT_GT(Whole(first, want), 0);
            EXPECT_LT(Whole(first, want), want.size());
        }
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Wrong(Written(save), want), 0);
        EXPECT_EQ(Whole(Written(save), want), Whole(first, want));
        EXPECT_GT(NotCopied(), 0);
        if (c.reads == Reads::Never)
            continue;
        // Once the table reads: every file whole, nothing listed.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(Written(save), want) << WrittenDifference(Written(save), want);
        EXPECT_EQ(NotCopied(), 0);
        EXPECT_EQ(window.selections, 0);
    }
}
