// The item tree: partition rows and the first level under them, built on a
// worker thread and handed to the result model on the GUI thread.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>

using namespace fat32test;

namespace {

const QDateTime kTime(QDate(2019, 6, 15), QTime(14, 30, 20), Qt::UTC);

// Two image files read as one disk, the second starting where the first ends.
class TwoImageReader : public SectorReader {
public:
    TwoImageReader(const QString& a, const QString& b, qint64 secondStart)
        : m_a(a), m_b(b), m_secondStart(secondStart) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        return lba < m_secondStart ? m_a.read(lba, buffer, bytes) : m_b.read(lba - m_secondStart, buffer, bytes);
    }

private:
    FileSectorReader m_a;
    FileSectorReader m_b;
    qint64 m_secondStart;
};

struct UiScope {
    QStandardItemModel model{0, 12};
    QTreeView view;
    QLabel status;
    QProgressBar scanBar;
    QProgressBar buildBar;
    UiScope()
    {
        view.setModel(&model);
        Public::resultModel = &model;
        Public::treeView_DirFile = &view;
        Public::statusLabel = &status;
        Public::scanProgressBar = &scanBar;
        Public::buildDirTreeProgressBar = &buildBar;
        Public::deletedColor = QColor(255, 70, 0);
        Public::hiddenColor = QColor(0, 0, 255);
        Public::partitionUncheckedColor = QColor(255, 0, 255);
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::DbrList_FAT32.clear();
        Public::stopBuildTree = false;
    }
    ~UiScope()
    {
        Public::resultModel = nullptr;
        Public::treeView_DirFile = nullptr;
        Public::statusLabel = nullptr;
        Public::scanProgressBar = nullptr;
        Public::buildDirTreeProgressBar = nullptr;
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::DbrList_FAT32.clear();
    }
};

void RunOnWorker(BuildTree_FAT32& builder)
{
    std::unique_ptr<QThread> worker(QThread::create([&builder] { builder.BuildFat32Tree(); }));
    worker->start();
    while (!worker->wait(5))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

QStandardItem* ChildNamed(QStandardItem* parent, const QString& name, int* row = nullptr)
{
    for (int r = 0; r < parent->rowCount(); ++r)
        if (parent->child(r, 0)->text() == name) {
            if (row)
                *row = r;
            return parent->child(r, 0);
        }
    return nullptr;
}

class Fat32Tree : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Fat32Tree, RowLayout)
{
    const int showFlags = GetParam();
    UiScope ui;
    Public::showHideFile = showFlags;
    Public::showDelFile = showFlags;
    fixture::TempDir tmp;

    Fat32Image labelled(tmp, "a.img");
    ImageSpec spec;
    spec.label = "VOL1";
    ASSERT_TRUE(labelled.Make(spec));
    ASSERT_TRUE(labelled.Mmd("/full folder"));
    ASSERT_TRUE(labelled.Put("/full folder/inside.txt", Pattern(10, 1), kTime));
    ASSERT_TRUE(labelled.Mmd("/empty folder"));
    ASSERT_TRUE(labelled.Put("/plain.txt", Pattern(1234, 2), kTime));
    ASSERT_TRUE(labelled.Put("/hidden.txt", Pattern(5, 3), kTime));
    ASSERT_TRUE(labelled.Hide("/hidden.txt"));
    ASSERT_TRUE(labelled.Put("/hidden deleted.txt", Pattern(6, 4), kTime));
    ASSERT_TRUE(labelled.Hide("/hidden deleted.txt"));
    ASSERT_TRUE(labelled.Mmd("/Y"));
    ASSERT_TRUE(labelled.Mmd("/Y/X"));
    const qint64 root = labelled.Record().rootCluster;
    const qint64 y = labelled.EntryCluster(labelled.FindShortEntry(root, "Y          "));
    const qint64 x = labelled.EntryCluster(labelled.FindShortEntry(y, "X          "));
    {
        // Y's entry becomes a deleted empty file, so only the find of X remains.
        QByteArray e(32, '\0');
        e.replace(0, 11, "\xE5UT     BIN");
        e[11] = 0x20;
        ASSERT_TRUE(labelled.WriteBytes(labelled.FindShortEntry(root, "Y          "), e));
    }
    ASSERT_TRUE(labelled.Mdel("/hidden deleted.txt"));  // last, so no new entry takes its slots

