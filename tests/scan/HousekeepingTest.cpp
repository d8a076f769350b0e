// Result reset, file-type icons, partition colours and the partition filter.
#include "core/Public.h"

#include "support/Fixture.h"
#include "support/ResultModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace testmodel;

namespace {

// Sets the three colours that the filter and the colour marking compare rows against; they are
// globals, so every test that relies on them sets them first.
void SetColours()
{
    Public::partitionOkColor = QColor(3, 178, 32);
    Public::partitionBadColor = QColor(255, 0, 0);
    Public::partitionUncheckedColor = QColor(255, 0, 255);
}

// Appends a partition row named P plus the row count before adding, so the third row added is
// "P2". The total is stored as a qint64 EditRole in column 1 of the last row, which the size
// checks and the descending sort read. It assumes AddPartition appends at the end.
QStandardItem* AddColouredRow(QStandardItemModel* model, const QString& fs, int index,
                              const QColor& colour, qint64 total)
{
    QStandardItem* row = AddPartition(model, QStringLiteral("P%1").arg(model->rowCount()), fs, index);
    row->setForeground(QBrush(colour));
    model->item(model->rowCount() - 1, 1)->setData(QVariant::fromValue<qint64>(total), Qt::EditRole);
    return row;
}

// Publishes the view as Public::treeView_DirFile for the scope's lifetime; the filter hides rows
// through that global.
class ViewScope {
public:
    explicit ViewScope(QStandardItemModel* model)
    {
        view.setModel(model);
        Public::treeView_DirFile = &view;
    }
    // The global is cleared before the member view is destroyed, so a later test never reaches a
    // dangling view.
    ~ViewScope() { Public::treeView_DirFile = nullptr; }
    QTreeView view;
};

// Checks top-level rows only, in ascending order, so results compare directly with the expected
// lists.
QList<int> HiddenRows(QTreeView& view, int rows)
{
    QList<int> hidden;
    for (int r = 0; r < rows; ++r)
        if (view.isRowHidden(r, QModelIndex()))
            hidden.append(r);
    return hidden;
}

// The row numbers the filter's list names now.
QList<int> Rows(const QList<QPersistentModelIndex>& list)
{
    QList<int> rows;
    for (const QPersistentModelIndex& index : list)
        rows.append(index.isValid() ? index.row() : -1);
    return rows;
}

}  // namespace

