// The copy commands of the real main window, with the desktop scripted: the
// save button ticks every top-level row one after the other, the save path
// is never on the recovered disk (the image, a partition of it mounted
// through a loop device), the full-target question with injected free space,
// the stop question, and what the end of a copy does.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "platform/FileFaults.h"
#include "platform/ShownPath.h"
#include "recover/AssociatedNode.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadTrackList.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QMouseEvent>
#include <QTreeView>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace copytest;

namespace {

const QString kTypes = QStringLiteral("按类型恢复的文件");

QString SavePathOf(const QString& folder)
{
    return QString(folder).replace('/', '\\') + '\\';
}

struct WindowScope {
    testmodel::PublishedTargets published;
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    std::unique_ptr<MainWindow> window{new MainWindow};
    MainWindow& w = *window;
    WindowScope() { desk.startJobsForReal = true; }
    ~WindowScope()
    {
        // Gone first: closing stops its jobs and raises every stop request.
        window.reset();
        Public::ResetTreeBuildStop();
        Public::fileTypeHash.clear();
        Public::DbrList_FAT32.clear();
        ResetCopyState(QString());
        platform::fault::Clear();
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
        Public::closeComputer = false;
    }
    template <class T>
    T* get(const char* name)
    {
        return w.findChild<T*>(QLatin1String(name));
    }
    // Waits for the end of the copy (its sound), at most a minute.
    bool waitForEnd(int soundsBefore)
    {
        QElapsedTimer t;
        t.start();
        while (desk.sounds.size() == soundsBefore && t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return desk.sounds.size() > soundsBefore;
    }
};

TEST(CopyCommands, TheSaveButtonTicksEveryTopRowAndEachPropagationEnds)
{
    WindowScope f;
    Public::DbrList_FAT32 = {DbrInfoFat32(), DbrInfoFat32()};
    QStandardItemModel* model = Public::resultModel;
    QList<QStandardItem*> files;
    for (int p = 0; p < 2; ++p) {
        QStandardItem* part = testmodel::AddPartition(model, QStringLiteral("分区%1").arg(p), "FAT32", p);
        QStandardItem* docs = testmodel::AddChild(part, "docs", 1, true, Qt::Unchecked);
        files << testmodel::AddChild(docs, "a.txt", 2, false, Qt::Unchecked)
              << testmodel::AddChild(part, "b.txt", 3, false, Qt::Unchecked);
    }
    // The folder dialog is cancelled: nothing is copied, the ticks stay.
    f.desk.choices.enqueue(0);
    f.desk.paths.enqueue(QString());
    f.get<QPushButton>("pushButton_SaveFile")->click();
    for (QStandardItem* file : files)
        EXPECT_EQ(file->checkState(), Qt::Checked) << file->parent()->text().toStdString() << "/"
                                                   << file->text().toStdString();
    EXPECT_EQ(AssociatedNode::running(), 0);
    EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 0) << "a cancelled dialog changes no page";
    EXPECT_TRUE(Public::fileSavePath.isEmpty());
}

// The copy of the chosen row ticks it and lets its propagation end before
// anything else: the copy totals what is ticked below it.
TEST(CopyCommands, TheChosenRowsPropagationHasEndedWhenItsCopyBegins)
{
    WindowScope f;
    Public::DbrList_FAT32 = {DbrInfoFat32()};
    QStandardItem* part = testmodel::AddPartition(Public::resultModel, QStringLiteral("分区"), "FAT32", 0);
    QStandardItem* docs = testmodel::AddChild(part, "docs", 1, true, Qt::Unchecked);
    QStandardItem* deeper = testmodel::AddChild(docs, "deeper", 2, true, Qt::Unchecked);
    QStandardItem* file = testmodel::AddChild(deeper, "a.txt", 3, false, Qt::Unchecked);
    testmodel::AddChild(part, "b.txt", 4, false, Qt::Unchecked);
    f.get<QTreeView>("treeView_DirFile")->setCurrentIndex(docs->index());
    // The folder dialog is cancelled; no event is served before it returns.
    f.desk.choices.enqueue(0);
    f.desk.paths.enqueue(QString());
    f.w.SaveOneFile();
    EXPECT_EQ(file->checkState(), Qt::Checked) << "ticked below the direct children";
    EXPECT_EQ(part->checkState(), Qt::PartiallyChecked) << "the ancestors follow";
    EXPECT_EQ(AssociatedNode::running(), 0);
    EXPECT_TRUE(f.desk.jobs.isEmpty()) << "no copy without a save path";
}

TEST(CopyCommands, TheSavePathIsNeverOnTheRecoveredDisk)
{
    WindowScope f;
    fixture::TempDir dir;
    CarveDisk carve;
    ASSERT_TRUE(MakeCarveDisk(dir, carve));
    fixture::DiskTableScope table({carve.disk});
    Public::scanObject.diskNum = 0;
    const QString good = dir.file("good");
    ASSERT_TRUE(QDir().mkpath(good));

    QStringList answers{carve.disk, good};
    // A partition of the image mounted through a loop device, where mounting is allowed.
    const QString mountPoint = dir.file("mnt");
    QDir().mkpath(mountPoint);
    const bool mounted = ::geteuid() == 0
        && fixture::Run("mount", {"-o", QStringLiteral("ro,loop,offset=%1").arg(kPartStart * 512), carve.disk,
                                  mountPoint})
                   .exitCode
            == 0;
    if (mounted)
        answers.insert(1, mountPoint + "/lost+found");
    for (const QString& a : answers) {
        f.desk.choices.enqueue(0);
        f.desk.paths.enqueue(a);
    }
    f.w.SavePath();
    if (mounted)
        fixture::Run("umount", {mountPoint});
    EXPECT_EQ(Public::fileSavePath, SavePathOf(good));
    EXPECT_TRUE(f.desk.paths.isEmpty());
    ASSERT_EQ(f.desk.messages.size(), answers.size()) << "the notice comes before each question";
    EXPECT_EQ(f.desk.messages[0].title, QStringLiteral("重要提示！！！"));
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("恢复的数据不能直接保存到原盘，请将数据保存到其它盘。"));
    if (!mounted)
        std::cout << "[ note ] no loop mount here: only the image itself was refused\n";
}

