// Tick propagation through the main window's slot: folders tick
// everything below them, ancestors show all, some or none.
#include "recover/AssociatedNode.h"

#include "core/Public.h"
#include "support/PublishedTargets.h"
#include "support/ResultModel.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace testmodel;

namespace {

// Every test gets a fresh window and result model. The window's tick slot is wired to the test
// model's itemChanged, the same route the view's clicks take.
class TickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Public::DbrList_FAT32.clear();
        Public::DbrList_NTFS.clear();
        // One default FAT32 entry, so that a partition row with index 0 resolves to a known
        // partition; a row with any other index does not.
        Public::DbrList_FAT32.append(DbrInfoFat32());
        Public::treeUpdateEnabled = true;
        Public::expandingNode = false;
        // Connected after the scope has replaced the window's model, so that the slot listens to
        // the model the test builds.
        QObject::connect(scope.model.get(), &QStandardItemModel::itemChanged, &window,
                         &MainWindow::treeItemChanged);
    }
    void TearDown() override
    {
        // Waits for any walk still running before the lists are cleared, so no walk reads a
        // partition list while it is being emptied.
        Settle();
        Public::DbrList_FAT32.clear();
        Public::DbrList_NTFS.clear();
    }
    // Lets every propagation finish.
    static void Settle()
    {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while ((AssociatedNode::running() > 0 || !Public::treeUpdateEnabled) && t.elapsed() < 20000);
        // Flushes the objects scheduled with deleteLater by finished propagations; without it they
        // would outlive the test's model.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The view cycles a tri-state folder from unticked to partly ticked.
    static void Click(QStandardItem* item, Qt::CheckState to)
    {
        item->setCheckState(to);
        Settle();
    }

    // Outlives the window, so what it published is put back after it is gone.
    PublishedTargets published;
    // The window first: it publishes its own result model, which the test's model replaces.
    MainWindow window;
    // Built after the window, so its model is the one left published; it is destroyed before the
    // window.
    ResultModelScope scope;
};

}  // namespace