TEST(Housekeeping, ClearScanResultsEmptiesEveryResultOfTheDisk)
{
    ResultModelScope scope;
    AddPartition(scope.model.get(), QStringLiteral("P"), QStringLiteral("FAT32"), 0);
    // The button starts disabled; the reset is expected to enable it again.
    QPushButton stop;
    stop.setEnabled(false);
    Public::pushButton_StopScan = &stop;
    Public::DbrList_FAT32 = {DbrInfoFat32()};
    Public::DbrList_NTFS = {NtfsPartitionInfo()};
    Public::DbrList_ExFat = {DbrInfoExFat()};
    Public::DbrList_Ext3 = {DbrInfoExt()};
    Public::DbrList_Ext4 = {DbrInfoExt()};
    Public::tempDbrList = {NtfsPartitionInfo()};
    Public::mftFragmentList = {MftFragment()};
    // A persistent index on the only row, which the reset must drop along with the row itself.
    Public::filteredPartitionRows = {QPersistentModelIndex(scope.model->index(0, 0))};
    Public::badFileList = {BadFileInfo()};
    Public::fileTypeHash[QStringLiteral("jpg")] = {CarvedFileInfo()};
    Public::exFatDirSectorList = {1234};
    Public::curNtfsPartition.fsType = QStringLiteral("NTFS");
    Public::curNtfsPartition.fileNodeList = {NtfsFileNode()};
    Public::checkListFileInfo.fileTotalByte = 99;
    Public::fileSavePath = QStringLiteral("/x/");
    Public::operationKind = 3;
    Public::diskDropped = true;
    Public::scanRunning = true;
    Public::showDelFile = 1;
    Public::scanObject.diskName = QStringLiteral("Disk A");
    Public::scanObject.diskNum = 2;
    Public::scanObject.driveLetter = QStringLiteral("(E:)");
    Public::scanObject.partitionStartSector = 2048;
    Public::scanObject.totalSec = 100;
    Public::scanObject.diskTotalSec = 5000;
    Public::scanObject.scanStartSec = 2048;
    Public::scanObject.scanEndSec = 2148;
    // Every field set here is either expected back at its reset value or, for the disk name, disk
    // size and scan range, left as it was.
    Public::scanObject.afterScanState = 2;

    Public::ClearScanResults();

    EXPECT_EQ(scope.model->rowCount(), 0);
    EXPECT_TRUE(stop.isEnabled());
    EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
    EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
    EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
    EXPECT_TRUE(Public::DbrList_Ext3.isEmpty());
    EXPECT_TRUE(Public::DbrList_Ext4.isEmpty());
    EXPECT_TRUE(Public::tempDbrList.isEmpty());
    EXPECT_TRUE(Public::mftFragmentList.isEmpty());
    EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
    EXPECT_TRUE(Public::badFileList.isEmpty());
    EXPECT_TRUE(Public::fileTypeHash.isEmpty());
    EXPECT_TRUE(Public::exFatDirSectorList.isEmpty());
    EXPECT_TRUE(Public::curNtfsPartition.fileNodeList.isEmpty());
    EXPECT_TRUE(Public::curNtfsPartition.fsType.isEmpty());
    // The NTFS partition record is expected to come back with -1 sentinels, not zeros.
    EXPECT_EQ(Public::curNtfsPartition.secPerCluster, -1);
    EXPECT_EQ(Public::curNtfsPartition.partitionStartSector, -1);
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte, 0);
    EXPECT_TRUE(Public::fileSavePath.isEmpty());
    EXPECT_EQ(Public::operationKind, 0);
    EXPECT_FALSE(Public::diskDropped);
    // Stop requests and settings are not results.
    EXPECT_TRUE(Public::scanRunning);
    EXPECT_EQ(Public::showDelFile, 1);
    EXPECT_EQ(Public::scanObject.diskNum, -1);
    EXPECT_TRUE(Public::scanObject.driveLetter.isEmpty());
    EXPECT_EQ(Public::scanObject.partitionStartSector, 0);
    EXPECT_EQ(Public::scanObject.totalSec, 0);
    EXPECT_EQ(Public::scanObject.afterScanState, 0);
    // The disk identity and scan range survive the reset, while partition-specific fields above go
    // back to -1 or 0.
    EXPECT_EQ(Public::scanObject.diskName, QStringLiteral("Disk A"));
    EXPECT_EQ(Public::scanObject.diskTotalSec, 5000);
    EXPECT_EQ(Public::scanObject.scanStartSec, 2048);
    EXPECT_EQ(Public::scanObject.scanEndSec, 2148);
    // Restores the globals this test changed, so later tests start from defaults.
    Public::pushButton_StopScan = nullptr;
    Public::scanRunning = false;
    Public::showDelFile = 0;
}

