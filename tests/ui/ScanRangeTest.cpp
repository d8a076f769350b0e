// The scan-range window: unit conversion with its overflow guard, the order
// of the checks, and the window itself answering through the desktop seam.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/ScanRange.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <limits>

namespace {

using scanrange::Refusal;
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// Listed in the order the unit combo boxes hold their items, so a value doubles as a combo index.
// The window test checks that there are five items with TB at index 4.
enum Unit { Sec, KB, MB, GB, TB };

// Stands in for the main window: counts the queued full-scan starts.
class ScanReceiver : public QObject {
    Q_OBJECT
public:
    // Registering as the main window lets the range window's queued scan request reach Scan here.
    // The destructor clears the pointer so no later test reaches a destroyed receiver.
    ScanReceiver() { Public::mainWindow = this; }
    ~ScanReceiver() override { Public::mainWindow = nullptr; }
    int scans = 0;
public slots:
    void Scan() { ++scans; }
};

// The target of the cases: a partition of 409,600 sectors at sector 2,048,
// or the whole disk when partitionStart is -1.
struct Target {
    // The default range is relative to the target: sectors 0 to totalSec, placed on the disk from
    // scanStartSec. For the default partition that is 2048 to 2048 + 409600 = 411648. For a whole
    // disk (partitionStart -1) it is 0 to totalSec, with an empty driveLetter.
    explicit Target(qint64 partitionStart = 2048, qint64 totalSec = 409600)
    {
        // The global is copied first so the destructor can put it back, and each case starts from
        // the same state.
        saved = Public::scanObject;
        ScanObject& so = Public::scanObject;
        so.diskNum = 1;
        so.diskName = QStringLiteral("磁盘1: Image disk.img");
        so.driveLetter = partitionStart >= 0 ? QStringLiteral("本地磁盘(:)") : QString();
        so.partitionStartSector = partitionStart;
        so.totalSec = totalSec;
        so.scanStartSec = partitionStart >= 0 ? partitionStart : 0;
        so.scanEndSec = so.scanStartSec + totalSec;
    }
    ~Target() { Public::scanObject = saved; }
    ScanObject saved;
};

}  // namespace

// The table implies these sector counts per unit: 1 KB is 2 sectors, 1 MB is 2048, 1 GB is 2097152
// and 1 TB is 2147483648 (2^31). Text that is not wholly a number, such as "12x", "abc" or "",
// yields 0 without overflow. A result outside 64 bits clamps to kMax or kMin and sets overflow,
// and a negative count is converted rather than refused.
TEST(ScanRange, UnitsAndOverflow)
{
    // Worked edges: 4294967295 TB is (2^32 − 1)·2^31 = 2^63 − 2^31 = kMax − 2147483647, while
    // 4294967296 TB and 4398046511104 GB both reach 2^63. Below zero, −4294967296 TB would be
    // exactly kMin, so −4294967297 TB is the first count that overflows. kMax sectors fits, but
    // the same digits in KB double past it.
    const struct {
        const char* text;
        int unit;
        qint64 value;
        bool overflow;
    } cases[] = {
        {"0", Sec, 0, false},
        {"409600", Sec, 409600, false},
        {"1", KB, 2, false},
        {"100", MB, 204800, false},
        {"3", GB, 3LL * 2097152, false},
        {"2", TB, 2LL * 2147483648LL, false},
        {"-1", Sec, -1, false},
        {"-1", MB, -2048, false},
        {"", MB, 0, false},
        {"abc", GB, 0, false},
        {"12x", Sec, 0, false},
        // The largest count of terabytes that still fits, and the first that does not.
        {"4294967295", TB, kMax - 2147483647LL, false},
        {"4294967296", TB, kMax, true},
        {"4398046511104", GB, kMax, true},
        {"-4294967297", TB, kMin, true},
        // Digits beyond 64 bits are a value too large, not "no number".
        {"99999999999999999999", Sec, kMax, true},
        {"-99999999999999999999", Sec, kMin, true},
        {"9223372036854775807", Sec, kMax, false},
        {"9223372036854775807", KB, kMax, true},
    };
    for (const auto& c : cases) {
        const scanrange::Sectors s = scanrange::ToSectors(QString::fromLatin1(c.text), c.unit);
        EXPECT_EQ(s.value, c.value) << c.text << " unit " << c.unit;
        EXPECT_EQ(s.overflow, c.overflow) << c.text << " unit " << c.unit;
    }
}

