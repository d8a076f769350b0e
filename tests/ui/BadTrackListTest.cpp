// The window of files on unreadable sectors: its order, the folder a
// double-click opens, red rows after a refresh, the progress range the copy
// buttons set (bytes, MiB from 2 GiB, never empty), the settings window's
// button that opens it, and the end of a second pass in the main window:
// the list closes only when nothing is left to copy.
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/CopyEnd.h"
#include "recover/SaveBadFile.h"
#include "support/CopyWindow.h"
#include "support/Fixture.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadPassEnd.h"
#include "ui/BadTrackList.h"
#include "ui/ConfigWindow.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QPointer>

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Per-test setup. It points the shared progress bar, copy table and page stack at local widgets,
// and starts with an empty bad-file list. On destruction it deletes the threads the scripted
// desktop collected, empties both shared lists and resets the copy totals.
struct ListScope {
    testmodel::PublishedTargets published;
    testdesk::ScriptedDesktop desk;
    fixture::TempDir dir;
    QProgressBar bar;
    // Two rows and four columns to start with, so a test can see the copy buttons empty the copy
    // page's table.
    QTableWidget copyTable{2, 4};
    QStackedWidget pages;
    ListScope()
    {
        // Four pages, so index 3 exists; that is the page the copy buttons switch to.
        for (int i = 0; i < 4; ++i)
            pages.addWidget(new QWidget);
        Public::progressBar_CopyFileTatalPro = &bar;
        Public::tableWidget = &copyTable;
        Public::stackedWidget = &pages;
        Public::badFileList.clear();
    }
    ~ListScope()
    {
        // The threads handed to the scripted desktop are deleted here, once per scope.
        for (QThread* job : desk.jobs)
            delete job;
        Public::badFileList.clear();
        Public::selectedBadFileRows.clear();
        Public::ResetCopyTotals();
    }
    // Appends one record whose written name equals its name and whose save path is the temporary
    // folder with a trailing slash. dirPath is given with backslashes and is relative to that save
    // path; copied defaults to false.
    void add(const QString& name, qint64 size, const QString& dirPath, bool copied = false)
    {
        BadFileInfo r;
        r.fileName = name;
        r.writtenName = name;
        r.fileSize = size;
        r.dirPath = dirPath;
        r.savePath = dir.path() + "/";
        r.copied = copied;
        Public::badFileList.append(r);
    }
};

// Texts of one column from top to bottom, with an empty string for a cell that has no item, so a
// missing cell fails the comparison instead of crashing.
QStringList Column(QTableWidget* t, int c)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, c) ? t->item(r, c)->text() : QString());
    return out;
}

TEST(BadTrackList, TheLastListedFileComesFirstAndADoubleClickOpensItsFolder)
{
    ListScope s;
    // The folder a/b must exist on disk, since the double-click below expects its canonical path.
    ASSERT_TRUE(QDir().mkpath(s.dir.file("a/b")));
    s.add("one.jpg", 1000, "");
    s.add("two.doc", 2048, "a\\");
    s.add("three.txt", 5, "a\\b\\");
    BadTrackList list;
    QTableWidget* table = list.findChild<QTableWidget*>("tableWidget_bad");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Public::tableWidget_bad, table);
    EXPECT_EQ(list.windowTitle(), Public::softName);
    // Records were added one, two, three; the table shows them newest first.
    EXPECT_EQ(Column(table, 1), (QStringList{"three.txt", "two.doc", "one.jpg"}));
    // Column 0 holds a 1-based number and column 5 the 0-based index into Public::badFileList,
    // both counting down. Example: row 0 is three.txt, list index 2, shown as number 3.
    EXPECT_EQ(Column(table, 0), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(Column(table, 5), (QStringList{"2", "1", "0"}));
    EXPECT_EQ(Column(table, 2), (QStringList{Public::FileSizeText(5), Public::FileSizeText(2048),
                                             Public::FileSizeText(1000)}));
    // Columns 0, 3, 4 and 5 must all be hidden, while the name column stays visible.
    for (int c : {0, 3, 4, 5})
        EXPECT_TRUE(table->isColumnHidden(c)) << c;
    EXPECT_FALSE(table->isColumnHidden(1));
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(table->verticalHeader()->isVisible());

    // Row 0 is three.txt with dirPath a\b\. The handler joins it to the save path, and the desktop
    // receives the canonical path of that folder.
    list.on_tableWidget_bad_doubleClicked(table->model()->index(0, 1));
    ASSERT_EQ(s.desk.openedFolders.size(), 1);
    EXPECT_EQ(s.desk.openedFolders[0], QDir(s.dir.file("a/b")).canonicalPath());
    // A folder that left the save folder (or is gone) is not opened.
    Public::badFileList[1].dirPath = "..\\";
    // The refresh rebuilds the rows from the list, so row 1, two.doc, now carries the changed
    // folder.
    list.refreshBadFileTable();
    list.on_tableWidget_bad_doubleClicked(table->model()->index(1, 1));
    // Still one opened folder: the path leading out of the save folder was refused.
    EXPECT_EQ(s.desk.openedFolders.size(), 1);

    list.show();
    // The No button only has to hide the window.
    list.findChild<QPushButton*>("pushButton_No")->click();
    EXPECT_FALSE(list.isVisible());
}

