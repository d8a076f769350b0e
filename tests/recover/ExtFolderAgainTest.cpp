// An Ext folder whose own structures failed during the scan: its inode's
// sector or its directory block. The scan marks it, the copy reads it again
// and writes what it then holds in its place; while it still fails it is
// listed as a folder, never counted as copied, and the second pass brings its
// whole subtree back once it reads. Checked against what went in: names and
// SHA-256 of every file, and no file written twice.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

// What fails during the scan: the sector holding the folder's inode, the
// folder's one directory block, or the last of its several blocks (the
// folder then reads in part: the part that reads is listed and copied).
enum class Lost { FolderInode, DirBlock, LastDirBlock };

struct FaultCase {
    const char* name;
    const char* fs;
    Lost lost;
    // The fault holds through the first copy too, and clears only before the
    // last second pass.
    bool throughFirstCopy;
};

const QString kFolder = QStringLiteral("dir1");

// The tree that goes in: relative path -> bytes. A folder of several
// blocks also holds many files with long names.
QMap<QString, QByteArray> Tree(Lost lost)
{
    QMap<QString, QByteArray> tree{
        {QStringLiteral("dir1/a.txt"), images::PatternBytes(300 * 1024 + 17, 21)},
        {QStringLiteral("dir1/sub/b.txt"), images::PatternBytes(40 * 1024 + 5, 22)},
        {QStringLiteral("small.txt"), images::PatternBytes(900, 23)},
    };
    if (lost == Lost::LastDirBlock)
        for (int i = 0; i < 60; ++i)
            tree.insert(QStringLiteral("dir1/a-file-with-a-rather-long-name-%1.txt").arg(i), images::PatternBytes(100 + i, 30 + i));
    return tree;
}

// The disk, and the sectors of the case's structure (absolute on the disk).
bool MakeDisk(const fixture::TempDir& dir, const FaultCase& c, QString& disk, qint64& first, qint64& count)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, Tree(c.lost)))
        return false;
    const QString part = dir.file("part.img");
    // Several blocks: small ones, and plain lists of entries rather than a hash tree.
    const bool several = c.lost == Lost::LastDirBlock;
    const qint64 kBlock = several ? 1024 : 4096;
    QStringList options{"-q", "-F", "-t", c.fs, "-b", QString::number(kBlock), "-d", src};
    if (several)
        options << "-O" << "^dir_index";
    if (!fixture::MakeSparseImage(part, kPartSectors * 512) || !fixture::RunOk("mke2fs", options << part))
        return false;
    if (c.lost == Lost::FolderInode) {
        const QString place = QString::fromUtf8(fixture::Run("debugfs", {"-R", "imap /" + kFolder, part}).out);
        const QRegularExpressionMatch m =
            QRegularExpression("located at block (\\d+), offset 0x([0-9a-fA-F]+)").match(place);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "debugfs gives no inode place: " << place.toStdString();
            return false;
        }
        const qint64 byte = m.captured(1).toLongLong() * kBlock + m.captured(2).toLongLong(nullptr, 16);
        first = kPartStart + byte / 512;
        count = 1;
    } else {
        const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /" + kFolder, part}).out);
        const QStringList list = blocks.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        // The fixture relies on a folder of one block (all its entries are
        // lost with it), or of several (some of them are).
        if ((several ? list.size() < 2 : list.size() != 1) || list.last().toLongLong() <= 0) {
            ADD_FAILURE() << "the folder holds other blocks than the case needs: " << blocks.toStdString();
            return false;
        }
        first = kPartStart + list.last().toLongLong() * (kBlock / 512);
        count = kBlock / 512;
    }
    disk = images::MakeDisk(dir, part, kPartSectors, "83");
    return !disk.isEmpty();
}

// Every file written below root: path relative to the folder that holds
// small.txt (the partition's folder) -> SHA-256.
QMap<QString, QString> Written(const QString& root)
{
    return copytest::WrittenBelow(root, QStringLiteral("small.txt"));
}

QMap<QString, QString> Wanted(Lost lost)
{
    QMap<QString, QString> out;
    const QMap<QString, QByteArray> tree = Tree(lost);
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

// The folder's record on the list; null when it is not listed.
const BadFileInfo* ListedFolder()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == kFolder)
            return &r;
    return nullptr;
}

// The scanned entry of the folder; null when the scan did not list it.
const ExtFileInfo* ScannedFolder() { return ScannedExt(kFolder); }

// The copy's surroundings for one disk, saving into save, with the scan's
// error rows going to scanTable.
struct Scene : CopyScene {
    Scene(const QString& disk, const QString& save) : CopyScene(disk, kPartSectors, save, ExtVolumes)
    {
        Public::tableWidget_scan = &scanTable;
    }
    // The scan's error rows that name a sector of [first, first + count).
    int scanRowsIn(qint64 first, qint64 count) const
    {
        int n = 0;
        for (int r = 0; r < scanTable.rowCount(); ++r) {
            const QTableWidgetItem* cell = scanTable.item(r, 1);
            const qint64 s = cell ? cell->text().toLongLong() : -1;
            n += s >= first && s < first + count ? 1 : 0;
        }
        return n;
    }
    QTableWidget scanTable{0, 3};
};


}  // namespace

