// The partition rows handed to the result model, offscreen.
#include "ExFatTestSupport.h"

#include "core/SectorReader.h"

#include <QEventLoop>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace exfattest;

namespace {

// Builds a three-partition disk from two fixture images and points the global result model, tree
// view and row colours at fresh objects, so BuildExFatTree writes its rows where each test can
// read them.
class RowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetState();
        // Twelve columns, covering the highest column index, 11, that the tests read.
        model = new QStandardItemModel(0, 12);
        view = new QTreeView;
        view->setModel(model);
        // The builder reads these globals, so they are set before any build and cleared again in
        // TearDown.
        Public::resultModel = model;
        Public::treeView_DirFile = view;
        Public::deletedColor = QColor(255, 70, 0);
        Public::hiddenColor = QColor(0, 0, 255);
        Public::partitionUncheckedColor = QColor(255, 0, 255);
        // With both flags at 0, deleted and hidden rows start hidden; single tests turn one on.
        Public::showDelFile = 0;
        Public::showHideFile = 0;
        // Three partitions on one disk: the labelled 4 KiB volume, then the
        // unlabelled 32 KiB volume twice.
        const QByteArray& a = Image(QStringLiteral("exfat4k"));
        const QByteArray& b = Image(QStringLiteral("exfat32k"));
        // Record start sectors count 512-byte sectors, so each offset is the byte length before
        // that copy divided by 512.
        disk = a + b + b;
        offsets = {0, a.size() / 512, (a.size() + b.size()) / 512};
        for (qint64 start : offsets)
            Public::DbrList_ExFat.append(RecordFromImage(disk, start));
    }
    void TearDown() override
    {
        // The globals are nulled before the objects are deleted, so nothing keeps pointing at them
        // after the test.
        Public::resultModel = nullptr;
        Public::treeView_DirFile = nullptr;
        delete view;
        delete model;
    }
    // Searches only column 0 of the direct children and returns the first row whose text matches,
    // or null.
    QStandardItem* Child(QStandardItem* top, const QString& name)
    {
        for (int r = 0; r < top->rowCount(); ++r)
            if (top->child(r, 0)->text() == name)
                return top->child(r, 0);
        return nullptr;
    }

    QStandardItemModel* model = nullptr;
    QTreeView* view = nullptr;
    QByteArray disk;
    QList<qint64> offsets;
};

}  // namespace

