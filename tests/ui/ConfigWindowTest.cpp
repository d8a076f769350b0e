// The settings window: what each box and slider stores and sets, the loading
// rules of "config.ini", the partition filter's three-state cycle, no tree
// refresh while the window is built, the buttons, and the show boxes while a
// job runs.
#include "core/Public.h"
#include "support/PublishedTargets.h"
#include "support/ResultModel.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "recover/FileTypeTree.h"
#include "ui/ConfigFile.h"
#include "ui/ConfigWindow.h"
#include "ui/MainWindow.h"
#include "ui/SelectionDisk.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The stored words for yes and no in config.ini.
const QString kYes = QStringLiteral("真");
const QString kNo = QStringLiteral("假");

// A temporary working folder (its "config.ini"), the shared values and the
// published targets put back afterwards.
struct Scene {
    uitest::WorkingDirScope cwd;
    testmodel::PublishedTargets targets;
    // Clears the shared flags and row lists the window reads, and nulls the main window and status
    // label so no earlier test's widgets are used.
    Scene()
    {
        Public::closeComputer = false;
        Public::ignoreDroppedTips = false;
        Public::diskDropped = false;
        Public::badFileList.clear();
        Public::filteredPartitionRows.clear();
        Public::delPartitionRows.clear();
        Public::deletedRowList.clear();
        Public::hiddenRowList.clear();
        Public::mainWindow = nullptr;
        Public::statusLabel = nullptr;
    }
    // Puts the show options back to 1 and the filter to 0, and empties the lists, so later tests
    // start from these values.
    ~Scene()
    {
        Public::closeComputer = false;
        Public::ignoreDroppedTips = false;
        Public::diskDropped = false;
        Public::filterPartition = 0;
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        Public::badFileList.clear();
        Public::filteredPartitionRows.clear();
        Public::delPartitionRows.clear();
        Public::DbrList_FAT32.clear();
    }
    QString ini() const { return cwd.file(QStringLiteral("config.ini")); }
    // The QSettings object is destroyed at the end of the call, which writes the keys to disk
    // before any window reads them.
    void write(const QMap<QString, QVariant>& values) const
    {
        QSettings s(ini(), QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            s.setValue(it.key(), it.value());
    }
    QVariant stored(const char* key) const
    {
        return QSettings(ini(), QSettings::IniFormat).value(QLatin1String(key));
    }
};

// Finds a child by object name and records a non-fatal failure naming it when none is found.
template <class T>
T* Get(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

TEST(ConfigWindow, FormPlacementAndTitle)
{
    Scene scene;
    Public::softName = QStringLiteral("测试产品");
    ConfigWindow w;
    // Fixed form size; the centring check below depends on it.
    EXPECT_EQ(w.size(), QSize(663, 522));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("测试产品"));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    QTabWidget* tabs = Get<QTabWidget>(w, "tabWidget");
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("软件设置"));
    struct Text {
        const char* name;
        const char* text;
    };
    const Text texts[] = {
        {"checkBox_showHideFile", "显示隐藏文件"},     {"checkBox_OpenUrl", "恢复完成,打开保存目录"},
        {"checkBox_showDelFile", "显示删除文件"},      {"checkBox_saveScanRecord", "自动保存扫描记录"},
        {"checkBox_MaxPath256", "路径最长256字节"},    {"checkBox_FilterPartition", "智能过滤分区"},
        {"checkBox_closeComputer", "恢复完成关闭电脑"}, {"checkBox_IgnoreDroppedTips", "忽略掉线提示"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(Get<QCheckBox>(w, t.name)->text(), QString::fromUtf8(t.text)) << t.name;
    EXPECT_EQ(Get<QPushButton>(w, "pushButton_BadFile")->text(), QStringLiteral("弹出坏道文件列表"));
    EXPECT_EQ(Get<QPushButton>(w, "pushButton_SelectionDisk")->text(), QStringLiteral("弹出磁盘选择窗口"));
    EXPECT_EQ(Get<QSlider>(w, "horizontalSlider_Scan")->maximum(), 100);
    EXPECT_EQ(Get<QSlider>(w, "horizontalSlider_copy")->maximum(), 100);

    // Centred on the main window.
    QWidget main;
    main.setGeometry(100, 60, 1200, 800);
    Public::mainWindow = &main;
    ConfigWindow centred;
    // Left: the main window's 100 plus half of 1200, minus half the width 663 (331 in integers),
    // gives 369. Top: 60 + 400 - 261 = 199.
    EXPECT_EQ(centred.pos(), QPoint(100 + 600 - 663 / 2, 60 + 400 - 522 / 2));
}

TEST(ConfigWindow, EachHandlerStoresItsKeyAndSetsItsValueAtOnce)
{
    struct Case {
        const char* box;
        const char* key;  // null: for this run only, never stored
        std::function<int()> value;
    };
    // A null key marks an option that lasts only for the run and is never stored.
    const Case cases[] = {
        {"checkBox_showDelFile", "config/showDelFile", [] { return int(Public::showDelFile); }},
        {"checkBox_showHideFile", "config/showHideFile", [] { return int(Public::showHideFile); }},
        {"checkBox_OpenUrl", "config/OpenUrl", [] { return int(Public::OpenUrl); }},
        {"checkBox_saveScanRecord", "config/saveScanRecord", [] { return int(Public::saveScanRecord); }},
        {"checkBox_MaxPath256", "config/MaxPath256", [] { return int(Public::MaxPath256); }},
        {"checkBox_closeComputer", nullptr, [] { return int(Public::closeComputer); }},
        {"checkBox_IgnoreDroppedTips", nullptr, [] { return int(Public::ignoreDroppedTips); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        Scene scene;
        // closeComputer is stored as no, so the test can check that clicking the box leaves the
        // stored key unchanged.
        scene.write({{QStringLiteral("config/closeComputer"), kNo}});
        ConfigWindow w;
        QCheckBox* box = Get<QCheckBox>(w, c.box);
        const bool was = box->isChecked();
        // Two clicks toggle the box away from its start and back, checking the shared value and
        // the stored word after each.
        for (int click = 0; click < 2; ++click) {
            box->click();
            const bool on = click == 0 ? !was : was;
            ASSERT_EQ(box->isChecked(), on);
            EXPECT_EQ(c.value(), on ? 1 : 0);
            if (c.key) {
                EXPECT_EQ(scene.stored(c.key).toString(), on ? kYes : kNo);
            }
        }
        if (!c.key) {
            QSettings s(scene.ini(), QSettings::IniFormat);
            // No key containing IgnoreDropped is ever written, and closeComputer keeps the no
            // written above.
            EXPECT_EQ(s.allKeys().filter(QStringLiteral("IgnoreDropped")), QStringList());
            EXPECT_EQ(s.value(QStringLiteral("config/closeComputer")).toString(), kNo)
                << "the shutdown option lasts for the run only";
        }
    }
}

TEST(ConfigWindow, SlidersStoreTheirValueFirst)
{
    Scene scene;
    scene.write({{QStringLiteral("config/scanEndVoice_value"), 50}, {QStringLiteral("config/copyEndVoice_value"), 20}});
    ConfigWindow w;
    struct Case {
        const char* slider;
        const char* key;
        // A reference, so each check reads the live shared value.
        std::atomic<quint8>& value;
    };
    const Case cases[] = {{"horizontalSlider_Scan", "config/scanEndVoice_value", Public::scanEndVoice_value},
                          {"horizontalSlider_copy", "config/copyEndVoice_value", Public::copyEndVoice_value}};
    for (const Case& c : cases) {
        for (int v : {0, 77, 100}) {
            // setValue runs the handler; the stored key and the shared value must both follow at
            // once for 0, 77 and 100.
            Get<QSlider>(w, c.slider)->setValue(v);
            EXPECT_EQ(scene.stored(c.key).toInt(), v) << c.slider;
            EXPECT_EQ(int(c.value), v) << c.slider;
        }
    }
}

TEST(ConfigWindow, LoadingRules)
{
    struct Case {
        const char* what;
        QMap<QString, QVariant> ini;
        bool delChecked;
        bool hideChecked;
        Qt::CheckState filterBox;
        int filterValue;
        bool maxPathChecked;
        int scanVoice;
        int copyVoice;
    };
    // In the last case scan volume 300 comes out as 44 (300 - 256), and filter 7 becomes the
    // shared value while the box keeps the form's checked state.
    const Case cases[] = {
        {"no file: yes/no keys read yes, numbers 0", {}, true, true, Qt::Unchecked, 0, true, 0, 0},
        {"no on both",
         {{"config/showDelFile", kNo}, {"config/showHideFile", kNo}, {"config/filterPartition", 2},
          {"config/MaxPath256", kNo}, {"config/scanEndVoice_value", 30}, {"config/copyEndVoice_value", 90}},
         false, false, Qt::Checked, 2, false, 30, 90},
        {"any text but 假 reads yes",
         {{"config/showDelFile", QStringLiteral("yes")}, {"config/showHideFile", QStringLiteral("真 ")},
          {"config/filterPartition", 1}, {"config/MaxPath256", QStringLiteral("false")}},
         true, true, Qt::PartiallyChecked, 1, true, 0, 0},
        {"a filter value outside 0..2 leaves the box as the form has it",
         {{"config/filterPartition", 7}, {"config/scanEndVoice_value", 300}}, true, true, Qt::Checked, 7, true, 44, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.write(c.ini);
        // Set before construction to show that the shutdown box takes the run's value.
        Public::closeComputer = true;
        // A show option whose box already shows the stored value (checked in
        // the form) is left alone, its shared value too.
        Public::showDelFile = 7;
        Public::showHideFile = 7;
        ConfigWindow w;
        EXPECT_EQ(Get<QCheckBox>(w, "checkBox_showDelFile")->isChecked(), c.delChecked);
        // A show box already checked in the form keeps the value 7; a box the stored no switches
        // off sets 0.
        EXPECT_EQ(Public::showDelFile.load(), c.delChecked ? 7 : 0);
        EXPECT_EQ(Get<QCheckBox>(w, "checkBox_showHideFile")->isChecked(), c.hideChecked);
        EXPECT_EQ(Public::showHideFile.load(), c.hideChecked ? 7 : 0);
        EXPECT_TRUE(Get<QCheckBox>(w, "checkBox_FilterPartition")->isTristate());
        EXPECT_EQ(Get<QCheckBox>(w, "checkBox_FilterPartition")->checkState(), c.filterBox);
        EXPECT_EQ(int(Public::filterPartition), c.filterValue);
        EXPECT_EQ(Get<QCheckBox>(w, "checkBox_MaxPath256")->isChecked(), c.maxPathChecked);
        EXPECT_EQ(Public::MaxPath256.load(), c.maxPathChecked);
        EXPECT_EQ(Get<QSlider>(w, "horizontalSlider_Scan")->value(), c.scanVoice);
        EXPECT_EQ(int(Public::scanEndVoice_value), c.scanVoice);
        EXPECT_EQ(Get<QSlider>(w, "horizontalSlider_copy")->value(), c.copyVoice);
        EXPECT_EQ(int(Public::copyEndVoice_value), c.copyVoice);
        // The shutdown box shows the run's value; its key is not read.
        EXPECT_TRUE(Get<QCheckBox>(w, "checkBox_closeComputer")->isChecked());
    }
}

// A result tree of three partition rows the filter tells apart by colour.
struct FilterScene {
    // Rows 0, 1 and 2 are drawn in the ok, bad and unchecked colours.
    testmodel::ResultModelScope model;
    QTreeView view;
    FilterScene()
    {
        Public::partitionOkColor = QColor(3, 178, 32);
        Public::partitionBadColor = QColor(255, 0, 0);
        Public::partitionUncheckedColor = QColor(255, 0, 255);
        const QColor colours[] = {Public::partitionOkColor, Public::partitionBadColor, Public::partitionUncheckedColor};
        for (int i = 0; i < 3; ++i) {
            QStandardItem* row = testmodel::AddPartition(model.model.get(), QStringLiteral("P%1").arg(i),
                                                         QStringLiteral("NTFS"), i);
            row->setForeground(QBrush(colours[i]));
            // 20 MiB each: only mode 2 hides the unchecked one.
            model.model->item(i, 1)->setData(QVariant::fromValue<qint64>(20 << 20), Qt::EditRole);
        }
        view.setModel(model.model.get());
        Public::treeView_DirFile = &view;
    }
    // Indices of the top-level rows the view hides.
    QList<int> hidden()
    {
        QList<int> rows;
        for (int r = 0; r < 3; ++r)
            if (view.isRowHidden(r, QModelIndex()))
                rows << r;
        return rows;
    }
};

TEST(ConfigWindow, AWindowNeverShownStoresBackWhatTheFormStartsWithDifferently)
{
    Scene scene;
    const QString reference = scene.cwd.file(QStringLiteral("reference.ini"));
    // Both files get the same defaults: one is read by the window, the other stays as the
    // reference.
    for (const QString& path : {scene.ini(), reference}) {
        QSettings s(path, QSettings::IniFormat);
        config::WriteDefaults(s);
    }
    FilterScene tree;
    { ConfigWindow hidden; }
    // The boxes and sliders that start otherwise in the form (the path
    // limit, the filter, the copy volume) store the same values back.
    QSettings s(scene.ini(), QSettings::IniFormat);
    QSettings r(reference, QSettings::IniFormat);
    // Same keys and same values: what the window writes back equals the defaults.
    EXPECT_EQ(s.allKeys().size(), r.allKeys().size());
    for (const QString& key : r.allKeys())
        EXPECT_EQ(s.value(key).toString(), r.value(key).toString()) << key.toStdString();
    // The stored filter 1 sets the box from checked to partly checked, which
    // filters the rows again.
    EXPECT_EQ(tree.hidden(), QList<int>{1});
    EXPECT_EQ(int(Public::filterPartition), 1);
}

TEST(ConfigWindow, FilterBoxCyclesAndEachStateFiltersAtOnce)
{
    Scene scene;
    scene.write({{QStringLiteral("config/filterPartition"), 1}});
    FilterScene tree;
    ConfigWindow w;
    QCheckBox* box = Get<QCheckBox>(w, "checkBox_FilterPartition");
    // A stored 1 loads as partly checked.
    ASSERT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(tree.hidden(), QList<int>{1}) << "every construction applies the filter";
    struct Step {
        Qt::CheckState state;
        QList<int> hidden;
    };
    // Each click moves from partly checked to checked, then to unchecked, then back to partly
    // checked. The stored and shared values equal Qt's state number (0, 1, 2), and 2 hides both
    // the bad row and the unchecked row.
    const Step steps[] = {{Qt::Checked, {1, 2}}, {Qt::Unchecked, {}}, {Qt::PartiallyChecked, {1}}, {Qt::Checked, {1, 2}}};
    for (const Step& s : steps) {
        box->click();
        ASSERT_EQ(box->checkState(), s.state);
        EXPECT_EQ(scene.stored("config/filterPartition").toInt(), int(s.state));
        EXPECT_EQ(int(Public::filterPartition), int(s.state));
        EXPECT_EQ(tree.hidden(), s.hidden) << "state " << int(s.state);
    }
}

// The filter excludes every partition; the files-by-type branch is added
// afterwards. Later filterings (each settings window, each expansion's pass)
// keep the partitions shown.
TEST(ConfigWindow, EveryPartitionExcludedBesideTheBranchStaysShown)
{
    Scene scene;
    scene.write({{QStringLiteral("config/filterPartition"), 1}});
    testmodel::ResultModelScope model;
    QTreeView view;
    view.setModel(model.model.get());
    Public::treeView_DirFile = &view;
    Public::partitionBadColor = QColor(255, 0, 0);
    QList<QStandardItem*> partitions;
    for (int i = 0; i < 2; ++i) {
        partitions << testmodel::AddPartition(model.model.get(), QStringLiteral("P%1").arg(i), QStringLiteral("NTFS"), i);
        partitions.last()->setForeground(QBrush(Public::partitionBadColor));
    }
    // The end of the job: the filter, then the branch.
    Public::filterPartition = 1;
    Public::FilterPartitionRows();
    // The branch is appended after the filter has run, so the model ends with three top-level
    // rows.
    typetree::AppendBranch(*model.model, {});
    auto shown = [&] {
        int n = 0;
        for (int r = 0; r < model.model->rowCount(); ++r)
            n += !view.isRowHidden(r, QModelIndex());
        return n;
    };
    // All three are shown: with every partition excluded, the filter hides none of them.
    ASSERT_EQ(shown(), 3);
    { ConfigWindow opened; }
    EXPECT_EQ(shown(), 3) << "opening the settings window";
    ui::ApplyVisibilityAfterExpansion(partitions[0]);
    EXPECT_EQ(shown(), 3) << "an expansion's pass";
    // No row was recorded as filtered.
    EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
}

// One FAT32 partition of hand-set entries: the root, a live file, a deleted one.
struct Fat32Scene {
    testmodel::ResultModelScope model;
    QTreeView view;
    QLabel status;
    QStandardItem* top = nullptr;
    // Three entries: the root, LIVE.TXT and GONE.TXT, the last marked deleted. In the tree the
    // deleted child starts ticked.
    Fat32Scene()
    {
        DbrInfoFat32 p;
        for (int i = 0; i < 3; ++i)
            p.fileInfoList.append(Fat32FileInfo());
        p.fileInfoList[1].fileName = QStringLiteral("LIVE.TXT");
        p.fileInfoList[2].fileName = QStringLiteral("GONE.TXT");
        p.fileInfoList[2].deleted = 1;
        Public::DbrList_FAT32 = {p};
        top = testmodel::AddPartition(model.model.get(), QStringLiteral("F"), QStringLiteral("FAT32"), 0);
        testmodel::AddChild(top, QStringLiteral("LIVE.TXT"), 1, false, Qt::Unchecked);
        testmodel::AddChild(top, QStringLiteral("GONE.TXT"), 2, false, Qt::Checked);
        view.setModel(model.model.get());
        Public::treeView_DirFile = &view;
        Public::statusLabel = &status;
    }
};

TEST(ConfigWindow, NoTreeRefreshWhileTheWindowIsBuilt)
{
    Scene scene;
    scene.write({{QStringLiteral("config/showDelFile"), kNo}});
    Fat32Scene tree;
    // Set to 1 so that loading must bring the stored no into it.
    Public::showDelFile = 1;
    ConfigWindow w;
    EXPECT_FALSE(Get<QCheckBox>(w, "checkBox_showDelFile")->isChecked());
    EXPECT_EQ(Public::showDelFile.load(), 0);
    // The deleted row stays visible, and nothing is recorded or reported, because loading does not
    // run the refresh.
    EXPECT_FALSE(tree.view.isRowHidden(1, tree.top->index())) << "no refresh while constructing";
    EXPECT_TRUE(Public::deletedRowList.isEmpty());
    EXPECT_TRUE(tree.status.text().isEmpty());

    // Switched by the user, the refresh runs.
    Get<QCheckBox>(w, "checkBox_showDelFile")->click();
    Get<QCheckBox>(w, "checkBox_showDelFile")->click();
    EXPECT_TRUE(tree.view.isRowHidden(1, tree.top->index()));
    EXPECT_FALSE(tree.view.isRowHidden(0, tree.top->index()));
    EXPECT_EQ(tree.top->child(1, 0)->checkState(), Qt::Unchecked) << "a hidden row is unticked";
    EXPECT_EQ(tree.status.text(), QStringLiteral("更新完成"));
}

TEST(ConfigWindow, ButtonsAndTheDroppedDiskBox)
{
    struct Case {
        bool diskDropped;
        bool badFiles;
        bool ignoreTips;
    };
    // The reselection button is on only after a disk dropped, and the bad-file button only with a
    // listed record. The ignore box shows the shared value, which the window keeps.
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, false},
                          Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.diskDropped << c.badFiles << c.ignoreTips);
        Scene scene;
        Public::diskDropped = c.diskDropped;
        if (c.badFiles)
            Public::badFileList.append(BadFileInfo());
        Public::ignoreDroppedTips = c.ignoreTips;
        ConfigWindow w;
        EXPECT_EQ(Get<QPushButton>(w, "pushButton_SelectionDisk")->isEnabled(), c.diskDropped);
        EXPECT_EQ(Get<QPushButton>(w, "pushButton_BadFile")->isEnabled(), c.badFiles);
        EXPECT_EQ(Get<QCheckBox>(w, "checkBox_IgnoreDroppedTips")->isChecked(), c.ignoreTips);
        EXPECT_EQ(Public::ignoreDroppedTips.load(), c.ignoreTips);
    }
}

TEST(ConfigWindow, TheReselectionButtonOpensThatWindowAndClosesThisOne)
{
    Scene scene;
    testdesk::ScriptedDesktop desk;
    Public::diskDropped = true;
    auto* w = new ConfigWindow;
    QPointer<ConfigWindow> alive(w);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    Get<QPushButton>(*w, "pushButton_SelectionDisk")->click();
    // Runs the pending deferred deletion so the check can see the window gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "the settings window closed";
    ASSERT_NE(SelectionDisk::Current(), nullptr);
    EXPECT_TRUE(SelectionDisk::Current()->isVisible());
    // Closes the disk selection window opened by the button.
    SelectionDisk::Dismiss();
}

// A worker that runs until released.
class HeldJob : public QThread {
public:
    QSemaphore release;
    // run blocks on the semaphore until the test releases it, so the job stays running as long as
    // the test needs.
    void run() override { release.acquire(); }
};

TEST(ConfigWindow, TheSettingsActionOpensAModalWindowAndShowBoxesWaitForARunningJob)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    desk.startJobsForReal = true;
    MainWindow main;
    HeldJob job;
    // Started through the main window, so the window knows a job is running.
    main.StartJob(&job);
    ASSERT_TRUE(job.isRunning());

    QAction* action = main.findChild<QAction*>(QStringLiteral("action_config"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    ConfigWindow* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<ConfigWindow*>(top))
            if (c->isVisible())
                w = c;
    ASSERT_NE(w, nullptr);
    QPointer<ConfigWindow> alive(w);
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowModal));
    // No parent widget: it opens as a separate top-level window.
    EXPECT_EQ(w->parentWidget(), nullptr);
    QCheckBox* del = Get<QCheckBox>(*w, "checkBox_showDelFile");
    QCheckBox* hide = Get<QCheckBox>(*w, "checkBox_showHideFile");
    // While the job runs, both show boxes are disabled; the open-folder box stays enabled.
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(hide->isEnabled());
    EXPECT_TRUE(Get<QCheckBox>(*w, "checkBox_OpenUrl")->isEnabled());

    job.release.release();
    job.wait();
    QElapsedTimer t;
    t.start();
    // Polls the event loop for up to 5 seconds, 20 ms at a time, until the window notices that the
    // job ended.
    while (!del->isEnabled() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(del->isEnabled()) << "the boxes come back when the job has ended";
    EXPECT_TRUE(hide->isEnabled());

    w->close();
    // Runs the pending deferred deletion so WA_DeleteOnClose takes effect before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "deleted on close";
}

}  // namespace
