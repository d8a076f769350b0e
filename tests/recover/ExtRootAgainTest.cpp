// An Ext3/Ext4 volume whose root inode lay on unreadable sectors while it
// was scanned (fast scan, full scan, or a scan record opened again): the
// volume is still shown, its root kept and marked, and the copy of the
// ticked partition reads the root again. While the root still fails it is
// listed as a folder and nothing is written; once it reads, every file comes
// back whole at its path. Checked against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "record/SaveOrOpenRecord.h"
#include "support/CopyScene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

// How the volume is found and its tree built.
enum class Road { FastScan, FullScan, RecordOpened };

constexpr qint64 kDiskSectors = 40960;

struct RootCase {
    const char* name;
    const char* fs;  // mke2fs -t
    int blockSize;
    Road road;
    // The fault holds through the first copy and the first second pass too,
    // and clears only before the next second pass.
    bool throughFirstCopy;
};

// The tree that goes in: a folder of a hundred files (two directory blocks
// with 1 KiB blocks), a larger file, folders two deep, a file at the root.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{
        {QStringLiteral("dir1/a.txt"), images::PatternBytes(300 * 1024 + 17, 1)},
        {QStringLiteral("dir1/sub/b.txt"), images::PatternBytes(40 * 1024 + 5, 2)},
        {QStringLiteral("dir1/sub/deep/c.txt"), images::PatternBytes(5000, 3)},
        {QStringLiteral("small.txt"), images::PatternBytes(900, 4)},
    };
    for (int i = 1; i <= 100; ++i)
        tree.insert(QStringLiteral("dir1/p%1.txt").arg(i, 3, 10, QLatin1Char('0')), images::PatternBytes(200 + i, 10 + i));
    return tree;
}

QMap<QString, QString> Wanted()
{
    QMap<QString, QString> out;
    const QMap<QString, QByteArray> tree = Tree();
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

// Every file written below root: path relative to the folder that holds
// small.txt (where the root's own files went) -> SHA-256.
QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("small.txt")); }

// The disk, and the sectors of the inode-table block that holds the root's
// inode (absolute on the disk).
bool MakeDisk(const fixture::TempDir& dir, const RootCase& c, QString& disk, qint64& first, qint64& count)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, Tree()))
        return false;
    const QString part = dir.file("part.img");
    if (!fixture::MakeSparseImage(part, kPartSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", c.fs, "-b", QString::number(c.blockSize), "-d", src, part}))
        return false;
    const QString place = QString::fromUtf8(fixture::Run("debugfs", {"-R", "imap <2>", part}).out);
    const QRegularExpressionMatch m = QRegularExpression("located at block (\\d+)").match(place);
    if (!m.hasMatch() || m.captured(1).toLongLong() <= 0) {
        ADD_FAILURE() << "debugfs gives no place for the root inode: " << place.toStdString();
        return false;
    }
    first = kPartStart + m.captured(1).toLongLong() * (c.blockSize / 512);
    count = c.blockSize / 512;
    disk = images::MakeDisk(dir, part, kPartSectors, "83");
    // A 20 MiB disk: the full scan takes an error in a disk's last sectors
    // for its worn-out tail and stops there, which a disk this small is all of.
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

// The partitions of the case's kind, and the other kind (which must stay empty).
QList<DbrInfoExt>& Partitions(const RootCase& c)
{
    return QLatin1String(c.fs) == QLatin1String("ext4") ? Public::DbrList_Ext4 : Public::DbrList_Ext3;
}
QString Tag(const RootCase& c) { return QLatin1String(c.fs) == QLatin1String("ext4") ? "Ext4" : "Ext3"; }

// The root's record on the list (a folder listed at the save folder itself);
// null when it is not listed.
const BadFileInfo* ListedRoot()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.dirPath.isEmpty())
            return &r;
    return nullptr;
}

// The partition rows of the model whose file system is tag.
int PartitionRows(const QString& tag)
{
    int n = 0;
    QStandardItemModel* model = Public::resultModel;
    for (int r = 0; r < model->rowCount(); ++r)
        n += model->item(r, 8) && model->item(r, 8)->text() == tag ? 1 : 0;
    return n;
}

struct Scene : CopyScene {
    Scene(const QString& disk, const QString& save) : CopyScene(disk, kPartSectors, save, ExtVolumes)
    {
        Public::tableWidget_scan = &scanTable;
    }
    ~Scene() { Public::tableWidget_scan = nullptr; }
    int scanRowsIn(qint64 first, qint64 count) const
    {
        int n = 0;
        for (int r = 0; r < scanTable.rowCount(); ++r) {
            const QTableWidgetItem* cell = scanTable.item(r, 1);
            // A row may name a run of sectors ("100-163"): its first counts.
            const qint64 s = cell ? cell->text().section(QLatin1Char('-'), 0, 0).toLongLong() : -1;
            n += s >= first && s < first + count ? 1 : 0;
        }
        return n;
    }
    QTableWidget scanTable{0, 3};
};

}  // namespace

