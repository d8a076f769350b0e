// Starting and stopping jobs from the disk list: which worker the job
// launcher is given for each target and file system, what each start resets,
// the refusals, and real runs that show a job after a stop still runs.
#include "DiskListWindow.h"
#include "scan/FastScan.h"
#include "scan/FastScanDisk.h"
#include "scan/ScanDiskThread.h"
#include "support/ResultModel.h"
#include "ui/KeFu.h"
#include "ui/ScanRange.h"
#include "ui/ScanTarget.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using target::Job;

// Going by the case names, a JobInput carries these fields: whether the row is a disk, a
// protection status, and two sizes whose difference is the spare space. It also carries the length
// of the drive text and whether system folders were found.
TEST(JobDecision, Table)
{
    const qint64 room = target::kSystemVolumeRoom;
    const struct {
        const char* name;
        target::JobInput in;
        Job job;
    } cases[] = {
        {"disk row", {true, 1, 100, 100, 8, true}, Job::PartitionSearch},
        {"protected volume", {false, 1, 1015000000, 1000000000, 8, true}, Job::BitLockerListing},
        {"system volume, 15,000,000 spare", {false, 0, 1015000000, 1000000000, 8, true}, Job::FullScan},
        {"system volume, room - 1 spare", {false, -1, 1000000000 + room - 1, 1000000000, 8, true}, Job::FullScan},
        {"system volume, exactly room spare", {false, 0, 1000000000 + room, 1000000000, 8, true}, Job::FastScan},
        {"no system folders", {false, 0, 1015000000, 1000000000, 8, false}, Job::FastScan},
        {"drive text too short", {false, 0, 1015000000, 1000000000, 2, true}, Job::FastScan},
        {"status 2 is not protected", {false, 2, 1015000000, 1000000000, 8, false}, Job::FastScan},
        {"spare that does not fit", {false, 0, std::numeric_limits<qint64>::min(), 1, 8, true}, Job::FastScan},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target::DecideJob(c.in), c.job) << c.name;
}

// The window over the three-partition disk with E: on the FAT32 volume and
// G: on a BitLocker-protected third partition, each with files of its own.
struct JobWindow : disklist::ListWindow {
    // The base's dir member is constructed before these initialisers run, so it can name the two
    // mount folders.
    QString mountE = dir.file(QStringLiteral("mntE"));
    QString mountG = dir.file(QStringLiteral("mntG"));

    void openWithLetters()
    {
        QDir().mkpath(mountE);
        QDir().mkpath(mountG);
        // G: gets one file of its own, which the BitLocker case later expects as the only child of
        // its result row.
        fixture::WriteWholeFile(mountG + QStringLiteral("/secret.txt"), QByteArray("unlocked text\n"));
        // A zeroed sector with its first 11 bytes set is written at the start of the third
        // partition in the image; the G: mapping below covers that partition.
        QByteArray boot(512, '\0');
        boot.replace(0, 11, QByteArray("\xEB\x58\x90-FVE-FS-", 11));
        fixture::PatchFile(disk.image, disklist::kRawStart * 512, boot);
        platform::VolumeMapEntry e;
        e.letter = 'E';
        e.disk = 0;
        e.startOffset = disklist::kFatStart * 512;
        e.length = disklist::kFatSectors * 512;
        e.mountPoint = mountE.toStdString();
        platform::VolumeMapEntry g;
        g.letter = 'G';
        g.label = "Locked";
        g.disk = 0;
        g.startOffset = disklist::kRawStart * 512;
        g.length = disklist::kRawSectors * 512;
        g.mountPoint = mountG.toStdString();
        // Both letters are mapped before open(), so the first listing names DATA(E:) and
        // Locked(G:).
        platform::SetVolumeMap({e, g});
        open();
    }

    QString diskRowText() const
    {
        // The disk row's label as the window builds it, from the model of the first listed disk;
        // value() gives an empty record if none is listed.
        return QStringLiteral("磁盘0: %1").arg(Public::diskInfoList.value(0).diskModel);
    }

