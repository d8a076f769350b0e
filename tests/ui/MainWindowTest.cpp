// The main window: published targets, context menus, pages, title bar,
// small windows and closing while a worker runs.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/TipsWindow.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// The fixture members are built in declaration order and destroyed in reverse. The
// working-directory scope and the scripted desktop therefore exist before MainWindow is
// constructed and outlive its destruction.
struct Window {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    template <class T>
    T* get(const char* name)
    {
        // findChild searches the whole widget tree by object name and type. It yields nullptr when
        // nothing matches, so callers assert non-null before using the result.
        return w.findChild<T*>(QLatin1String(name));
    }
};

// Code that reaches a widget through Public and code that finds it by name in the window must get
// the same object. This test checks each pair, then the window, the status label and the result
// model.
TEST(MainWindow, EveryPublishedTargetIsTheWidgetOfItsName)
{
    Window f;
    struct Target {
        const char* name;
        QObject* published;
    };
    const Target targets[] = {
        {"label_Tips", Public::label_Tips},
        {"treeView", Public::treeView},
        {"stackedWidget", Public::stackedWidget},
        {"label_ScanFileName", Public::label_ScanFileName},
        {"labelCurrentScanSec", Public::labelCurrentScanSec},
        {"scanProgressBar", Public::scanProgressBar},
        {"buildDirTreeProgressBar", Public::buildDirTreeProgressBar},
        {"progressBar_CopyFileTatalPro", Public::progressBar_CopyFileTatalPro},
        {"tableWidget", Public::tableWidget},
        {"tableWidget_scan", Public::tableWidget_scan},
        {"label_copyFileSize", Public::label_copyFileSize},
        {"label_FileProgress", Public::label_FileProgress},
        {"label_fileSystem", Public::label_fileSystem},
        {"treeView_DirFile", Public::treeView_DirFile},
        {"pushButton_StopScan", Public::pushButton_StopScan},
    };
    for (const Target& t : targets) {
        QWidget* widget = f.get<QWidget>(t.name);
        ASSERT_NE(widget, nullptr) << t.name;
        // The published pointers are compared as QObject*, so the found widget is cast up before
        // the identity check.
        EXPECT_EQ(static_cast<QObject*>(widget), t.published) << t.name;
    }
    EXPECT_EQ(Public::mainWindow, &f.w);
    ASSERT_NE(Public::statusLabel, nullptr);
    // The status label is expected to be parented directly to the status bar, not just placed
    // somewhere in the window.
    EXPECT_EQ(Public::statusLabel->parentWidget(), f.w.statusBar()) << "the status line sits in the status bar";
    EXPECT_EQ(Public::resultModel, Public::treeView_DirFile->model());

    // The queued calls the workers make by name reach real slots and targets.
    for (const char* slot : {"ScanThreadEnd", "ShowSelectionDisk", "SaveRecordEnd"})
        EXPECT_TRUE(QMetaObject::invokeMethod(&f.w, slot, Qt::QueuedConnection)) << slot;
    EXPECT_TRUE(QMetaObject::invokeMethod(Public::label_Tips, "setText", Qt::QueuedConnection,
                                          Q_ARG(QString, QStringLiteral("x"))));
    EXPECT_TRUE(QMetaObject::invokeMethod(Public::scanProgressBar, "setRange", Qt::QueuedConnection,
                                          Q_ARG(int, 0), Q_ARG(int, 10)));
    // Queued calls run only when events are processed. Before this line, neither setText nor
    // setRange has taken effect.
    QCoreApplication::processEvents();
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("x"));
    EXPECT_EQ(Public::scanProgressBar->maximum(), 10);
}

