// One copy at a time in the main window. An Ext3 disk whose file slow.bin has
// a data sector that fails at the first copy and reads slowly (held by the
// platform layer until the test lets it go): while each kind of copy waits on
// it (the save button's, the chosen row's, a second pass of the list), every
// other road to a copy is closed (上一页 and 另存为 off, the lists' copy
// buttons off, the settings window's list button off) and a start that
// arrives all the same starts nothing, asks nothing and leaves the running
// copy's page, texts and totals alone. Each copy then ends with its own
// texts and counters, never past its totals; once the sector reads, a pass
// brings slow.bin back whole and a copy after it runs as any other.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "recover/SaveBadFile.h"
#include "recover/SaveFile.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"
#include "support/CopyWindow.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "support/WindowScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadTrackList.h"
#include "ui/ConfigWindow.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace copytest;

namespace {

const QString kSlow = QStringLiteral("slow.bin");

QMap<QString, QByteArray> Files()
{
    return {{"top.txt", images::PatternBytes(1500, 1)},
            {"dir1/" + kSlow, images::PatternBytes(300 * 1024 + 17, 2)},
            {"dir1/other.bin", images::PatternBytes(20000, 3)},
            {"note.txt", images::PatternBytes(7000, 4)}};
}

qint64 BytesOf(const QMap<QString, QByteArray>& files)
{
    qint64 bytes = 0;
    for (const QByteArray& b : files)
        bytes += b.size();
    return bytes;
}

// "a/b" of a counter as numbers (sizes in bytes, to the two decimals shown);
// false when the text is no counter.
bool Counter(const QString& text, double& done, double& total)
{
    const QStringList parts = text.split('/');
    if (parts.size() != 2)
        return false;
    auto value = [](const QString& t, double& v) {
        const QRegularExpressionMatch m = QRegularExpression("^([0-9.]+)(B|KB|MB|GB|TB)?$").match(t);
        if (!m.hasMatch())
            return false;
        const QStringList units{"B", "KB", "MB", "GB", "TB"};
        v = m.captured(1).toDouble();
        for (int u = units.indexOf(m.captured(2).isEmpty() ? "B" : m.captured(2)); u > 0; --u)
            v *= 1024;
        return true;
    };
    return value(parts[0], done) && value(parts[1], total);
}

// Every case makes its disk with the tools.
class OneCopyAtATime : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fixture::HaveTool("mke2fs"))
            GTEST_SKIP() << "mke2fs is needed";
    }
};

struct Scene : WindowScope {
    fixture::TempDir dir;
    QMap<QString, QByteArray> files = Files();
    const int n = files.size();
    const qint64 bytes = BytesOf(files);
    QString image;
    qint64 slowSector = -1;

    int page() { return window->findChild<QStackedWidget*>("stackedWidget")->currentIndex(); }

    // The disk made by the tools, scanned in the window while it reads.
    bool start()
    {
        const QString src = dir.file("src");
        const qint64 partSectors = 32768;
        if (!images::WriteTree(src, files))
            return false;
        image = images::MakeFilledDisk(dir, "ext3", src, partSectors);
        if (image.isEmpty())
            return false;
        slowSector = images::SectorHolding(image, files.value("dir1/" + kSlow).mid(40 * 1024, 512));
        if (slowSector < 0)
            return false;
        disk = std::make_unique<images::DiskScope>(image, partSectors);
        Public::scanObject.diskTotalSec = partSectors + 2 * images::kPartStart;
        if (!Scan(Public::resultModel) || Public::DbrList_Ext3.size() != 1)
            return false;
        window->BuildFileTypeTree();
        return true;
    }

    // The copy page's counters never show more copied than to copy.
    void sample()
    {
        double done = 0;
        double total = 0;
        if (Counter(label("label_FileProgress")->text(), done, total))
            EXPECT_LE(done, total) << label("label_FileProgress")->text().toStdString();
        if (Counter(label("label_copyFileSize")->text(), done, total))
            EXPECT_LE(done, total) << label("label_copyFileSize")->text().toStdString();
        auto* bar = window->findChild<QProgressBar*>("progressBar_CopyFileTatalPro");
        EXPECT_LE(bar->value(), bar->maximum());
    }

