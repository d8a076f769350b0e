// Which descriptor a group takes from its table's unit and the copies of
// it: the table that reads as it stands; else what more of the copies that
// read give than any other, a lone copy's too where no other copy reads or
// passes the checks (no second witness is no contradiction); unread where
// copies tie or none gives it. Whatever order the copies come in.
#include "fs/ext/ExtDescriptorVotes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A descriptor naming inode table t (bitmaps beside it); 0: one that failed
// the checks (no vote).
ExtGroupDesc D(qint64 t)
{
    ExtGroupDesc d;
    d.valid = t != 0;
    if (d.valid) {
        d.blockBitmapSec = t - 4;
        d.inodeBitmapSec = t - 2;
        d.inodeTableSec = t;
    }
    return d;
}

ExtUnitRead Read(std::initializer_list<qint64> tables)
{
    ExtUnitRead u;
    u.read = true;
    for (qint64 t : tables)
        u.descs.push_back(D(t));
    return u;
}

ExtUnitRead Failed() { return {}; }

// The picks as inode tables: -1 unread, 0 invalid (the table's own, not unread).
std::vector<qint64> Tables(const std::vector<ExtGroupDesc>& picks)
{
    std::vector<qint64> out;
    for (const ExtGroupDesc& d : picks)
        out.push_back(d.unread ? -1 : d.valid ? d.inodeTableSec : 0);
    return out;
}

}  // namespace

TEST(ExtDescriptorVotes, TheTableThenWhatMoreOfTheCopiesThatReadGive)
{
    struct Case {
        const char* name;
        ExtUnitRead table;
        std::vector<ExtUnitRead> copies;
        std::vector<qint64> want;  // inode table per group, -1 unread, 0 invalid
        bool fromCopy;
    };
    const std::vector<Case> cases{
        {"the table reads: taken as it stands, a group outside the volume invalid",
         Read({100, 0}), {Read({500, 600}), Read({500, 600})}, {100, 0}, false},
        {"every copy agrees", Failed(), {Read({100, 200}), Read({100, 200}), Read({100, 200})}, {100, 200}, true},
        {"the first copy swaps the pair, the later ones agree", Failed(),
         {Read({200, 100}), Read({100, 200}), Read({100, 200})}, {100, 200}, true},
        {"the first copy names group 0's table for group 1, the later ones agree", Failed(),
         {Read({100, 100}), Read({100, 200}), Read({100, 200}), Read({100, 200})}, {100, 200}, true},
        {"a copy that fails a check gives way to the next two", Failed(),
         {Read({0, 0}), Read({100, 200}), Read({100, 200})}, {100, 200}, true},
        {"two copies that disagree: neither taken", Failed(), {Read({100, 200}), Read({200, 100})}, {-1, -1}, true},
        {"two copies that disagree, a third fails to read: neither taken", Failed(),
         {Read({100, 200}), Failed(), Read({200, 100})}, {-1, -1}, true},
        {"two camps of two: a tie", Failed(),
         {Read({100, 200}), Read({200, 100}), Read({100, 200}), Read({200, 100})}, {-1, -1}, true},
        {"three copies, three answers: a tie", Failed(), {Read({100}), Read({200}), Read({300})}, {-1}, true},
        {"one copy reads of several kept, the others fail to read: taken", Failed(),
         {Failed(), Read({100, 200}), Failed()}, {100, 200}, true},
        {"one copy passes the checks, the others read but fail them: taken", Failed(),
         {Read({0, 0}), Read({100, 200}), Read({0, 0})}, {100, 200}, true},
        {"each group given by one copy alone, the other copy failing its check there", Failed(),
         {Read({100, 0}), Read({0, 200})}, {100, 200}, true},
        {"a copy contradicted for one group, alone for the other", Failed(),
         {Read({100, 200}), Read({300, 0})}, {-1, 200}, true},
        {"the volume keeps one copy alone: taken", Failed(), {Read({100, 200})}, {100, 200}, true},
        {"the one copy kept fails a check for one group", Failed(), {Read({100, 0})}, {100, -1}, true},
        {"no copy reads", Failed(), {Failed(), Failed()}, {-1, -1}, true},
        {"three to two", Failed(),
         {Read({100, 200}), Read({300, 400}), Read({300, 400}), Read({100, 200}), Read({300, 400})}, {300, 400},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = int(c.want.size());
        const std::vector<ExtGroupDesc> picks = ExtPickUnitDescriptors(c.table, c.copies, count);
        EXPECT_EQ(Tables(picks), c.want);
        for (const ExtGroupDesc& d : picks)
            if (d.valid)
                EXPECT_EQ(d.fromCopy, c.fromCopy);
        // The same whatever order the copies come in.
        std::vector<ExtUnitRead> copies = c.copies;
        std::reverse(copies.begin(), copies.end());
        EXPECT_EQ(Tables(ExtPickUnitDescriptors(c.table, copies, count)), c.want);
        std::rotate(copies.begin(), copies.begin() + copies.size() / 2, copies.end());
        EXPECT_EQ(Tables(ExtPickUnitDescriptors(c.table, copies, count)), c.want);
    }
}

// Reading stops only once no copy still to come could change a pick, so the
// pick is the one all the copies would give.
TEST(ExtDescriptorVotes, DecidedOnlyWhenTheCopiesLeftCannotChangeIt)
{
    struct Case {
        const char* name;
        std::vector<ExtUnitRead> copies;  // read so far
        int left;
        bool decided;
    };
    const std::vector<Case> cases{
        {"nothing read, copies left", {}, 3, false},
        {"nothing left", {}, 0, true},
        {"one copy, one left that could contradict it", {Read({100})}, 1, false},
        {"one copy, none left", {Read({100})}, 0, true},
        {"two that disagree, one left that could break the tie", {Read({100}), Read({200})}, 1, false},
        {"two agree, one disagrees, none left", {Read({100}), Read({200}), Read({100})}, 0, true},
        {"two agree, none left", {Read({100}), Read({100})}, 0, true},
        {"two agree, two left could tie", {Read({100}), Read({100})}, 2, false},
        {"two agree, one left", {Read({100}), Read({100})}, 1, true},
        {"seven of twelve agree", std::vector<ExtUnitRead>(7, Read({100})), 5, true},
        {"six of twelve agree", std::vector<ExtUnitRead>(6, Read({100})), 6, false},
        {"one wrong then seven agree, four left", {Read({200}), Read({100}), Read({100}), Read({100}), Read({100}),
                                                   Read({100}), Read({100}), Read({100})}, 4, true},
        {"copies that fail every check, copies left", {Read({0}), Read({0})}, 2, false},
        {"one group settled, the other not", {Read({100, 200}), Read({100, 300})}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = c.copies.empty() ? 1 : int(c.copies.front().descs.size());
        ExtDescriptorVotes votes(count);
        for (const ExtUnitRead& u : c.copies)
            votes.add(u.descs);
        EXPECT_EQ(votes.decided(c.left), c.decided);
    }
}