// These are the values a fresh window is expected to show: the shared counters, flags and colours,
// the window size and frame, the first page, and the first-step tip.
TEST(MainWindow, StartValues)
{
    Window f;
    EXPECT_EQ(Public::scanCurrentSec.load(), -1);
    EXPECT_EQ(Public::scanTotalSec.load(), -1);
    EXPECT_EQ(Public::buildTreeProgress.load(), -1);
    EXPECT_EQ(Public::buildProgress.load(), 0);
    EXPECT_EQ(Public::scanObject.diskNum, -1);
    EXPECT_TRUE(Public::treeUpdateEnabled.load());
    EXPECT_FALSE(Public::ignoreDroppedTips.load());
    EXPECT_EQ(Public::deletedColor, QColor(255, 70, 0));
    EXPECT_EQ(Public::hiddenColor, QColor(0, 0, 255));
    EXPECT_EQ(Public::partitionOkColor, QColor(3, 178, 32));
    EXPECT_EQ(Public::partitionUncheckedColor, QColor(255, 0, 255));
    EXPECT_EQ(Public::partitionBadColor, QColor(255, 0, 0));
    EXPECT_EQ(f.w.size(), QSize(1200, 800));
    EXPECT_TRUE(f.w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("步骤：1/4 请选择需要恢复的盘，点《开始恢复》按钮"));
    // The scripted desktop counts the keep-awake requests. Building the window issues exactly one.
    EXPECT_EQ(f.desk.keepAwakeCalls, 1);
    EXPECT_TRUE(QDir(f.cwd.file(QStringLiteral("data"))).exists()) << "the data folder is made at start";
    EXPECT_EQ(f.get<QProgressBar>("buildDirTreeProgressBar")->maximum(), 1000);
    // Column 3 is hidden even though the table has four columns, as the clear test shows.
    EXPECT_TRUE(f.get<QTableWidget>("tableWidget")->isColumnHidden(3));
}

// Collects a widget's action texts in insertion order. With Qt::ActionsContextMenu these actions
// are the context menu, so the list is the menu as the user sees it.
QStringList ActionTexts(QWidget* view)
{
    QStringList texts;
    for (QAction* a : view->actions())
        texts << a->text();
    return texts;
}

TEST(MainWindow, ContextMenus)
{
    Window f;
    struct Menu {
        const char* view;
        QStringList texts;
    };
    const Menu menus[] = {
        {"treeView", {QStringLiteral("完全扫描"), QStringLiteral("快速扫描"), QStringLiteral("打开扫描记录")}},
        {"treeView_DirFile",
         {QStringLiteral("计算勾选的文件大小"), QStringLiteral("复制选中的文件"), QStringLiteral("文件转目录")}},
        {"tableWidget", {QStringLiteral("清空")}},
    };
    for (const Menu& m : menus) {
        QWidget* view = f.get<QWidget>(m.view);
        ASSERT_NE(view, nullptr);
        // Each view must use Qt::ActionsContextMenu, so its right-click menu comes from its action
        // list.
        EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu) << m.view;
        EXPECT_EQ(ActionTexts(view), m.texts) << m.view;
    }
}

TEST(MainWindow, CalculateWithNothingTickedAsksFirstAndWithATickStartsTheTotals)
{
    Window f;
    // value(0) gives nullptr instead of crashing when the view has no actions. The first action is
    // the calculate entry.
    QAction* calc = f.get<QTreeView>("treeView_DirFile")->actions().value(0);
    ASSERT_NE(calc, nullptr);
    // Queues choice 0 for the one-button box that the first trigger is expected to raise.
    f.desk.choices.enqueue(0);
    calc->trigger();
    ASSERT_EQ(f.desk.messages.size(), 1);
    EXPECT_EQ(f.desk.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("请先勾选需要计算的文件。"));
    EXPECT_EQ(f.desk.messages[0].buttons, QStringList{QStringLiteral("好的")});
    // No job is recorded, so nothing starts while no row is ticked.
    EXPECT_TRUE(f.desk.jobs.isEmpty());

    // The row goes into resultModel, which is the model of treeView_DirFile. It is made current
    // but left unticked, so the second trigger must tick it itself.
    auto* row = new QStandardItem(QStringLiteral("分区"));
    row->setCheckable(true);
    Public::resultModel->appendRow(row);
    f.get<QTreeView>("treeView_DirFile")->setCurrentIndex(row->index());
    calc->trigger();
    EXPECT_EQ(row->checkState(), Qt::Checked) << "the current row is ticked first";
    // The scripted desktop records started jobs without running them, unless startJobsForReal is
    // set.
    ASSERT_EQ(f.desk.jobs.size(), 1) << "the totals worker starts";
    // The message count is still 1, so the second trigger raises no new box.
    EXPECT_EQ(f.desk.messages.size(), 1);
}