    Fat32Image plain(tmp, "b.img");
    ASSERT_TRUE(plain.Make(ImageSpec()));
    ASSERT_TRUE(plain.Put("/only.txt", Pattern(7, 5), kTime));

    const qint64 secondStart = spec.bytes / 512;
    const QByteArray boot = plain.ReadBytes(0, 512);
    DbrInfoFat32 second =
        ParseFat32BootSector(reinterpret_cast<const uchar*>(boot.constData()), 512, secondStart).record;
    DbrInfoFat32 first = labelled.Record();
    Fat32DirRef ref;
    ref.cluster = static_cast<qint32>(x);
    ref.parentCluster = static_cast<qint32>(y);
    first.dirList.append(ref);
    Public::DbrList_FAT32 = {first, second, second};

    TwoImageReader reader(labelled.path(), plain.path(), secondStart);
    BuildTree_FAT32 builder(&reader);
    RunOnWorker(builder);

    EXPECT_EQ(ui.status.text(), "正在构建FAT32分区目录树3/3");
    EXPECT_EQ(ui.scanBar.maximum(), 100);
    EXPECT_EQ(ui.scanBar.value(), 100);
    EXPECT_EQ(ui.buildBar.maximum(), 100000);
    EXPECT_EQ(Public::operationKind.load(), 3);

    ASSERT_EQ(ui.model.rowCount(), 3);
    const QStringList names{"VOL1", "分区", "分区_3"};
    for (int k = 0; k < 3; ++k) {
        QStandardItem* part = ui.model.item(k, 0);
        EXPECT_EQ(part->text(), names[k]);
        EXPECT_TRUE(part->isCheckable());
        EXPECT_TRUE(part->isUserTristate());
        EXPECT_FALSE(part->icon().isNull());
        EXPECT_EQ(part->foreground().color(), Public::partitionUncheckedColor);
        EXPECT_EQ(ui.model.item(k, 3)->data(Qt::DisplayRole).toLongLong(),
                  Public::DbrList_FAT32[k].partitionStartSector);
        EXPECT_EQ(ui.model.item(k, 8)->text(), "FAT32");
        EXPECT_EQ(ui.model.item(k, 9)->text(), QString::number(k));
        for (int col : {1, 2, 4, 5, 6, 7, 10, 11})
            EXPECT_TRUE(ui.model.item(k, col)->text().isEmpty()) << col;
    }
    EXPECT_EQ(ui.model.item(1, 0)->rowCount(), 1);
    EXPECT_EQ(ui.model.item(1, 0)->child(0, 0)->text(), "only.txt");

