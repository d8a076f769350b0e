// The runs of a FAT32/Ext fragment list: whole sectors, a run that ends
// before it starts, and a list that loops back onto sectors already taken.
#include "fs/FragmentPlan.h"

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

// An exFAT file's bytes past its valid length: the runs end there, a hole
// makes up the size; nothing changes without such a length or when the
// runs end first.
TEST(FragmentPlan, ZerosPastTheValidLength)
{
    struct Case {
        qint64 valid;
        qint64 size;
        QVector<qint64> dataBytes;  // byte counts of the data runs kept
        qint64 hole;                // bytes of the hole appended; 0: none
    };
    const QList<FileFragment> twoRuns{{100, 107}, {200, 207}};  // 4096 + 4096 bytes
    const Case cases[] = {
        {0, 4096, {}, 4096},
        {1000, 8000, {1000}, 7000},
        {4096, 8000, {4096}, 3904},
        {5000, 8192, {4096, 904}, 3192},
        {8000, 8000, {4096, 4096}, 0},     // all of it valid
        {-1, 8000, {4096, 4096}, 0},       // not an exFAT file
        {9000, 10000, {4096, 4096}, 0},    // the runs end before the valid length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valid);
        FragmentPlan plan = PlanFragmentCopy(twoRuns);
        ZerosPastValidData(plan, c.valid, c.size);
        QVector<qint64> data;
        qint64 hole = 0;
        for (const CopyRun& r : plan.runs)
            if (r.hole)
                hole += r.byteCount;
            else
                data.append(r.byteCount);
        EXPECT_EQ(data, c.dataBytes);
        EXPECT_EQ(hole, c.hole);
        if (!plan.runs.isEmpty() && !plan.runs[0].hole)
            EXPECT_EQ(plan.runs[0].byteOffset, 100 * 512);
    }
}
