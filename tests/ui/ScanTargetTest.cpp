// Choosing the scan target on the disk list: the row rules, mouse presses on
// each kind of row, the keyboard, and a disk that cannot be opened.
#include "DiskListWindow.h"
#include "ui/ScanTarget.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A letter is taken only from a "(X:)" that closes the text, where one trailing space is allowed.
// It is upper-cased ("e" gives 'E') and must be an ASCII letter, so "1" and "Ü" fail. It needs its
// opening bracket and nothing after the closing one, so "C:)" and "(C:)x" fail. Any other text
// gives a null QChar.
TEST(ScanTargetRows, RowDriveLetterOnlyFromADriveTextAtTheEnd)
{
    const struct {
        const char* text;
        QChar letter;
    } cases[] = {
        {"本地磁盘(C:)", 'C'}, {"DATA(e:)", 'E'}, {"(D:)", 'D'}, {"系统(C:) ", 'C'},
        {"C:)", QChar()}, {"(:)", QChar()}, {"未命名", QChar()}, {"未命名_1", QChar()}, {"空闲空间", QChar()},
        {"", QChar()}, {"磁盘(1:)", QChar()}, {"盘(Ü:)", QChar()}, {"(C:)x", QChar()}, {"Work", QChar()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target::RowDriveLetter(QString::fromUtf8(c.text)), c.letter) << c.text;
}

// The cells are, in order, name, size text, disk number, partition start sector and sector count.
// A row with a disk number stands for the whole disk: trimmed name, partition start -1, scan 0 to
// its count. A partition row takes its disk number, name and disk total from the disk's cells
// given second, and scans from its start: 2048 + 409600 = 411648.
TEST(ScanTargetRows, FromCells)
{
    const QStringList disk = {"磁盘1: Model  ", "476.94 MB", "1", "", "1000000"};
    target::RowTarget t = target::FromCells(disk, {});
    EXPECT_TRUE(t.diskRow);
    EXPECT_EQ(t.diskNum, 1);
    EXPECT_EQ(t.diskName, QStringLiteral("磁盘1: Model"));
    EXPECT_EQ(t.driveLetter, QString());
    EXPECT_EQ(t.partitionStartSector, -1);
    EXPECT_EQ(t.totalSec, 1000000);
    EXPECT_EQ(t.diskTotalSec, 1000000);
    EXPECT_EQ(t.scanStartSec, 0);
    EXPECT_EQ(t.scanEndSec, 1000000);

    t = target::FromCells({"本地磁盘(C:)", "200 MB", "", "2048", "409600"}, disk);
    EXPECT_FALSE(t.diskRow);
    EXPECT_EQ(t.diskNum, 1);
    EXPECT_EQ(t.diskName, QStringLiteral("磁盘1: Model"));
    EXPECT_EQ(t.driveLetter, QStringLiteral("本地磁盘(C:)"));
    EXPECT_EQ(t.scanStartSec, 2048);
    EXPECT_EQ(t.scanEndSec, 411648);
    EXPECT_EQ(t.diskTotalSec, 1000000);

    // Empty cells read as 0; an end that does not fit stays at the largest number.
    t = target::FromCells({"x", "", "", "", ""}, disk);
    EXPECT_EQ(t.partitionStartSector, 0);
    EXPECT_EQ(t.totalSec, 0);
    EXPECT_EQ(t.scanEndSec, 0);
    // 9223372036854775000 + 9223372036854775000 passes kMax, so the end clamps to the largest
    // value instead of wrapping negative.
    t = target::FromCells({"x", "", "", "9223372036854775000", "9223372036854775000"}, disk);
    EXPECT_EQ(t.scanEndSec, std::numeric_limits<qint64>::max());
}

// Scrolls first so the row's rectangle lies inside the viewport before its centre is clicked.
void Press(disklist::ListWindow& f, const QModelIndex& index)
{
    f.list()->scrollTo(index);
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, Qt::NoModifier, f.list()->visualRect(index).center());
}

// A handle counts as open only when it is neither null nor INVALID_HANDLE_VALUE.
bool HandleOpen()
{
    return Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE;
}