// The full-target question with injected free space: a new place with room
// lets the copy go on, one with too little is asked again, "取消" and a
// cancelled dialog stop the copy; the gate is always given.
TEST(CopyCommands, TheFullTargetQuestion)
{
    fixture::TempDir dir;
    CarveDisk carve;
    ASSERT_TRUE(MakeCarveDisk(dir, carve));
    struct Row {
        const char* what;
        QList<int> choices;
        QStringList folders;  // "small" and "roomy" stand for the two places
        bool stopped;
        QString endsIn;  // where the two files end up; empty: nowhere
    };
    const Row rows[] = {
        {"更改路径", {0, 0}, {"roomy"}, false, "roomy"},
        {"更改路径, too small first", {0, 0, 0}, {"small", "roomy"}, false, "roomy"},
        {"取消", {1}, {}, true, ""},
        {"更改路径, dialog cancelled", {0, 0}, {""}, true, ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        WindowScope f;
        CarvedFileInfo big;
        big.startByte = 0;
        big.byteSize = 3 << 20;
        CarvedFileInfo png;
        png.startByte = carve.files["c.png"].startByte;
        png.byteSize = carve.files["c.png"].bytes.size();
        Public::fileTypeHash["zip"] = {big, png};
        DiskOpen disk(carve.disk);
        TickType(AddTypeBranch(Public::resultModel, {{"压缩包", {"zip"}}}), "压缩包", "zip");
        const QString base = dir.file(QStringLiteral("run%1").arg(++n));
        const QString full = base + "/full";
        const QString small = base + "/small";
        const QString roomy = base + "/roomy";
        for (const QString& p : {full, small, roomy})
            ASSERT_TRUE(QDir().mkpath(p));
        platform::fault::SetFreeSpace(full.toStdString(), 0);
        platform::fault::FailWritesAfter(full.toStdString(), 1 << 20);
        platform::fault::SetFreeSpace(small.toStdString(), 1 << 20);

        f.desk.choices.enqueue(0);  // the notice before the first folder
        f.desk.paths.enqueue(full);
        for (int c : r.choices)
            f.desk.choices.enqueue(c);
        for (const QString& folder : r.folders)
            f.desk.paths.enqueue(folder.isEmpty() ? QString() : base + "/" + folder);
        const int sounds = f.desk.sounds.size();
        f.get<QPushButton>("pushButton_SaveFile")->click();
        ASSERT_TRUE(f.waitForEnd(sounds)) << r.what;
        EXPECT_TRUE(f.desk.choices.isEmpty() && f.desk.paths.isEmpty()) << r.what;
        EXPECT_TRUE(Public::copyMutex.isOpen()) << r.what;
        EXPECT_EQ(Public::stopCopy.load() != 0, r.stopped) << r.what;
        const QString zip = kTypes + "/压缩包/zip/";
        if (!r.endsIn.isEmpty()) {
            const QString out = base + "/" + r.endsIn + "/";
            EXPECT_EQ(fixture::Sha256File(out + zip + "zip_1.zip"),
                      fixture::Sha256(fixture::ReadFileRange(carve.disk, 0, 3 << 20)))
                << r.what;
            EXPECT_EQ(fixture::Sha256File(out + zip + "zip_2.zip"), fixture::Sha256(carve.files["c.png"].bytes))
                << r.what;
            EXPECT_EQ(Public::fileSavePath, SavePathOf(out.chopped(1))) << r.what;
            // The user reads each place in this platform's own separators.
            EXPECT_EQ(f.get<QLabel>("label_FileSavePath")->text(),
                      QDir::toNativeSeparators(full + "/") + " | " + QDir::toNativeSeparators(out))
                << r.what;
            EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
        } else {
            EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 0) << r.what;
            EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制已终止，请检查下已经复制出来的文件。"))
                << r.what;
        }
        EXPECT_FALSE(QFileInfo::exists(full + "/" + zip + "zip_1.zip")) << r.what << ": no part left as the file";
        int questions = 0;
        for (const testdesk::Message& m : f.desk.messages)
            questions += m.text == QStringLiteral("这个分区已满，请换个位置保存文件");
        EXPECT_EQ(questions, 1) << r.what;
    }
}

