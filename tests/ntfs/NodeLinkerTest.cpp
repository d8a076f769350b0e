// Table tests of the linking rules over hand-made records.
#include "fs/ntfs/NtfsLinker.h"
#include "fs/ntfs/UnreachedRecords.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

// Rec builds one record, with fileSize set to 10 times its number so a test can tell which record
// filled a node: record 300 gives 3000. A non-negative base marks an extension record, and the
// last table case expects such a record to be left alone.
MftRecordInfo Rec(qint32 r, quint8 flags, const QString& name, QList<qint32> parents, qint64 base = -1)
{
    MftRecordInfo info;
    info.mftIndex = r;
    info.recordFlags = flags;
    info.fileName = name;
    info.parentIndexList = parents;
    info.baseMftIndex = base;
    info.fileSize = 10 * r;
    return info;
}

// Partition builds a partition whose one MFT fragment ends at `last` and fills its node array.
// InitNodeArray must succeed before a NodeLinker uses the partition. The tests then read the meta
// node at last + 1 and the lost node at last + 2.
NtfsPartitionInfo Partition(qint32 last)
{
    NtfsPartitionInfo p;
    MftFragment f;
    f.lastMftIndex = last;
    f.lastSec = 2 * last;
    p.mftFragmentList = {f};
    EXPECT_TRUE(ntfs::InitNodeArray(p));
    return p;
}

// kLast is the last record of the test MFT, and the two numbers after it are where the meta and
// lost nodes sit.
const qint32 kLast = 300;
const qint32 kMeta = kLast + 1;
const qint32 kLost = kLast + 2;

// Each case's records go to addRecord in order. After finish, `children` is compared node by node,
// and `groups` is compared by position against lostDirList.
struct LinkCase {
    const char* name;
    QList<MftRecordInfo> records;                 // in reading order
    QList<QPair<qint32, QList<qint32>>> children; // node -> its children afterwards
    QList<QPair<qint32, QList<qint32>>> groups;   // lost parent -> its records
};

TEST(NodeLinker, RulesTable)
{
    // The flags follow the NTFS record header: bit 0 is in use and bit 1 is a folder, so 1 is a
    // live file, 3 a live folder, 2 a deleted folder and 0 a deleted file. For example, 90 names
    // 95, which is read later, so 90 waits and is linked at finish. 92 names 97, which is never
    // read, so it ends in lost group 97. In the loop case, 131 is linked under 130; linking 130
    // under 131 would close a loop, so 130 goes to group 131.
    const LinkCase cases[] = {
        {"metadata files under the meta node, the recycle bin at the root",
         {Rec(2, 1, "$LogFile", {5}), Rec(11, 3, "$Extend", {5}), Rec(30, 3, "$RECYCLE.BIN", {5}),
          Rec(40, 3, "$Recycle.Bin", {5}), Rec(41, 1, "$later", {5})},
         {{kMeta, {2, 11}}, {5, {30, 40, 41}}},
         {}},
        {"System names at the root go to the meta node",
         {Rec(50, 3, "System Volume Information", {5}), Rec(51, 3, "Systemdata", {5}),
          Rec(52, 1, "inner", {51})},
         {{kMeta, {50, 51}}, {51, {52}}, {5, {}}},
         {}},
        {"parents 0..4 are ignored",
         {Rec(60, 1, "a", {3}), Rec(61, 1, "b", {0}), Rec(63, 1, "d", {4})},
         {{5, {}}, {kMeta, {}}, {kLost, {}}},
         {}},
        {"parents past L, the meta and lost node numbers too, are lost groups",
         {Rec(62, 1, "c", {kLast + 1}), Rec(64, 0, "e", {kLast + 2}), Rec(65, 1, "f", {kLast + 3}),
          Rec(66, 1, "g", {kLast + 1}), Rec(67, 3, "h", {2000000})},
         {{5, {}}, {kMeta, {}}, {kLost, {}}},
         {{kLast + 1, {62, 66}}, {kLast + 2, {64}}, {kLast + 3, {65}}, {2000000, {67}}}},
        {"under a deleted folder: deleted entries link, live ones are grouped",
         {Rec(70, 2, "gone", {5}), Rec(71, 0, "del", {70}), Rec(72, 1, "live", {70}), Rec(73, 7, "seven", {70})},
         {{5, {70}}, {70, {71, 73}}},
         {{70, {72}}}},
        {"a file as parent groups its children, once per parent",
         {Rec(80, 1, "file", {5}), Rec(81, 1, "x", {80}), Rec(82, 0, "y", {80}), Rec(83, 1, "z", {79})},
         {{80, {}}},
         {{80, {81, 82}}, {79, {83}}}},
        {"a higher parent not read yet: deferred",
         {Rec(90, 1, "early", {95}), Rec(91, 0, "early deleted", {96}), Rec(92, 1, "to a missing one", {97}),
          Rec(95, 3, "dir", {5}), Rec(96, 2, "deleted dir", {5})},
         {{95, {90}}, {96, {91}}, {kLost, {}}},
         {{97, {92}}}},
        {"a live file deferred to a deleted folder is grouped",
         {Rec(100, 1, "live", {101}), Rec(101, 2, "deleted dir", {5})},
         {{101, {}}, {kLost, {}}},
         {{101, {100}}}},
        {"hard links: linked under each parent once",
         {Rec(110, 3, "a", {5}), Rec(111, 3, "b", {5}), Rec(112, 1, "both", {110, 111})},
         {{110, {112}}, {111, {112}}},
         {}},
        {"a record naming itself is not its own child",
         {Rec(120, 3, "self", {120, 5})},
         {{120, {}}, {5, {120}}},
         {}},
        {"a deferred parent inside the record's own subtree closes no loop",
         // 130 (a folder) names 131 as parent; 131 is a folder under 130.
         {Rec(130, 3, "outer", {131}), Rec(131, 3, "inner", {130})},
         {{130, {131}}, {131, {}}, {kLost, {}}},
         {{131, {130}}}},
        {"extension records and records of another number are left alone",
         {Rec(140, 1, "ext", {5}, 139), Rec(141, 1, "other", {5})},
         {{5, {}}},
         {}},
    };
    // Each case gets a fresh partition and linker, so no links carry over from one case to the
    // next.
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition(kLast);
        ntfs::NodeLinker linker(p);
        for (const MftRecordInfo& r : c.records) {
            // The last case passes a record under a different number.
            const qint32 at = r.fileName == QLatin1String("other") ? r.mftIndex + 1 : r.mftIndex;
            linker.addRecord(at, r);
        }
        // Records that wait for a higher parent are placed only here, so the checks below must
        // come after finish.
        linker.finish();
        for (const auto& node : c.children)
            EXPECT_EQ(p.fileNodeList[node.first].childIndexList, node.second) << "node " << node.first;
        // Asserting the count first keeps the loop below from indexing past lostDirList when a
        // group is missing.
        ASSERT_EQ(p.lostDirList.size(), c.groups.size());
        for (int i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(p.lostDirList[i].mftIndex, c.groups[i].first);
            EXPECT_EQ(p.lostDirList[i].childIndexList, c.groups[i].second);
        }
        // Whatever the links, every walk ends.
        EXPECT_LE(ntfs::Descendants(p, ntfs::kRootRecord).size(), p.fileNodeList.size());
    }
}