TEST(Housekeeping, FileTypeIconComesFromTheSuffixAloneAndMakesNoFile)
{
    fixture::TempDir tmp;
    // TMPDIR is pointed at an empty directory, and Qt is checked to follow it, so the check on 171
    // shows the icon lookup created nothing in the temp folder.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    ASSERT_EQ(QDir::tempPath(), QDir(tmp.path()).absolutePath());

    const QIcon jpg = Public::FileTypeIcon(QStringLiteral("photo.jpg"));
    // Only the suffix counts: directories and spaces are ignored, and "JPG" shares the "jpg" icon.
    const QIcon upper = Public::FileTypeIcon(QStringLiteral("../../etc/EVIL NAME.JPG"));
    const QIcon txt = Public::FileTypeIcon(QStringLiteral("a\\b/c.txt"));
    const QIcon none = Public::FileTypeIcon(QStringLiteral("noextension"));
    // The test expects this to share the no-suffix icon with "noextension".
    const QIcon odd = Public::FileTypeIcon(QStringLiteral("x.j/../pg"));
    EXPECT_FALSE(jpg.isNull());
    EXPECT_FALSE(txt.isNull());
    EXPECT_FALSE(none.isNull());
    // Cached per suffix: the same suffix gives the very same icon.
    EXPECT_EQ(jpg.cacheKey(), upper.cacheKey());
    EXPECT_EQ(none.cacheKey(), odd.cacheKey());

    // A worker gets the icon from the GUI thread's cache.
    qint64 fromWorker = 0;
    // The lambda captures fromWorker by reference; it is read only after wait(), once the thread
    // has finished.
    QThread* worker = QThread::create([&] { fromWorker = Public::FileTypeIcon(QStringLiteral("z.jpg")).cacheKey(); });
    worker->start();
    // Events are pumped while waiting, so any call the worker queues to the GUI thread can be
    // served. A bare wait() would block the event loop that serves it.
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    EXPECT_EQ(fromWorker, jpg.cacheKey());

    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // An empty saved value is treated as unset, so the variable is removed rather than set to an
    // empty string.
    if (previous.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
}

TEST(Housekeeping, FilterHidesByColourAndSize)
{
    SetColours();
    const qint64 mib = 1048576;
    struct Case { int mode; QList<int> hidden; };
    // Rows are ok 30 MiB, bad 30 MiB, unchecked 8 MiB and unchecked 20 MiB. Mode 1 hides the bad
    // row and the small unchecked one. Mode 2 hides every row that is not ok. Mode 0 hides
    // nothing.
    const Case cases[] = {{1, {1, 2}}, {2, {1, 2, 3}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ResultModelScope scope;
        QStandardItemModel* model = scope.model.get();
        AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionOkColor, 30 * mib);
        AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionBadColor, 30 * mib);
        AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionUncheckedColor, 8 * mib);
        AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionUncheckedColor, 20 * mib);
        // A foreground stored as a plain colour counts as its solid brush.
        model->item(1, 0)->setData(Public::partitionBadColor, Qt::ForegroundRole);
        ViewScope view(model);
        // The list is a global that outlives each case's model, so it is emptied before filtering.
        Public::filteredPartitionRows.clear();
        Public::filterPartition = c.mode;
        Public::FilterPartitionRows();
        EXPECT_EQ(HiddenRows(view.view, 4), c.hidden);
        EXPECT_EQ(Rows(Public::filteredPartitionRows), c.hidden);
        // Running the same filter again hides nothing twice.
        Public::FilterPartitionRows();
        EXPECT_EQ(Rows(Public::filteredPartitionRows), c.hidden);
        // Switching to 0 shows everything again.
        Public::filterPartition = 0;
        Public::FilterPartitionRows();
        EXPECT_TRUE(HiddenRows(view.view, 4).isEmpty());
        EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
    }
}

TEST(Housekeeping, FilterNeverHidesEveryRow)
{
    SetColours();
    ResultModelScope scope;
    QStandardItemModel* model = scope.model.get();
    // Neither row is ok, so mode 2 would hide both; the rule keeps them all shown and records
    // nothing in the list.
    AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionBadColor, 100);
    AddColouredRow(model, QStringLiteral("NTFS"), 0, Public::partitionUncheckedColor, 1 << 30);
    ViewScope view(model);
    Public::filteredPartitionRows.clear();
    Public::filterPartition = 2;
    Public::FilterPartitionRows();
    EXPECT_TRUE(HiddenRows(view.view, 2).isEmpty());
    EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
    // Puts the filter back to off for the tests that follow.
    Public::filterPartition = 0;
}

// The filter's list names the rows themselves: after the rows were sorted
// (a header click), switching the filter off shows exactly the rows it hid.
TEST(Housekeeping, FilterShowsItsOwnRowsAfterASort)
{
    SetColours();
    const qint64 mib = 1048576;
    ResultModelScope scope;
    QStandardItemModel* model = scope.model.get();
    AddColouredRow(model, QStringLiteral("FAT32"), 0, Public::partitionOkColor, 30 * mib);      // P0
    AddColouredRow(model, QStringLiteral("FAT32"), 1, Public::partitionBadColor, 40 * mib);     // P1
    AddColouredRow(model, QStringLiteral("FAT32"), 2, Public::partitionOkColor, 50 * mib);      // P2
    AddColouredRow(model, QStringLiteral("FAT32"), 3, Public::partitionBadColor, 60 * mib);     // P3
    ViewScope view(model);
    Public::filteredPartitionRows.clear();
    Public::filterPartition = 1;
    Public::FilterPartitionRows();
    ASSERT_EQ(HiddenRows(view.view, 4), (QList<int>{1, 3}));
    // Largest first: P3, P2, P1, P0. The view's hidden state follows the rows.
    model->sort(1, Qt::DescendingOrder);
    ASSERT_EQ(model->item(0, 0)->text(), QStringLiteral("P3"));
    ASSERT_EQ(HiddenRows(view.view, 4), (QList<int>{0, 2}));
    // The list keeps the order the rows were hidden in: P1 first, now at row 2, then P3, now at
    // row 0.
    EXPECT_EQ(Rows(Public::filteredPartitionRows), (QList<int>{2, 0}));
    Public::filterPartition = 0;
    Public::FilterPartitionRows();
    EXPECT_TRUE(HiddenRows(view.view, 4).isEmpty());
    EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
}

