// The runs of a FAT32/Ext fragment list: whole sectors, a run that ends
// before it starts, and a list that loops back onto sectors already taken.
#include "recover/FragmentPlan.h"

#include <gtest/gtest.h>

TEST(FragmentPlan, WholeSectorsBackwardRunsAndLoops)
{
    struct Case {
        QList<FileFragment> fragments;
        int runs;
        bool cutShort;
    };
    const Case cases[] = {
        {{}, 0, false},
        {{{100, 100}}, 1, false},
        {{{100, 107}, {200, 215}, {108, 115}}, 3, false},
        {{{100, 107}, {99, 50}, {300, 301}}, 1, true},           // end before start
        {{{100, 107}, {200, 207}, {104, 111}}, 2, true},         // back into the first run
        {{{100, 107}, {200, 207}, {100, 107}, {200, 207}}, 2, true},  // a chain that loops
        {{{-5, 3}}, 0, true},
    };
    for (const Case& c : cases) {
        const FragmentPlan plan = PlanFragmentCopy(c.fragments);
        EXPECT_EQ(plan.runs.size(), c.runs);
        EXPECT_EQ(plan.cutShort, c.cutShort);
    }
    // Large sector numbers stay 64-bit.
    const FragmentPlan big = PlanFragmentCopy({{(qint64(1) << 33), (qint64(1) << 33) + 7}});
    ASSERT_EQ(big.runs.size(), 1);
    EXPECT_EQ(big.runs[0].byteOffset, (qint64(1) << 33) * 512);
    EXPECT_EQ(big.runs[0].byteCount, 8 * 512);
}