// Covers every kind of row on the fixture's two disks. Disk rows scan from 0 (qMax of -1 and 0)
// and partitions from their own start. The gap on disk 0 runs from 2048 + kFatSectors up to
// kNtfsStart. Each press must also leave the disk handle open and raise no message.
TEST(ScanTarget, PressTable)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    const qint64 total0 = Public::diskInfoList.value(0).totalSec;
    const qint64 total1 = Public::diskInfoList.value(1).totalSec;
    const QString disk0 = QStringLiteral("磁盘0: %1").arg(Public::diskInfoList.value(0).diskModel);
    const QString disk1 = QStringLiteral("磁盘1: %1").arg(Public::diskInfoList.value(1).diskModel);
    // Child 1 of disk 0 is the free space between its two partitions. Child 0 of disk 1 is a
    // free-space row spanning that whole disk from sector 0.
    const QModelIndex gap = f.listModel()->index(1, 0, f.row(disk0));
    const QModelIndex blankGap = f.listModel()->index(0, 0, f.row(disk1));
    struct Case {
        QModelIndex row;
        qint16 diskNum;
        qint64 partitionStart;
        qint64 totalSec;
        qint64 diskTotal;
        QString driveLetter;
        QString shown;  // labelCurrentScanDisk
    } cases[] = {
        {f.row(disk0), 0, -1, total0, total0, "", disk0.trimmed()},
        {f.row("DATA"), 0, 2048, disklist::kFatSectors, total0, "DATA", "DATA"},
        {gap, 0, 2048 + disklist::kFatSectors, disklist::kNtfsStart - 2048 - disklist::kFatSectors, total0, "空闲空间",
         "空闲空间"},
        {f.row("Work"), 0, disklist::kNtfsStart, disklist::kNtfsSectors, total0, "Work", "Work"},
        {f.row(disk1), 1, -1, total1, total1, "", disk1.trimmed()},
        {blankGap, 1, 0, total1, total1, "空闲空间", "空闲空间"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.row.isValid());
        const QString text = c.row.data().toString();
        // Shown before each press so every row checks that the press hides it.
        f.get<QPushButton>("pushButton_next")->show();
        Press(f, c.row);
        const ScanObject& o = Public::scanObject;
        EXPECT_EQ(o.diskNum, c.diskNum) << text.toStdString();
        EXPECT_EQ(o.diskName, (c.diskNum == 0 ? disk0 : disk1).trimmed()) << text.toStdString();
        EXPECT_EQ(o.partitionStartSector, c.partitionStart) << text.toStdString();
        EXPECT_EQ(o.totalSec, c.totalSec) << text.toStdString();
        EXPECT_EQ(o.diskTotalSec, c.diskTotal) << text.toStdString();
        EXPECT_EQ(o.scanStartSec, qMax<qint64>(c.partitionStart, 0)) << text.toStdString();
        EXPECT_EQ(o.scanEndSec, o.scanStartSec + c.totalSec) << text.toStdString();
        EXPECT_EQ(o.driveLetter, c.driveLetter) << text.toStdString();
        EXPECT_EQ(f.get<QLabel>("labelCurrentScanDisk")->text(), c.shown) << text.toStdString();
        EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("选中的盘:") + text);
        EXPECT_TRUE(f.get<QPushButton>("pushButton_next")->isHidden()) << "a result shown before is the old target's";
        EXPECT_TRUE(HandleOpen()) << text.toStdString();
    }
    EXPECT_TRUE(f.desk.messages.isEmpty());
}