TEST(ExtFolderAgain, AFolderTheScanCouldNotReadIsReadAgainAndNeverLost)
{
    const QList<FaultCase> cases{
        {"ext4 folder inode, scan only", "ext4", Lost::FolderInode, false},
        {"ext3 folder inode, scan only", "ext3", Lost::FolderInode, false},
        {"ext4 folder inode, through the first copy", "ext4", Lost::FolderInode, true},
        {"ext3 folder inode, through the first copy", "ext3", Lost::FolderInode, true},
        {"ext4 directory block, scan only", "ext4", Lost::DirBlock, false},
        {"ext3 directory block, scan only", "ext3", Lost::DirBlock, false},
        {"ext4 directory block, through the first copy", "ext4", Lost::DirBlock, true},
        {"ext3 directory block, through the first copy", "ext3", Lost::DirBlock, true},
        {"ext3 last of several directory blocks, scan only", "ext3", Lost::LastDirBlock, false},
        {"ext3 last of several directory blocks, through the first copy", "ext3", Lost::LastDirBlock, true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QString> want = Wanted(c.lost);
        const bool inPart = c.lost == Lost::LastDirBlock;
        fixture::TempDir dir;
        QString disk;
        qint64 first = -1;
        qint64 count = 0;
        ASSERT_TRUE(MakeDisk(dir, c, disk, first, count));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(disk, save);
        platform::fault::AddUnreadableRange(0, quint64(first), quint64(count));
        ASSERT_TRUE(scene.scan());
        const ExtFileInfo* scanned = ScannedFolder();
        ASSERT_NE(scanned, nullptr);
        // The fault hides all of the folder's entries, or some of them.
        const int listed = scanned->childFileIndexList.size();
        if (inPart)
            ASSERT_TRUE(listed > 0 && listed < 62) << listed;
        else
            ASSERT_EQ(listed, 0);
        // The scan says where it could not read.
        EXPECT_GE(scene.scanRowsIn(first, count), 1);

        testmodel::CopyWindow window;
        if (!c.throughFirstCopy) {
            // Readable again: the first copy reads the folder again, all of it whole.
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Written(save), want);
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(window.selections, 0);
            continue;
        }
        ASSERT_TRUE(RunCopy(window));
        // Still failing: the folder is listed as a folder, not copied, and
        // nothing of it is written.
        ASSERT_NE(ListedFolder(), nullptr) << "a folder that cannot be read must be listed";
        EXPECT_FALSE(ListedFolder()->copied);
        EXPECT_EQ(ListedFolder()->fileSize, 0);
        const QMap<QString, QString> firstCopy = Written(save);
        if (inPart) {
            // The part that reads is copied whole; the rest is missing.
            int fromFolder = 0;
            for (auto it = firstCopy.begin(); it != firstCopy.end(); ++it) {
                EXPECT_EQ(it.value(), want.value(it.key())) << it.key().toStdString();
                fromFolder += it.key().startsWith("dir1/") ? 1 : 0;
            }
            EXPECT_GT(fromFolder, 0);
            EXPECT_LT(firstCopy.size(), want.size());
        } else {
            EXPECT_FALSE(firstCopy.contains("dir1/a.txt"));
            EXPECT_FALSE(firstCopy.contains("dir1/sub/b.txt"));
        }

        // The second pass while it still fails: listed, nothing more written.
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedFolder(), nullptr);
        EXPECT_FALSE(ListedFolder()->copied);
        EXPECT_EQ(Written(save), firstCopy);

        // Once it reads: every file of its subtree whole, each written once.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedFolder(), nullptr);
        EXPECT_TRUE(ListedFolder()->copied);
        EXPECT_EQ(Written(save), want);
        EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
    }
}

// A healthy disk: the scan marks no folder, so the copy reads none again
// (its speed stays), and every file is whole once.
TEST(ExtFolderAgain, AHealthyDiskMarksNoFolder)
{
    for (const char* fs : {"ext3", "ext4"}) {
        SCOPED_TRACE(fs);
        fixture::TempDir dir;
        const QString src = dir.file("src");
        ASSERT_TRUE(images::WriteTree(src, Tree(Lost::FolderInode)));
        const QString disk = images::MakeFilledDisk(dir, fs, src, kPartSectors);
        ASSERT_FALSE(disk.isEmpty());
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(disk, save);
        ASSERT_TRUE(scene.scan());
        for (const QList<DbrInfoExt>* parts : {&Public::DbrList_Ext3, &Public::DbrList_Ext4})
            for (const DbrInfoExt& part : *parts)
                for (const ExtFileInfo& e : part.fileInfoList)
                    EXPECT_EQ(e.contentsUnread, 0) << QString(e.fileName).toStdString();
        EXPECT_EQ(scene.scanTable.rowCount(), 0);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        EXPECT_EQ(Written(save), Wanted(Lost::FolderInode));
        EXPECT_TRUE(Public::badFileList.isEmpty());
    }
}
