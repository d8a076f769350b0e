// The record commands of the main window over the disk-list disk: saving a
// full record, opening one on the row that is current (disk row, partition
// row, no row), and the question closing asks (page 0, its three answers, a
// failed save, a running job).
#include "DiskListWindow.h"
#include "ui/TipsWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextCodec>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace {

void Press(disklist::ListWindow& f, const QModelIndex& index)
{
    // Scrolling first keeps visualRect valid for rows below the fold. The click is a real mouse
    // press on the viewport, so the list's own press handling sets its target.
    f.list()->scrollTo(index);
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, Qt::NoModifier, f.list()->visualRect(index).center());
}

// Writes a record file whose first line is `first` in GBK.
QString RecordFile(const fixture::TempDir& dir, const QString& name, const QString& first)
{
    const QString path = dir.file(name);
    // The newline ends the first line, which is the only line these tests write.
    fixture::WriteWholeFile(path, QTextCodec::codecForName("GBK")->fromUnicode(first + "\n"));
    return path;
}

TEST(RecordCommands, SaveProposesTheDisksNameAndRunsTheWorkerEvenWhenCancelled)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    // Proposed name, as the expectation shows: the colon and spaces are dropped from each part,
    // and the parts are joined by "_" under "data//". For example, "磁盘0: ST1000 DM003" becomes
    // "磁盘0ST1000DM003" and "本地磁盘(E:)" becomes "本地磁盘(E)".
    Public::scanObject.diskName = QStringLiteral("磁盘0: ST1000 DM003");
    Public::scanObject.driveLetter = QStringLiteral("本地磁盘(E:)");
    // An empty path is the scripted dialog's cancel answer.
    desk.paths.enqueue(QString());
    w.findChild<QPushButton*>("pushButton_SaveRecord")->click();
    EXPECT_EQ(desk.dialogDirs, QStringList{QStringLiteral("data//磁盘0ST1000DM003_本地磁盘(E)")});
    EXPECT_TRUE(w.tipsWindow()->isVisible()) << "the notice stands while the record is written";
    ASSERT_EQ(desk.jobs.size(), 1) << "a cancelled dialog still runs the worker, which reports the failure";
    // The test takes the queued worker and deletes it itself. It then resets the shared scan
    // object, with disk number -1, for the tests that follow.
    delete desk.jobs.takeFirst();
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
}

TEST(RecordCommands, OpenTakesTheCurrentRowOrKeepsThePressedTarget)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    const QString disk0 = QStringLiteral("磁盘0: %1").arg(Public::diskInfoList.value(0).diskModel).trimmed();
    const QString disk1 = QStringLiteral("磁盘1: %1").arg(Public::diskInfoList.value(1).diskModel).trimmed();
    const QString simple = RecordFile(f.dir, "simple.Scan", QStringLiteral("【物理盘】_|_x"));

    // Nothing chosen yet: the command says so and asks nothing else.
    f.desk.choices.enqueue(0);
    f.get<QPushButton>("pushButton_OpenRecord")->click();
    ASSERT_EQ(f.desk.messages.size(), 1);
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("请先选择需要恢复的盘"));
    EXPECT_EQ(f.desk.messages[0].buttons, QStringList{QStringLiteral("好的")});
    EXPECT_TRUE(f.desk.jobs.isEmpty());

    struct Row {
        const char* what;
        QString pressed;   // the row pressed first: the target the list set
        QModelIndex current;
        qint16 diskNum;
        qint64 start;
        QString drive;
        QString diskName;
        QString shown;
    };
    // The rows show that the current row wins over the pressed target when there is one. In the
    // partition row, disk 1 is pressed but the current row "Work" sets disk 0 with kNtfsStart.
    // With no current row, the pressed "DATA" is kept, with kFatStart. A disk row gives start -1
    // and an empty drive.
    const Row rows[] = {
        {"disk row", "DATA", f.row(disk1), 1, -1, "", disk1, disk1},
        {"partition row", disk1, f.row("Work"), 0, disklist::kNtfsStart, "Work", disk0, "Work"},
        {"no row", "DATA", QModelIndex(), 0, disklist::kFatStart, "DATA", disk0, "DATA"},
    };
    for (const Row& r : rows) {
        // A successful open moves to page 1, so each row starts again from page 0.
        f.get<QStackedWidget>("stackedWidget")->setCurrentIndex(0);
        Press(f, f.row(r.pressed));
        // NoUpdate changes the current index without touching the selection, which lets the
        // current row differ from the pressed one.
        f.list()->selectionModel()->setCurrentIndex(r.current, QItemSelectionModel::NoUpdate);
        // The stop button is enabled so that the open can be seen disabling it.
        f.get<QPushButton>("pushButton_StopScan")->setEnabled(true);
        Public::operationKind = 0;
        // A cancelled dialog changes nothing.
        f.desk.paths.enqueue(QString());
        f.get<QPushButton>("pushButton_OpenRecord")->click();
        EXPECT_TRUE(f.desk.jobs.isEmpty()) << r.what;
        EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 0) << r.what;

        // A chosen record switches to the tree-building step: kind 2, page 1, a full scan bar, the
        // step tip and a counter of total/total, with one worker queued.
        f.desk.paths.enqueue(simple);
        f.get<QPushButton>("pushButton_OpenRecord")->click();
        const ScanObject& o = Public::scanObject;
        EXPECT_EQ(o.diskNum, r.diskNum) << r.what;
        EXPECT_EQ(o.partitionStartSector, r.start) << r.what;
        EXPECT_EQ(o.driveLetter, r.drive) << r.what;
        EXPECT_EQ(o.diskName, r.diskName) << r.what;
        EXPECT_EQ(f.get<QLabel>("labelCurrentScanDisk")->text(), r.shown) << r.what;
        EXPECT_EQ(f.desk.dialogDirs.last(), QStringLiteral("data//"));
        EXPECT_EQ(Public::operationKind.load(), 2) << r.what;
        EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 1) << r.what;
        EXPECT_FALSE(f.get<QPushButton>("pushButton_StopScan")->isEnabled()) << r.what;
        EXPECT_EQ(f.get<QProgressBar>("scanProgressBar")->value(), 100);
        EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("步骤：2/4 正在构建目录树。"));
        EXPECT_EQ(Public::labelCurrentScanSec->text(), QStringLiteral("%1/%1").arg(o.totalSec)) << r.what;
        ASSERT_EQ(f.desk.jobs.size(), 1) << r.what;
        // Each row's worker is taken and deleted, so the next row's size check starts from an
        // empty queue.
        delete f.desk.jobs.takeFirst();
    }
}