    // Serves the window until done() holds, sampling the page meanwhile.
    bool serveUntil(const std::function<bool()>& done)
    {
        return WindowScope::serveUntil(done, [this] { sample(); });
    }

    int sounds() const { return desk.sounds.size(); }
};

// The copy page as the running copy keeps it.
struct PageState {
    int page;
    QString tips;
    QString savePath;
    int files;
    qint64 bytes;
    int jobs;
    int messages;
    bool operator==(const PageState& o) const
    {
        return page == o.page && tips == o.tips && savePath == o.savePath && files == o.files && bytes == o.bytes
            && jobs == o.jobs && messages == o.messages;
    }
};

PageState StateOf(Scene& s)
{
    const CheckListFileInfo& t = Public::checkListFileInfo;
    return {s.page(), Public::label_Tips->text(), Public::fileSavePath, t.copyFileNum.load(),
            t.fileTotalByte.load(), int(s.desk.jobs.size()), int(s.desk.messages.size())};
}

std::string Describe(const PageState& p)
{
    return QStringLiteral("page %1, \"%2\", %3 files, %4 bytes, %5 jobs, %6 questions")
        .arg(p.page)
        .arg(p.tips)
        .arg(p.files)
        .arg(p.bytes)
        .arg(p.jobs)
        .arg(p.messages)
        .toStdString();
}

// While a copy runs: every road to another copy is closed, and one that is
// taken all the same starts nothing and changes nothing of the running copy.
void EveryOtherStartIsRefused(Scene& s, const char* running)
{
    SCOPED_TRACE(running);
    EXPECT_EQ(s.page(), 3);
    EXPECT_FALSE(s.button("pushButton_Up")->isEnabled()) << "上一页";
    EXPECT_FALSE(s.button("pushButton_SaveFile")->isEnabled()) << "另存为";
    EXPECT_TRUE(s.button("pushButton_stopCopy")->isEnabled()) << "终止复制";
    BadTrackList* mainList = s.window->badTrackList();
    BadTrackList opened;  // as the settings window opens one
    for (BadTrackList* list : {mainList, &opened}) {
        EXPECT_FALSE(list->findChild<QPushButton*>("pushButton_All")->isEnabled());
        EXPECT_FALSE(list->findChild<QPushButton*>("pushButton_Selection")->isEnabled());
    }
    {
        // The settings window sets the options it reads; the copy keeps the ones it began with.
        const qint32 deleted = Public::showDelFile;
        const qint32 hidden = Public::showHideFile;
        {
            ConfigWindow config;
            EXPECT_FALSE(config.findChild<QPushButton*>("pushButton_BadFile")->isEnabled())
                << "the settings window opens no list to copy from";
        }
        Public::showDelFile = deleted;
        Public::showHideFile = hidden;
    }

    const PageState before = StateOf(s);
    QPointer<SaveBadFile> pass = mainList->worker();
    // Any answer a start would ask for is there: a refused start takes none.
    s.desk.choices.enqueue(0);
    s.desk.paths.enqueue(s.dir.file("elsewhere"));
    const struct {
        const char* what;
        std::function<void()> start;
    } roads[] = {
        {"上一页 then 另存为",
         [&] {
             s.button("pushButton_Up")->click();
             s.window->on_pushButton_SaveFile_clicked();
         }},
        {"另存为", [&] { s.window->on_pushButton_SaveFile_clicked(); }},
        {"复制选中的文件",
         [&] {
             auto* tree = s.window->findChild<QTreeView*>("treeView_DirFile");
             tree->setCurrentIndex(Public::resultModel->index(0, 0));
             s.window->SaveOneFile();
         }},
        {"全部复制 in the list", [&] { mainList->on_pushButton_All_clicked(); }},
        {"复制选中的 in the list", [&] { mainList->on_pushButton_Selection_clicked(); }},
        {"全部复制 in a list opened meanwhile", [&] { opened.on_pushButton_All_clicked(); }},
    };
    for (const auto& road : roads) {
        road.start();
        QCoreApplication::processEvents();
        const PageState after = StateOf(s);
        EXPECT_TRUE(after == before) << road.what << ": " << Describe(after) << " instead of " << Describe(before);
        EXPECT_EQ(mainList->worker(), pass.data()) << road.what;
        EXPECT_EQ(opened.worker(), nullptr) << road.what;
        EXPECT_FALSE(s.button("pushButton_Up")->isEnabled()) << road.what;
        EXPECT_FALSE(s.button("pushButton_SaveFile")->isEnabled()) << road.what;
    }
    s.desk.choices.clear();
    s.desk.paths.clear();
}

