// The progress timers: the build-progress advance, the sector counter and
// the file-name slot.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/ProgressRules.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each row gives a build-progress value and the value one advance should leave. The rows show the
// step shrinking as the value climbs: +15 below 14000, +5 up to 57999, +3 up to 86999, then +1,
// and no change from 99998 up (99998, 99999 and 150000 all stay).
TEST(ProgressRules, BuildProgressAdvanceTable)
{
    const struct {
        qint32 before;
        qint32 after;
    } table[] = {
        {0, 15},         {13995, 14010}, {13999, 14014}, {14000, 14005}, {57999, 58004}, {58000, 58003},
        {86999, 87002},  {87000, 87001}, {99990, 99991}, {99997, 99998}, {99998, 99998}, {99999, 99999},
        {150000, 150000},
    };
    for (const auto& row : table) {
        EXPECT_EQ(progress::NextBuildProgress(row.before), row.after) << row.before;
        // The in-place advance on an atomic is checked against the same row, so it must agree with
        // the pure function for every value.
        std::atomic<qint32> value{row.before};
        progress::AdvanceBuildProgress(value);
        EXPECT_EQ(value.load(), row.after) << row.before;
    }
}

// The rows show the counter text as "scanned/total", with scanned = current − rangeStart, and the
// bar as scanned / 1000 truncated. For example, 2048 + 500000 from start 2048 gives
// "500000/1000000" and 500; 100000 gives 100, not a share of the 200000 total. While building,
// scanned reads as the full total.
TEST(ProgressRules, SectorCounterTable)
{
    const struct {
        qint64 current, total, rangeStart;
        bool building;
        const char* text;
        int bar;
    } table[] = {
        // Partition from sector 2048.
        {2048 + 500000, 1000000, 2048, false, "500000/1000000", 500},
        {2048 + 500000, 1000000, 2048, true, "1000000/1000000", 1000},
        // Whole disk: counted from sector 0, not off by one.
        {0, 1000000, 0, false, "0/1000000", 0},
        {999999, 1000000, 0, false, "999999/1000000", 999},
        // A range that starts inside the disk counts from its own start.
        {700000, 200000, 600000, false, "100000/200000", 100},
        // Nothing scanned yet.
        {-1, -1, 0, false, "-1/-1", 0},
    };
    // The -1/-1 row gives bar 0, since -1 / 1000 truncates to 0.
    for (const auto& row : table) {
        const progress::SectorCounter c =
            progress::ScanCounter(row.current, row.total, row.rangeStart, row.building);
        EXPECT_EQ(c.text, QString::fromLatin1(row.text));
        EXPECT_EQ(c.barValue, row.bar) << row.text;
    }
}

// Members are built in declaration order, so the window exists before the findChild lookups run.
// The lookups use the widgets' object names, so renaming one in the form leaves a null pointer
// here.
struct TimerWindow {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    QLabel* counter = w.findChild<QLabel*>(QStringLiteral("labelCurrentScanSec"));
    QLabel* fileName = w.findChild<QLabel*>(QStringLiteral("label_ScanFileName"));
    QProgressBar* scanBar = w.findChild<QProgressBar*>(QStringLiteral("scanProgressBar"));
    QProgressBar* buildBar = w.findChild<QProgressBar*>(QStringLiteral("buildDirTreeProgressBar"));
    ~TimerWindow()
    {
        // The destructor puts back the shared operation kind and scan object, so the next test
        // starts from their defaults.
        Public::operationKind = 0;
        Public::scanObject = ScanObject();
    }
};