// Runs until its stop request, as every worker does.
class LongWorker : public QThread {
public:
    void run() override
    {
        // Polls the shared flag every 5 ms; clearing scanRunning is the only way the thread ends.
        while (Public::scanRunning.load())
            msleep(5);
    }
};

struct CloseWindow {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    // Holding the window in a unique_ptr lets the destructor destroy it before the globals are
    // reset.
    std::unique_ptr<MainWindow> window{new MainWindow};
    MainWindow& w = *window;
    CloseWindow()
    {
        // Jobs passed to StartJob really start here, so closing has running threads to stop.
        desk.startJobsForReal = true;
        // The window is shown so that close() visibly hides it when it really closes.
        w.show();
    }
    ~CloseWindow()
    {
        // Gone first: closing stops its jobs and raises every stop request.
        window.reset();
        // Every flag that closing or saving may set is cleared, so each table row and later test
        // starts unsaved-free and without stop requests.
        Public::unsavedScanResult = false;
        Public::quitAfterSaveRecord = false;
        Public::scanRunning = false;
        Public::stopCopy = 0;
        Public::ignoreDroppedTips = false;
        Public::ResetTreeBuildStop();
    }
    QStackedWidget* pages() { return w.findChild<QStackedWidget*>("stackedWidget"); }
};

TEST(Closing, TheQuestionAndItsAnswers)
{
    struct Row {
        const char* what;
        int page;
        bool unsaved;
        int answer;  // -1: no question
        QString text;
        QStringList buttons;
        bool closes;
        QString enter;   // the answer of the Enter key
        QString escape;  // the answer of Esc and the close button
    };
    // "answer" is the index into these button lists that the scripted desktop returns. Page 0 asks
    // nothing even with an unsaved result. Page 2 with an unsaved result offers three buttons, and
    // page 3 with a saved result offers two.
    const QStringList three{"保存记录后关闭窗口", "直接关闭窗口", "不关闭"};
    const QStringList two{"关闭窗口", "不关闭"};
    const QString unsavedText = QStringLiteral("您还没保存扫描记录，是否需要保存记录？");
    const QString plainText = QStringLiteral("是否要关闭窗口?");
    const Row rows[] = {
        {"disk page, result unsaved", 0, true, -1, "", {}, true, "", ""},
        {"result page, 直接关闭窗口", 2, true, 1, unsavedText, three, true, "保存记录后关闭窗口", "不关闭"},
        {"result page, 不关闭", 2, true, 2, unsavedText, three, false, "保存记录后关闭窗口", "不关闭"},
        {"copy page, saved, 关闭窗口", 3, false, 0, plainText, two, true, "不关闭", "不关闭"},
        {"copy page, saved, 不关闭", 3, false, 1, plainText, two, false, "不关闭", "不关闭"},
    };
    for (const Row& r : rows) {
        CloseWindow f;
        f.pages()->setCurrentIndex(r.page);
        Public::unsavedScanResult = r.unsaved;
        // A job runs: it goes on unless the window really closes.
        LongWorker job;
        Public::scanRunning = true;
        // The job starts before close, so the table can check that only a close that goes through
        // stops it.
        f.w.StartJob(&job);
        if (r.answer >= 0)
            f.desk.choices.enqueue(r.answer);
        f.w.close();
        EXPECT_EQ(!f.w.isVisible(), r.closes) << r.what;
        EXPECT_EQ(job.isRunning(), !r.closes) << r.what << ": only a closing window stops its jobs";
        if (r.answer >= 0) {
            ASSERT_EQ(f.desk.messages.size(), 1) << r.what;
            EXPECT_EQ(f.desk.messages[0].title, QStringLiteral("提示"));
            EXPECT_EQ(f.desk.messages[0].text, r.text) << r.what;
            EXPECT_EQ(f.desk.messages[0].buttons, r.buttons) << r.what;
            // value() gives an empty string for an out-of-range index, so a bad default or escape
            // index fails the comparison.
            EXPECT_EQ(r.buttons.value(f.desk.messages[0].defaultIndex), r.enter) << r.what;
            EXPECT_EQ(r.buttons.value(f.desk.messages[0].escapeIndex), r.escape) << r.what;
        } else {
            EXPECT_TRUE(f.desk.messages.isEmpty()) << r.what;
        }
        // The stop request and wait keep the stack QThread from being destroyed while it runs.
        Public::scanRunning = false;
        job.wait();
    }
}