    // Back on the disk page, as before the first job, with a stop left over.
    void reset()
    {
        // Every start is checked against this state. The window is on page 0 with the first-step
        // tip, the stop button is on, no jobs are held, and no scan is running. operationKind is
        // 3, a value no case expects a start to leave. A tree-build stop is already requested, so
        // each start has to clear it.
        get<QStackedWidget>("stackedWidget")->setCurrentIndex(0);
        get<QLabel>("label_Tips")->setText(QStringLiteral("步骤：1/4 请选择需要恢复的盘，点《开始恢复》按钮"));
        get<QPushButton>("pushButton_StopScan")->setEnabled(true);
        desk.jobs.clear();
        Public::operationKind = 3;
        Public::scanRunning = false;
        Public::scanObject.scanState = 0;
        Public::RequestTreeBuildStop();
    }

    void press(const QString& text)
    {
        // Clicks the row's centre after scrolling it into view, so the click lands on it; events
        // are processed so the selection reaches the window.
        const QModelIndex index = row(text);
        ASSERT_TRUE(index.isValid()) << text.toStdString();
        list()->scrollTo(index);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
        QCoreApplication::processEvents();
    }

    // The view has three actions; index 1 is the quick scan and index 0 the full scan.
    QAction* quickScanAction() { return list()->actions().value(1); }
};

enum class Action { DoubleClick, ContextQuickScan, StartButton, QueuedScan };
enum class Worker { None, PartitionSearch, FastScan, FullScan };

// The worker kind is told from the job's runtime type, tested in this order with the first match
// winning; a job of none of these types is None.
Worker KindOf(QThread* job)
{
    if (dynamic_cast<FastScanDisk*>(job))
        return Worker::PartitionSearch;
    if (dynamic_cast<FastScan*>(job))
        return Worker::FastScan;
    if (dynamic_cast<ScanDiskThread*>(job))
        return Worker::FullScan;
    return Worker::None;
}

void Act(JobWindow& f, Action action, const QString& rowText)
{
    switch (action) {
    case Action::DoubleClick:
        // The signal is emitted directly with the row's index rather than by a mouse double-click.
        emit f.list()->doubleClicked(f.row(rowText));
        break;
    case Action::ContextQuickScan:
        f.quickScanAction()->trigger();
        break;
    case Action::StartButton:
        f.get<QPushButton>("pushButton_fastScan")->click();
        break;
    case Action::QueuedScan:
        // Queued by name, the scan runs in the processEvents call; the ASSERT here returns from
        // Act only.
        ASSERT_TRUE(QMetaObject::invokeMethod(f.w.get(), "Scan", Qt::QueuedConnection));
        QCoreApplication::processEvents();
        break;
    }
}