// addRecord refuses the root, the meta node and the lost node numbers, returning false, and their
// preset fields stay: root flags 3 with size -1, meta flags 3, lost flags 2, each with a
// one-character name. Record kLast is accepted: nameLength is 4 for "last", size is 3000, and it
// becomes the root's only child.
TEST(NodeLinker, NodesKeepTheirLayout)
{
    NtfsPartitionInfo p = Partition(kLast);
    ntfs::NodeLinker linker(p);
    EXPECT_FALSE(linker.addRecord(5, Rec(5, 3, ".", {5})));
    EXPECT_FALSE(linker.addRecord(kMeta, Rec(kMeta, 1, "x", {5})));
    EXPECT_FALSE(linker.addRecord(kLost, Rec(kLost, 1, "x", {5})));
    EXPECT_TRUE(linker.addRecord(kLast, Rec(kLast, 1, "last", {5})));
    EXPECT_EQ(p.fileNodeList[5].flags, 3);
    EXPECT_EQ(p.fileNodeList[5].fileSize, -1);
    EXPECT_EQ(p.fileNodeList[kMeta].flags, 3);
    EXPECT_EQ(p.fileNodeList[kMeta].nameLength, 1);
    EXPECT_EQ(p.fileNodeList[kLost].flags, 2);
    EXPECT_EQ(p.fileNodeList[kLost].nameLength, 1);
    EXPECT_EQ(p.fileNodeList[kLast].flags, 1);
    EXPECT_EQ(p.fileNodeList[kLast].fileSize, 10 * kLast);
    EXPECT_EQ(p.fileNodeList[kLast].nameLength, 4);
    EXPECT_EQ(p.fileNodeList[5].childIndexList, (QList<qint32>{kLast}));
}

// The child lists loop back (21 lists 20), repeat a node (22 lists itself) and hold numbers
// outside the 40-record array (999 and -4). Descendants still returns 21 and 22 once each, without
// the start node.
TEST(NodeLinker, DescendantsSurviveCycles)
{
    NtfsPartitionInfo p = Partition(40);
    p.fileNodeList[20].childIndexList = {21};
    p.fileNodeList[21].childIndexList = {22, 20};
    p.fileNodeList[22].childIndexList = {21, 22, 999, -4};
    EXPECT_EQ(ntfs::Descendants(p, 20), (QList<qint32>{21, 22}));
}

}  // namespace