// The name offered, taken as it stands, holds a dot of its own: the record is
// still written with the suffix the open dialog lists records by.
TEST(RecordCommands, ARecordSavedUnderTheOfferedNameIsListedByTheOpenFilter)
{
    CloseWindow f;
    f.pages()->setCurrentIndex(2);
    Public::scanObject.diskName = QStringLiteral("磁盘0: Image ntfs-mbr.img");
    Public::scanObject.driveLetter = QStringLiteral("data");
    // The chosen path has no ".Scan" suffix and already contains the dot of ".img".
    f.desk.paths.enqueue(f.cwd.file(QStringLiteral("data/磁盘0Imagentfs-mbr.img_data")));
    f.w.findChild<QPushButton*>("pushButton_SaveRecord")->click();
    ASSERT_EQ(f.desk.dialogDirs, QStringList{QStringLiteral("data//磁盘0Imagentfs-mbr.img_data")});
    ASSERT_EQ(f.desk.jobs.size(), 1);
    // The worker runs for real, so the test waits for it and then delivers its queued end.
    f.desk.jobs[0]->wait();
    QCoreApplication::processEvents();
    const QStringList listed = QDir(f.cwd.file("data")).entryList({QStringLiteral("*.Scan")}, QDir::Files);
    EXPECT_EQ(listed, QStringList{QStringLiteral("磁盘0Imagentfs-mbr.img_data.Scan")});
    EXPECT_FALSE(QFile::exists(f.cwd.file(QStringLiteral("data/磁盘0Imagentfs-mbr.img_data"))));
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
}

TEST(Closing, SaveThenCloseQuitsOnlyOnceTheRecordIsWritten)
{
    CloseWindow f;
    f.pages()->setCurrentIndex(2);
    Public::unsavedScanResult = true;

    // The record cannot be written (no such folder): the window stays and says so.
    f.desk.choices.enqueue(0);
    // The first choice picks "保存记录后关闭窗口". The save then fails because the folder does not exist,
    // and the second choice answers the failure notice.
    f.desk.paths.enqueue(f.cwd.file("missing/r.Scan"));
    f.desk.choices.enqueue(0);  // the notice of the failure
    f.w.close();
    EXPECT_TRUE(f.w.isVisible());
    // The failure notice comes from the worker thread, so the test waits up to 500 × 10 ms for the
    // second message.
    for (int i = 0; i < 500 && f.desk.messages.size() < 2; ++i)
        QTest::qWait(10);
    ASSERT_EQ(f.desk.messages.size(), 2);
    EXPECT_TRUE(f.desk.messages[1].text.contains(QStringLiteral("没有保存成功"))) << f.desk.messages[1].text.toStdString();
    EXPECT_FALSE(Public::quitAfterSaveRecord.load()) << "no later record end may quit for it";
    EXPECT_TRUE(Public::unsavedScanResult.load());
    EXPECT_TRUE(f.w.isVisible());
    // An automatic "Record.scan" that ends later does not quit either.
    QMetaObject::invokeMethod(&f.w, "SaveRecordEnd", Qt::QueuedConnection);
    QEventLoop loop;
    QTimer::singleShot(200, &loop, [&loop] { loop.exit(7); });
    // The loop returns 7 only if its own timer ended it, so this shows that no application exit
    // ran.
    EXPECT_EQ(loop.exec(), 7);

    // Written: the application quits at the worker's end.
    f.desk.choices.enqueue(0);
    f.desk.paths.enqueue(f.cwd.file("saved.Scan"));
    f.w.close();
    // The failsafe exits with 7 after 10 s, so a missing quit fails the expectation instead of
    // hanging the test.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    failsafe.start(10000);
    // exec returns 0 when the application is told to quit after the worker has written the record.
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the application is told to quit";
    EXPECT_TRUE(QFile::exists(f.cwd.file("saved.Scan")));
    EXPECT_FALSE(Public::unsavedScanResult.load());
}

}  // namespace