TEST(MainWindow, EmptyTipsClearsTheCopyTableButKeepsItsShape)
{
    Window f;
    auto* table = f.get<QTableWidget>("tableWidget");
    table->setRowCount(2);
    table->setItem(1, 1, new QTableWidgetItem(QStringLiteral("a.txt")));
    // The table's only action is the clear entry.
    f.get<QTableWidget>("tableWidget")->actions().value(0)->trigger();
    // Clearing removes the items and header items but keeps rowCount and columnCount.
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->item(1, 1), nullptr);
    EXPECT_EQ(table->horizontalHeaderItem(0), nullptr) << "the header texts go too";
}

TEST(MainWindow, PageNavigation)
{
    Window f;
    auto* pages = f.get<QStackedWidget>("stackedWidget");
    auto* scanNext = f.get<QPushButton>("pushButton_ScanNext");
    auto* next = f.get<QPushButton>("pushButton_next");
    auto* buildBar = f.get<QProgressBar>("buildDirTreeProgressBar");
    f.w.show();
    // Starting on page 1 with both forward buttons hidden lets each step prove that navigation
    // shows them again.
    pages->setCurrentIndex(1);
    scanNext->hide();
    next->hide();

    struct Step {
        const char* button;
        int page;
    };
    // The route goes from page 1 to 2 to 3, back to 2, back to 1, and forward to 2 again. Each
    // entry names the button clicked and the page expected after it. pushButton_Up and
    // pushButton_UP are different buttons whose names differ only in case.
    const Step road[] = {
        {nullptr, 1}, {"pushButton_ScanNext", 2}, {"pushButton_next", 3}, {"pushButton_Up", 2},
        {"pushButton_UP", 1}, {"pushButton_ScanNext", 2},
    };
    for (const Step& s : road) {
        if (s.button) {
            auto* b = f.get<QPushButton>(s.button);
            ASSERT_NE(b, nullptr) << s.button;
            b->click();
        }
        EXPECT_EQ(pages->currentIndex(), s.page) << (s.button ? s.button : "start");
        // QByteArray compares content, so this matches the name's text, not the pointer.
        if (s.button && QByteArray(s.button) == "pushButton_Up")
            EXPECT_TRUE(next->isVisible()) << "back from page 3 shows the page-2 forward button";
        if (s.button && QByteArray(s.button) == "pushButton_UP") {
            EXPECT_TRUE(scanNext->isVisible());
            // Going back to page 1 sets the build bar to 100 of 100 and sets buildProgress to 100.
            EXPECT_EQ(buildBar->maximum(), 100);
            EXPECT_EQ(buildBar->value(), 100) << "the tree build reads as complete";
            EXPECT_EQ(Public::buildProgress.load(), 100);
        }
    }
}

TEST(MainWindow, TitleBar)
{
    Window f;
    f.w.show();
    auto* title = f.get<QLabel>("titleText");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Quorvin  v5.5.16"));
    struct Button {
        const char* name;
        const char* tip;
    };
    for (const Button& b : {Button{"titleMinimise", "最小化"}, Button{"titleMaximise", "最大化"},
                            Button{"titleClose", "关闭"}}) {
        auto* button = f.get<QToolButton>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(b.tip));
    }
    auto* maximise = f.get<QToolButton>("titleMaximise");
    // The maximise button toggles based on the window's actual state. After showMaximized, one
    // click restores the window rather than maximising it again.
    maximise->click();
    EXPECT_TRUE(f.w.isMaximized());
    maximise->click();
    EXPECT_FALSE(f.w.isMaximized());
    // Maximised by other means: the button restores rather than maximising again.
    f.w.showMaximized();
    maximise->click();
    EXPECT_FALSE(f.w.isMaximized());
    maximise->click();
    EXPECT_TRUE(f.w.isMaximized());
    // Restores a normal window so that later tests do not start maximised.
    f.w.showNormal();
}