TEST(JobStarts, LauncherTable)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    f.openWithLetters();
    ASSERT_TRUE(f.row("DATA(E:)").isValid()) << "the FAT32 volume is E:";
    ASSERT_TRUE(f.row("Locked(G:)").isValid()) << "the protected volume is G:";
    const qint64 total0 = Public::diskInfoList.value(0).totalSec;
    const QString disk0 = f.diskRowText();
    const QString search = QStringLiteral("步骤：2/4 正在快速扫描丢失的分区，请稍等。。。");
    const QString fast = QStringLiteral("步骤：2/4 快速构建目录树中");
    const QString full = QStringLiteral("步骤：2/4 正在扫描磁盘，请稍等。。。");
    // kind is the operationKind expected after the start, with -1 meaning it stays at the 3 set by
    // reset. page is the stacked page index, and an empty tip is not checked.
    const struct Case {
        const char* name;
        QString row;
        Action action;
        Worker worker;
        int kind;  // -1: left alone
        int page;
        QString tip;
    } cases[] = {
        {"double-click on the disk", disk0, Action::DoubleClick, Worker::PartitionSearch, 0, 1, search},
        {"quick scan on the disk", disk0, Action::ContextQuickScan, Worker::PartitionSearch, 5, 1, search},
        {"double-click on FAT32", "DATA(E:)", Action::DoubleClick, Worker::FastScan, 1, 1, fast},
        {"double-click on NTFS", "Work", Action::DoubleClick, Worker::FastScan, 1, 1, fast},
        {"quick scan on NTFS", "Work", Action::ContextQuickScan, Worker::FastScan, 1, 1, fast},
        {"start button on FAT32", "DATA(E:)", Action::StartButton, Worker::FastScan, 1, 1, fast},
        {"double-click on a gap", "空闲空间", Action::DoubleClick, Worker::FastScan, 1, 1, fast},
        {"double-click on BitLocker", "Locked(G:)", Action::DoubleClick, Worker::None, -1, 2, QString()},
        {"full scan asked by name", "DATA(E:)", Action::QueuedScan, Worker::FullScan, 0, 1, full},
    };
    for (const Case& c : cases) {
        f.reset();
        f.press(c.row);
        ASSERT_NE(Public::scanObject.diskNum, -1) << c.name;
        // The target as the press chose it, kept to check that a start takes its sector count and
        // scan range from it.
        const ScanObject chosen = Public::scanObject;
        Act(f, c.action, c.row);
        // A start gives one job, or none for the protected volume.
        ASSERT_EQ(f.desk.jobs.size(), c.worker == Worker::None ? 0 : 1) << c.name;
        if (c.worker != Worker::None) {
            EXPECT_EQ(KindOf(f.desk.jobs[0]), c.worker) << c.name;
        }
        EXPECT_EQ(Public::operationKind.load(), c.kind == -1 ? 3 : c.kind) << c.name;
        EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), c.page) << c.name;
        if (!c.tip.isEmpty()) {
            EXPECT_EQ(f.get<QLabel>("label_Tips")->text(), c.tip) << c.name;
        }
        // reset requested a stop; each start must have cleared it and reset the build progress,
        // and none may open a message.
        EXPECT_FALSE(Public::TreeBuildStopRequested()) << c.name << ": every start clears a stop";
        EXPECT_EQ(Public::buildProgress.load(), 0) << c.name;
        EXPECT_TRUE(f.desk.messages.isEmpty()) << c.name;
        switch (c.worker) {
        case Worker::PartitionSearch:
            // A partition search takes the whole disk's sector count and marks the scan running.
            EXPECT_EQ(Public::scanObject.totalSec, total0) << c.name;
            EXPECT_EQ(Public::scanObject.scanState, 1) << c.name;
            EXPECT_TRUE(Public::scanRunning.load()) << c.name;
            break;
        case Worker::FastScan:
            // A fast scan records the target's sector count, disables the stop button and shows
            // the pressed row's text as the current disk.
            EXPECT_EQ(Public::scanTotalSec.load(), chosen.totalSec) << c.name;
            EXPECT_FALSE(f.get<QPushButton>("pushButton_StopScan")->isEnabled()) << c.name;
            EXPECT_EQ(f.get<QLabel>("labelCurrentScanDisk")->text(), c.row) << c.name;
            break;
        case Worker::FullScan:
            EXPECT_EQ(Public::scanObject.scanState, 1) << c.name;
            EXPECT_TRUE(Public::scanRunning.load()) << c.name;
            // The full scan keeps the range set by the press unchanged.
            EXPECT_EQ(Public::scanObject.scanStartSec, chosen.scanStartSec) << c.name;
            EXPECT_EQ(Public::scanObject.scanEndSec, chosen.scanEndSec) << c.name;
            break;
        case Worker::None: {
            // The protected drive is listed through its files.
            QStandardItemModel* rows = Public::resultModel;
            // No job runs for the protected volume. Its listing is built at once: one row with
            // file system Bitlocker whose only child is the file written into G:'s folder.
            ASSERT_EQ(rows->rowCount(), 1) << c.name;
            EXPECT_EQ(rows->item(0, 8)->text(), QStringLiteral("Bitlocker"));
            ASSERT_EQ(rows->item(0, 0)->rowCount(), 1);
            EXPECT_EQ(rows->item(0, 0)->child(0)->text(), QStringLiteral("secret.txt"));
            break;
        }
        }
    }
}