TEST_F(RowsTest, PartitionAndEntryRows)
{
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    // One top-level row per partition record, in list order.
    ASSERT_EQ(model->rowCount(), 3);
    // The labelled volume shows its label; both unlabelled copies get the same default name, and
    // the second is made unique with _3.
    const QStringList names = {QStringLiteral("数据恢复"), QStringLiteral("分区"), QStringLiteral("分区_3")};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model->item(k, 0)->text(), names[k]);
        EXPECT_TRUE(model->item(k, 0)->isCheckable());
        EXPECT_EQ(model->item(k, 0)->foreground().color(), Public::partitionUncheckedColor);
        // Column 3 holds the start sector as numeric display data, column 8 the file system name
        // and column 9 the record's position in DbrList_ExFat.
        EXPECT_EQ(model->item(k, 3)->data(Qt::DisplayRole).toLongLong(), offsets[k]);
        EXPECT_EQ(model->item(k, 8)->text(), QStringLiteral("ExFat"));
        EXPECT_EQ(model->item(k, 9)->text(), QString::number(k));
        EXPECT_TRUE(model->item(k, 5)->text().isEmpty());
    }

    const DbrInfoExFat& p = Public::DbrList_ExFat[0];
    QStandardItem* top = model->item(0, 0);
    // Root rows follow childFileIndexList order, and column 4 holds each row's index into
    // fileInfoList, which ties the row back to its record.
    EXPECT_EQ(top->rowCount(), p.fileInfoList[0].childFileIndexList.size());
    for (int r = 0; r < top->rowCount(); ++r) {
        const int index = top->child(r, 4)->text().toInt();
        ASSERT_EQ(p.fileInfoList[0].childFileIndexList[r], index);
        const ExFatFileInfo& e = p.fileInfoList[index];
        SCOPED_TRACE(e.fileName.toStdString());
        QStandardItem* name = top->child(r, 0);
        EXPECT_EQ(name->text(), e.fileName);
        EXPECT_TRUE(name->isCheckable());
        EXPECT_EQ(name->isUserTristate(), bool(e.isDir));
        // Only files get a type icon; comparing cacheKey checks that the same icon is set.
        if (!e.isDir)
            EXPECT_EQ(name->icon().cacheKey(), Public::FileTypeIcon(e.fileName).cacheKey());
        // Folders leave the size cell without display data, while files hold fileSize as a number.
        EXPECT_EQ(top->child(r, 1)->data(Qt::DisplayRole).isValid(), !e.isDir);
        if (!e.isDir) {
            EXPECT_EQ(top->child(r, 1)->data(Qt::DisplayRole).toULongLong(), quint64(e.fileSize));
        }
        EXPECT_EQ(top->child(r, 2)->text(),
                  Public::FatDateText(e.modifyDate) + QLatin1Char(' ') + Public::FatTimeText(e.modifyTime));
        // Column 3 is the first cluster's sector: cluster0Sec 2032, 8 sectors per cluster and
        // first cluster 5 give 2072.
        EXPECT_EQ(top->child(r, 3)->text(), QString::number(p.cluster0Sec + qint64(p.secPerCluster) * e.firstCluster));
        // Column 10 holds the creation date and time, and column 11 only the access date.
        EXPECT_EQ(top->child(r, 10)->text(),
                  Public::FatDateText(e.createDate) + QLatin1Char(' ') + Public::FatTimeText(e.createTime));
        EXPECT_EQ(top->child(r, 11)->text(), Public::FatDateText(e.accessDate));
        EXPECT_TRUE(top->child(r, 8)->text().isEmpty());
        // One empty placeholder under a folder with entries, none otherwise.
        const int expectPlaceholder = e.isDir && !e.childFileIndexList.isEmpty() ? 1 : 0;
        EXPECT_EQ(name->rowCount(), expectPlaceholder);
        if (expectPlaceholder) {
            EXPECT_TRUE(name->child(0, 0)->text().isEmpty());
        }
        // Deleted rows are hidden, unchecked and listed.
        EXPECT_EQ(view->isRowHidden(r, top->index()), bool(e.deleted));
        if (e.deleted) {
            EXPECT_EQ(name->checkState(), Qt::Unchecked);
            EXPECT_EQ(name->foreground().color(), Public::deletedColor);
        }
    }
    // Counts deleted root entries from the records, so the row-list check below rests on the image
    // rather than on the rows.
    int deletedRoot = 0;
    for (int c : p.fileInfoList[0].childFileIndexList)
        deletedRoot += p.fileInfoList[c].deleted;
    ASSERT_EQ(deletedRoot, 2);  // todelete.txt and gone
    int listed = 0;
    // Only references whose parent is the first partition's row count, since the other two
    // partitions add their own.
    for (const HiddenRowRef& ref : Public::deletedRowList)
        listed += ref.index.parent() == top->index();
    EXPECT_EQ(listed, 2);
    // Nothing in this fixture is hidden, so the hidden list stays empty.
    EXPECT_TRUE(Public::hiddenRowList.isEmpty());
}

TEST_F(RowsTest, DeletedRowsShownWhenAskedFor)
{
    // With deleted files shown, the row stays visible but keeps the deleted colour, and nothing is
    // added to deletedRowList.
    Public::showDelFile = 1;
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    QStandardItem* gone = Child(model->item(0, 0), QStringLiteral("todelete.txt"));
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(view->isRowHidden(gone->row(), model->item(0, 0)->index()));
    EXPECT_EQ(gone->foreground().color(), Public::deletedColor);
    EXPECT_TRUE(Public::deletedRowList.isEmpty());
}

// The build runs on a worker; the rows reach the model on the GUI thread.
TEST_F(RowsTest, BuildOnAWorkerThread)
{
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    // The build runs on the worker while the local event loop on this thread delivers what it
    // posts to the model; finished quits the loop.
    QThread* worker = QThread::create([&] { builder.BuildExFatTree(); });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // Waiting ensures the thread has fully ended before it is deleted.
    worker->wait();
    delete worker;
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_NE(Child(model->item(0, 0), QStringLiteral("big500")), nullptr);
    EXPECT_EQ(model->item(2, 0)->text(), QStringLiteral("分区_3"));
}