TEST(MainWindow, DraggingMovesTheWindowWithTheLeftButtonOnly)
{
    Window f;
    f.w.show();
    f.w.move(100, 100);
    const QPoint start = f.w.pos();
    // A release event reports no buttons held, because the button is already up when it is
    // delivered.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint local) {
        QMouseEvent e(type, local, f.w.mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(&f.w, &e);
    };
    // A right-button press followed by a move must leave the window where it is.
    send(QEvent::MouseButtonPress, Qt::RightButton, QPoint(10, 10));
    send(QEvent::MouseMove, Qt::RightButton, QPoint(40, 30));
    EXPECT_EQ(f.w.pos(), start) << "a right-button press does not drag";
    send(QEvent::MouseButtonRelease, Qt::RightButton, QPoint(40, 30));

    send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 10));
    // Worked example: if the press point maps to (110,110), the target is (160,130). The window
    // must then move by (50,20), so the pressed point stays under the cursor.
    const QPoint globalTarget = f.w.mapToGlobal(QPoint(10, 10)) + QPoint(50, 20);
    // A move reports NoButton as its own button and LeftButton in its held-buttons state, which is
    // how Qt describes a drag.
    QMouseEvent move(QEvent::MouseMove, QPoint(60, 30), globalTarget, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&f.w, &move);
    EXPECT_EQ(f.w.pos(), globalTarget - QPoint(10, 10)) << "the point under the mouse stays under it";
    send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(60, 30));
    const QPoint after = f.w.pos();
    // This move holds no button and comes after the release, so it must not drag the window.
    QMouseEvent loose(QEvent::MouseMove, QPoint(90, 90), globalTarget + QPoint(80, 80), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&f.w, &loose);
    EXPECT_EQ(f.w.pos(), after) << "the release ends the drag";
}

TEST(MainWindow, TipsWindowIsModalVisibleAndClosable)
{
    Window f;
    f.w.show();
    TipsWindow* tips = f.w.tipsWindow();
    ASSERT_NE(tips, nullptr);
    // The modal attribute is already set before the window is shown. activeModalWidget then
    // confirms that the tips window is the one blocking input.
    EXPECT_TRUE(tips->testAttribute(Qt::WA_ShowModal));
    EXPECT_EQ(tips->windowTitle(), QStringLiteral("Salvorix Tips"));
    tips->show();
    EXPECT_TRUE(tips->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), tips);
    auto* close = tips->findChild<QPushButton*>(QStringLiteral("pushButton_Close"));
    ASSERT_NE(close, nullptr) << "the modal notice has a way out";
    EXPECT_FALSE(close->text().isEmpty());
    auto* text = tips->findChild<QLabel*>(QStringLiteral("label_Wait"));
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->text().isEmpty()) << "the notice says what it waits for";
    close->click();
    EXPECT_FALSE(tips->isVisible());
    tips->show();
    // Esc is checked after reopening, so the close button and Esc are tested independently.
    QTest::keyClick(tips, Qt::Key_Escape);
    EXPECT_FALSE(tips->isVisible()) << "Esc closes it too";
}

TEST(MainWindow, RecordEndClosesTheTipsWindowAndQuitsOnlyWhenAsked)
{
    Window f;
    f.w.show();
    f.w.tipsWindow()->show();
    Public::quitAfterSaveRecord = false;
    QMetaObject::invokeMethod(&f.w, "SaveRecordEnd", Qt::QueuedConnection);
    QEventLoop loop;
    // If SaveRecordEnd quit the application, this loop would end with 0 before the timer fired.
    // Getting 7 therefore means no quit happened. The loop is the timer's context, so the timer is
    // dropped along with the loop.
    QTimer::singleShot(200, &loop, [&loop] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 7) << "no quit without the close-after-save request";
    EXPECT_FALSE(f.w.tipsWindow()->isVisible());

    // The quit is checked on the application's own loop: a quit that reaches only a local loop leaves the
    // thread's quit mark set, and every later loop in this process would then return at once.
    // The record was written (nothing unsaved): the end quits.
    Public::unsavedScanResult = false;
    Public::quitAfterSaveRecord = true;
    QMetaObject::invokeMethod(&f.w, "SaveRecordEnd", Qt::QueuedConnection);
    // If no quit arrives, the failsafe ends the application loop with 7 after 2 s. The expectation
    // then fails instead of hanging the run.
    QTimer failsafe; // scoped: it must not fire into a later test's loop
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    failsafe.start(2000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the application is told to quit";
    // Resets the global so that later SaveRecordEnd calls do not quit.
    Public::quitAfterSaveRecord = false;
}

TEST(MainWindow, HelpWindowsOpenAnewCentredAndModal)
{
    Window f;
    f.w.show();
    QAction* help = f.w.findChild<QAction*>(QStringLiteral("action_help"));
    ASSERT_NE(help, nullptr);
    const auto before = QApplication::topLevelWidgets().size();
    // Two triggers must add two new top-level windows, so each trigger creates a fresh window
    // instead of reusing one.
    help->trigger();
    help->trigger();
    QList<QWidget*> helps;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("KeFu") || w->objectName() == QStringLiteral("KeFu"))
            helps << w;
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before + 2);
    ASSERT_EQ(helps.size(), 2);
    for (QWidget* h : helps) {
        EXPECT_EQ(h->windowTitle(), QStringLiteral("Quorvin  v5.5.16"));
        EXPECT_TRUE(h->testAttribute(Qt::WA_ShowModal));
        EXPECT_EQ(h->frameGeometry().center(), Public::MainWindowCenter());
        // The windows are deleted here so they do not linger as top-level widgets for later tests.
        delete h;
    }
}