// The help's scan step says what each control of the disk list starts. Each
// control is used on a partition and on the disk; the worker it starts is the
// one the help's sentence for that control names.
TEST(JobStarts, TheHelpSaysWhatEachScanControlStarts)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    f.openWithLetters();
    KeFu help;
    auto* steps = help.findChild<QLabel*>(QStringLiteral("label_Steps"));
    ASSERT_NE(steps, nullptr);
    QStringList sentences;
    // The scan step is the line beginning with "步骤：2/4", split into sentences at the full-width
    // semicolon; if several lines begin so, the last one wins.
    for (const QString& line : steps->text().split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("步骤：2/4")))
            sentences = line.split(QStringLiteral("；"));
    ASSERT_FALSE(sentences.isEmpty());
    // Returns the first sentence containing the lead, or an empty string, which the case then
    // fails on.
    auto sentence = [&sentences](const QString& lead) {
        for (const QString& s : sentences)
            if (s.contains(lead))
                return s;
        return QString();
    };
    const QString startText = f.get<QPushButton>("pushButton_fastScan")->text();
    ASSERT_EQ(f.list()->actions().size(), 3);
    const QString fullText = f.list()->actions().value(0)->text();
    const QString quickText = f.quickScanAction()->text();
    // The phrase that names each worker; a sentence must hold the phrase of the worker that
    // started and no other.
    const QMap<Worker, QString> says = {{Worker::FastScan, QStringLiteral("做快速扫描")},
                                        {Worker::PartitionSearch, QStringLiteral("搜索丢失的分区")},
                                        {Worker::FullScan, QStringLiteral("逐个扇区扫描")}};

    // The full scan goes through its range window, accepted as it opens.
    auto fullScan = [&f] {
        // Action 0 is the full scan. Its range window is looked for among the visible top-level
        // widgets and accepted with its button, and then events run the start.
        f.list()->actions().value(0)->trigger();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* range = qobject_cast<ScanRange*>(top))
                if (range->isVisible())
                    range->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        QCoreApplication::processEvents();
    };
    auto startButton = [&f] { f.get<QPushButton>("pushButton_fastScan")->click(); };
    auto quickAction = [&f] { f.quickScanAction()->trigger(); };
    const QString disk0 = f.diskRowText();
    const struct Case {
        const char* name;
        QString row;
        QString lead;  // how the help's sentence begins
        std::function<void()> act;
    } cases[] = {
        {"start button on a partition", "DATA(E:)", "选中分区点《" + startText + "》", startButton},
        {"start button on the disk", disk0, "选中磁盘点《" + startText + "》", startButton},
        {"full scan on a partition", "Work", "右击磁盘或分区选《" + fullText + "》", fullScan},
        {"full scan on the disk", disk0, "右击磁盘或分区选《" + fullText + "》", fullScan},
    };
    QMap<QString, Worker> byStartButton;
    for (const Case& c : cases) {
        f.reset();
        f.press(c.row);
        c.act();
        ASSERT_EQ(f.desk.jobs.size(), 1) << c.name;
        const Worker started = KindOf(f.desk.jobs[0]);
        // Only start-button cases are recorded, keyed by row, so the quick action can be checked
        // on the same rows below.
        if (c.lead.contains(startText))
            byStartButton[c.row] = started;
        const QString told = sentence(c.lead);
        ASSERT_FALSE(told.isEmpty()) << c.name << ": the help names " << c.lead.toStdString();
        for (auto it = says.cbegin(); it != says.cend(); ++it)
            EXPECT_EQ(told.contains(it.value()), it.key() == started) << c.name << ": " << told.toStdString();
    }
    // The context action "快速扫描" is told as the start button, and is it.
    EXPECT_TRUE(sentence("《" + quickText + "》").contains("《" + startText + "》"));
    // On each row the start button was used on, the quick action must start the same worker it
    // did.
    for (auto it = byStartButton.cbegin(); it != byStartButton.cend(); ++it) {
        f.reset();
        f.press(it.key());
        quickAction();
        ASSERT_EQ(f.desk.jobs.size(), 1) << it.key().toStdString();
        EXPECT_EQ(KindOf(f.desk.jobs[0]), it.value()) << it.key().toStdString();
    }
}