// Starts a copy with slow.bin's sector held, checks every other road while
// it waits there, lets it go and serves the window until ended() holds.
void RunHeldCopy(Scene& s, const char* what, const std::function<void()>& start,
                 const std::function<bool()>& ended)
{
    SCOPED_TRACE(what);
    platform::fault::HoldReadsAt(0, quint64(s.slowSector), 1);
    start();
    ASSERT_TRUE(s.serveUntil([] { return platform::fault::HeldReads() > 0; }))
        << "the copy never reached the slow sector";
    // The copy keeps waiting there while the window serves the user.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        s.sample();
    }
    EveryOtherStartIsRefused(s, what);
    platform::fault::ReleaseHeldReads();
    ASSERT_TRUE(s.serveUntil(ended)) << "the copy did not end";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.button("pushButton_Up")->isEnabled());
    EXPECT_TRUE(s.button("pushButton_SaveFile")->isEnabled());
    EXPECT_FALSE(s.button("pushButton_stopCopy")->isEnabled()) << "nothing is left to stop";
}

// The counters as the ended copy leaves them: its own totals, shown.
void ExpectCounters(Scene& s, int copied, int files, const char* what)
{
    const CheckListFileInfo& t = Public::checkListFileInfo;
    EXPECT_EQ(t.copiedFileNum.load(), copied) << what;
    EXPECT_EQ(t.copyFileNum.load(), files) << what;
    EXPECT_LE(t.copiedByte.load(), t.fileTotalByte.load()) << what;
    EXPECT_EQ(s.label("label_FileProgress")->text(), QStringLiteral("%1/%2").arg(copied).arg(files)) << what;
    EXPECT_EQ(s.label("label_copyFileSize")->text(),
              QStringLiteral("%1/%2").arg(Public::FileSizeText(t.copiedByte), Public::FileSizeText(t.fileTotalByte)))
        << what;
}