// A folder whose contents could not be read shows as a folder, with its
// path, not as a file of 0 bytes.
TEST(BadTrackList, AFolderNotReadShowsAsAFolder)
{
    ListScope s;
    s.add("one.jpg", 1000, "");
    s.add("dir1", 0, "part\\");
    // add never sets the folder flag, so it is set directly on the stored record.
    Public::badFileList[1].folder = true;
    BadTrackList list;
    QTableWidget* table = list.findChild<QTableWidget*>("tableWidget_bad");
    ASSERT_NE(table, nullptr);
    // Newest first, so the folder is row 0.
    EXPECT_EQ(Column(table, 1), (QStringList{"dir1", "one.jpg"}));
    // A folder shows the word for folder in the size column instead of a byte size.
    EXPECT_EQ(Column(table, 2), (QStringList{QStringLiteral("文件夹"), Public::FileSizeText(1000)}));
    // The folder column holds the relative path for the folder and is empty for a file saved at
    // the top of the save folder.
    EXPECT_EQ(Column(table, 3), (QStringList{"part\\", ""}));
    // Row 0 is dir1 and gets an icon; row 1, the file one.jpg, has none.
    EXPECT_FALSE(table->item(0, 1)->icon().isNull());
    EXPECT_TRUE(table->item(1, 1)->icon().isNull());
}

TEST(BadTrackList, RowsCopiedAgainTurnRedAtTheNextRefresh)
{
    ListScope s;
    s.add("one.jpg", 1000, "");
    s.add("two.doc", 2048, "");
    BadTrackList list;
    QTableWidget* table = list.findChild<QTableWidget*>("tableWidget_bad");
    const QColor red(255, 0, 0);
    // Names of rows whose name and size cells are both drawn pure red.
    auto redRows = [&] {
        QStringList names;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 1)->foreground().color() == red && table->item(r, 2)->foreground().color() == red)
                names << table->item(r, 1)->text();
        return names;
    };
    EXPECT_TRUE(redRows().isEmpty());
    Public::badFileList[0].copied = true;
    EXPECT_TRUE(redRows().isEmpty()) << "the table shows the list as it was";
    // Only a refresh reads the copied flags again. It turns the copied row red, and both rows stay
    // in the table.
    list.refreshBadFileTable();
    EXPECT_EQ(redRows(), QStringList{"one.jpg"});
    EXPECT_EQ(table->rowCount(), 2);
}