// Each row sets the shared globals, then calls one scanUpDate tick. Kinds 0, 5 and 6 write the
// counter and the scan bar. Kind 3 advances the build progress by the same table as above. Kinds
// 1, 2 and 4 leave the counter alone, and every row's build bar mirrors the build progress
// afterwards.
TEST(ProgressTimers, ScanTickTable)
{
    TimerWindow f;
    // Ranges of 100000 keep bar values such as 1000 from being clipped.
    f.scanBar->setRange(0, 100000);
    f.buildBar->setRange(0, 100000);
    // The marker text shows whether any row rewrites the counter when it should not.
    f.counter->setText(QStringLiteral("kept"));
    const struct {
        int kind;
        qint64 current, total, rangeStart;
        qint32 build;
        const char* counter;  // nullptr: unchanged
        int scanBar;
        qint32 buildAfter;
    } table[] = {
        {0, 2048 + 500000, 1000000, 2048, 0, "500000/1000000", 500, 0},
        {5, 2048 + 500000, 1000000, 2048, 7, "1000000/1000000", 1000, 7},
        {6, 10, 1000, 0, 0, "10/1000", 0, 0},
        {3, 0, 0, 0, 13995, nullptr, 0, 14010},
        {3, 0, 0, 0, 99998, nullptr, 0, 99998},
        {3, 0, 0, 0, 99999, nullptr, 0, 99999},
        {1, 5, 5, 0, 40, nullptr, 0, 40},
        {2, 5, 5, 0, 41, nullptr, 0, 41},
        {4, 5, 5, 0, 42, nullptr, 0, 42},
    };
    QString lastCounter = f.counter->text();
    for (const auto& row : table) {
        Public::operationKind = row.kind;
        Public::scanCurrentSec = row.current;
        Public::scanTotalSec = row.total;
        Public::scanObject.scanStartSec = row.rangeStart;
        Public::buildProgress = row.build;
        // The bar is zeroed before each tick, so a checked bar value can only come from this tick.
        f.scanBar->setValue(0);
        f.w.scanUpDate();
        if (row.counter) {
            EXPECT_EQ(f.counter->text(), QString::fromLatin1(row.counter)) << row.kind;
            EXPECT_EQ(f.scanBar->value(), row.scanBar) << row.kind;
            lastCounter = f.counter->text();
        } else {
            // A row that leaves the counter must show the text of the last row that wrote it, or
            // "kept" before any such row.
            EXPECT_EQ(f.counter->text(), lastCounter) << "kind " << row.kind << " leaves the counter";
        }
        EXPECT_EQ(Public::buildProgress.load(), row.buildAfter) << row.kind;
        EXPECT_EQ(f.buildBar->value(), row.buildAfter) << row.kind;
    }
    // The fixture's destructor does not reset build progress, so it is reset here.
    Public::buildProgress = 0;
}

TEST(ProgressTimers, BeforeTheFirstScanTheCounterReadsMinusOne)
{
    // The kind's start value in a fresh process: the window leaves it alone,
    // and other tests in this process run real jobs that change it.
    Public::operationKind = 0;
    // The window is built after the kind is reset. A fresh scan state shows -1/-1, and -1 / 1000
    // gives bar 0.
    TimerWindow f;
    f.w.scanUpDate();
    EXPECT_EQ(f.counter->text(), QStringLiteral("-1/-1"));
    EXPECT_EQ(f.scanBar->value(), 0);
    EXPECT_EQ(f.buildBar->value(), 0);
}

TEST(ProgressTimers, FileNameSlot)
{
    TimerWindow f;
    const QString short49(49, QLatin1Char('a'));
    // The slot holds one name: fileNameUpDate takes it, shows it and leaves the slot empty.
    Public::scanFileName.offer(short49);
    f.w.fileNameUpDate();
    EXPECT_EQ(f.fileName->text(), short49);
    EXPECT_TRUE(Public::scanFileName.isEmpty()) << "each name is shown once";

    const QString long50(50, QLatin1Char('b'));
    // Offering succeeds because the previous tick emptied the slot.
    ASSERT_TRUE(Public::scanFileName.offer(long50));
    f.w.fileNameUpDate();
    // 49 characters are shown and 50 are not; a name that is not shown is still taken, so the
    // label keeps the old name.
    EXPECT_EQ(f.fileName->text(), short49) << "a long name is not shown";
    EXPECT_TRUE(Public::scanFileName.isEmpty()) << "and does not block the slot";
    EXPECT_TRUE(Public::scanFileName.offer(QStringLiteral("next.txt")));
    f.w.fileNameUpDate();
    EXPECT_EQ(f.fileName->text(), QStringLiteral("next.txt"));
}

TEST(ProgressTimers, UpTimerKeepsExactlyTwoTimers)
{
    TimerWindow f;
    // Repeated calls must not pile up timers: five calls still leave exactly two active 100 ms
    // timers among the window's direct children.
    for (int i = 0; i < 5; ++i)
        f.w.UpTimer();
    const QList<QTimer*> timers = f.w.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    int polling = 0;
    for (QTimer* t : timers) {
        if (t->interval() == 100) {
            ++polling;
            EXPECT_TRUE(t->isActive());
        }
    }
    EXPECT_EQ(polling, 2);
    // UpTimer also leaves build progress and the scanned-sector count at zero.
    EXPECT_EQ(Public::buildProgress.load(), 0);
    EXPECT_EQ(Public::scanCurrentSec.load(), 0);
}

}  // namespace