TEST_F(OneCopyAtATime, NoCopyStartsBesideTheRunningOneAndEachEndsWithItsOwnTexts)
{
    Scene s;
    ASSERT_TRUE(s.start());
    const int n = s.n;
    const qint64 bytes = s.bytes;
    const QString save = s.dir.file("save");
    const QString chosen = s.dir.file("chosen");
    const QString after = s.dir.file("after");
    for (const QString& folder : {save, chosen, after, s.dir.file("elsewhere")})
        ASSERT_TRUE(QDir().mkpath(folder));
    BadTrackList* list = s.window->badTrackList();
    ASSERT_NE(list, nullptr);

    // The sector fails from the first copy on, and reads slowly.
    platform::fault::AddUnreadableRange(0, quint64(s.slowSector), 1);

    // The save button's copy.
    int sounds = s.sounds();
    ASSERT_NO_FATAL_FAILURE(RunHeldCopy(
        s, "另存为",
        [&] {
            s.desk.choices.enqueue(0);
            s.desk.paths.enqueue(save);
            s.button("pushButton_SaveFile")->click();
        },
        [&] { return s.sounds() > sounds; }));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::badFileList.at(0).fileName, kSlow);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
    ExpectCounters(s, n - 1, n, "the first copy");
    EXPECT_TRUE(list->isVisible());

    // The road: 全部复制 in the list, slow.bin still failing.
    ASSERT_NO_FATAL_FAILURE(RunHeldCopy(
        s, "全部复制, still failing", [&] { list->findChild<QPushButton*>("pushButton_All")->click(); },
        [&] { return list->worker() == nullptr; }));
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。"));
    ExpectCounters(s, 0, 1, "the pass that fails again");
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), s.files.value("dir1/" + kSlow).size());
    EXPECT_TRUE(list->isVisible()) << "the entry is left to copy";
    EXPECT_TRUE(list->findChild<QPushButton*>("pushButton_All")->isEnabled());

    // The chosen row's copy: the partition row, into a folder of its own.
    sounds = s.sounds();
    ASSERT_NO_FATAL_FAILURE(RunHeldCopy(
        s, "复制选中的文件",
        [&] {
            s.window->findChild<QTreeView*>("treeView_DirFile")->setCurrentIndex(Public::resultModel->index(0, 0));
            s.desk.choices.enqueue(0);
            s.desk.paths.enqueue(chosen);
            s.window->SaveOneFile();
        },
        [&] { return s.sounds() > sounds; }));
    ASSERT_EQ(Public::badFileList.size(), 2);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
    ExpectCounters(s, n - 1, n, "the chosen row's copy");

    // The sector reads again: a pass brings both copies of slow.bin back whole.
    platform::fault::Clear();
    list->show();
    list->refreshBadFileTable();
    list->findChild<QPushButton*>("pushButton_All")->click();
    ASSERT_TRUE(s.serveUntil([&] { return list->worker() == nullptr; })) << "the last pass did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
    ExpectCounters(s, 2, 2, "the pass that reads");
    EXPECT_FALSE(list->isVisible());
    const QMap<QString, QString> want = Sha256Each(s.files);
    for (const QString& folder : {save, chosen})
        EXPECT_EQ(WrittenDifference(WrittenBelow(folder, "top.txt"), want), "") << folder.toStdString();

    // A copy after the passes runs as any other: 上一页, then 另存为.
    s.button("pushButton_Up")->click();
    EXPECT_EQ(s.page(), 2);
    sounds = s.sounds();
    s.desk.choices.enqueue(0);
    s.desk.paths.enqueue(after);
    s.button("pushButton_SaveFile")->click();
    EXPECT_EQ(s.page(), 3);
    EXPECT_FALSE(s.button("pushButton_Up")->isEnabled());
    ASSERT_TRUE(s.serveUntil([&] { return s.sounds() > sounds; })) << "the copy after the passes did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
    ExpectCounters(s, n, n, "the copy after the passes");
    EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), bytes);
    EXPECT_EQ(WrittenDifference(WrittenBelow(after, "top.txt"), want), "");
    EXPECT_TRUE(Public::badFileList.isEmpty());
    EXPECT_TRUE(s.desk.choices.isEmpty() && s.desk.paths.isEmpty());
}

// The save button's copy counts its totals afresh (the totals worker starts
// at the click) while the page's timer already shows the counters; its own
// worker resets them only once it has the gate. The bytes and files the last
// copy left copied are not this copy's: held at the gate, the page sets none
// of them against the new totals, and once let go the copy ends with its own.
TEST_F(OneCopyAtATime, TheNextCopysCountersNeverSetTheLastCopysCopiedAgainstItsTotals)
{
    Scene s;
    ASSERT_TRUE(s.start());
    const QString save = s.dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));

    // As a pass that brought two copies of slow.bin back whole leaves them:
    // more copied than the next copy has to copy.
    CheckListFileInfo& totals = Public::checkListFileInfo;
    const qint64 passBytes = 2 * s.files.value("dir1/" + kSlow).size();
    ASSERT_GT(passBytes, s.bytes);
    totals.copyFileNum = s.n + 1;
    totals.copiedFileNum = s.n + 1;
    totals.fileTotalByte = passBytes;
    totals.copiedByte = passBytes;
    totals.sizeText.set(Public::FileSizeText(passBytes));

    ASSERT_TRUE(Public::copyMutex.tryTake());
    WaitGateGiver gate(Public::copyMutex);  // a worker left at it would hold the window's close
    const int sounds = s.sounds();
    s.desk.choices.enqueue(0);
    s.desk.paths.enqueue(save);
    s.button("pushButton_SaveFile")->click();
    ASSERT_EQ(s.page(), 3);
    // sample() checks every text the timer shows until it shows the new totals.
    const QString newTotals = QStringLiteral("%1/%2").arg(Public::FileSizeText(0), Public::FileSizeText(s.bytes));
    ASSERT_TRUE(s.serveUntil([&] { return s.label("label_copyFileSize")->text() == newTotals; }))
        << s.label("label_copyFileSize")->text().toStdString();
    EXPECT_EQ(s.label("label_FileProgress")->text(), QStringLiteral("0/%1").arg(s.n));

    Public::copyMutex.give();
    ASSERT_TRUE(s.serveUntil([&] { return s.sounds() > sounds; })) << "the copy did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
    ExpectCounters(s, s.n, s.n, "the copy after the pass");
    EXPECT_EQ(totals.copiedByte.load(), s.bytes);
    EXPECT_EQ(WrittenDifference(WrittenBelow(save, "top.txt"), Sha256Each(s.files)), "");
}

}  // namespace

