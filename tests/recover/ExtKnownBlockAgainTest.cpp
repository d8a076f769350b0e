// An Ext3 folder of several directory blocks whose blocks fail at different
// times: the first during the scan (so the copy reads the folder again), a
// later one during the copy only. The entries of a block the scan read are
// known: the copy writes them from the scan's list, and a folder whose every
// failing block is such a block is whole, neither listed nor counted as left
// over. A block whose entries nobody read keeps the folder listed, through
// the first copy and a second pass, until it reads. Checked against what went
// in: names and SHA-256 of every file, each written once.
#include "CopyFixture.h"

#include "recover/CopyEnd.h"
#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

const QString kFolder = QStringLiteral("dir1");
constexpr int kFiles = 104;
constexpr qint64 kBlock = 1024;

// What goes in: the folder's files with long names (so its entries take
// several blocks), and one file at the root.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("small.txt"), images::PatternBytes(900, 3)}};
    for (int i = 0; i < kFiles; ++i)
        tree.insert(QStringLiteral("dir1/a-file-with-a-rather-long-name-%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                    images::PatternBytes(100 + 37 * i, 10 + i));
    return tree;
}

// The disk, and the disk sector of each of the folder's directory blocks.
bool MakeDisk(const fixture::TempDir& dir, QString& disk, QList<qint64>& blocks)
{
    const QString src = dir.file("src");
    const QString part = dir.file("part.img");
    if (!images::WriteTree(src, Tree()) || !fixture::MakeSparseImage(part, kPartSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext3", "-b", QString::number(kBlock), "-O", "^dir_index",
                                      "-d", src, part}))
        return false;
    const QString out = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /" + kFolder, part}).out);
    for (const QString& b : out.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        blocks << kPartStart + b.toLongLong() * (kBlock / 512);
    // The fixture relies on a folder of at least three blocks.
    if (blocks.size() < 3 || blocks.contains(kPartStart)) {
        ADD_FAILURE() << "the folder's blocks are not what the case needs: " << out.toStdString();
        return false;
    }
    disk = images::MakeDisk(dir, part, kPartSectors, "83");
    return !disk.isEmpty();
}

void Fail(const QList<qint64>& blocks, const QList<int>& which)
{
    for (int b : which)
        platform::fault::AddUnreadableRange(0, quint64(blocks.at(b)), quint64(kBlock / 512));
}

const BadFileInfo* ListedFolder()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == kFolder)
            return &r;
    return nullptr;
}

QMap<QString, QString> Written(const QString& save) { return WrittenBelow(save, QStringLiteral("small.txt")); }

}  // namespace

TEST(ExtKnownBlockAgain, ABlockTheScanReadFailingOnlyAtTheCopyLeavesNothingUncopied)
{
    struct Case {
        const char* name;
        QList<int> scanFails;        // blocks (by their place in the folder) failing during the scan
        QList<int> copyFails;        // and during the first copy
        QList<int> secondPassFails;  // and during a second pass (while the folder is listed)
        bool listed;                 // the first copy lists the folder
    };
    const QList<Case> cases{
        {"the scan's block reads at the copy, a block the scan read fails", {0}, {1}, {}, false},
        {"two blocks the scan read fail at the copy", {0}, {1, 2}, {}, false},
        {"the block the scan missed fails again", {0}, {0}, {0}, true},
        {"the block the scan missed and one it read fail", {0}, {0, 1}, {0, 1}, true},
        {"listed; at the second pass only a block the scan read fails", {0}, {0}, {1}, true},
    };
    const QMap<QString, QString> want = Sha256Each(Tree());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        QList<qint64> blocks;
        ASSERT_TRUE(MakeDisk(dir, disk, blocks));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kPartSectors, save, ExtVolumes);
        Fail(blocks, c.scanFails);
        ASSERT_TRUE(scene.scan());
        const ExtFileInfo* scanned = ScannedExt(kFolder);
        ASSERT_NE(scanned, nullptr);
        ASSERT_NE(scanned->contentsUnread, 0) << "the scan marks the folder";
        const int listedByScan = scanned->childFileIndexList.size();
        ASSERT_TRUE(listedByScan > 0 && listedByScan < kFiles) << listedByScan;

        platform::fault::Clear();
        Fail(blocks, c.copyFails);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (!c.listed) {
            // Every entry was read by the scan or by the copy: all whole, once.
            EXPECT_EQ(WrittenDifference(Written(save), want), "");
            EXPECT_TRUE(Public::badFileList.isEmpty()) << Public::badFileList.size() << " listed";
            EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 0);
            EXPECT_EQ(copyend::FirstCopyText(false, copyend::LeftNotCopied(Public::badFileList)),
                      QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
            continue;
        }
        // A block nobody read: the folder is listed; what was read is whole.
        ASSERT_NE(ListedFolder(), nullptr) << "a folder with entries nobody read must be listed";
        EXPECT_FALSE(ListedFolder()->copied);
        EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 1);
        const QMap<QString, QString> firstCopy = Written(save);
        for (auto it = firstCopy.begin(); it != firstCopy.end(); ++it)
            EXPECT_EQ(it.value(), want.value(it.key())) << it.key().toStdString();
        EXPECT_LT(firstCopy.size(), want.size());
        EXPECT_GE(firstCopy.size(), listedByScan + 1) << "what the scan listed comes out";

        platform::fault::Clear();
        Fail(blocks, c.secondPassFails);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedFolder(), nullptr);
        if (c.secondPassFails.contains(0)) {
            // Still nobody read that block: listed, nothing more written.
            EXPECT_FALSE(ListedFolder()->copied);
            EXPECT_EQ(Written(save), firstCopy);
            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(window));
            ASSERT_NE(ListedFolder(), nullptr);
        }
        EXPECT_TRUE(ListedFolder()->copied);
        EXPECT_EQ(WrittenDifference(Written(save), want), "");
        EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 0);
        EXPECT_EQ(window.selections, 0);
    }
}
