// The copy progress bar's rule (core/CopyBar.h), case by case: the range is
// the total as it now stands, the value what was copied, so a copy (or a
// second pass) reads below full while anything counted is left, bytes or
// files, and full only at its end.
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
        qint64 filesLeft;
        bool allDone;
        copybar::Bar bar;
    };
    const Case cases[] = {
        {"under way", 500, 1000, 0, false, {1000, 500}},
        {"the totals grew past what was set first", 1500, 5000, 0, false, {5000, 1500}},
        {"a pass whose listed folder counted its files when read: first of them written", 100, 25100, 0, false,
         {25100, 100}},
        {"the same pass, its last file written", 25100, 25100, 0, false, {25100, 25100}},
        {"ended short: what was copied", 4096, 8192, 0, false, {8192, 4096}},
        {"ended whole", 8192, 8192, 0, true, {8192, 8192}},
        {"nothing to copy yet, or entries of no known size left", 0, 0, 0, false, {1, 0}},
        {"nothing to copy, nothing left", 0, 0, 0, true, {1, 1}},
        {"from 2 GiB on in MiB", GiB, 3 * GiB, 0, false, {3072, 1024}},
        {"just below 2 GiB still in bytes", 1000, 0x7FFFFFFF, 0, false, {0x7FFFFFFF, 1000}},
        {"more copied than counted stays inside the range", 9000, 8000, 0, false, {8000, 8000}},
        {"a negative total (an unknown size) is nothing to copy", 0, -5, 0, false, {1, 0}},
        // The bar is full only when the counters are.
        {"every byte in, a listed folder (no bytes) still to read: 62/63", 25100, 25100, 1, false, {25100, 25099}},
        {"a pass's last folder read, its files ahead", 4096, 8192, 3, false, {8192, 4096}},
        {"more copied than counted, a file left", 9000, 8000, 1, false, {8000, 7999}},
        {"from 2 GiB on, every MiB in, a file left", 3 * GiB, 3 * GiB, 1, false, {3072, 3071}},
        {"no bytes to copy, an entry left at the end", 0, 0, 1, true, {1, 0}},
        {"a one-byte total, its file left", 1, 1, 1, false, {1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copybar::BarOf(c.copied, c.total, c.filesLeft, c.allDone), c.bar) << c.what;
}

TEST(CopyBar, TheRangeAndTheValueCountInOneUnit)
{
    const qint64 GiB = 1LL << 30;
    EXPECT_EQ(copybar::ProgressUnits(12345, 20000), 12345);
    EXPECT_EQ(copybar::ProgressUnits(5 * (1LL << 20) + 7, 3 * GiB), 5);
    EXPECT_EQ(copybar::ProgressUnits(3 * GiB, 3 * GiB), 3072);
}

}  // namespace
