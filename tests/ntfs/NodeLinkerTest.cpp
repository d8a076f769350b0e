// Table tests of the linking rules over hand-made records.
#include "fs/ntfs/NtfsLinker.h"

#include <gtest/gtest.h>

namespace {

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

const qint32 kLast = 300;
const qint32 kMeta = kLast + 1;
const qint32 kLost = kLast + 2;

struct LinkCase {
    const char* name;
    QList<MftRecordInfo> records;                 // in reading order
    QList<QPair<qint32, QList<qint32>>> children; // node -> its children afterwards
    QList<QPair<qint32, QList<qint32>>> groups;   // lost parent -> its records
};

TEST(NodeLinker, RulesTable)
{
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
         {{95, {90}}, {96, {91}}, {kLost, {92}}},
         {}},
        {"a live file deferred to a deleted folder ends under the lost node",
         {Rec(100, 1, "live", {101}), Rec(101, 2, "deleted dir", {5})},
         {{101, {}}, {kLost, {100}}},
         {}},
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
         {{130, {131}}, {131, {}}, {kLost, {130}}},
         {}},
        {"extension records and records of another number are left alone",
         {Rec(140, 1, "ext", {5}, 139), Rec(141, 1, "other", {5})},
         {{5, {}}},
         {}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition(kLast);
        ntfs::NodeLinker linker(p);
        for (const MftRecordInfo& r : c.records) {
            // The last case passes a record under a different number.
            const qint32 at = r.fileName == QLatin1String("other") ? r.mftIndex + 1 : r.mftIndex;
            linker.addRecord(at, r);
        }
        linker.finish();
        for (const auto& node : c.children)
            EXPECT_EQ(p.fileNodeList[node.first].childIndexList, node.second) << "node " << node.first;
        ASSERT_EQ(p.lostDirList.size(), c.groups.size());
        for (int i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(p.lostDirList[i].mftIndex, c.groups[i].first);
            EXPECT_EQ(p.lostDirList[i].childIndexList, c.groups[i].second);
        }
        // Whatever the links, every walk ends.
        EXPECT_LE(ntfs::Descendants(p, ntfs::kRootRecord).size(), p.fileNodeList.size());
    }
}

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

TEST(NodeLinker, DescendantsSurviveCycles)
{
    NtfsPartitionInfo p = Partition(40);
    p.fileNodeList[20].childIndexList = {21};
    p.fileNodeList[21].childIndexList = {22, 20};
    p.fileNodeList[22].childIndexList = {21, 22, 999, -4};
    EXPECT_EQ(ntfs::Descendants(p, 20), (QList<qint32>{21, 22}));
}

}  // namespace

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
        const bool done = c.allowed < 0 ? linker.finish() : linker.finish([&] { return asked++ >= c.allowed; });
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(p.fileNodeList[160].childIndexList, c.linked);
    }
}