namespace {

// Gives the gate back and waits for the copy however the test ends: a worker
// left at the gate would outlive the scene it copies from.
struct StartedCopy {
    QThread* thread = nullptr;
    ~StartedCopy()
    {
        if (!thread)
            return;
        Public::copyMutex.give();
        thread->wait();
        delete thread;
    }
};

// A copy started while another holds the copy gate (as a second pass holds
// it from its start to its end) waits at its own start: it neither resets
// nor advances the shared totals, marks no copy running and writes nothing
// until the gate is given; then it copies everything with totals of its own.
TEST_F(OneCopyAtATime, ACopyStartedWhileTheGateIsHeldWaitsBeforeItsTotals)
{
    fixture::TempDir dir;
    const QMap<QString, QByteArray> files = Files();
    const qint64 bytes = BytesOf(files);
    ASSERT_TRUE(images::WriteTree(dir.file("src"), files));
    const qint64 partSectors = 32768;
    const QString image = images::MakeFilledDisk(dir, "ext3", dir.file("src"), partSectors);
    ASSERT_FALSE(image.isEmpty());
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    CopyScene scene(image, partSectors, save, ExtVolumes);
    ASSERT_TRUE(scene.scan());
    testmodel::CopyWindow window;

    // The totals of the copy that holds the gate.
    Public::ResetCopyTotals();
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.copyFileNum = 1;
    totals.fileTotalByte = 4096;
    totals.copiedByte = 1024;
    totals.sizeText.set(Public::FileSizeText(4096));
    ASSERT_TRUE(Public::copyMutex.tryTake());
    StartedCopy copy;
    copy.thread = new SaveFile;
    copy.thread->start();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(copy.thread->isFinished());
    EXPECT_EQ(totals.copyFileNum.load(), 1);
    EXPECT_EQ(totals.copiedFileNum.load(), 0);
    EXPECT_EQ(totals.fileTotalByte.load(), 4096);
    EXPECT_EQ(totals.copiedByte.load(), 1024);
    EXPECT_EQ(totals.sizeText.get(), Public::FileSizeText(4096));
    EXPECT_FALSE(Public::copyRunning);
    EXPECT_EQ(window.ends, 0);
    EXPECT_TRUE(WrittenBelow(save, "top.txt").isEmpty());

    Public::copyMutex.give();
    t.restart();
    while (window.ends == 0 && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(window.ends, 1) << "the copy did not end";
    EXPECT_EQ(totals.copyFileNum.load(), files.size());
    EXPECT_EQ(totals.copiedFileNum.load(), files.size());
    EXPECT_EQ(totals.fileTotalByte.load(), bytes);
    EXPECT_EQ(totals.copiedByte.load(), bytes);
    EXPECT_EQ(WrittenDifference(WrittenBelow(save, "top.txt"), Sha256Each(files)), "");
    copy.thread->wait();
    EXPECT_TRUE(Public::copyMutex.isOpen()) << "given back at its end";
}

}  // namespace