// The save button after a fast scan of a FAT32 partition (one file deleted),
// nothing ticked: it ticks everything, and once the copy has ended the page
// shows as many files copied as it counted, and as many as were written.
TEST(CopyCommands, AWholeCopyShowsEveryCountedFileCopied)
{
    const qint32 deletedBefore = Public::showDelFile;
    const qint32 hiddenBefore = Public::showHideFile;
    struct Row {
        int showDeleted;
        int files;
    };
    for (const Row& r : {Row{0, 4}, Row{1, 5}}) {
        fixture::TempDir dir;
        const QString disk = MakeFat32Disk(dir);
        ASSERT_FALSE(disk.isEmpty());
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        WindowScope f;
        images::DiskScope scope(disk, kFatSectors);
        Public::scanObject.diskTotalSec = kFatSectors + 2 * images::kPartStart;
        Public::showDelFile = r.showDeleted;
        Public::showHideFile = 0;
        ASSERT_TRUE(Scan(Public::resultModel));
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        // As the end of every scan in the window: the files-by-type branch,
        // here its four empty categories.
        f.w.BuildFileTypeTree();

        f.desk.choices.enqueue(0);  // the notice before the folder
        f.desk.paths.enqueue(save);
        const int sounds = f.desk.sounds.size();
        f.get<QPushButton>("pushButton_SaveFile")->click();
        ASSERT_TRUE(f.waitForEnd(sounds)) << r.showDeleted;
        int written = 0;
        for (const QString& rel : Listing(save))
            written += !rel.endsWith('/');
        EXPECT_EQ(written, r.files) << r.showDeleted << ": " << Listing(save).join(' ').toStdString();
        EXPECT_EQ(f.get<QLabel>("label_FileProgress")->text(), QStringLiteral("%1/%1").arg(r.files))
            << r.showDeleted;
    }
    Public::showDelFile = deletedBefore;
    Public::showHideFile = hiddenBefore;
}