// The rule that never hides every partition counts partition rows only: the
// files-by-type branch, added after the first filtering, does not let a later
// filtering hide every partition.
TEST(Housekeeping, FilterKeepsEveryPartitionShownBesideTheTypeBranch)
{
    SetColours();
    struct Case {
        const char* what;
        int badPartitions;
        int okPartitions;
        QList<int> hiddenAfter;
    };
    const Case cases[] = {
        {"every partition excluded", 2, 0, {}},
        {"one of three excluded", 1, 2, {0}},
        {"no partition, only the branch", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultModelScope scope;
        QStandardItemModel* model = scope.model.get();
        for (int i = 0; i < c.badPartitions; ++i)
            AddColouredRow(model, QStringLiteral("NTFS"), i, Public::partitionBadColor, 100);
        for (int i = 0; i < c.okPartitions; ++i)
            AddColouredRow(model, QStringLiteral("NTFS"), i, Public::partitionOkColor, 100);
        // The type branch row uses the type tag as its file system, so the filter does not count
        // it as a partition.
        AddPartition(model, QStringLiteral("按类型恢复的文件"), Public::fileTypeTag, 0);
        const int rows = model->rowCount();
        ViewScope view(model);
        Public::filteredPartitionRows.clear();
        Public::filterPartition = 1;
        // Three passes show that repeated filtering, with the branch row present from the start,
        // neither hides more rows nor adds duplicate list entries.
        for (int pass = 0; pass < 3; ++pass) {
            Public::FilterPartitionRows();
            EXPECT_EQ(HiddenRows(view.view, rows), c.hiddenAfter) << "pass " << pass;
            EXPECT_EQ(Rows(Public::filteredPartitionRows), c.hiddenAfter) << "pass " << pass;
        }
    }
    Public::filterPartition = 0;
}

TEST(Housekeeping, MarkColourByTotalsAndIndexes)
{
    SetColours();
    const qint64 mib = 1048576;
    ResultModelScope scope;
    QStandardItemModel* model = scope.model.get();
    DbrInfoFat32 small;
    small.extraFlag = 1;
    // The flag is set before marking; the test expects marking to reset it to 0.
    Public::DbrList_FAT32 = {small};
    Public::DbrList_NTFS = {NtfsPartitionInfo()};
    // A neutral colour that matches none of the three, so an untouched row is easy to tell apart.
    const QColor grey(10, 10, 10);
    AddColouredRow(model, QStringLiteral("FAT32"), 0, grey, 4 * mib);          // too small: untouched
    AddColouredRow(model, QStringLiteral("FAT32"), 9, grey, 6 * mib);          // index outside: bad
    AddColouredRow(model, QStringLiteral("NTFS"), 0, grey, 2048 * mib);        // big NTFS: ok
    AddColouredRow(model, QStringLiteral("NTFS"), 4, grey, 6 * mib);           // index outside: bad
    AddColouredRow(model, QStringLiteral("Ext4"), 0, grey, 6 * mib);           // not checked
    AddColouredRow(model, QStringLiteral("FAT32"), 0, grey, 6 * mib);          // no sample file
    Public pub;
    pub.MarkPartitionColor();
    // Reads the colour of the row's foreground brush in column 0, where AddColouredRow put it.
    auto colour = [&](int r) { return model->item(r, 0)->foreground().color(); };
    EXPECT_EQ(colour(0), grey);
    EXPECT_EQ(Public::DbrList_FAT32.at(0).extraFlag, 0);
    EXPECT_EQ(colour(1), Public::partitionBadColor);
    EXPECT_EQ(colour(2), Public::partitionOkColor);
    EXPECT_EQ(colour(3), Public::partitionBadColor);
    EXPECT_EQ(colour(4), Public::partitionUncheckedColor);
    EXPECT_EQ(colour(5), Public::partitionUncheckedColor);
    // The record lists are globals; they are emptied so later tests do not see them.
    Public::DbrList_FAT32.clear();
    Public::DbrList_NTFS.clear();
}
