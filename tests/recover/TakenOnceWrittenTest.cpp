// What a walk or a reading adds to a copy's taken folders stays only when
// the copy was not stopped before all below them was written: a stopped one
// withdraws exactly what it added, never what was taken before it or by a
// walk that ended in between.
#include "fs/TakenOnceWritten.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    TakenFolders before;
    QList<qint64> walked;    // taken by the walk itself
    TakenFolders read;       // what a reading adds to the set it is given
    bool stopped;
    TakenFolders after;
};

TEST(TakenOnceWritten, KeepsWhatAWalkTookUnlessItWasStopped)
{
    const Case cases[] = {
        {"walk ends", {7}, {10, 11}, {}, false, {7, 10, 11}},
        {"walk stopped", {7}, {10, 11}, {}, true, {7}},
        {"reading ends", {7}, {}, {20, 21}, false, {7, 20, 21}},
        {"reading stopped", {7}, {}, {20, 21}, true, {7}},
        {"stopped, a folder taken before is taken again", {7, 10}, {10, 12}, {7, 21}, true, {7, 10}},
        {"no set", {}, {1}, {2}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakenFolders set = c.before;
        const bool noSet = QByteArray(c.name) == "no set";
        {
            TakenOnceWritten taken(noSet ? nullptr : &set, [&c] { return c.stopped; });
            for (qint64 id : c.walked)
                taken.take(id);
            TakenFolders* reading = taken.forReading();
            EXPECT_EQ(reading == nullptr, noSet);
            if (reading) {
                // The reading sees what the copy took so far.
                for (qint64 id : set)
                    EXPECT_TRUE(reading->contains(id));
                reading->unite(c.read);
            }
            taken.keepReading();
        }
        EXPECT_EQ(set, c.after);
    }
}

// A walk nested in another (a folder read again below a folder walked)
// settles on its own: an inner walk that ended wrote all below its folders,
// so they stay taken when the outer one is stopped afterwards.
TEST(TakenOnceWritten, AnInnerWalkThatEndedKeepsItsFoldersThroughTheOuterStop)
{
    TakenFolders set;
    bool stopped = false;
    {
        TakenOnceWritten outer(&set, [&stopped] { return stopped; });
        outer.take(1);
        {
            TakenOnceWritten inner(&set, [&stopped] { return stopped; });
            inner.take(2);
        }
        EXPECT_EQ(set, TakenFolders({1, 2}));
        stopped = true;
    }
    EXPECT_EQ(set, TakenFolders({2}));
}

}  // namespace