TEST(CopyCommands, TheStopQuestion)
{
    WindowScope f;
    for (int answer : {1, 0}) {
        Public::stopCopy = 0;
        f.desk.choices.enqueue(answer);
        f.get<QPushButton>("pushButton_stopCopy")->setEnabled(true);
        f.get<QPushButton>("pushButton_stopCopy")->click();
        EXPECT_EQ(Public::stopCopy.load(), answer == 0 ? 1 : 0);
    }
    EXPECT_EQ(f.desk.messages.last().text, QStringLiteral("确认终止文件复制?"));
    EXPECT_EQ(f.desk.messages.last().buttons, (QStringList{"终止复制", "继续复制"}));
    // The user asked to stop: Enter confirms it, Esc goes on copying.
    const testdesk::Message& asked = f.desk.messages.last();
    EXPECT_EQ(asked.buttons.value(asked.defaultIndex), QStringLiteral("终止复制"));
    EXPECT_EQ(asked.buttons.value(asked.escapeIndex), QStringLiteral("继续复制"));
}

// The progress tick of the copy page while a folder read again by the copy
// adds to the totals: the bar's range grows with them, so it never stands
// full while copying goes on.
TEST(CopyCommands, TheProgressTickFollowsTheTotalsAsTheyGrow)
{
    WindowScope f;
    auto* bar = f.get<QProgressBar>("progressBar_CopyFileTatalPro");
    const qint64 GiB = 1LL << 30;
    struct Step {
        qint32 copiedFiles, files;
        qint64 copied, total;
        int maximum, value;
    };
    const Step steps[] = {
        {0, 1, 0, 1000, 1000, 0},
        {1, 1, 1000, 1000, 1000, 1000},
        {1, 31, 1000, 40000, 40000, 1000},  // the folder's other files came in
        {20, 31, 30000, 40000, 40000, 30000},
        {20, 32, 2 * GiB, 3 * GiB, 3072, 2048},
    };
    Public::ResetCopyTotals();
    Public::InitCopyProgress();
    for (const Step& s : steps) {
        CheckListFileInfo& t = Public::checkListFileInfo;
        t.copiedFileNum = s.copiedFiles;
        t.copyFileNum = s.files;
        t.copiedByte = s.copied;
        t.fileTotalByte = s.total;
        f.w.saveFileUpDate();
        EXPECT_EQ(bar->maximum(), s.maximum) << s.total;
        EXPECT_EQ(bar->value(), s.value) << s.total;
        EXPECT_EQ(f.get<QLabel>("label_FileProgress")->text(), QStringLiteral("%1/%2").arg(s.copiedFiles).arg(s.files));
        EXPECT_EQ(f.get<QLabel>("label_copyFileSize")->text(),
                  QStringLiteral("%1/%2").arg(Public::FileSizeText(s.copied), Public::FileSizeText(s.total)));
    }
    Public::ResetCopyTotals();
}