TEST_F(RowsTest, EmptyListMakesNoRows)
{
    // SetUp added three records; clearing them checks that a build with no partitions adds no
    // rows.
    Public::DbrList_ExFat.clear();
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(Public::operationKind.load(), 3);
}

namespace {
// Offset of the File entry of the set with this name (live or deleted).
int FindAnySet(const QByteArray& image, const QString& name)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(image.constData());
    // Steps one 32-byte entry at a time and needs room for three entries; masking with 0x7F drops
    // the in-use bit, so live and deleted sets both match.
    for (int off = 0; off + 96 <= image.size(); off += 32) {
        if ((b[off] & 0x7F) != 0x05 || (b[off + 32] & 0x7F) != 0x40)
            continue;
        // Up to 20 entries are offered to the parser, and the first set that parses with the
        // wanted name wins.
        const auto s = exfat::ParseEntrySet(b + off, 32 * 20);
        if (s.status == exfat::ParseStatus::Ok && s.set.name == name)
            return off;
    }
    // A miss fails the test but still returns 0.
    ADD_FAILURE() << "no set " << name.toStdString();
    return 0;
}
}  // namespace

// Hidden entries, a hidden deleted entry, and a size beyond 32 bits.
TEST_F(RowsTest, HiddenRowsAndLargeSizes)
{
    // Byte 4 of a File entry holds its attributes.
    disk[FindAnySet(disk, QStringLiteral("a")) + 4] = 0x22;              // hidden archive file
    disk[FindAnySet(disk, QStringLiteral("todelete.txt")) + 4] = 0x22;   // hidden and deleted
    const int big = FindAnySet(disk, QStringLiteral("N15_abcdefghijk"));
    const quint64 size = 5000000000ull;
    // Writes the size little-endian into the 8 bytes at offset 8 of the Stream Extension entry
    // that follows the File entry; 5,000,000,000 is above 2^32 = 4,294,967,296.
    for (int i = 0; i < 8; ++i)
        disk[big + 32 + 8 + i] = char((size >> (8 * i)) & 0xFF);
    Public::DbrList_ExFat[0].clusterCount = 2000000;  // a heap that can hold it
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    QStandardItem* top = model->item(0, 0);
    QStandardItem* a = Child(top, QStringLiteral("a"));
    QStandardItem* gone = Child(top, QStringLiteral("todelete.txt"));
    ASSERT_TRUE(a && gone);
    // An entry that is hidden but not deleted is hidden, unchecked and drawn in hiddenColor.
    EXPECT_TRUE(view->isRowHidden(a->row(), top->index()));
    EXPECT_EQ(a->checkState(), Qt::Unchecked);
    EXPECT_EQ(a->foreground().color(), Public::hiddenColor);
    EXPECT_EQ(gone->foreground().color(), Public::deletedColor);  // deleted wins over hidden
    // Counts the references in a list that point at this row under the first partition.
    auto listed = [&](const QList<HiddenRowRef>& list, int row) {
        int n = 0;
        for (const HiddenRowRef& ref : list)
            n += ref.index.row() == row && ref.index.parent() == top->index();
        return n;
    };
    EXPECT_EQ(listed(Public::hiddenRowList, a->row()), 1);
    // The hidden deleted entry is listed in both lists, and the hidden-only entry only in the
    // hidden list.
    EXPECT_EQ(listed(Public::hiddenRowList, gone->row()), 1);
    EXPECT_EQ(listed(Public::deletedRowList, gone->row()), 1);
    EXPECT_EQ(listed(Public::deletedRowList, a->row()), 0);
    QStandardItem* n15 = Child(top, QStringLiteral("N15_abcdefghijk"));
    ASSERT_NE(n15, nullptr);
    // The size cell keeps the full 64-bit value.
    EXPECT_EQ(top->child(n15->row(), 1)->data(Qt::DisplayRole).toULongLong(), size);
}