// Decide gets the typed start and end relative to the target, the target's 409600 sectors and its
// partition start. An accepted range is shifted by the partition start, so 204800 becomes 2048 +
// 204800 = 206848. A whole disk (-1) or a partition at 0 leaves the range absolute. Every refusal
// returns 0 for both ends.
TEST(ScanRange, ChecksInOrder)
{
    // at builds a plain in-range value. huge and hugeNegative are the clamped kMax and kMin
    // results with overflow set, and they show how a clamped value is ranked among the checks.
    auto at = [](qint64 v) { return scanrange::Sectors{v, false}; };
    const scanrange::Sectors huge = scanrange::ToSectors(QStringLiteral("4294967296"), TB);
    const scanrange::Sectors hugeNegative = scanrange::ToSectors(QStringLiteral("-4294967297"), TB);
    // The table pins down the order: an end past the target is reported before a start past it,
    // and a start past the target before an end not after the start. An end clamped to kMin is
    // therefore "not after the start" rather than beyond the target. A partition start near kMax,
    // whose shifted end would not fit, is refused as an end beyond the target.
    const struct {
        const char* name;
        scanrange::Sectors start, end;
        qint64 partitionStart;
        Refusal refusal;
        qint64 scanStart, scanEnd;
    } cases[] = {
        {"unchanged", at(0), at(409600), 2048, Refusal::None, 2048, 411648},
        {"100 MB on", at(204800), at(409600), 2048, Refusal::None, 206848, 411648},
        {"end past the target", at(0), at(409601), 2048, Refusal::EndBeyondTarget, 0, 0},
        {"start equals end", at(5000), at(5000), 2048, Refusal::EndNotAfterStart, 0, 0},
        {"start below zero", at(-1), at(409600), 2048, Refusal::StartBelowZero, 0, 0},
        {"start past the target", at(409601), at(409600), 2048, Refusal::StartBeyondTarget, 0, 0},
        {"both past: the end first", at(500000), at(500001), 2048, Refusal::EndBeyondTarget, 0, 0},
        {"whole disk: absolute", at(100), at(300000), -1, Refusal::None, 100, 300000},
        {"partition at 0", at(100), at(300000), 0, Refusal::None, 100, 300000},
        {"end overflows", at(0), huge, 2048, Refusal::EndBeyondTarget, 0, 0},
        {"start overflows", huge, at(409600), 2048, Refusal::StartBeyondTarget, 0, 0},
        {"start overflows below", hugeNegative, at(409600), 2048, Refusal::StartBelowZero, 0, 0},
        {"end overflows below", at(0), hugeNegative, 2048, Refusal::EndNotAfterStart, 0, 0},
        // A partition start from a damaged table: the sum would not fit.
        {"offset overflows", at(0), at(409600), kMax - 10, Refusal::EndBeyondTarget, 0, 0},
    };
    for (const auto& c : cases) {
        const scanrange::Decision d = scanrange::Decide(c.start, c.end, 409600, c.partitionStart);
        EXPECT_EQ(int(d.refusal), int(c.refusal)) << c.name;
        EXPECT_EQ(d.scanStartSec, c.scanStart) << c.name;
        EXPECT_EQ(d.scanEndSec, c.scanEnd) << c.name;
    }
}