// Records 150 to 152 name folder 160, which is read after them, so all three wait for finish.
TEST(NodeLinker, FinishStopsOnTheCallback)
{
    // Three records wait for higher parents; the stop answers true after `allowed` questions.
    struct StopCase {
        const char* name;
        int allowed;  // -1: no callback
        bool done;
        QList<qint32> linked;  // children of folder 160 afterwards
    };
    const StopCase cases[] = {
        {"no callback links all", -1, true, {150, 151, 152}},
        {"never stopping links all", 100, true, {150, 151, 152}},
        {"stop at once links none", 0, false, {}},
        {"stop after two links two", 2, false, {150, 151}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition(kLast);
        ntfs::NodeLinker linker(p);
        linker.addRecord(150, Rec(150, 1, "a", {160}));
        linker.addRecord(151, Rec(151, 1, "b", {160}));
        linker.addRecord(152, Rec(152, 1, "c", {160}));
        linker.addRecord(160, Rec(160, 3, "dir", {5}));
        int asked = 0;
        // The callback counts its calls and answers `asked++ >= allowed`. With allowed 2, calls 0
        // and 1 answer false and call 2 answers true, so two records are linked and finish returns
        // false. With allowed 0, the first call stops it before any link.
        const bool done = c.allowed < 0 ? linker.finish() : linker.finish([&] { return asked++ >= c.allowed; });
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(p.fileNodeList[160].childIndexList, c.linked);
    }
}

namespace {

// How often each record is listed: below the root, the metadata node and
// each lost group, as the tree and the copy walk them (a record under two
// folders counts twice). The walk stops at a bound, so a loop shows as a
// count past 1 rather than a hang.
QMap<qint32, int> ListedCounts(const NtfsPartitionInfo& p)
{
    QMap<qint32, int> counts;
    // The walk starts at the root and the meta node. Lost groups are not nodes, so their records
    // are counted here and then pushed so their subtrees are walked too.
    QList<qint32> stack{ntfs::kRootRecord, kMeta};
    for (const NtfsLostDir& dir : p.lostDirList)
        for (qint32 c : dir.childIndexList) {
            ++counts[c];
            stack.append(c);
        }
    // The step bound turns a looping child list into a count above 1 instead of an endless walk.
    for (int steps = 0; !stack.isEmpty() && steps < 10000; ++steps) {
        const qint32 node = stack.takeLast();
        for (qint32 c : p.fileNodeList[node].childIndexList) {
            ++counts[c];
            stack.append(c);
        }
    }
    return counts;
}

// After finish, `groups` is compared by position with lostDirList. Every record in `listedOnce`
// must then be reached exactly once through the root, the meta node or a group.
struct LoopCase {
    const char* name;
    QList<MftRecordInfo> records;                // in reading order
    QList<QPair<qint32, QList<qint32>>> groups;  // lost parent -> its records
    QList<qint32> listedOnce;                    // each listed exactly once
};

}  // namespace

// Folders whose parents come round again, a folder naming itself and a file
// named as a parent: the root never reaches them, so the tree lists them in
// a lost group, each once, with everything below them.
TEST(NodeLinker, WhatTheRootNeverReachesGoesToALostGroup)
{
    // In the first case, 64 waits for 65. 65 is linked under 64, and linking 64 under 65 would
    // close the loop, so 64 goes to group 65, and 65 and 66 are reached through it, once each. In
    // the last case, 140 names record 3; parents 0 to 4 are ignored, so 140 is reached from
    // nowhere and only 141 is listed.
    const LoopCase cases[] = {
        {"two folders naming each other, a file below",
         {Rec(64, 3, "A", {65}), Rec(65, 3, "B", {64}), Rec(66, 1, "f.txt", {65})},
         {{65, {64}}},
         {64, 65, 66}},
        {"a file below them with the lower number",
         {Rec(63, 1, "f.txt", {65}), Rec(64, 3, "A", {65}), Rec(65, 3, "B", {64})},
         {{65, {64}}},
         {63, 64, 65}},
        {"a folder naming itself, a file below",
         {Rec(70, 3, "self", {70}), Rec(71, 1, "g.txt", {70})},
         {{70, {70}}},
         {70, 71}},
        {"a file naming a later file as parent",
         {Rec(80, 1, "x.txt", {81}), Rec(81, 1, "y.txt", {5})},
         {{81, {80}}},
         {80, 81}},
        {"two files naming each other",
         {Rec(82, 1, "x.txt", {83}), Rec(83, 1, "y.txt", {82})},
         {{82, {83}}, {83, {82}}},
         {82, 83}},
        {"a loop of three folders, a file below",
         {Rec(90, 3, "a", {92}), Rec(91, 3, "b", {90}), Rec(92, 3, "c", {91}), Rec(93, 1, "f", {92})},
         {{92, {90}}},
         {90, 91, 92, 93}},
        {"a loop of four with two parents read later",
         {Rec(100, 3, "a", {102}), Rec(101, 3, "b", {103}), Rec(102, 3, "c", {101}), Rec(103, 3, "d", {100})},
         {{103, {101}}},
         {100, 101, 102, 103}},
        {"a loop hanging off a listed folder stays where it is",
         {Rec(110, 3, "listed", {5}), Rec(111, 3, "A", {110, 112}), Rec(112, 3, "B", {111}),
          Rec(113, 1, "f.txt", {112})},
         {},
         {110, 111, 112, 113}},
        {"a loop below a lost group adds no group",
         {Rec(120, 1, "file", {5}), Rec(121, 3, "A", {120, 122}), Rec(122, 3, "B", {121}), Rec(123, 1, "f", {122})},
         {{120, {121}}},
         {121, 122, 123}},
        {"a self-named folder with a listed parent stays",
         {Rec(130, 3, "both", {130, 5}), Rec(131, 1, "f", {130})},
         {},
         {130, 131}},
        {"below a folder whose parent is a metadata file",
         {Rec(140, 3, "odd", {3}), Rec(141, 1, "f", {140})},
         {{140, {141}}},
         {141}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition(kLast);
        ntfs::NodeLinker linker(p);
        for (const MftRecordInfo& r : c.records)
            linker.addRecord(r.mftIndex, r);
        // Without a callback, finish must link everything and report true before the groups are
        // checked.
        ASSERT_TRUE(linker.finish());
        ASSERT_EQ(p.lostDirList.size(), c.groups.size());
        for (int i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(p.lostDirList[i].mftIndex, c.groups[i].first);
            EXPECT_EQ(p.lostDirList[i].childIndexList, c.groups[i].second);
        }
        const QMap<qint32, int> counts = ListedCounts(p);
        for (qint32 r : c.listedOnce)
            EXPECT_EQ(counts.value(r), 1) << "record " << r;
    }
}

// The same rule over node lists as a record file or a build may leave them:
// links that loop both ways, chains, and a volume where all is listed.
TEST(UnreachedTops, OneTopPerSetOfUnreachedRecords)
{
    // `children` sets child lists directly, without a linker. `unplaced` maps a record to the
    // parent it names, and `tops` is what UnreachedTops must return, in order. For example, 20 and
    // 21 listing each other, with neither under the root, give the single top {21, 20}.
    struct Case {
        const char* name;
        QList<QPair<qint32, QList<qint32>>> children;  // node -> children
        QList<QPair<qint32, qint32>> unplaced;         // record -> parent it names
        QList<ntfs::LostTop> tops;
        QList<qint32> grouped;                         // records of one lost group
    };
    const Case cases[] = {
        {"everything below the root", {{5, {20, 21}}, {20, {22}}}, {}, {}},
        {"linked both ways", {{20, {21}}, {21, {20, 22}}}, {}, {{21, 20}}},
        {"a chain that ends in an unplaced record", {{20, {21}}, {21, {22}}}, {{20, 30}}, {{20, 30}}},
        {"climbing from the lowest record to its top", {{25, {21}}, {21, {20}}}, {{25, 26}}, {{25, 26}}},
        {"two separate loops", {{20, {21}}, {21, {20}}, {30, {31}}, {31, {30}}}, {}, {{21, 20}, {31, 30}}},
        {"an unplaced record already listed", {{5, {20}}}, {{20, 40}}, {}},
        {"a self-named record", {}, {{24, 24}}, {{24, 24}}},
        {"children out of range and self children", {{20, {20, -3, 9999, 21}}, {21, {20}}}, {}, {{21, 20}}},
        {"a lost group's records are listed", {{20, {21}}}, {{20, 40}}, {}, {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition(kLast);
        for (const auto& node : c.children)
            p.fileNodeList[node.first].childIndexList = node.second;
        // A non-empty `grouped` becomes a lost group at 40. In the last case this puts 20 in a
        // group, so 20 counts as listed and no top is returned even though it is unplaced.
        if (!c.grouped.isEmpty())
            p.lostDirList.append(NtfsLostDir{40, c.grouped});
        // UnreachedTops takes the unplaced records as a hash from record number to the parent
        // number it names.
        QHash<qint32, qint32> unplaced;
        for (const auto& u : c.unplaced)
            unplaced.insert(u.first, u.second);
        EXPECT_EQ(ntfs::UnreachedTops(p, unplaced), c.tops);
    }
}
