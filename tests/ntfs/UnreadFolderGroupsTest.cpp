// What a copy of a chosen folder owes for folders whose own record the tree
// build could not read: the records the build linked below each, taken from
// the lost groups the real linker makes of hand-made records.
#include "fs/ntfs/NtfsLinker.h"
#include "fs/ntfs/UnreadFolderGroups.h"

#include <gtest/gtest.h>

namespace {

MftRecordInfo Rec(qint32 r, quint8 flags, QList<qint32> parents)
{
    MftRecordInfo info;
    info.mftIndex = r;
    info.recordFlags = flags;
    info.fileName = QStringLiteral("r%1").arg(r);
    info.parentIndexList = parents;
    info.fileSize = 10 * r;
    return info;
}

constexpr qint32 kLast = 200;

// A volume of records 0..kLast, nothing read yet.
NtfsPartitionInfo Partition()
{
    NtfsPartitionInfo p;
    MftFragment f;
    f.lastMftIndex = kLast;
    f.lastSec = 2 * kLast;
    p.mftFragmentList = {f};
    EXPECT_TRUE(ntfs::InitNodeArray(p));
    return p;
}

}  // namespace

TEST(UnreadFolderGroups, TheRecordsBelowEachFolderWhoseRecordFailed)
{
    struct Case {
        const char* name;
        QList<MftRecordInfo> records;           // what the build read
        QList<qint32> unread;                   // records on the build's list of unread ones
        bool showDeleted;
        QList<QPair<qint32, QVector<qint32>>> owed;
    };
    const QList<Case> cases{
        {"a folder that failed, its files and a folder below it",
         {Rec(21, 1, {20}), Rec(22, 3, {20}), Rec(23, 1, {22}), Rec(24, 3, {22}), Rec(25, 1, {24})},
         {20}, false, {{20, {21, 22, 23, 24, 25}}}},
        {"a parent that read as free is no folder that failed", {Rec(31, 1, {30})}, {}, false, {}},
        {"a metadata record as parent is not owed", {Rec(41, 1, {12})}, {12}, false, {}},
        {"deleted records only while shown", {Rec(51, 1, {50}), Rec(52, 0, {50}), Rec(53, 2, {50}), Rec(54, 0, {53})},
         {50}, false, {{50, {51}}}},
        {"deleted records shown", {Rec(51, 1, {50}), Rec(52, 0, {50}), Rec(53, 2, {50}), Rec(54, 0, {53})},
         {50}, true, {{50, {51, 52, 53, 54}}}},
        {"a folder that failed below one that failed: two groups",
         {Rec(61, 1, {60}), Rec(63, 1, {62})}, {60, 62}, false, {{60, {61}}, {62, {63}}}},
        {"a file of two names in two groups, once", {Rec(71, 1, {70, 72})}, {70, 72}, false, {{70, {71}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p = Partition();
        ntfs::NodeLinker linker(p);
        for (const MftRecordInfo& r : c.records)
            linker.addRecord(r.mftIndex, r);
        ASSERT_TRUE(linker.finish());
        for (qint32 r : c.unread)
            ntfs::AddRecordRun(p.unreadRecords, r, 1);
        QHash<qint32, QVector<qint32>> want;
        for (const auto& o : c.owed)
            want.insert(o.first, o.second);
        EXPECT_EQ(ntfs::UnreadFolderGroups(p, c.showDeleted), want);
    }
}

// Node lists as a record file may leave them: a folder below itself, a loop
// between two folders, children past the records. Each record once, and the
// walk ends.
TEST(UnreadFolderGroups, LoopingNodeListsEndAndListEachRecordOnce)
{
    NtfsPartitionInfo p = Partition();
    for (qint32 r : {21, 22})
        p.fileNodeList[r].flags = 3;
    p.fileNodeList[23].flags = 1;
    p.fileNodeList[21].childIndexList = {21, 22, 9999, -4, 20};
    p.fileNodeList[22].childIndexList = {21, 23, kLast + 1, kLast + 2};
    p.lostDirList.append(NtfsLostDir{20, {21}});
    ntfs::AddRecordRun(p.unreadRecords, 20, 1);
    const QHash<qint32, QVector<qint32>> owed = ntfs::UnreadFolderGroups(p, false);
    ASSERT_EQ(owed.size(), 1);
    EXPECT_EQ(owed.value(20), (QVector<qint32>{21, 22, 23}));
}
