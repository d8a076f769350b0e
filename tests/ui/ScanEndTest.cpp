// The end of a job on the main window: the choice between the result page and
// the follow-up full scan (its size boundaries, the job kinds, no rows, files
// by type, a stopped job, a record opened after other jobs), and what the
// window does on each road (the columns' widths, the by-type branch without
// its marker rows), with the desktop's sounds and job launcher scripted.
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "scan/ImageFixtures.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Delegate.h"
#include "ui/MainWindow.h"
#include "ui/ScanEnd.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTextCodec>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using scanend::Road;

// Decide takes plain inputs, so each end-of-job case is checked without a window: road, expansion
// of row 0, the filter cleared in the settings or for the run, and the sorry sound.
TEST(ScanEnd, DecisionTable)
{
    struct Case {
        const char* what;
        scanend::Input in;
        Road road;
        bool expand;
        bool filterOffStored;
        bool filterOffForRun;
        bool sorry;
    };
    // One shown row with a known total; kinds by the case names: 0 full scan, 1 fast scan, 2
    // record opened, 3 tree build, 4 full record, 5 menu search, 6 follow-up ended.
    auto one = [](qint32 kind, const char* fs, qint64 total) {
        scanend::Input in;
        in.rows = 1;
        in.operationKind = kind;
        in.row0HasTotal = true;
        in.row0Total = total;
        in.row0Fs = QString::fromLatin1(fs);
        return in;
    };
    // Takes the Input by value, so each case gets its own changed copy.
    auto with = [](scanend::Input in, auto change) {
        change(in);
        return in;
    };
    // Boundaries: NTFS below 200 MiB (209715200 = 200 × 1048576) leads to follow-up 1, FAT32 or
    // exFAT below 5 MiB (5242880) to follow-up 2; exactly at the limit goes to the result page.
    // Only fast scans and tree builds lead on; others always end on the result page.
    const Case cases[] = {
        {"fast scan, NTFS 200 MiB - 1", one(1, "NTFS", 209715199), Road::FollowUp1, true, false, false, false},
        {"fast scan, NTFS 200 MiB", one(1, "NTFS", 209715200), Road::Result, true, false, false, false},
        {"tree build, NTFS small", one(3, "NTFS", 1000), Road::FollowUp1, true, false, false, false},
        {"menu search, NTFS small", one(5, "NTFS", 0), Road::FollowUp1, true, false, false, false},
        {"full scan, NTFS small", one(0, "NTFS", 1000), Road::Result, true, false, false, false},
        {"full record, NTFS small", one(4, "NTFS", 1000), Road::Result, true, false, false, false},
        {"record opened, NTFS small", one(2, "NTFS", 1000), Road::Result, true, false, false, false},
        {"follow-up ended, NTFS small", one(6, "NTFS", 1000), Road::Result, true, false, false, false},
        {"fast scan, FAT32 5 MiB - 1", one(1, "FAT32", 5242879), Road::FollowUp2, true, false, false, false},
        {"fast scan, FAT32 5 MiB", one(1, "FAT32", 5242880), Road::Result, true, false, false, false},
        {"tree build, exFAT small", one(3, "ExFat", 100), Road::FollowUp2, true, false, false, false},
        {"full scan, FAT32 small", one(0, "FAT32", 100), Road::Result, true, false, false, false},
        {"full record, exFAT small", one(4, "ExFat", 100), Road::Result, true, false, false, false},
        {"fast scan, Ext4 small", one(1, "Ext4", 100), Road::Result, true, false, false, false},
        {"fast scan, BitLocker small", one(1, "Bitlocker", 0), Road::Result, true, false, false, false},
        {"a row without a total", with(one(1, "NTFS", 0), [](scanend::Input& i) { i.row0HasTotal = false; }),
         Road::Result, true, false, false, false},
        {"a stopped fast scan, NTFS small", with(one(1, "NTFS", 1000), [](scanend::Input& i) { i.stopped = true; }),
         Road::Result, true, false, false, false},
        {"a stopped tree build, FAT32 small", with(one(3, "FAT32", 10), [](scanend::Input& i) { i.stopped = true; }),
         Road::Result, true, false, false, false},
        {"no rows, quick", with(scanend::Input(), [](scanend::Input& i) { i.operationKind = 1; }), Road::FollowUp3,
         false, false, true, false},
        {"no rows, full scan: the sorry sound", scanend::Input(), Road::Result, false, false, true, true},
        {"no rows, stopped search", with(scanend::Input(), [](scanend::Input& i) {
             // A stopped job with no rows gets the sorry sound like a full scan with none, rather
             // than a follow-up.
             i.operationKind = 5;
             i.stopped = true;
         }),
         Road::Result, false, false, true, true},
        {"every row filtered, quick", with(scanend::Input(), [](scanend::Input& i) {
             // Two rows both hidden count as no rows shown: a quick job leads on to follow-up 3
             // with the filter off for the run.
             i.operationKind = 3;
             i.rows = 2;
             i.hidden = 2;
         }),
         Road::FollowUp3, false, false, true, false},
        {"every row filtered, full scan: no sorry sound", with(scanend::Input(), [](scanend::Input& i) {
             // The default kind is a full scan; rows exist though all are hidden, so the result
             // page comes without the sorry sound.
             i.rows = 2;
             i.hidden = 2;
         }),
         Road::Result, false, false, true, false},
        {"two rows shown, quick", with(one(1, "NTFS", 10), [](scanend::Input& i) { i.rows = 2; }), Road::Result,
         false, false, false, false},
        {"files by type, one row shown", with(one(1, "NTFS", 10), [](scanend::Input& i) { i.filesByType = true; }),
         Road::Result, true, true, false, false},
        {"files by type, one of three shown", with(one(0, "NTFS", 10), [](scanend::Input& i) {
             // Three rows with two hidden leave one shown, which with files by type also stores
             // the filter off.
             i.filesByType = true;
             i.rows = 3;
             i.hidden = 2;
         }),
         Road::Result, true, true, false, false},
        {"files by type, two rows shown", with(one(0, "NTFS", 10), [](scanend::Input& i) {
             // Unlike the plain two-row case, with files by type row 0 is still expanded; the
             // filter stays stored on.
             i.filesByType = true;
             i.rows = 2;
         }),
         Road::Result, true, false, false, false},
        {"files by type, no rows", with(scanend::Input(), [](scanend::Input& i) {
             // Files by type with no partition rows stays on the result page with nothing expanded
             // and no sound.
             i.filesByType = true;
             i.operationKind = 1;
         }),
         Road::Result, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Each case checks all five outputs, named by its description.
        const scanend::Decision d = scanend::Decide(c.in);
        EXPECT_EQ(d.road, c.road) << c.what;
        EXPECT_EQ(d.expandRow0, c.expand) << c.what;
        EXPECT_EQ(d.filterOffStored, c.filterOffStored) << c.what;
        EXPECT_EQ(d.filterOffForRun, c.filterOffForRun) << c.what;
        EXPECT_EQ(d.sorrySound, c.sorry) << c.what;
    }
}

// The main window over a small image (the follow-up scan needs an open disk),
// with sounds and job starts recorded.
struct Window {
    // cwd is the first member, so it is built first and torn down last, after the window.
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    fixture::TempDir dir;
    QString image = dir.file(QStringLiteral("disk.img"));
    std::unique_ptr<fixture::DiskTableScope> table;
    std::unique_ptr<MainWindow> w;
    Window()
    {
        // 4 MiB is 8192 sectors of 512 bytes, the total the tests give the scan target.
        EXPECT_TRUE(fixture::MakeSparseImage(image, 4 << 20));
        // The disk table lists only this image, so disk 0 is the sparse file.
        table.reset(new fixture::DiskTableScope({image}));
        Public::fileTypeHash.clear();
        w.reset(new MainWindow);
        // Disk 0 is opened now because the follow-up scan needs an open disk.
        Public::OpenDiskHandle(0);
        Public::partitionOkColor = QColor(3, 178, 32);
    }
    ~Window()
    {
        // The window goes first, then the handle is closed and every global a test touched is put
        // back for the next case.
        w.reset();
        // The handle is closed only when it is open and valid.
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::fileTypeHash.clear();
        // diskNum -1 after the reset, leaving no disk chosen.
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
        Public::operationKind = 0;
        Public::scanRunning = false;
        Public::filterPartition = 0;
        Public::ResetTreeBuildStop();
        Public::filteredPartitionRows.clear();
    }
    QStandardItemModel* model() { return Public::resultModel; }
    // A partition row with 12 cells: name P plus the current row count, the given colour, the
    // total in column 1 as a qint64 edit value, the file system name in column 8 and "0" in column
    // 9.
    void addRow(const QString& fs, qint64 total, const QColor& colour)
    {
        QList<QStandardItem*> row;
        for (int c = 0; c < 12; ++c)
            row.append(new QStandardItem());
        row[0]->setText(QStringLiteral("P%1").arg(model()->rowCount()));
        row[0]->setForeground(QBrush(colour));
        // Stored as the edit value so the decision reads a number, not the display text.
        row[1]->setData(QVariant::fromValue<qint64>(total), Qt::EditRole);
        row[8]->setText(fs);
        row[9]->setText(QStringLiteral("0"));
        model()->appendRow(row);
    }
    // Page 2 is the result page and page 1 the page a running follow-up scan shows.
    int page() { return w->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(); }
    // Reads the filter setting back from the config.ini in the scoped directory, as a string such
    // as "1" or "0".
    QString storedFilter()
    {
        return QSettings(cwd.file(QStringLiteral("config.ini")), QSettings::IniFormat)
            .value(QStringLiteral("config/filterPartition"))
            .toString();
    }
    // Counts top-level rows tagged in column 8 with the file-type marker: the files-by-type
    // branch.
    int branches()
    {
        int n = 0;
        for (int r = 0; r < model()->rowCount(); ++r)
            n += model()->item(r, 8) && model()->item(r, 8)->text() == Public::fileTypeTag;
        return n;
    }
};

// Runs the real end-of-job slot on a fresh window per case and checks it follows the decision
// table on the window itself.
TEST(ScanEnd, TheResultRoadAndTheFollowUpScanOnTheWindow)
{
    struct Case {
        const char* what;
        qint32 kind;
        QList<QPair<QString, qint64>> rows;
        bool filesByType;
        bool stopped;
        int followUp;          // 0: the result page
        const char* sound;     // on the result road
        const char* storedFilterAfter;
        int filterAfter;
    };
    const QColor ok(3, 178, 32);
    // The numbers match the decision table: 209715199 is one byte under 200 MiB, 5242879 one byte
    // under 5 MiB. A stored filter of "0" is expected only when files by type sits with a single
    // partition.
    const Case cases[] = {
        {"fast scan of a small NTFS", 1, {{"NTFS", 209715199}}, false, false, 1, nullptr, "1", 1},
        {"fast scan of a 200 MiB NTFS", 1, {{"NTFS", 209715200}}, false, false, 0, "qrc:/MP3/scan.mp3", "1", 1},
        {"fast scan of a small FAT32", 1, {{"FAT32", 5242879}}, false, false, 2, nullptr, "1", 1},
        {"full scan of a small FAT32", 0, {{"FAT32", 5242879}}, false, false, 0, "qrc:/MP3/scan.mp3", "1", 1},
        {"full record of a small NTFS", 4, {{"NTFS", 10}}, false, false, 0, "qrc:/MP3/scan.mp3", "1", 1},
        {"tree build of nothing", 3, {}, false, false, 3, nullptr, "1", 0},
        {"full scan of nothing", 0, {}, false, false, 0, "qrc:/MP3/sorry.mp3", "1", 0},
        {"stopped fast scan of a small NTFS", 1, {{"NTFS", 10}}, false, true, 0, "qrc:/MP3/scan.mp3", "1", 1},
        {"stopped search of nothing", 5, {}, false, true, 0, "qrc:/MP3/sorry.mp3", "1", 0},
        {"files by type and one partition", 0, {{"NTFS", 10}}, true, false, 0, "qrc:/MP3/scan.mp3", "0", 0},
        {"files by type and two partitions", 1, {{"NTFS", 10}, {"FAT32", 10}}, true, false, 0, "qrc:/MP3/scan.mp3", "1",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window f;
        for (const auto& r : c.rows)
            f.addRow(r.first, r.second, ok);
        // One carved jpg makes the files-by-type list non-empty.
        if (c.filesByType)
            Public::fileTypeHash[QStringLiteral("jpg")] = {CarvedFileInfo{QStringLiteral("jpg"), 0, 1000}};
        Public::scanObject.diskNum = 0;
        Public::scanObject.scanStartSec = 0;
        // 8192 sectors: the whole 4 MiB image.
        Public::scanObject.scanEndSec = 8192;
        Public::scanObject.totalSec = 8192;
        Public::scanObject.diskName = QStringLiteral("磁盘0");
        Public::operationKind = c.kind;
        // scanRunning false is how a stopped job looks at its end.
        Public::scanRunning = !c.stopped;
        Public::unsavedScanResult = false;
        // The volume as the settings file gives it: the end of the job reads the options again.
        QSettings(f.cwd.file(QStringLiteral("config.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("config/scanEndVoice_value"), 42);
        // The volume of 42 set just before must reach the sound the result road plays.
        f.w->ScanThreadEnd();
        // The status texts queued on the way, the slot's own last.
        QCoreApplication::processEvents();

        // Unsaved until the follow-up clears the results it would have held.
        EXPECT_EQ(Public::unsavedScanResult.load(), c.followUp == 0);
        // The in-memory filter is 0 after jobs with no rows and after files by type with one
        // partition; otherwise 1.
        EXPECT_EQ(int(Public::filterPartition), c.filterAfter);
        // The stored filter can differ from the run's: with no rows the run clears it but the file
        // keeps "1".
        EXPECT_EQ(f.storedFilter(), QString::fromLatin1(c.storedFilterAfter));
        // The result page, its status text, exactly one sound at volume 42 and no job started.
        if (c.followUp == 0) {
            EXPECT_EQ(f.page(), 2);
            EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("请勾选需要恢复的文件复制出来。"));
            ASSERT_EQ(f.desk.sounds.size(), 1);
            EXPECT_EQ(f.desk.sounds[0].first, QString::fromLatin1(c.sound));
            EXPECT_EQ(f.desk.sounds[0].second, 42);
            EXPECT_TRUE(f.desk.jobs.isEmpty());
            // The files-by-type branch is added even when empty, so there is one more row than the
            // partitions added.
            EXPECT_EQ(f.branches(), 1) << "the files-by-type branch, also when empty";
            EXPECT_EQ(f.model()->rowCount(), c.rows.size() + 1);
            EXPECT_EQ(Public::scanObject.afterScanState, 2);
            if (c.rows.size() == 1) {
                // A single partition is shown expanded.
                EXPECT_TRUE(Public::treeView_DirFile->isExpanded(f.model()->index(0, 0)));
            }
        } else {
            // The follow-up status text carries its number, 1 to 3 as chosen by the decision.
            EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("完全扫描%1").arg(c.followUp));
            EXPECT_TRUE(f.desk.sounds.isEmpty());
            ASSERT_EQ(f.desk.jobs.size(), 1) << "the follow-up full scan starts";
            // The window turns itself into the follow-up job: kind 6, running, page 1, results
            // cleared.
            EXPECT_EQ(Public::operationKind.load(), 6);
            EXPECT_TRUE(Public::scanRunning.load());
            EXPECT_EQ(f.page(), 1);
            EXPECT_EQ(f.model()->rowCount(), 0) << "the results were cleared";
            // The same target as the job that ended.
            EXPECT_EQ(Public::scanObject.diskNum, 0);
            EXPECT_EQ(Public::scanObject.scanEndSec, 8192);
            EXPECT_EQ(Public::scanObject.diskName, QStringLiteral("磁盘0"));
            EXPECT_EQ(Public::scanObject.scanState, 1);
        }
        // The view as the end of a scan arranges it.
        QTreeView* view = Public::treeView_DirFile;
        // Both roads leave the same columns hidden and column 0 at width 300.
        for (int column : {3, 4, 5, 6, 7, 9})
            EXPECT_TRUE(view->isColumnHidden(column)) << column;
        EXPECT_EQ(view->columnWidth(0), 300);
    }
}

// Opening a record is a job of its own: whether its end starts the follow-up
// scan depends on that job alone and on whether the user stopped it, never
// on the job that ran before it in the same window.
TEST(ScanEnd, ARecordOpeningDecidesByItselfWhateverRanBefore)
{
    struct Case {
        const char* what;
        bool earlierRunning;     // the state the job before left
        bool earlierBuildStop;
        bool stoppedWhileOpening;
        int followUp;
    };
    // A FAT32 volume of 70000 bytes is under 5 MiB, so an unstopped opening leads to follow-up 2
    // and a stopped one to the result page.
    const Case cases[] = {
        {"fresh window", false, false, false, 2},
        {"after a fast scan", true, false, false, 2},
        {"after a stopped scan and tree build", false, true, false, 2},
        {"fresh window, the opening stopped", false, false, true, 0},
        {"after a fast scan, the opening stopped", true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window f;
        const QString record = f.dir.file(QStringLiteral("small.Scan"));
        // One-line record naming the physical disk, written in GBK.
        ASSERT_TRUE(fixture::WriteWholeFile(record, QTextCodec::codecForName("GBK")->fromUnicode(
                                                        QStringLiteral("【物理盘】_|_磁盘0\n"))));
        Public::scanObject.diskNum = 0;
        Public::scanObject.totalSec = 8192;
        // Left over from the earlier job; the outcome must not depend on it.
        Public::scanRunning = c.earlierRunning;
        if (c.earlierBuildStop)
            Public::RequestTreeBuildStop();
        f.desk.paths.enqueue(record);
        f.w->findChild<QPushButton*>(QStringLiteral("pushButton_OpenRecord"))->click();
        ASSERT_EQ(f.desk.jobs.size(), 1) << "the record worker";
        // The record worker is dropped without running; the test sets by hand the state its end
        // would leave.
        delete f.desk.jobs.takeFirst();
        // The worker's end as a simple record of one small FAT32 volume leaves it.
        if (c.stoppedWhileOpening)
            Public::RequestTreeBuildStop();
        // Kind 3 with one small FAT32 row, as the comment above describes the worker's end.
        Public::operationKind = 3;
        f.addRow(QStringLiteral("FAT32"), 70000, QColor(3, 178, 32));
        // The end of the opening: only its own stop request decides between follow-up and result.
        f.w->ScanThreadEnd();
        QCoreApplication::processEvents();
        // A follow-up starts exactly one new job.
        if (c.followUp) {
            EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("完全扫描%1").arg(c.followUp));
            EXPECT_EQ(f.desk.jobs.size(), 1) << "the follow-up full scan starts";
        } else {
            EXPECT_EQ(f.page(), 2);
            EXPECT_TRUE(f.desk.jobs.isEmpty());
        }
        // Any follow-up job is freed so the next case starts with none.
        qDeleteAll(f.desk.jobs);
        f.desk.jobs.clear();
    }
}

// The columns the end of a job shows start wide enough for their headers and,
// in the time columns, a full date and time in the view's own font: nothing
// the user reads is cut.
TEST(ScanEnd, TheColumnsHoldTheirHeadersAndAFullDate)
{
    Window f;
    f.addRow(QStringLiteral("FAT32"), 209715200, QColor(3, 178, 32));
    // FAT fields: date is year offset shifted by 9, month by 5, then day; time is hour shifted by
    // 11, minute by 5, then seconds halved, so 29 shows as 58.
    const QString when = Public::FatDateText(quint16((46 << 9) | (12 << 5) | 31)) + QLatin1Char(' ')
        + Public::FatTimeText(quint16((23 << 11) | (59 << 5) | 29));
    // The widest date and time text the time columns can hold.
    ASSERT_EQ(when, QStringLiteral("2026/12/31 23:59:58"));
    // Columns 2, 10 and 11 are the time columns.
    for (int c : {2, 10, 11})
        f.model()->item(0, c)->setText(when);
    // A full scan that ran to its end over one large row ends on the result page.
    Public::operationKind = 0;
    Public::scanRunning = true;
    f.w->show();
    f.w->ScanThreadEnd();
    QCoreApplication::processEvents();
    QTreeView* view = Public::treeView_DirFile;
    const QFontMetrics metrics(view->font());
    // The text padding the test allows for on both sides: twice the focus frame margin plus one.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    for (int c : {0, 1, 2, 10, 11}) {
        SCOPED_TRACE(f.model()->horizontalHeaderItem(c)->text().toStdString());
        ASSERT_FALSE(view->isColumnHidden(c)) << c;
        // Each shown column is at least as wide as its header's size hint.
        EXPECT_GE(view->columnWidth(c), view->header()->sectionSizeHint(c)) << "the header is cut";
    }
    // Eliding to the width less the margin must leave the full date unchanged.
    for (int c : {2, 10, 11})
        EXPECT_EQ(metrics.elidedText(when, Qt::ElideRight, view->columnWidth(c) - margin), when) << c;
    // The size column must hold a wide size text uncut.
    EXPECT_EQ(metrics.elidedText(QStringLiteral("1023.99 MB"), Qt::ElideRight, view->columnWidth(1) - margin),
              QStringLiteral("1023.99 MB"));
}

// The marker rows of the files-by-type branch hold no file and cannot be
// ticked: the window shows none of them, and their size cell stays empty.
TEST(ScanEnd, TheByTypeBranchShowsNoMarkerRows)
{
    Window f;
    f.addRow(QStringLiteral("FAT32"), 209715200, QColor(3, 178, 32));
    // Two jpg files and one pdf file: three carved files across two types.
    Public::fileTypeHash[QStringLiteral("jpg")] = {CarvedFileInfo{QStringLiteral("jpg"), 0, 1000},
                                                   CarvedFileInfo{QStringLiteral("jpg"), 4096, 2000}};
    // Keys of fileTypeHash are extensions; each value lists the carved files of that type.
    Public::fileTypeHash[QStringLiteral("pdf")] = {CarvedFileInfo{QStringLiteral("pdf"), 8192, 300}};
    Public::operationKind = 0;
    Public::scanRunning = true;
    f.w->ScanThreadEnd();
    QCoreApplication::processEvents();
    QTreeView* view = Public::treeView_DirFile;
    QStandardItem* branch = nullptr;
    // The branch is found by its label among the top-level rows; if several match, the last one
    // found is kept.
    for (int r = 0; r < f.model()->rowCount(); ++r)
        if (f.model()->item(r, 0)->text() == QStringLiteral("按类型恢复的文件"))
            branch = f.model()->item(r, 0);
    ASSERT_NE(branch, nullptr);
    int markers = 0;
    int shownFiles = 0;
    // Categories and their types: every row the user sees can be ticked.
    QList<QStandardItem*> folders;
    // Breadth-first: the branch's categories go in first, and rows with children join the list as
    // they are met.
    for (int c = 0; c < branch->rowCount(); ++c)
        folders << branch->child(c, 0);
    for (int i = 0; i < folders.size(); ++i) {
        QStandardItem* folder = folders[i];
        for (int r = 0; r < folder->rowCount(); ++r) {
            QStandardItem* row = folder->child(r, 0);
            const QModelIndex size = folder->index().model()->index(r, 1, folder->index());
            // A row that cannot be ticked is a marker: it must be hidden and, if its size cell is
            // drawn, show nothing.
            if (!row->isCheckable()) {
                ++markers;
                EXPECT_TRUE(view->isRowHidden(r, folder->index())) << folder->text().toStdString();
                // Drawn as nothing, or as an empty text where the folder has a size column.
                QString text;
                // SizeCellText says whether a size cell is drawn at all; when it is, its text must
                // be empty for a marker.
                if (Delegate::SizeCellText(f.model(), size, &text))
                    EXPECT_EQ(text, QString()) << "a marker row shows no size";
                continue;
            }
            EXPECT_FALSE(view->isRowHidden(r, folder->index())) << row->text().toStdString();
            // A tickable row with children is a type folder to walk; without children it is a
            // shown file.
            if (row->hasChildren())
                folders << row;
            else
                ++shownFiles;
        }
    }
    // Six markers: one under each of the four categories and one under each of the two types, jpg
    // and pdf.
    EXPECT_EQ(markers, 4 + 2) << "one under each category and each type";
    // All three carved files are shown and tickable.
    EXPECT_EQ(shownFiles, 3);
}

}  // namespace