TEST(ScanTarget, KeyboardMovesTheTargetWithTheCurrentRow)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    const QModelIndex disk0 = f.listModel()->index(0, 0);
    Press(f, disk0);
    EXPECT_EQ(Public::scanObject.partitionStartSector, -1);
    f.list()->setFocus();
    // Moving the current row with the keyboard changes the target as a press would: first DATA,
    // then the free-space row after it.
    QTest::keyClick(f.list(), Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.list()->currentIndex().data().toString(), QStringLiteral("DATA"));
    EXPECT_EQ(Public::scanObject.partitionStartSector, disklist::kFatStart) << "the target follows the keyboard";
    EXPECT_EQ(Public::scanObject.driveLetter, QStringLiteral("DATA"));
    QTest::keyClick(f.list(), Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(Public::scanObject.driveLetter, QStringLiteral("空闲空间"));
    EXPECT_EQ(Public::statusLabel->text(), QStringLiteral("选中的盘:空闲空间"));
    EXPECT_TRUE(HandleOpen());
}

// The list taking focus makes its first row current without selecting it:
// that is no choice, so "开始扫描" still asks for one and starts nothing.
TEST(ScanTarget, TheListTakingFocusChoosesNothing)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    ASSERT_EQ(Public::scanObject.diskNum, -1);
    // A tab-reason focus-in is sent directly so the view picks a current row with no click at all.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(f.list(), &focus);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.list()->currentIndex().isValid()) << "the view made a row current";
    EXPECT_EQ(Public::scanObject.diskNum, -1) << "no disk became the target";
    // The queued choice answers the prompt. No queued job and page 0 staying current show that no
    // scan began.
    f.desk.choices.enqueue(0);
    f.get<QPushButton>("pushButton_fastScan")->click();
    ASSERT_EQ(f.desk.messages.size(), 1);
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("请先选择需要恢复的盘，再点这个按钮。"));
    EXPECT_TRUE(f.desk.jobs.isEmpty()) << "no partition search of disk 0";
    EXPECT_EQ(f.get<QStackedWidget>("stackedWidget")->currentIndex(), 0);
}

TEST(ScanTarget, ADiskThatCannotBeOpenedSaysSoOnceAndStaysChosen)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    // Makes disk 1 fail to open until the flag is reset at the end of the test.
    platform::fault::SetDiskGone(1, true);
    f.desk.choices.enqueue(0);
    // Top-level row 1 is disk 1. The press both selects it and makes it current, yet only one
    // message may appear.
    Press(f, f.listModel()->index(1, 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(f.desk.messages.size(), 1) << "a mouse press asks once, though the current row changed too";
    EXPECT_EQ(f.desk.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(f.desk.messages[0].text, QStringLiteral("获取磁盘句柄失败"));
    EXPECT_EQ(f.desk.messages[0].buttons, QStringList{QStringLiteral("知道了")});
    // The disk stays the target even though its handle could not be opened.
    EXPECT_EQ(Public::scanObject.diskNum, 1);
    EXPECT_FALSE(HandleOpen());
    platform::fault::SetDiskGone(1, false);
}

TEST(ScanTarget, NoChangeWhileAFullScanShowsOrOffTheDiskPage)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    Press(f, f.row("Work"));
    ASSERT_EQ(Public::scanObject.driveLetter, QStringLiteral("Work"));
    // This tip text marks a full scan as running, so a press must neither move the target nor hide
    // the next button.
    f.get<QLabel>("label_Tips")->setText(QStringLiteral("步骤：2/4 正在扫描磁盘，请稍等。。。"));
    f.get<QPushButton>("pushButton_next")->show();
    Press(f, f.row("DATA"));
    QCoreApplication::processEvents();
    EXPECT_EQ(Public::scanObject.driveLetter, QStringLiteral("Work")) << "a running full scan keeps its target";
    EXPECT_FALSE(f.get<QPushButton>("pushButton_next")->isHidden());
    EXPECT_TRUE(HandleOpen());

    f.get<QLabel>("label_Tips")->setText(QString());
    // With page 2 current the disk list cannot be clicked, so its pressed signal is emitted
    // directly.
    f.get<QStackedWidget>("stackedWidget")->setCurrentIndex(2);
    emit f.list()->pressed(f.row("DATA"));
    EXPECT_EQ(Public::scanObject.driveLetter, QStringLiteral("Work")) << "off the disk page the target stays";
    EXPECT_TRUE(f.get<QPushButton>("pushButton_next")->isHidden());
}

}  // namespace