TEST(BadTrackList, TheCopyButtonsSetTheTotalsAndTheProgressRange)
{
    // One case per row: the files listed, the table rows chosen, which button is pressed, and the
    // totals and progress maximum expected afterwards.
    struct Row {
        const char* what;
        QList<qint64> sizes;
        QList<int> selected;  // table rows; empty with all: the all button
        bool all;
        int files;
        qint64 bytes;
        int maximum;
    };
    const qint64 GiB = 1LL << 30;
    // Three files of 1 GiB give 3 GiB. From 2 GiB the bar counts in MiB, so its maximum is 3 *
    // 1024 = 3072. Below that it counts bytes: rows 0 and 2 of the newest-first table are the
    // 4000- and 1000-byte files, 5000 in all. With nothing to copy the maximum is 1, never 0.
    const Row rows[] = {
        {"three GiB, all", {GiB, GiB, GiB}, {}, true, 3, 3 * GiB, 3072},
        {"small, two chosen", {1000, 2000, 4000}, {0, 2}, false, 2, 4000 + 1000, 5000},
        {"nothing chosen", {1000}, {}, false, 0, 0, 1},
        {"nothing listed", {}, {}, true, 0, 0, 1},
    };
    for (const Row& r : rows) {
        // A fresh scope per case, so the list, the totals and the collected jobs do not carry
        // over.
        ListScope s;
        for (int i = 0; i < r.sizes.size(); ++i)
            s.add(QStringLiteral("f%1.bin").arg(i), r.sizes[i], "");
        BadTrackList list;
        // Shown first so the test can check that a copy button hides it.
        list.show();
        QTableWidget* table = list.findChild<QTableWidget*>("tableWidget_bad");
        for (int row : r.selected)
            table->selectionModel()->select(table->model()->index(row, 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A stop left over from an earlier copy; pressing a copy button must reset it to 0.
        Public::stopCopy = 1;
        list.findChild<QPushButton*>(r.all ? "pushButton_All" : "pushButton_Selection")->click();
        // Lets queued work from the click run before the checks.
        QCoreApplication::processEvents();
        EXPECT_FALSE(list.isVisible()) << r.what;
        // Page 3 is the copy page.
        EXPECT_EQ(s.pages.currentIndex(), 3) << r.what;
        EXPECT_EQ(s.copyTable.rowCount(), 0) << r.what << ": the copy page's table starts empty";
        EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), r.files) << r.what;
        EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), r.bytes) << r.what;
        EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), 0) << r.what;
        // The size text is derived from the same byte total, so it must match FileSizeText of the
        // expected bytes.
        EXPECT_EQ(Public::checkListFileInfo.sizeText.get(), Public::FileSizeText(r.bytes)) << r.what;
        EXPECT_EQ(s.bar.minimum(), 0) << r.what;
        EXPECT_EQ(s.bar.maximum(), r.maximum) << r.what;
        EXPECT_EQ(Public::selectedBadFileRows.size(), r.files) << r.what;
        ASSERT_EQ(s.desk.jobs.size(), 1) << r.what << ": a worker starts even with nothing to copy";
        // The single collected job must be the bad-file saver, and it must hold exactly the chosen
        // records.
        auto* worker = dynamic_cast<SaveBadFile*>(s.desk.jobs[0]);
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(worker->chosen().size(), r.files) << r.what;
        EXPECT_EQ(Public::stopCopy.load(), 0) << r.what << ": an earlier stop is cleared";
    }
}

}  // namespace

namespace {

// The settings window's button: on only with listed files and while no copy
// appends to the list (it follows a copy that starts or ends while the
// window is open); pressed, it opens the list and closes the settings.
TEST(BadTrackList, TheSettingsWindowsButtonOpensTheList)
{
    // The settings window reads and writes config.ini in the working directory, so the test points
    // that at a temporary folder.
    uitest::WorkingDirScope cwd;
    ListScope s;
    auto* config = new ConfigWindow;
    QPointer<ConfigWindow> alive(config);
    // Deleted on close, so the QPointer can show whether the window went away.
    config->setAttribute(Qt::WA_DeleteOnClose);
    auto* button = config->findChild<QPushButton*>("pushButton_BadFile");
    ASSERT_NE(button, nullptr);
    config->show();
    // An empty list keeps the button off from the start.
    EXPECT_FALSE(button->isEnabled()) << "nothing listed";

    s.add("one.jpg", 1000, "");
    // A copy in progress keeps the button off even with a listed file.
    Public::copyRunning = true;
    // The wait gives the open window time to notice the change on its own, without any call from
    // the test.
    QTest::qWait(600);
    EXPECT_FALSE(button->isEnabled()) << "a copy is appending to the list";
    Public::copyRunning = false;
    QTest::qWait(600);
    ASSERT_TRUE(button->isEnabled()) << "the copy has ended";

    const auto before = QApplication::topLevelWidgets();
    button->click();
    // Runs the pending deferred deletion, so a closed settings window is really gone before the
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "the settings window closes";
    BadTrackList* opened = nullptr;
    // The list opens as its own top-level window; the visible one is taken.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* list = qobject_cast<BadTrackList*>(w); list && list->isVisible())
            opened = list;
    ASSERT_NE(opened, nullptr);
    // The list must open modal.
    EXPECT_TRUE(opened->testAttribute(Qt::WA_ShowModal));
    auto* table = opened->findChild<QTableWidget*>("tableWidget_bad");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("one.jpg"));
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deletes the settings window if it is still alive. Otherwise data() is null, and deleting
    // null does nothing.
    delete alive.data();
}

}  // namespace