TEST_F(TickTest, FoldersTickEverythingBelowAndAncestorsFollow)
{
    QStandardItem* part = AddPartition(scope.model.get(), "本地磁盘", "FAT32", 0);
    QStandardItem* docs = AddChild(part, "docs", 1, true, Qt::Unchecked);
    QStandardItem* a = AddChild(docs, "a.txt", 2, false, Qt::Unchecked);
    QStandardItem* sub = AddChild(docs, "sub", 3, true, Qt::Unchecked);
    AddPlaceholder(sub);
    QStandardItem* top = AddChild(part, "top.txt", 4, false, Qt::Unchecked);

    // A click on an unticked tri-state folder gives PartiallyChecked, and the slot turns that into
    // a full tick of the folder and of everything below it.
    Click(docs, Qt::PartiallyChecked);
    EXPECT_EQ(docs->checkState(), Qt::Checked);
    EXPECT_EQ(a->checkState(), Qt::Checked);
    EXPECT_EQ(sub->checkState(), Qt::Checked);
    EXPECT_EQ(sub->child(0, 0)->checkState(), Qt::Checked);  // the placeholder of a folder not loaded
    // Partly ticked because top.txt is still unticked.
    EXPECT_EQ(part->checkState(), Qt::PartiallyChecked);

    Click(top, Qt::Checked);
    EXPECT_EQ(part->checkState(), Qt::Checked);
    Click(a, Qt::Unchecked);
    // With a.txt unticked and sub still ticked, docs has some children ticked and some not.
    EXPECT_EQ(docs->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(part->checkState(), Qt::PartiallyChecked);
    Click(docs, Qt::Unchecked);
    EXPECT_EQ(sub->child(0, 0)->checkState(), Qt::Unchecked);
    // top.txt is still ticked, so the partition stays partly ticked even though docs and
    // everything in it are now unticked.
    EXPECT_EQ(part->checkState(), Qt::PartiallyChecked);
    Click(top, Qt::Unchecked);
    EXPECT_EQ(part->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Public::treeUpdateEnabled);
}

TEST_F(TickTest, OnlyARealTickChangeStartsAPropagation)
{
    QStandardItem* part = AddPartition(scope.model.get(), "本地磁盘", "FAT32", 0);
    QStandardItem* docs = AddChild(part, "docs", 1, true, Qt::Unchecked);
    QStandardItem* a = AddChild(docs, "a.txt", 2, false, Qt::Unchecked);
    AddChild(docs, "b.txt", 3, false, Qt::Unchecked);
    Click(a, Qt::Checked);
    EXPECT_EQ(docs->checkState(), Qt::PartiallyChecked);
    // A text, an icon or a colour change fires the same signal.
    docs->setText("docs2");
    a->setForeground(QColor(255, 0, 0));
    // None of these changes touched a check state, so no walk was started.
    EXPECT_EQ(AssociatedNode::running(), 0);
    EXPECT_TRUE(Public::treeUpdateEnabled);
    // While a propagation runs, a change affects only its own item.
    Public::treeUpdateEnabled = false;
    a->setCheckState(Qt::Unchecked);
    EXPECT_EQ(AssociatedNode::running(), 0);
    // With propagation off, docs keeps its state although its only ticked child is now unticked.
    EXPECT_EQ(docs->checkState(), Qt::PartiallyChecked);
    Public::treeUpdateEnabled = true;
    // The change made meanwhile was seen: ticking again is a change again.
    Click(a, Qt::Checked);
    // Still partly ticked, because b.txt was never ticked.
    EXPECT_EQ(docs->checkState(), Qt::PartiallyChecked);
    Click(a, Qt::Unchecked);
    // Both files are unticked, so docs goes to Unchecked.
    EXPECT_EQ(docs->checkState(), Qt::Unchecked);
}

TEST_F(TickTest, RowsOfNoKnownPartitionAndALoadingFolderStayAsTheyAre)
{
    // Index 5 points past the single FAT32 entry, so the slot finds no partition and leaves the
    // clicked row as the click set it.
    QStandardItem* part = AddPartition(scope.model.get(), "坏分区", "FAT32", 5);  // no such partition
    QStandardItem* docs = AddChild(part, "docs", 1, true, Qt::Unchecked);
    QStandardItem* a = AddChild(docs, "a.txt", 2, false, Qt::Unchecked);
    Click(docs, Qt::PartiallyChecked);
    EXPECT_EQ(docs->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(a->checkState(), Qt::Unchecked);
    EXPECT_EQ(part->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Public::treeUpdateEnabled);

    // A file-system type the slot does not handle. The folder's child keeps its state even though
    // its partition index, 0, is valid.
    QStandardItem* other = AddPartition(scope.model.get(), "未知", "HFS", 0);
    QStandardItem* f = AddChild(other, "f", 1, true, Qt::Unchecked);
    QStandardItem* g = AddChild(f, "g", 2, false, Qt::Unchecked);
    Click(f, Qt::PartiallyChecked);
    EXPECT_EQ(g->checkState(), Qt::Unchecked);

    QStandardItem* good = AddPartition(scope.model.get(), "好分区", "FAT32", 0);
    QStandardItem* x = AddChild(good, "x.txt", 1, false, Qt::Unchecked);
    // While a folder is being expanded, a tick changes only its own row; the partition row does
    // not follow.
    Public::expandingNode = true;
    Click(x, Qt::Checked);
    Public::expandingNode = false;
    EXPECT_EQ(good->checkState(), Qt::Unchecked);
}

TEST_F(TickTest, NtfsDescendsIntoFoldersLostPathsAndMetadata)
{
    // Records 0..19: 16 a folder, 17 a file, 18 "元文件", 19 "找不到路径的文件".
    NtfsPartitionInfo ntfs;
    // All 20 records are given flags 1; record 16 gets flags 3, which makes it the one folder
    // among them.
    ntfs.fileNodeList.resize(20);
    for (NtfsFileNode& n : ntfs.fileNodeList)
        n.flags = 1;
    ntfs.fileNodeList[16].flags = 3;
    Public::DbrList_NTFS.append(ntfs);
    QStandardItem* part = AddPartition(scope.model.get(), "NTFS卷", "NTFS", 0);
    QStandardItem* folder = AddChild(part, "folder", 16, true, Qt::Unchecked);
    QStandardItem* inFolder = AddChild(folder, "in.txt", 17, false, Qt::Unchecked);
    // A row whose index is -1 points to no record, so a walk passes over it.
    QStandardItem* noIndex = AddChild(folder, "odd", -1, false, Qt::Unchecked);
    QStandardItem* lost = AddChild(part, "找不到路径的文件", 19, true, Qt::Unchecked);
    // Rows below the lost-path folder use indexes 12 and 13, which still lie inside the 20-record
    // list.
    QStandardItem* group = AddChild(lost, "目录_1", 12, true, Qt::Unchecked);
    QStandardItem* lostFile = AddChild(group, "x.bin", 13, false, Qt::Unchecked);
    QStandardItem* meta = AddChild(part, "元文件", 18, true, Qt::Unchecked);
    QStandardItem* mft = AddChild(meta, "$MFT", 0, false, Qt::Unchecked);

    // Ticking the partition row descends into the ordinary folder, the lost-path folder and the
    // metadata folder alike.
    Click(part, Qt::PartiallyChecked);
    EXPECT_EQ(part->checkState(), Qt::Checked);
    EXPECT_EQ(folder->checkState(), Qt::Checked);
    EXPECT_EQ(inFolder->checkState(), Qt::Checked);
    EXPECT_EQ(noIndex->checkState(), Qt::Unchecked);  // index -1 keeps its state
    EXPECT_EQ(lost->checkState(), Qt::Checked);
    EXPECT_EQ(group->checkState(), Qt::Checked);
    EXPECT_EQ(lostFile->checkState(), Qt::Checked);
    EXPECT_EQ(meta->checkState(), Qt::Checked);
    EXPECT_EQ(mft->checkState(), Qt::Checked);
}

TEST_F(TickTest, EachTickOfAWalkRaisesOneItemChanged)
{
    constexpr int kFiles = 400;
    QStandardItem* part = AddPartition(scope.model.get(), "本地磁盘", "FAT32", 0);
    QStandardItem* big = AddChild(part, "big", 1, true, Qt::Unchecked);
    for (int i = 0; i < kFiles; ++i)
        AddChild(big, QStringLiteral("f%1.bin").arg(i), 2 + i, false, Qt::Unchecked);
    AddChild(part, "other.txt", 2 + kFiles, false, Qt::Unchecked);
    int raised = 0;
    // A second connection, so it counts every itemChanged emitted, the window's own reactions
    // included.
    QObject::connect(scope.model.get(), &QStandardItemModel::itemChanged, &window, [&] { ++raised; });

    Click(big, Qt::PartiallyChecked);
    // The click, the folder made whole, every file below and the partition row:
    // one signal each, none for the slot's own bookkeeping.
    EXPECT_EQ(raised, 1 + 1 + kFiles + 1);
    EXPECT_EQ(big->checkState(), Qt::Checked);
    EXPECT_EQ(part->checkState(), Qt::PartiallyChecked);
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(big->child(i, 0)->checkState(), Qt::Checked) << i;

    raised = 0;
    Click(big, Qt::Unchecked);
    // Unticking raises no signal for "making the folder whole": the click, the 400 files and the
    // partition row give 402.
    EXPECT_EQ(raised, 1 + kFiles + 1);
    EXPECT_EQ(big->child(kFiles - 1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(part->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Public::treeUpdateEnabled);
}

TEST(TickOnClose, TheWindowServesAndWaitsForItsPropagationBeforeItsModelGoes)
{
    PublishedTargets published;
    Public::DbrList_FAT32 = {DbrInfoFat32()};
    Public::expandingNode = false;
    // Created with new so it can be deleted while a walk it started is still running.
    auto* window = new MainWindow;
    ASSERT_TRUE(Public::treeUpdateEnabled);
    // The window published its own model, and the test builds its rows directly in that model.
    QStandardItemModel* model = Public::resultModel;
    ASSERT_NE(model, nullptr);
    QStandardItem* part = AddPartition(model, "本地磁盘", "FAT32", 0);
    QStandardItem* docs = AddChild(part, "docs", 1, true, Qt::Unchecked);
    QStandardItem* a = AddChild(docs, "a.txt", 2, false, Qt::Unchecked);
    bool fileTicked = false;
    QObject::connect(model, &QStandardItemModel::itemChanged, [&](QStandardItem* changed) {
        if (changed == a && a->checkState() == Qt::Checked)
            fileTicked = true;
    });
    // The click starts the walk; its call to this thread is not served yet.
    docs->setCheckState(Qt::PartiallyChecked);
    // The walk has started but is waiting on a call to this thread that no event loop has served
    // yet.
    ASSERT_EQ(AssociatedNode::running(), 1);
    // Destroying the window has to serve that pending call and wait for the walk before the model
    // goes away.
    delete window;
    EXPECT_EQ(AssociatedNode::running(), 0) << "the propagation outlived its window";
    EXPECT_TRUE(fileTicked) << "the walk ran while the model was still there";
    EXPECT_TRUE(Public::treeUpdateEnabled);

    QElapsedTimer t;
    t.start();
    // Gives any remaining propagation up to 20 seconds to finish, then flushes deferred deletes,
    // the same way Settle does.
    while (AssociatedNode::running() > 0 && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Public::DbrList_FAT32.clear();
}
