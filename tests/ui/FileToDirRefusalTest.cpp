// "文件转目录" refused while something else reads the lists says why in the
// status line.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "core/ResultRows.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FileToDirRefusal.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// The refusal text depends on three busy flags with a fixed priority. A running conversion wins
// over a directory read, which wins over a size count. With no flag set the text is empty.
TEST(FileToDirRefusal, EachRefusalSaysWhy)
{
    const struct {
        bool converting, filling, counting;
        const char* text;
    } cases[] = {
        {false, false, false, ""},
        {true, false, false, "正在转换上一个目录，请等它完成后再转换。"},
        {false, true, false, "正在读取目录，请等目录读取完成后再转换。"},
        {false, false, true, "正在统计文件大小，请等统计完成后再转换。"},
        // A running conversion is named first: it is the one that serves events.
        {true, true, true, "正在转换上一个目录，请等它完成后再转换。"},
        {false, true, true, "正在读取目录，请等目录读取完成后再转换。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FileToDirRefusal(c.converting, c.filling, c.counting), QString::fromUtf8(c.text))
            << c.converting << c.filling << c.counting;
}

// Finds a context action of the view by its exact text; returns null when none matches, which the
// callers assert against.
QAction* ActionNamed(QWidget* view, const QString& text)
{
    for (QAction* a : view->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST(FileToDirRefusal, WhileTheTotalsAreCountedTheStatusLineSaysSo)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    // With startJobsForReal set, the totals job is a thread that really runs, so the conversion is
    // asked for while it is still busy.
    desk.startJobsForReal = true;
    MainWindow w;
    auto* view = w.findChild<QTreeView*>(QStringLiteral("treeView_DirFile"));
    ASSERT_NE(view, nullptr);
    QAction* calc = ActionNamed(view, QStringLiteral("计算勾选的文件大小"));
    QAction* convert = ActionNamed(view, QStringLiteral("文件转目录"));
    ASSERT_NE(calc, nullptr);
    ASSERT_NE(convert, nullptr);
    auto* row = new QStandardItem(QStringLiteral("分区"));
    row->setCheckable(true);
    // A checkable row in the shared result model gives the totals action something to count and
    // the conversion a current row.
    Public::resultModel->appendRow(row);
    view->setCurrentIndex(row->index());

    // The totals worker's first step waits for this thread, which serves no
    // events until the conversion has been asked for.
    calc->trigger();
    ASSERT_EQ(desk.jobs.size(), 1);
    QThread* totals = desk.jobs[0];
    ASSERT_TRUE(totals->isRunning());
    // The message count is taken before converting, so the check below shows the refusal only sets
    // the status line and opens no message.
    const int messages = desk.messages.size();
    convert->trigger();
    ASSERT_NE(Public::statusLabel, nullptr);
    EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("正在统计文件大小，请等统计完成后再转换。"));
    EXPECT_EQ(desk.messages.size(), messages) << "nothing else is asked";
    // Waits in 5 ms slices while serving events, so the worker's step that waits on this thread
    // can finish before the window is destroyed.
    while (!totals->wait(5))
        QCoreApplication::processEvents();
}

TEST(FileToDirRefusal, AFolderRowIsAnsweredWithTheStandardOkButton)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    auto* view = w.findChild<QTreeView*>(QStringLiteral("treeView_DirFile"));
    ASSERT_NE(view, nullptr);
    QAction* convert = ActionNamed(view, QStringLiteral("文件转目录"));
    ASSERT_NE(convert, nullptr);
    // A partition row of ten cells with its file system "FAT32" in column 8, and a folder row
    // below it that becomes the current row.
    auto* top = rows::NameItem(QStringLiteral("分区"), rows::RowKind::Folder);
    Public::resultModel->appendRow({top, new QStandardItem, new QStandardItem, new QStandardItem,
                                    new QStandardItem, new QStandardItem, new QStandardItem, new QStandardItem,
                                    new QStandardItem(QStringLiteral("FAT32")), new QStandardItem(QStringLiteral("0"))});
    auto* folder = rows::NameItem(QStringLiteral("photos"), rows::RowKind::Folder);
    top->appendRow(folder);
    view->setCurrentIndex(folder->index());

    // Queues the answer to the one message box the conversion opens.
    desk.choices.enqueue(0);
    convert->trigger();
    ASSERT_EQ(desk.messages.size(), 1);
    EXPECT_EQ(desk.messages[0].text, QStringLiteral("这本来就是一个目录，不需要转换"));
    // No text of our own: Qt's OK, which its Chinese catalogue shows as 确定.
    EXPECT_EQ(desk.messages[0].buttons, QStringList());
    // The partition row still holds only the folder: nothing was converted or added.
    EXPECT_EQ(top->rowCount(), 1);
}

}  // namespace