TEST(ScanRange, WindowTable)
{
    const QString endBeyond = QStringLiteral("结束位置超过这个盘的最大值，请重新设置");
    const QString startBeyond = QStringLiteral("开始位置超过这个盘的最大值，请重新设置");
    const QString notAfter = QStringLiteral("结束位置一定要大于开始位置才行");
    const QString belowZero = QStringLiteral("开始位置不能小于0");
    // Each case opens a fresh window on the target, types into the fields and presses the button.
    // It then checks either a started scan with the shifted range or one message box and an
    // untouched target. After a refusal, the field the refusal names returns to its default text
    // in sectors, while the other keeps what was typed: "both past" keeps "1" GB as the start but
    // resets the "2" GB end. "abc" reads as 0, so the defaults are accepted and the text stays.
    const struct {
        const char* name;
        qint64 partitionStart;
        const char* start;
        int startUnit;
        const char* end;
        int endUnit;
        QString message;       // empty: accepted
        qint64 scanStart, scanEnd;
        const char* startAfter; int startUnitAfter;  // the fields after a refusal
        const char* endAfter; int endUnitAfter;
    } cases[] = {
        {"unchanged", 2048, nullptr, Sec, nullptr, Sec, {}, 2048, 411648, "0", Sec, "409600", Sec},
        {"100 MB on", 2048, "100", MB, "409600", Sec, {}, 206848, 411648, "100", MB, "409600", Sec},
        {"end past", 2048, "0", Sec, "409601", Sec, endBeyond, 0, 0, "0", Sec, "409600", Sec},
        {"start equals end", 2048, "7", Sec, "7", Sec, notAfter, 0, 0, "7", Sec, "409600", Sec},
        {"start -1", 2048, "-1", Sec, "409600", Sec, belowZero, 0, 0, "0", Sec, "409600", Sec},
        {"start past", 2048, "409601", Sec, "409600", Sec, startBeyond, 0, 0, "0", Sec, "409600", Sec},
        {"both past", 2048, "1", GB, "2", GB, endBeyond, 0, 0, "1", GB, "409600", Sec},
        {"whole disk", -1, "1", MB, "300000", Sec, {}, 2048, 300000, "1", MB, "300000", Sec},
        {"no number", 2048, "abc", Sec, "409600", Sec, {}, 2048, 411648, "abc", Sec, "409600", Sec},
        {"end overflows", 2048, "0", Sec, "4294967296", TB, endBeyond, 0, 0, "0", Sec, "409600", Sec},
        {"start overflows", 2048, "99999999999999999999", Sec, "409600", Sec, startBeyond, 0, 0,
         "0", Sec, "409600", Sec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::WorkingDirScope cwd;
        testdesk::ScriptedDesktop desk;
        // Created before the window so the scan request has a receiver. All these scoped objects
        // are rebuilt per case, so no state crosses cases.
        ScanReceiver receiver;
        Target target(c.partitionStart);
        // Taken before the window exists so a refusal can be shown to leave the target as it was.
        const qint64 start0 = Public::scanObject.scanStartSec;
        const qint64 end0 = Public::scanObject.scanEndSec;
        ScanRange w;
        auto* startEdit = w.findChild<QLineEdit*>(QStringLiteral("lineEdit_Start"));
        auto* endEdit = w.findChild<QLineEdit*>(QStringLiteral("lineEdit_End"));
        auto* startUnit = w.findChild<QComboBox*>(QStringLiteral("comboBox_Start"));
        auto* endUnit = w.findChild<QComboBox*>(QStringLiteral("comboBox_End"));
        ASSERT_TRUE(startEdit && endEdit && startUnit && endUnit);
        // The window opens on the whole target as relative sectors, 0 to totalSec, even though the
        // partition starts at 2048.
        EXPECT_EQ(startEdit->text(), QStringLiteral("0"));
        EXPECT_EQ(endEdit->text(), QStringLiteral("409600"));
        EXPECT_EQ(w.startSec(), 0);
        EXPECT_EQ(w.endSec(), 409600);
        EXPECT_EQ(startUnit->count(), 5);
        EXPECT_EQ(endUnit->itemText(4), QStringLiteral("TB"));
        // A null text leaves the field as opened, so "unchanged" submits the defaults.
        if (c.start) {
            startUnit->setCurrentIndex(c.startUnit);
            startEdit->setText(QString::fromLatin1(c.start));
        }
        if (c.end) {
            endUnit->setCurrentIndex(c.endUnit);
            endEdit->setText(QString::fromLatin1(c.end));
        }
        w.show();
        // The scripted desktop answers the expected message box with its first button. Accepted
        // cases queue no answer.
        if (!c.message.isEmpty())
            desk.choices.enqueue(0);
        w.findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        // The scan request travels through the event queue, so it is counted only once pending
        // events are processed.
        QCoreApplication::processEvents();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(desk.messages.isEmpty());
            EXPECT_EQ(receiver.scans, 1);
            EXPECT_EQ(Public::scanObject.scanStartSec, c.scanStart);
            EXPECT_EQ(Public::scanObject.scanEndSec, c.scanEnd);
            EXPECT_FALSE(w.isVisible()) << "the window closes once the scan is asked for";
        } else {
            // A refused range keeps the window open for another try.
            ASSERT_EQ(desk.messages.size(), 1);
            EXPECT_EQ(desk.messages[0].title, QStringLiteral("提示"));
            EXPECT_EQ(desk.messages[0].text, c.message);
            EXPECT_EQ(desk.messages[0].buttons, QStringList{QStringLiteral("好的")});
            EXPECT_EQ(receiver.scans, 0);
            EXPECT_EQ(Public::scanObject.scanStartSec, start0) << "a refused range changes nothing";
            EXPECT_EQ(Public::scanObject.scanEndSec, end0);
            EXPECT_TRUE(w.isVisible());
        }
        EXPECT_EQ(startEdit->text(), QString::fromLatin1(c.startAfter));
        EXPECT_EQ(startUnit->currentIndex(), c.startUnitAfter);
        EXPECT_EQ(endEdit->text(), QString::fromLatin1(c.endAfter));
        EXPECT_EQ(endUnit->currentIndex(), c.endUnitAfter);
    }
}

