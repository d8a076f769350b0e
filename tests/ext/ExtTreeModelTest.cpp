// Row layout of the Ext item trees, built on a worker thread and handed to
// the offscreen result model.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "core/ResultRows.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QStandardItemModel>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

QByteArray LoadImage(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Starts the builder's own thread or a plain worker and keeps the GUI
// thread's event loop running until it ends.
void RunOnWorker(QThread* thread)
{
    QEventLoop loop;
    // The connection is made before start so a quick finish is not missed; finished comes from the
    // worker thread, so quit is queued to this thread's loop.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Skips the loop when the work already ended; wait() then joins the thread either way.
    if (!thread->isFinished())
        loop.exec();
    thread->wait();
}

class ExtTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both Ext lists start empty, so only MakeVolume's records are built.
        ClearExtLists();
        // Twelve columns, since CheckRows reads cells up to column 11.
        model.setColumnCount(12);
        // The builders write rows into Public::resultModel and progress into Public::statusLabel;
        // TearDown resets both to null because the model and label are members that end with the
        // fixture.
        Public::resultModel = &model;
        Public::statusLabel = &label;
        Public::deletedColor = QColor(255, 70, 0);
    }
    void TearDown() override
    {
        Public::resultModel = nullptr;
        Public::statusLabel = nullptr;
        ClearExtLists();
    }
    // An image with a folder with children, an empty folder, a file and a
    // deleted file under the root, registered twice.
    void MakeVolume(const char* type)
    {
        ASSERT_TRUE(WriteTree(dir.file("src"), {{"docs", -1},
                                                {"docs/in.txt", 10},
                                                {"empty", -1},
                                                {"a.bin", 5000},
                                                {"b_gone.bin", 300},
                                                {"c.txt", 20}}));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 8, {"-t", type, "-b", "1024"}, dir.file("src")));
        // rm leaves b_gone.bin as a deleted entry in the root directory for the builder to find.
        ASSERT_TRUE(DebugfsScript(img, {"rm /b_gone.bin"}));
        reader.reset(new MemorySectorReader(LoadImage(img)));
        // Registering the same partition twice gives two records and two top-level rows, named
        // "分区" and "分区_2" as CheckRows expects.
        ASSERT_TRUE(ExtRegisterPartition(*reader, 0, 0));
        ASSERT_TRUE(ExtRegisterPartition(*reader, 0, 0));
    }
    QStandardItem* Child(QStandardItem* top, const QString& name)
    {
        for (int r = 0; r < top->rowCount(); ++r)
            if (top->child(r, 0)->text() == name)
                return top->child(r, 0);
        return nullptr;
    }
    void CheckRows(const QString& tag, const QList<DbrInfoExt>& list)
    {
        // Top rows: column 3 holds 0, column 8 the kind tag, column 9 the partition's place in the
        // list.
        ASSERT_EQ(model.rowCount(), 2);
        EXPECT_EQ(model.item(0, 0)->text(), tag + "分区");
        EXPECT_EQ(model.item(1, 0)->text(), tag + "分区_2");
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(p);
            QStandardItem* top = model.item(p, 0);
            EXPECT_TRUE(top->isCheckable());
            EXPECT_TRUE(top->isUserTristate());
            EXPECT_EQ(model.item(p, 3)->data(Qt::DisplayRole).toLongLong(), 0);
            EXPECT_EQ(model.item(p, 8)->text(), tag);
            EXPECT_EQ(model.item(p, 9)->text(), QString::number(p));
            const DbrInfoExt& rec = list[p];
            // lost+found, docs, empty, a.bin, c.txt and the deleted b_gone.bin.
            ASSERT_EQ(top->rowCount(), rec.fileInfoList[0].childFileIndexList.size());
            ASSERT_EQ(top->rowCount(), 6);
            for (int r = 0; r < top->rowCount(); ++r) {
                // Column 4 of each child row holds the entry's index in fileInfoList, which links
                // the row to its record.
                const int index = top->child(r, 4)->text().toInt();
                const ExtFileInfo& e = rec.fileInfoList[index];
                EXPECT_EQ(top->child(r, 0)->text(), e.fileName);
                EXPECT_GE(e.accessTime, 0);
                EXPECT_EQ(top->child(r, 2)->text(), Public::UnixTimeText(e.accessTime));
                EXPECT_FALSE(top->child(r, 2)->text().isEmpty());
                for (int col : {5, 6, 7, 10, 11})
                    EXPECT_TRUE(top->child(r, col)->text().isEmpty());
            }
            QStandardItem* docs = Child(top, "docs");
            ASSERT_TRUE(docs);
            EXPECT_TRUE(docs->isUserTristate());
            // A folder with children gets one row with empty text in their place; an empty folder
            // gets none.
            ASSERT_EQ(docs->rowCount(), 1);  // the placeholder
            EXPECT_TRUE(docs->child(0, 0)->text().isEmpty());
            // A folder row has no value in the size column, unlike the file's 5000 below.
            EXPECT_FALSE(top->child(docs->row(), 1)->data(Qt::DisplayRole).isValid());
            QStandardItem* empty = Child(top, "empty");
            ASSERT_TRUE(empty);
            EXPECT_EQ(empty->rowCount(), 0);
            QStandardItem* file = Child(top, "a.bin");
            ASSERT_TRUE(file);
            EXPECT_TRUE(file->isCheckable());
            EXPECT_FALSE(file->isUserTristate());
            EXPECT_EQ(file->icon().cacheKey(), Public::FileTypeIcon("a.bin").cacheKey());
            ASSERT_TRUE(Child(top, "c.txt"));
            EXPECT_EQ(Child(top, "c.txt")->icon().cacheKey(), Public::FileTypeIcon("c.txt").cacheKey());
            EXPECT_EQ(top->child(file->row(), 1)->data(Qt::DisplayRole).toLongLong(), 5000);
            EXPECT_NE(file->foreground().color(), Public::deletedColor);
            QStandardItem* gone = Child(top, "b_gone.bin");
            ASSERT_TRUE(gone);
            EXPECT_EQ(gone->foreground().color(), Public::deletedColor);
        }
        // Lets queued label updates reach the GUI thread before the text is checked; "2/2" means
        // both partitions were built.
        QCoreApplication::processEvents();
        EXPECT_EQ(label.text(), QString("正在构建%1分区目录树2/2").arg(tag));
    }

    fixture::TempDir dir;
    QStandardItemModel model;
    QLabel label;
    std::unique_ptr<MemorySectorReader> reader;
};

}  // namespace