// Stands for any worker: runs until its stop request, touching the GUI
// thread through a blocking queued call on the way, as tree builders do.
class LongWorker : public QThread {
public:
    // This flag is set only after the blocking call returns, so it proves the GUI thread actually
    // served that call.
    std::atomic<bool> finishedWork{false};
    void run() override
    {
        // The worker polls every 5 ms until the stop request clears scanRunning.
        while (Public::scanRunning.load())
            msleep(5);
        // A blocking queued call waits until the GUI thread runs the lambda. The window's close
        // must keep the GUI thread's events moving while it waits for the worker, or the two
        // threads would wait on each other.
        QMetaObject::invokeMethod(qApp, [] {}, Qt::BlockingQueuedConnection);
        finishedWork = true;
    }
};

TEST(MainWindow, ClosingWhileAWorkerRunsStopsItAndWaits)
{
    Window f;
    // With this set, StartJob really starts the thread instead of only recording it.
    f.desk.startJobsForReal = true;
    f.w.show();
    LongWorker worker;
    Public::scanRunning = true;
    f.w.StartJob(&worker);
    ASSERT_TRUE(worker.isRunning());
    f.w.close();
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(worker.finishedWork.load());
    EXPECT_FALSE(Public::scanRunning.load());
    // The tree-build stop request sets buildProgress to 99999, which is also checked in the
    // build-stop test below.
    EXPECT_GT(Public::buildProgress.load(), 99998) << "the tree builders were asked to stop too";
    EXPECT_EQ(Public::stopCopy.load(), 1);
    // These globals are shared by the whole process, so the test resets them before later tests
    // run.
    Public::stopBuildTree = false;
    Public::stopCopy = 0;
    Public::ignoreDroppedTips = false;
}

}  // namespace

namespace {

TEST(MainWindow, BuildStopButtonRefusesBeforeABuildAndAsksTheBuildersToStop)
{
    Window f;
    // Clears any tree-build stop left behind by earlier tests.
    Public::ResetTreeBuildStop();
    auto* bar = f.get<QProgressBar>("buildDirTreeProgressBar");
    auto* stop = f.get<QPushButton>("pushButton_zhongzhiBuild");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(stop, nullptr);

    // With the bar at 0, the stop is refused with a one-button box and no stop request is made.
    bar->setValue(0);
    f.desk.choices.enqueue(0);
    stop->click();
    ASSERT_EQ(f.desk.messages.size(), 1);
    EXPECT_EQ(f.desk.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("当前不能终止构建目录树"));
    EXPECT_EQ(f.desk.messages[0].buttons, QStringList{QStringLiteral("好的")});
    EXPECT_FALSE(Public::TreeBuildStopRequested());

    // With the bar at 300, the click raises no box, sets the stop request and sets buildProgress
    // to 99999.
    bar->setValue(300);
    stop->click();
    EXPECT_EQ(f.desk.messages.size(), 1) << "no box while a build runs";
    EXPECT_TRUE(Public::TreeBuildStopRequested());
    EXPECT_EQ(Public::buildProgress.load(), 99999);

    // Clearing the results for the next job clears the stop, or that job's build would end at once.
    Public::ClearScanResults();
    EXPECT_FALSE(Public::TreeBuildStopRequested());
    // Clearing the results also resets buildProgress from 99999 to 0.
    EXPECT_EQ(Public::buildProgress.load(), 0);
}

}  // namespace