TEST(CopyCommands, TheEndOfACopy)
{
    struct Row {
        const char* what;
        bool stopped;
        bool closeComputer;
        bool openUrl;
        int listed;        // entries on the list of files on unreadable sectors
        int copiedAgain;   // of them, copied whole by a second pass
        qint64 copied;     // bytes copied, of total
        qint64 total;
        const char* tips;
        int shutdowns;
        int barMaximum;
        int barValue;
    };
    const Row rows[] = {
        {"whole, nothing asked", false, false, false, 0, 0, 3000, 3000,
         "文件已全部复制完成，请检查下恢复出来的文件。", 0, 3000, 3000},
        {"one left on the list, shut down, open", false, true, true, 1, 0, 1000, 3000,
         "文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。", 1, 3000, 1000},
        {"two of three listed still to copy", false, false, false, 3, 1, 1000, 3000,
         "文件复制结束，有2项没有完整复制出来，请在坏道文件列表中再复制。", 0, 3000, 1000},
        {"every listed entry copied again", false, false, false, 2, 2, 3000, 3000,
         "文件已全部复制完成，请检查下恢复出来的文件。", 0, 3000, 3000},
        {"stopped, shut down asked", true, true, true, 0, 0, 500, 3000,
         "文件复制已终止，请检查下已经复制出来的文件。", 0, 3000, 500},
        {"nothing to copy", false, false, false, 0, 0, 0, 0, "文件已全部复制完成，请检查下恢复出来的文件。", 0, 1, 1},
    };
    for (const Row& r : rows) {
        WindowScope f;
        fixture::TempDir dir;
        Public::fileSavePath = SavePathOf(dir.path());
        Public::stopCopy = r.stopped ? 1 : 0;
        Public::closeComputer = r.closeComputer;
        Public::OpenUrl = r.openUrl;
        Public::copyEndVoice_value = 0;
        Public::badFileList.clear();
        for (int i = 0; i < r.listed; ++i) {
            BadFileInfo bad;
            bad.fileName = QStringLiteral("a%1.jpg").arg(i);
            bad.savePath = Public::fileSavePath;
            bad.copied = i < r.copiedAgain;
            Public::badFileList.append(bad);
        }
        Public::ResetCopyTotals();
        Public::checkListFileInfo.copiedByte = r.copied;
        Public::checkListFileInfo.fileTotalByte = r.total;
        f.get<QPushButton>("pushButton_SaveFile")->setEnabled(false);
        f.w.SaveFileEnd();
        EXPECT_EQ(Public::label_Tips->text(), QString::fromUtf8(r.tips)) << r.what;
        // The bar ends at what was copied, not full whatever happened.
        EXPECT_EQ(f.get<QProgressBar>("progressBar_CopyFileTatalPro")->maximum(), r.barMaximum) << r.what;
        EXPECT_EQ(f.get<QProgressBar>("progressBar_CopyFileTatalPro")->value(), r.barValue) << r.what;
        EXPECT_EQ(f.desk.shutdowns, r.shutdowns) << r.what;
        EXPECT_EQ(f.desk.openedFolders.size(), r.openUrl ? 1 : 0) << r.what;
        if (r.openUrl)
            EXPECT_EQ(f.desk.openedFolders[0], QFileInfo(dir.path()).canonicalFilePath()) << r.what;
        // Brought up only while entries are left to copy: a copy that left
        // none is whole, whatever the list still keeps.
        EXPECT_EQ(f.w.badTrackList()->isVisible(), r.listed - r.copiedAgain > 0) << r.what;
        ASSERT_EQ(f.desk.sounds.size(), 1) << r.what;
        EXPECT_EQ(f.desk.sounds[0], qMakePair(QStringLiteral("qrc:/MP3/copy.mp3"), 0));
        EXPECT_TRUE(f.get<QPushButton>("pushButton_SaveFile")->isEnabled());
        EXPECT_TRUE(f.get<QPushButton>("pushButton_Up")->isEnabled());
        EXPECT_FALSE(f.get<QPushButton>("pushButton_stopCopy")->isEnabled()) << r.what << ": nothing is left to stop";
        f.w.badTrackList()->close();
        Public::badFileList.clear();
        Public::ResetCopyTotals();
    }
}