TEST(JobStarts, FollowUpFullScanClearsAnEarlierStop)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    f.openWithLetters();
    f.reset();
    f.press(QStringLiteral("Work"));
    auto* stopScan = f.get<QPushButton>("pushButton_StopScan");
    // The stop button is turned off first, so the check below shows this follow-up full scan turns
    // it back on.
    stopScan->setEnabled(false);
    // Called directly, this full scan sets operationKind 6 and, like the other starts, clears the
    // stop request and the build progress.
    f.w->StartVirtualFullScan();
    ASSERT_EQ(f.desk.jobs.size(), 1);
    EXPECT_EQ(KindOf(f.desk.jobs[0]), Worker::FullScan);
    EXPECT_EQ(Public::operationKind.load(), 6);
    EXPECT_TRUE(Public::scanRunning.load());
    EXPECT_EQ(Public::scanObject.scanState, 1);
    EXPECT_TRUE(stopScan->isEnabled());
    EXPECT_FALSE(Public::TreeBuildStopRequested());
    EXPECT_EQ(Public::buildProgress.load(), 0);
    EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    EXPECT_EQ(f.get<QLabel>("label_Tips")->text(), QStringLiteral("步骤：2/4 正在扫描磁盘，请稍等。。。"));
}

TEST(JobStarts, ASystemVolumeFillingItsDiskGetsAFullScan)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    // The folders are made before openWithLetters maps E: to this folder, so the volume looks like
    // a system volume from the first listing.
    ASSERT_TRUE(QDir().mkpath(f.mountE + QStringLiteral("/Windows")));
    ASSERT_TRUE(QDir().mkpath(f.mountE + QStringLiteral("/boot")));
    f.openWithLetters();
    f.reset();
    f.press(QStringLiteral("DATA(E:)"));
    Act(f, Action::DoubleClick, QStringLiteral("DATA(E:)"));
    ASSERT_EQ(f.desk.jobs.size(), 1);
    EXPECT_EQ(KindOf(f.desk.jobs[0]), Worker::FullScan);
    EXPECT_EQ(Public::operationKind.load(), 0);
    // The full scan's range is exactly the FAT32 partition, from kFatStart to kFatStart +
    // kFatSectors.
    EXPECT_EQ(Public::scanObject.scanStartSec, disklist::kFatStart);
    EXPECT_EQ(Public::scanObject.scanEndSec, disklist::kFatStart + disklist::kFatSectors);

    // Without the letter's folders the same partition gets a fast scan.
    f.reset();
    // Removing only boot, with Windows still there, is enough to get the fast scan.
    ASSERT_TRUE(QDir(f.mountE + QStringLiteral("/boot")).removeRecursively());
    f.press(QStringLiteral("DATA(E:)"));
    Act(f, Action::DoubleClick, QStringLiteral("DATA(E:)"));
    ASSERT_EQ(f.desk.jobs.size(), 1);
    EXPECT_EQ(KindOf(f.desk.jobs[0]), Worker::FastScan);
}