namespace {

TEST(BadTrackList, TheEndOfASecondPassKeepsTheListWhileEntriesAreLeft)
{
    // Builds records that differ only in their copied flag.
    auto listed = [](QList<bool> copied) {
        QList<BadFileInfo> out;
        for (bool c : copied) {
            BadFileInfo r;
            r.copied = c;
            out << r;
        }
        return out;
    };
    struct Case {
        const char* what;
        QList<bool> copied;
        bool show;
        int left;
    };
    // The list shows again only while some record is still not copied. left counts those records,
    // and an empty list closes it with 0 left.
    const Case cases[] = {
        {"everything copied again", {true, true}, false, 0},
        {"one still failing", {true, false}, true, 1},
        {"nothing came out", {false, false, false}, true, 3},
        {"the list emptied by a new copy", {}, false, 0},
    };
    for (const Case& c : cases) {
        const badpassend::Decision d = badpassend::Decide(listed(c.copied));
        EXPECT_EQ(d.showList, c.show) << c.what;
        EXPECT_EQ(d.left, c.left) << c.what;
    }
}

// What the step label says at the end of a copy and of a second pass.
TEST(BadTrackList, TheEndTextsSayHowManyEntriesAreLeft)
{
    struct Case {
        bool stopped;
        int left;
        const char* first;
        const char* second;
    };
    // When not stopped, both texts report completion with 0 left and name the count otherwise.
    // When stopped, both give the same stop text whatever the count.
    const Case cases[] = {
        {false, 0, "文件已全部复制完成，请检查下恢复出来的文件。", "坏道上的文件复制完成，本次数据保存在原来的路径。"},
        {false, 1, "文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。",
         "坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。"},
        {false, 104, "文件复制结束，有104项没有完整复制出来，请在坏道文件列表中再复制。",
         "坏道上的文件还有104项没有复制出来，本次数据保存在原来的路径。"},
        {true, 0, "文件复制已终止，请检查下已经复制出来的文件。", "文件复制已终止，请检查下已经复制出来的文件。"},
        {true, 3, "文件复制已终止，请检查下已经复制出来的文件。", "文件复制已终止，请检查下已经复制出来的文件。"},
    };
    for (const Case& c : cases) {
        // The expected texts are narrow UTF-8 literals, hence fromUtf8.
        EXPECT_EQ(copyend::FirstCopyText(c.stopped, c.left), QString::fromUtf8(c.first)) << c.left;
        EXPECT_EQ(copyend::SecondPassText(c.stopped, c.left), QString::fromUtf8(c.second)) << c.left;
    }
}

// Two listed files whose first copy made nothing, a.bin and b.bin, on a disk
// of known bytes; "全部复制" in the main window's list. While a sector of
// a.bin still fails, the pass ends with the list shown again: a.bin in its
// normal colour, b.bin in red, the copy page counting one of two copied.
// Once everything reads the list closes, two of two copied.
TEST(BadTrackList, ASecondPassThatLeavesEntriesShowsTheListAgainWithThem)
{
    // Each case decides which of the two files keeps a failing sector, and what the list, labels,
    // tips and copied bytes show when the pass ends.
    struct Case {
        const char* what;
        bool aFails;
        bool bFails;
        bool listShown;
        const char* files;
        QStringList red;
        const char* tips;
        qint64 copied;  // bytes of what came out whole
    };
    // Each file is 4096 bytes, 8192 in all. copied counts only files that came out whole, so one
    // good file gives 4096.
    const Case cases[] = {
        {"a.bin still fails", true, false, true, "1/2", {"b.bin"},
         "坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。", 4096},
        {"both still fail", true, true, true, "0/2", {},
         "坏道上的文件还有2项没有复制出来，本次数据保存在原来的路径。", 0},
        {"everything reads", false, false, false, "2/2", {"b.bin", "a.bin"},
         "坏道上的文件复制完成，本次数据保存在原来的路径。", 8192},
    };
    for (const Case& c : cases) {
        uitest::WorkingDirScope cwd;
        testmodel::PublishedTargets published;
        testdesk::ScriptedDesktop desk;
        // The worker threads really run here, reading from the disk image.
        desk.startJobsForReal = true;
        fixture::TempDir dir;
        // 64 sectors of 512 bytes whose value depends on the offset and the sector number, so a
        // copy from the wrong place would not match.
        const QByteArray bytes = [] {
            QByteArray b(64 * 512, '\0');
            for (int i = 0; i < b.size(); ++i)
                b[i] = char((i * 7 + i / 512) & 0xFF);
            return b;
        }();
        const QString image = dir.file("disk.img");
        ASSERT_TRUE(fixture::WriteWholeFile(image, bytes));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        // The table lists the image as disk 0, and the handle opened next reads from it.
        fixture::DiskTableScope table({image});
        Public::scanObject.diskNum = 0;
        ASSERT_TRUE(Public::OpenDiskHandle(0));
        {
            auto window = std::make_unique<MainWindow>();
            // Clears the copy state and sets the save folder before the records are added.
            testmodel::ResetCopyState(save + "/");
            // a.bin covers sectors 8 to 15 and b.bin 16 to 23. Eight sectors of 512 bytes make
            // each 4096-byte run, starting at 8 * 512 and 16 * 512.
            for (const auto& f : {qMakePair(QStringLiteral("a.bin"), 8), qMakePair(QStringLiteral("b.bin"), 16)}) {
                BadFileInfo r;
                r.savePath = save + "/";
                r.fileName = f.first;
                r.fileSize = 4096;
                // Every byte starts unread, as after a first copy that produced nothing.
                r.unreadBytes = 4096;
                r.fragmentList = {FileFragment{f.second, f.second + 7}};
                r.runs = {CopyRun::Data(f.second * 512LL, 4096)};
                Public::badFileList.append(r);
            }
            // The range at 9 lies within a.bin's sectors 8 to 15, and the one at 17 within b.bin's
            // 16 to 23.
            if (c.aFails)
                platform::fault::AddUnreadableRange(0, 9, 1);
            if (c.bFails)
                platform::fault::AddUnreadableRange(0, 17, 1);
            BadTrackList* list = window->badTrackList();
            ASSERT_NE(list, nullptr);
            list->show();
            // Loads the two new records into the table before the button reads them.
            list->refreshBadFileTable();
            list->findChild<QPushButton*>("pushButton_All")->click();
            EXPECT_FALSE(list->isVisible()) << c.what << ": the list makes way for the copy page";
            // A false return stops the case here, before any check of the end state.
            ASSERT_TRUE(testmodel::WaitForSecondPass(*list)) << c.what << ": the second pass did not end";

            EXPECT_EQ(list->isVisible(), c.listShown) << c.what;
            // A closed list shows the records as they now stand when it opens next.
            if (!c.listShown)
                list->refreshBadFileTable();
            auto* rows = list->findChild<QTableWidget*>("tableWidget_bad");
            // b.bin, added last, stays on top after the pass.
            EXPECT_EQ(Column(rows, 1), (QStringList{"b.bin", "a.bin"})) << c.what;
            QStringList red;
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->item(r, 1)->foreground().color() == QColor(255, 0, 0))
                    red << rows->item(r, 1)->text();
            EXPECT_EQ(red, c.red) << c.what;
            EXPECT_EQ(window->findChild<QLabel*>("label_FileProgress")->text(), QString::fromUtf8(c.files)) << c.what;
            EXPECT_EQ(Public::label_Tips->text(), QString::fromUtf8(c.tips)) << c.what;
            // Bytes count once their file came out whole; the bar ends at them.
            EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), c.copied) << c.what;
            EXPECT_EQ(window->findChild<QLabel*>("label_copyFileSize")->text(),
                      QStringLiteral("%1/%2").arg(Public::FileSizeText(c.copied), Public::FileSizeText(8192)))
                << c.what;
            auto* bar = window->findChild<QProgressBar*>("progressBar_CopyFileTatalPro");
            EXPECT_EQ(bar->maximum(), 8192) << c.what;
            EXPECT_EQ(bar->value(), c.copied) << c.what;
            // A file that read fully must hold exactly its sectors of the image: offset 16 * 512
            // for b.bin and 8 * 512 for a.bin.
            if (!c.bFails)
                EXPECT_EQ(fixture::ReadWholeFile(save + "/b.bin"), bytes.mid(16 * 512, 4096)) << c.what;
            if (!c.aFails) {
                EXPECT_EQ(fixture::ReadWholeFile(save + "/a.bin"), bytes.mid(8 * 512, 4096)) << c.what;
            }
        }
        // Per-case teardown: no failing sectors, the disk handle closed and cleared, no disk
        // chosen and the copy state reset, so the next case starts from nothing.
        platform::fault::Clear();
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::scanObject.diskNum = -1;
        testmodel::ResetCopyState(QString());
    }
}

}  // namespace