// The title comes from Public::softName, which is saved and restored around the test. The label
// shows the drive text for a partition and the disk name for a whole disk. The end field shows the
// target's own sector count, here 1000000.
TEST(ScanRange, TitleAndTargetName)
{
    testdesk::ScriptedDesktop desk;
    const QString softName = Public::softName;
    Public::softName = QStringLiteral("恢复工具");
    {
        // Scoped blocks let each Target restore the scan object before the next one is set up.
        Target partition(2048);
        ScanRange w;
        EXPECT_EQ(w.windowTitle(), QStringLiteral("恢复工具"));
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("label_tip"))->text(), QStringLiteral("本地磁盘(:)"));
    }
    {
        Target disk(-1, 1000000);
        ScanRange w;
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("label_tip"))->text(), QStringLiteral("磁盘1: Image disk.img"));
        EXPECT_EQ(w.findChild<QLineEdit*>(QStringLiteral("lineEdit_End"))->text(), QStringLiteral("1000000"));
    }
    Public::softName = softName;
}

// The context action: refused without a chosen disk, otherwise one modal
// window on the target; the scan-page button that leads on is hidden.
TEST(ScanRange, ContextAction)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    Target target;
    // Searches the top-level widgets because the action creates the range window without a parent;
    // only visible ones count.
    auto openRanges = [] {
        QList<ScanRange*> list;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<ScanRange*>(top))
                if (r->isVisible())
                    list.append(r);
        return list;
    };
    // diskNum -1 means no disk is chosen: the action shows one message, answered by the queued
    // first button, and opens no window.
    Public::scanObject.diskNum = -1;
    desk.choices.enqueue(0);
    w.SetScanRange();
    ASSERT_EQ(desk.messages.size(), 1);
    EXPECT_EQ(desk.messages[0].text, QStringLiteral("请先选择需要恢复的盘，再右击设置扫描范围。"));
    EXPECT_EQ(desk.messages[0].buttons, QStringList{QStringLiteral("好的")});
    EXPECT_TRUE(openRanges().isEmpty());

    Public::scanObject.diskNum = 1;
    auto* next = w.findChild<QPushButton*>(QStringLiteral("pushButton_ScanNext"));
    ASSERT_NE(next, nullptr);
    // Shown first so the check below proves that opening the range window hides it.
    next->show();
    w.SetScanRange();
    const QList<ScanRange*> open = openRanges();
    ASSERT_EQ(open.size(), 1);
    EXPECT_TRUE(open[0]->testAttribute(Qt::WA_ShowModal));
    EXPECT_EQ(open[0]->parentWidget(), nullptr);
    EXPECT_TRUE(next->isHidden());
    // Closed without "确定": nothing changes, and the window goes.
    QPointer<ScanRange> gone(open[0]);
    // Closing and then processing deferred deletes shows the window deletes itself on close. The
    // target keeps its default 2048..411648 range, and no further message appears.
    open[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(Public::scanObject.scanStartSec, 2048);
    EXPECT_EQ(Public::scanObject.scanEndSec, 411648);
    EXPECT_EQ(desk.messages.size(), 1);
}

#include "ScanRangeTest.moc"