TEST(JobStarts, RefusedWithoutATargetOrAnOpenDisk)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    f.openWithLetters();
    const QString choose = QStringLiteral("请先选择需要恢复的盘，再点这个按钮。");

    f.reset();
    // One answer is queued for each expected message. No row has been pressed in this window yet,
    // so both the start button and the queued scan refuse.
    f.desk.choices.enqueue(0);
    f.get<QPushButton>("pushButton_fastScan")->click();
    f.desk.choices.enqueue(0);
    Act(f, Action::QueuedScan, QString());
    ASSERT_EQ(f.desk.messages.size(), 2);
    for (const testdesk::Message& m : f.desk.messages) {
        EXPECT_EQ(m.title, QStringLiteral("提示"));
        EXPECT_EQ(m.text, choose);
        EXPECT_EQ(m.buttons, QStringList{QStringLiteral("好的")});
    }
    EXPECT_TRUE(f.desk.jobs.isEmpty());

    // A disk that went away after it was chosen: no job reads through a dead handle.
    const struct {
        const char* name;
        QString row;
        Action action;
    } roads[] = {
        {"double-click on a partition", "Work", Action::DoubleClick},
        {"double-click on the disk", f.diskRowText(), Action::DoubleClick},
        {"quick scan on the disk", f.diskRowText(), Action::ContextQuickScan},
        {"start button", "Work", Action::StartButton},
        {"full scan", "Work", Action::QueuedScan},
    };
    for (const auto& r : roads) {
        f.reset();
        f.desk.messages.clear();
        // An earlier result row is put in first, so the test can show a refused start clears
        // nothing.
        Public::resultModel->appendRow(new QStandardItem(QStringLiteral("earlier result")));
        f.press(r.row);
        // The disk handle is closed and marked invalid after the row is pressed; every road must
        // then refuse with a single message.
        CloseHandle(Public::diskHandle);
        Public::diskHandle = INVALID_HANDLE_VALUE;
        f.desk.choices.enqueue(0);
        Act(f, r.action, r.row);
        ASSERT_EQ(f.desk.messages.size(), 1) << r.name;
        EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("获取磁盘句柄失败")) << r.name;
        EXPECT_EQ(f.desk.messages[0].buttons, QStringList{QStringLiteral("知道了")}) << r.name;
        EXPECT_TRUE(f.desk.jobs.isEmpty()) << r.name;
        EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 0) << r.name;
        EXPECT_EQ(Public::resultModel->rowCount(), 1) << r.name << ": nothing was cleared";
        // The row is removed so the next road starts with an empty result model.
        Public::resultModel->removeRows(0, Public::resultModel->rowCount());
    }
}

