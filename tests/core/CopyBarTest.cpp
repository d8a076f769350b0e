// The copy progress bar's rule (core/CopyBar.h), case by case: the range is
// the total as it now stands, the value what was copied, so a copy (or a
// second pass) reads below full while anything counted is left and full
// only at its end.
#include "core/CopyBar.h"

#include <gtest/gtest.h>

namespace {

TEST(CopyBar, TheBarStandsAtWhatWasCopiedOverTheTotalsAsTheyNowStand)
{
    const qint64 GiB = 1LL << 30;
    struct Case {
        const char* what;
        qint64 copied;
        qint64 total;
        bool allDone;
        copybar::Bar bar;
    };
    const Case cases[] = {
        {"under way", 500, 1000, false, {1000, 500}},
        {"the totals grew past what was set first", 1500, 5000, false, {5000, 1500}},
        {"a pass whose listed folder counted its files when read: first of them written", 100, 25100, false,
         {25100, 100}},
        {"the same pass, its last file written", 25100, 25100, false, {25100, 25100}},
        {"ended short: what was copied", 4096, 8192, false, {8192, 4096}},
        {"ended whole", 8192, 8192, true, {8192, 8192}},
        {"nothing to copy yet, or entries of no known size left", 0, 0, false, {1, 0}},
        {"nothing to copy, nothing left", 0, 0, true, {1, 1}},
        {"from 2 GiB on in MiB", GiB, 3 * GiB, false, {3072, 1024}},
        {"just below 2 GiB still in bytes", 1000, 0x7FFFFFFF, false, {0x7FFFFFFF, 1000}},
        {"more copied than counted stays inside the range", 9000, 8000, false, {8000, 8000}},
        {"a negative total (an unknown size) is nothing to copy", 0, -5, false, {1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copybar::BarOf(c.copied, c.total, c.allDone), c.bar) << c.what;
}

TEST(CopyBar, TheRangeAndTheValueCountInOneUnit)
{
    const qint64 GiB = 1LL << 30;
    EXPECT_EQ(copybar::ProgressUnits(12345, 20000), 12345);
    EXPECT_EQ(copybar::ProgressUnits(5 * (1LL << 20) + 7, 3 * GiB), 5);
    EXPECT_EQ(copybar::ProgressUnits(3 * GiB, 3 * GiB), 3072);
}

}  // namespace