    // The first partition's rows follow the root's child list.
    QStandardItem* part = ui.model.item(0, 0);
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    const QList<int>& rootChildren = p.fileInfoList[0].childFileIndexList;
    ASSERT_EQ(part->rowCount(), rootChildren.size());
    for (int r = 0; r < rootChildren.size(); ++r) {
        const Fat32FileInfo& e = p.fileInfoList[rootChildren[r]];
        SCOPED_TRACE(e.fileName.toStdString());
        QStandardItem* item = part->child(r, 0);
        EXPECT_EQ(item->text(), e.fileName);
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isUserTristate(), e.isDir == 1);
        EXPECT_FALSE(item->icon().isNull());
        if (!e.isDir)
            EXPECT_EQ(item->icon().cacheKey(), Public::FileTypeIcon(e.fileName).cacheKey());
        if (e.isDir) {
            EXPECT_FALSE(part->child(r, 1)->data(Qt::DisplayRole).isValid());
        } else {
            EXPECT_EQ(part->child(r, 1)->data(Qt::DisplayRole).toUInt(), e.fileSize);
        }
        EXPECT_EQ(part->child(r, 2)->text(),
                  Public::FatDateText(e.writeDate) + " " + Public::FatTimeText(e.writeTime));
        EXPECT_EQ(part->child(r, 4)->text(), QString::number(rootChildren[r]));
        EXPECT_EQ(part->child(r, 10)->text(),
                  Public::FatDateText(e.createDate) + " " + Public::FatTimeText(e.createTime));
        EXPECT_EQ(part->child(r, 11)->text(), Public::FatDateText(e.accessDate));
        for (int col : {3, 5, 6, 7, 8, 9})
            EXPECT_TRUE(part->child(r, col)->text().isEmpty()) << col;
        EXPECT_EQ(item->rowCount(), (e.isDir && !e.childFileIndexList.isEmpty()) ? 1 : 0);
        if (item->rowCount() == 1) {
            EXPECT_TRUE(item->child(0, 0)->text().isEmpty());
        }
        const QColor expected = e.deleted ? Public::deletedColor : e.hidden ? Public::hiddenColor : QColor();
        if (expected.isValid()) {
            EXPECT_EQ(item->foreground().color(), expected);
        }
    }
    EXPECT_EQ(ChildNamed(part, "plain.txt")->parent(), part);
    EXPECT_EQ(ChildNamed(part, "full folder")->rowCount(), 1);
    EXPECT_EQ(ChildNamed(part, "empty folder")->rowCount(), 0);
    EXPECT_EQ(part->child(0, 0)->text(), "full folder");

    // The lost-files folder is a deleted folder row under the root.
    int lostRow = -1;
    QStandardItem* lost = ChildNamed(part, "找不到路径的文件", &lostRow);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->foreground().color(), Public::deletedColor);
    EXPECT_EQ(lost->rowCount(), 1);

    int hiddenRow = -1;
    int hiddenDeletedRow = -1;
    QStandardItem* hidden = ChildNamed(part, "hidden.txt", &hiddenRow);
    QStandardItem* hiddenDeleted = ChildNamed(part, "hidden deleted.txt", &hiddenDeletedRow);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(hiddenDeleted, nullptr);
    EXPECT_EQ(hiddenDeleted->foreground().color(), Public::deletedColor);
    const QModelIndex partIndex = part->index();
    if (showFlags == 0) {
        EXPECT_TRUE(ui.view.isRowHidden(hiddenRow, partIndex));
        EXPECT_TRUE(ui.view.isRowHidden(hiddenDeletedRow, partIndex));
        EXPECT_TRUE(ui.view.isRowHidden(lostRow, partIndex));
        EXPECT_EQ(hidden->checkState(), Qt::Unchecked);
        // hidden.txt and "hidden deleted.txt" in the hidden list; the deleted
        // one, the cut entry _UT.BIN and the lost-files folder in the deleted list.
        ASSERT_EQ(Public::hiddenRowList.size(), 2);
        EXPECT_EQ(Public::hiddenRowList[0].index.row(), hiddenRow);
        EXPECT_EQ(Public::hiddenRowList[0].index.parent(), partIndex);
        EXPECT_EQ(Public::hiddenRowList[0].index.column(), 0);
        ASSERT_EQ(Public::deletedRowList.size(), 3);
        QList<int> deletedRows;
        for (const HiddenRowRef& r : Public::deletedRowList)
            deletedRows.append(r.index.row());
        EXPECT_TRUE(deletedRows.contains(hiddenDeletedRow));
        EXPECT_TRUE(deletedRows.contains(lostRow));
    } else {
        EXPECT_FALSE(ui.view.isRowHidden(hiddenRow, partIndex));
        EXPECT_EQ(hidden->foreground().color(), Public::hiddenColor);
        EXPECT_TRUE(Public::hiddenRowList.isEmpty());
        EXPECT_TRUE(Public::deletedRowList.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(ShowFlags, Fat32Tree, ::testing::Values(0, 1));

TEST(Fat32TreeEmpty, NoPartitionsNoRows)
{
    UiScope ui;
    BuildTree_FAT32 builder;
    builder.BuildFat32Tree();
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.model.rowCount(), 0);
    EXPECT_TRUE(ui.status.text().isEmpty());
    EXPECT_EQ(Public::operationKind.load(), 3);
    EXPECT_EQ(Public::buildProgress.load(), 0);
}