TEST_F(ExtTreeModelTest, Ext4RowsFromTheBuilderThread)
{
    MakeVolume("ext4");
    ASSERT_EQ(Public::DbrList_Ext4.size(), 2);
    BuildTree_Ext4 builder;
    builder.setReader(reader.get());
    // The builder is itself the thread, so its run() does the build on the worker.
    RunOnWorker(&builder);  // run() is the work body
    // operationKind reads 3 after an Ext4 build; EmptyListDoesNothing checks that an empty list
    // leaves it alone.
    EXPECT_EQ(Public::operationKind.load(), 3);
    CheckRows("Ext4", Public::DbrList_Ext4);
}

TEST_F(ExtTreeModelTest, Ext3RowsFromAJobThread)
{
    MakeVolume("ext3");
    ASSERT_EQ(Public::DbrList_Ext3.size(), 2);
    BuildTree_Ext3 builder;
    builder.setReader(reader.get());
    // Ext3 runs on a plain worker that calls BuildExt3Tree, not on the builder's own thread.
    std::unique_ptr<QThread> job(QThread::create([&] { builder.BuildExt3Tree(); }));
    RunOnWorker(job.get());
    CheckRows("Ext3", Public::DbrList_Ext3);
}

// A second run over partitions already read adds rows but not entries twice.
TEST_F(ExtTreeModelTest, RebuildKeepsEntries)
{
    MakeVolume("ext4");
    BuildTree_Ext4 builder;
    builder.setReader(reader.get());
    builder.BuildExt4Tree();
    const int entries = Public::DbrList_Ext4[0].fileInfoList.size();
    // The second build over the same records adds a second pair of top rows (4 in all) but no
    // entries.
    builder.BuildExt4Tree();
    EXPECT_EQ(Public::DbrList_Ext4[0].fileInfoList.size(), entries);
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(ExtTreeModelTest, EmptyListDoesNothing)
{
    // Preset values that a build of empty lists must leave unchanged.
    Public::operationKind = 7;
    label.setText("x");
    BuildTree_Ext4 b4;
    b4.BuildExt4Tree();
    BuildTree_Ext3 b3;
    b3.BuildExt3Tree();
    QCoreApplication::processEvents();
    EXPECT_EQ(Public::operationKind.load(), 7);
    EXPECT_EQ(label.text(), "x");
    EXPECT_EQ(model.rowCount(), 0);
}

// An unreadable root keeps the partition row with its columns and shows
// under it as a folder row of its own (record 0, nothing to expand); the
// root itself is kept, marked, so the copy of the row reads it again.
TEST_F(ExtTreeModelTest, UnreadableRootShowsAsAFolderRowUnderThePartition)
{
    MakeVolume("ext4");
    // Drops the second registration so only one partition is built.
    Public::DbrList_Ext4.removeLast();
    const DbrInfoExt& rec = Public::DbrList_Ext4[0];
    // Makes the first sector of group 0's inode table unreadable, so the root inode (2) cannot be
    // read.
    reader->addUnreadable(rec.groupDescList[0].inodeTableSec, 1);
    BuildTree_Ext4 builder;
    builder.setReader(reader.get());
    builder.BuildExt4Tree();
    ASSERT_EQ(Public::DbrList_Ext4[0].fileInfoList.size(), 1);
    const ExtFileInfo& root = Public::DbrList_Ext4[0].fileInfoList[0];
    EXPECT_EQ(root.inode, 2u);
    EXPECT_EQ(root.fileType, 2);
    // Both unread flags stay set on the root.
    EXPECT_EQ(root.inodeUnread, 1);
    EXPECT_EQ(root.contentsUnread, 1);
    EXPECT_TRUE(root.childFileIndexList.isEmpty());
    ASSERT_EQ(model.rowCount(), 1);
    QStandardItem* part = model.item(0, 0);
    ASSERT_EQ(part->rowCount(), 1);
    EXPECT_EQ(part->child(0, 0)->text(), rows::RootFolderName());
    EXPECT_TRUE(rows::IsFolderRow(part->child(0, 0)));
    // The folder row points at record 0 and has no child rows to expand.
    EXPECT_EQ(part->child(0, 4)->text(), "0");
    EXPECT_EQ(part->child(0, 0)->rowCount(), 0);
    EXPECT_EQ(model.item(0, 8)->text(), "Ext4");
}