QStandardItem* ResultRow(const QString& text)
{
    // Exact, recursive match on display text starting from the first top row; the first hit is
    // returned, null if none.
    const QModelIndexList found = Public::resultModel->match(Public::resultModel->index(0, 0), Qt::DisplayRole, text,
                                                             1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : Public::resultModel->itemFromIndex(found[0]);
}

qint64 SizeOf(QStandardItem* row)
{
    QStandardItem* parent = row->parent();
    // The size is the column-1 cell of the row, found through the parent item or, for a top row,
    // through the model. Its EditRole value is compared with the file's byte count, and -1 means
    // no cell.
    QStandardItem* size = parent ? parent->child(row->row(), 1) : Public::resultModel->item(row->row(), 1);
    return size ? size->data(Qt::EditRole).toLongLong() : -1;
}

void ExpectTheFatFiles(const disklist::Disk& disk, const char* when)
{
    // One top row, the FAT32 partition.
    ASSERT_EQ(Public::resultModel->rowCount(), 1) << when;
    EXPECT_EQ(Public::resultModel->item(0, 8)->text(), QStringLiteral("FAT32")) << when;
    for (auto it = disk.fatFiles.cbegin(); it != disk.fatFiles.cend(); ++it) {
        const QStringList path = it.key().split(QLatin1Char('/'));
        // Folders are filled when first opened: below the partition row the folder shows.
        QStandardItem* row = ResultRow(path.first());
        ASSERT_NE(row, nullptr) << when << " " << it.key().toStdString();
        EXPECT_EQ(row->parent(), Public::resultModel->item(0, 0)) << when << " " << it.key().toStdString();
        // A file at the volume root is checked by size; a first path part that is a folder must
        // show child rows to load.
        if (path.size() == 1) {
            EXPECT_EQ(SizeOf(row), it.value().size()) << when << " " << it.key().toStdString();
        } else {
            EXPECT_TRUE(row->hasChildren()) << when << ": the folder has entries to load";
        }
    }
}

void ForgetFoundPartitions()
{
    // One job per run: between two jobs of one test the found volumes go, as
    // clearing the results does between a job and its follow-up.
    Public::DbrList_NTFS.clear();
    Public::DbrList_FAT32.clear();
    Public::DbrList_ExFat.clear();
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
}

TEST(JobStarts, StopButtonsAndAJobAfterAStopRunsToItsEnd)
{
    JobWindow f;
    ASSERT_TRUE(f.ready());
    f.openWithLetters();
    // From here jobs run as real threads, so each is waited for with WaitFor.
    f.desk.startJobsForReal = true;
    // The trees as the jobs built them: what the window does at the end of a
    // job (the result page, the follow-up scan of a small volume) is tested
    // on its own; here each end is only counted.
    QObject* window = Public::mainWindow;
    testmodel::EndReceiver ends;
    struct PutBack {
        QObject* window;
        // Restores the saved main window when the test is left, also when an ASSERT returns early.
        ~PutBack() { Public::mainWindow = window; }
    } putBack{window};

    // A full scan, stopped at once; the stop button then stays off.
    f.reset();
    f.press(QStringLiteral("DATA(E:)"));
    Act(f, Action::QueuedScan, QString());
    ASSERT_EQ(f.desk.jobs.size(), 1);
    auto* stopScan = f.get<QPushButton>("pushButton_StopScan");
    // Stop while the scan runs disables the button and clears scanRunning at once.
    stopScan->click();
    EXPECT_FALSE(stopScan->isEnabled());
    EXPECT_FALSE(Public::scanRunning.load());
    disklist::ListWindow::WaitFor(f.desk.jobs[0]);
    stopScan->setEnabled(true);
    // With the job done and scanState 0, the stop button has nothing to stop and stays enabled.
    Public::scanObject.scanState = 0;
    stopScan->click();
    EXPECT_TRUE(stopScan->isEnabled()) << "no scan runs: the button does nothing";

    // The tree build is stopped; the next fast scan still builds its whole tree.
    auto* buildBar = f.get<QProgressBar>("buildDirTreeProgressBar");
    // The bar is set to a non-zero value before the stop, so a later start that left the build as
    // it was would show.
    buildBar->setValue(300);
    f.get<QPushButton>("pushButton_zhongzhiBuild")->click();
    ASSERT_TRUE(Public::TreeBuildStopRequested());
    for (const char* when : {"first fast scan after the stop", "second fast scan"}) {
        ForgetFoundPartitions();
        f.reset();
        // A stop is requested again before each start, so each of the two runs begins with a stop
        // pending and must still build the whole tree.
        Public::RequestTreeBuildStop();
        f.press(QStringLiteral("DATA(E:)"));
        Act(f, Action::DoubleClick, QStringLiteral("DATA(E:)"));
        ASSERT_EQ(f.desk.jobs.size(), 1) << when;
        disklist::ListWindow::WaitFor(f.desk.jobs[0]);
        ExpectTheFatFiles(f.disk, when);
    }

    // A full scan after the stopped one runs through its range and finds the volume.
    ForgetFoundPartitions();
    f.reset();
    Public::resultModel->removeRows(0, Public::resultModel->rowCount());
    f.press(QStringLiteral("DATA(E:)"));
    Act(f, Action::QueuedScan, QString());
    ASSERT_EQ(f.desk.jobs.size(), 1);
    disklist::ListWindow::WaitFor(f.desk.jobs[0]);
    EXPECT_TRUE(Public::scanRunning.load()) << "nothing stopped this one";
    ExpectTheFatFiles(f.disk, "full scan after a stopped one");
    // Four jobs ran: the stopped full scan, two fast scans and the final full scan.
    EXPECT_EQ(ends.ends, 4) << "each job ended once";
}

}  // namespace