TEST(ExtRootAgain, AVolumeWhoseRootTheScanCouldNotReadIsShownAndCopiedWhole)
{
    const QList<RootCase> cases{
        {"ext3 1 KiB blocks, fast scan, scan only", "ext3", 1024, Road::FastScan, false},
        {"ext3 1 KiB blocks, fast scan, through the first copy", "ext3", 1024, Road::FastScan, true},
        {"ext4 4 KiB blocks, fast scan, scan only", "ext4", 4096, Road::FastScan, false},
        {"ext4 4 KiB blocks, fast scan, through the first copy", "ext4", 4096, Road::FastScan, true},
        {"ext3 1 KiB blocks, full scan, scan only", "ext3", 1024, Road::FullScan, false},
        {"ext4 4 KiB blocks, full scan, through the first copy", "ext4", 4096, Road::FullScan, true},
        {"ext3 1 KiB blocks, record opened, through the first copy", "ext3", 1024, Road::RecordOpened, true},
        {"ext4 4 KiB blocks, record opened, scan only", "ext4", 4096, Road::RecordOpened, false},
    };
    const QMap<QString, QString> want = Wanted();
    ASSERT_EQ(want.size(), 104);
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        qint64 first = -1;
        qint64 count = 0;
        ASSERT_TRUE(MakeDisk(dir, c, disk, first, count));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(disk, save);
        platform::fault::AddUnreadableRange(0, quint64(first), quint64(count));
        if (c.road == Road::FullScan) {
            ASSERT_TRUE(FullScan(scene.model.model.get(), kDiskSectors));
        } else {
            Public::showDelFile = 1;
            Public::showHideFile = 1;
            ASSERT_TRUE(Scan(scene.model.model.get()));
        }
        // The scan says where it could not read.
        EXPECT_GE(scene.scanRowsIn(first, count), 1);
        if (c.road == Road::RecordOpened) {
            ASSERT_TRUE(ReopenedFromRecord(dir));
            testmodel::ResetCopyState(save + "/");
        }
        Public::tableWidget = &scene.copyTable;

        // The volume is kept: one partition row the user can tick, its root
        // entry 0, marked as a folder whose contents are not known.
        ASSERT_EQ(ExtVolumes(), 1);
        ASSERT_EQ(Partitions(c).size(), 1);
        const DbrInfoExt& part = Partitions(c).first();
        EXPECT_EQ(part.partitionStartSector, kPartStart);
        ASSERT_FALSE(part.fileInfoList.isEmpty()) << "the root must be kept";
        EXPECT_EQ(part.fileInfoList[0].inode, 2u);
        EXPECT_EQ(part.fileInfoList[0].fileType, 2);
        EXPECT_EQ(part.fileInfoList[0].contentsUnread, 1);
        EXPECT_TRUE(part.fileInfoList[0].childFileIndexList.isEmpty());
        ASSERT_EQ(PartitionRows(Tag(c)), 1);
        // The root shows under the partition row as a folder of its own, and
        // a click on it ticks the partition with it.
        QStandardItem* partRow = PartitionRow(scene.model.model.get(), Tag(c), 0);
        ASSERT_TRUE(ShowsUnreadRoot(partRow));
        ClickTick(partRow->child(0, 0));
        EXPECT_EQ(partRow->checkState(), Qt::Checked);

        // All ticked, as a click on the partition row ticks it.
        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        if (!c.throughFirstCopy) {
            // Readable again: the first copy reads the root again, all of it whole.
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Written(save), want);
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(window.selections, 0);
            continue;
        }
        ASSERT_TRUE(RunCopy(window));
        // Still failing: the root is listed as a folder, not copied, and
        // nothing is written.
        ASSERT_NE(ListedRoot(), nullptr) << "a root that cannot be read must be listed";
        EXPECT_EQ(Public::badFileList.size(), 1);
        EXPECT_EQ(ListedRoot()->fileName, rows::RootFolderName()) << "named as its row in the tree";
        EXPECT_FALSE(ListedRoot()->copied);
        EXPECT_TRUE(Written(save).isEmpty());

        // The second pass while it still fails: listed, nothing written.
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedRoot(), nullptr);
        EXPECT_FALSE(ListedRoot()->copied);
        EXPECT_TRUE(Written(save).isEmpty());

        // Once it reads: every file whole at its path.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedRoot(), nullptr);
        EXPECT_TRUE(ListedRoot()->copied);
        EXPECT_EQ(Written(save), want);
        EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
    }
}
