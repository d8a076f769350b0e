// Which step text a page shows when a navigation button brings it back.
#include "ui/PageSteps.h"

#include <gtest/gtest.h>

namespace {

const QString kScan = QStringLiteral("步骤：2/4 正在扫描磁盘，请稍等。。。");
const QString kResult = QStringLiteral("步骤：3/4 勾选需要恢复的文件，点《另存为》按钮，将文件复制出来。");
const QString kCopy = QStringLiteral("步骤：4/4 等数据完全复制出来就可以了。");
const QString kCopied = QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。");

TEST(PageSteps, EachPageComesBackUnderItsOwnTextBothWays)
{
    ui::PageSteps steps;
    // The scan ends: the scan page keeps its text, the result page gets its own.
    steps.keep(1, kScan);
    steps.keep(2, kResult);
    QString shown = kResult;
    const struct {
        int from, to;
        const QString& want;
    } moves[] = {
        {2, 1, kScan}, {1, 2, kResult},  // after a scan: back, then forward
        {2, 1, kScan}, {1, 2, kResult},  // and again
    };
    for (const auto& m : moves) {
        shown = steps.move(m.from, m.to, shown);
        EXPECT_EQ(shown, m.want) << m.from << "->" << m.to;
    }
    // A copy starts from the result page and ends on the copy page.
    steps.keep(2, shown);
    shown = kCopied;
    const struct {
        int from, to;
        const QString& want;
    } afterCopy[] = {
        {3, 2, kResult}, {2, 3, kCopied}, {3, 2, kResult}, {2, 1, kScan}, {1, 2, kResult}, {2, 3, kCopied},
    };
    for (const auto& m : afterCopy) {
        shown = steps.move(m.from, m.to, shown);
        EXPECT_EQ(shown, m.want) << m.from << "->" << m.to;
    }
}

TEST(PageSteps, APageNeverLeftKeepsWhatIsShown)
{
    ui::PageSteps steps;
    EXPECT_EQ(steps.move(1, 2, kScan), kScan);
    // Page 1 was left by that move: it comes back under its text.
    EXPECT_EQ(steps.move(2, 1, kCopy), kScan);
    // Pages outside the four are kept by no one.
    EXPECT_EQ(steps.move(7, -1, kCopy), kCopy);
}

}  // namespace