// The save path on the copy page, as the copy stores it ("\" separators and
// a trailing "\"): a press on its caption or on the path opens the same
// folder as the end of the copy does.
TEST(CopyCommands, APressOnTheSavePathOpensTheSaveFolder)
{
    WindowScope f;
    fixture::TempDir dir;
    const QString save = dir.file("保存 的/文件夹");
    ASSERT_TRUE(QDir().mkpath(save));
    Public::fileSavePath = SavePathOf(save);
    ASSERT_TRUE(Public::fileSavePath.startsWith('\\') && Public::fileSavePath.endsWith('\\'));
    Public::OpenUrl = true;
    Public::stopCopy = 0;
    Public::copyEndVoice_value = 0;
    Public::badFileList.clear();
    f.w.show();
    f.get<QStackedWidget>("stackedWidget")->setCurrentIndex(3);
    f.get<QLabel>("label_FileSavePath")->setText(platform::ShownPath(Public::fileSavePath));
    f.w.SaveFileEnd();
    ASSERT_EQ(f.desk.openedFolders.size(), 1);
    const QString opened = f.desk.openedFolders[0];
    EXPECT_EQ(opened, QFileInfo(save).canonicalFilePath());
    for (const char* label : {"label_12", "label_FileSavePath"}) {
        f.desk.openedFolders.clear();
        QLabel* target = f.get<QLabel>(label);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        EXPECT_EQ(f.desk.openedFolders, QStringList{opened}) << label;
    }
    Public::OpenUrl = false;
}

// When a copy has ended nothing is left to stop, and going back and forth
// shows each page's own step text rather than the one of the page left.
TEST(CopyCommands, GoingBackAfterACopyShowsEachPagesStep)
{
    WindowScope f;
    fixture::TempDir dir;
    Public::fileSavePath = SavePathOf(dir.path());
    Public::OpenUrl = false;
    Public::copyEndVoice_value = 0;
    Public::badFileList.clear();
    // The scan page as a record opening leaves it, then the end of that job.
    const QString scanTips = QStringLiteral("步骤：2/4 正在构建目录树。");
    Public::label_Tips->setText(scanTips);
    Public::operationKind = 4;
    Public::scanRunning = true;
    f.w.ScanThreadEnd();
    QCoreApplication::processEvents();
    auto* pages = f.get<QStackedWidget>("stackedWidget");
    ASSERT_EQ(pages->currentIndex(), 2);
    const QString resultTips = Public::label_Tips->text();
    EXPECT_EQ(resultTips, QStringLiteral("步骤：3/4 勾选需要恢复的文件，点《另存为》按钮，将文件复制出来。"));

    // A copy ran and ended.
    pages->setCurrentIndex(3);
    Public::label_Tips->setText(QStringLiteral("步骤：4/4 等数据完全复制出来就可以了。"));
    f.get<QPushButton>("pushButton_stopCopy")->setEnabled(true);
    Public::stopCopy = 0;
    f.w.SaveFileEnd();
    EXPECT_FALSE(f.get<QPushButton>("pushButton_stopCopy")->isEnabled());

    f.get<QPushButton>("pushButton_Up")->click();
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(Public::label_Tips->text(), resultTips);
    f.get<QPushButton>("pushButton_UP")->click();
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(Public::label_Tips->text(), scanTips);
    // Forward again: each page under the text it had, not the one left.
    f.get<QPushButton>("pushButton_ScanNext")->click();
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(Public::label_Tips->text(), resultTips);
    f.get<QPushButton>("pushButton_next")->click();
    EXPECT_EQ(pages->currentIndex(), 3);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
    f.get<QPushButton>("pushButton_Up")->click();
    EXPECT_EQ(Public::label_Tips->text(), resultTips);
    Public::operationKind = 0;
    Public::scanRunning = false;
}

}  // namespace
