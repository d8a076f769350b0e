// Many copies of one volume's structures: which boot sector's place a record
// 0 bears out, record 0's first cluster from its sectors, and the lookups by
// sector that must give what a pass over every run found gives.
#include "fs/ntfs/MftCopies.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "RecordBuilder.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

NtfsPartitionInfo Boot(qint64 start, qint64 mftStart, qint32 spc, qint64 size = 131071)
{
    NtfsPartitionInfo t;
    t.partitionStartSector = start;
    t.partitionSizeSec = size;
    t.secPerCluster = spc;
    t.mftStartSec = mftStart;
    return t;
}

int IndexIn(const QList<MftFragment>& found, const MftFragment& g)
{
    for (int i = 0; i < found.size(); ++i)
        if (found.at(i).firstSec == g.firstSec && found.at(i).firstMftIndex == g.firstMftIndex)
            return i;
    return -1;
}

}  // namespace

// Record 0 at sector 2080, its first run at LCN 32: the volume at 2048 with
// 512-byte clusters, at 1824 with 4 KiB ones.
TEST(MftCopies, ABootSectorsPlaceIsTheOneItsRecordZeroBearsOut)
{
    struct Case {
        const char* what;
        NtfsPartitionInfo boot;
        qint64 firstLcn;
        bool borne;
    };
    const NtfsPartitionInfo main = Boot(2048, 2080, 1);
    const Case cases[] = {
        {"the main boot sector", main, 32, true},
        {"its backup read at the volume's start", ntfs::PlacedAsBackup(Boot(2048 + 131071, 2080 + 131071, 1)), 32,
         true},
        {"a copy in sector 5 naming the same record 0", Boot(5, 2080, 1), 32, false},
        {"4 KiB clusters", Boot(2080 - 8 * 32, 2080, 8), 32, true},
        {"the same place read with another cluster size", Boot(2048, 2080, 8), 32, false},
        {"no record 0 there", main, -1, false},
        {"a cluster size no volume has", Boot(2048, 2080, 3), 32, false},
        {"the $MFT before the start", Boot(4096, 2080, 1), -2016, false},
        {"a cluster number from hostile bytes", main, std::numeric_limits<qint64>::max(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::BootPlaceBorneOut(c.boot, c.firstLcn), c.borne);
    }
}

// The lookup by sector gives what the pass over every run gives, on the
// cases of the whole-list pass and on a list of thousands of copies.
TEST(MftCopies, RunsPlacedByRecordZeroAreFoundBySectorAsByTheWholeList)
{
    const QList<DataRun> runs = {DataRun{0, 4, false}, DataRun{500, 100, false}};
    const QList<DataRun> split = {DataRun{32, 2, false}, DataRun{50001 - 32, 366, false}};
    const MftFragment zero{0, 1000, 15, 1030, {}};
    const MftFragment rest{16, 5000, 140, 5248, {}};
    const MftFragment moved{1, 52049, 183, 52413, {}};
    const MftFragment alone{0, 2080, 0, 2080, {}};
    const MftFragment withOldCopies{0, 2080, 183, 2446, {}};
    // Copies of records 1-25 (too short to be placed) and of record 0, back to back.
    QList<MftFragment> copies = {alone};
    for (qint64 k = 0; k < 4000; ++k)
        copies.append(MftFragment{1, 70000 + 50 * k, 25, 70048 + 50 * k, {}});
    for (qint64 k = 0; k < 4000; ++k)
        copies.append(MftFragment{0, 300000 + 2 * k, 0, 300000 + 2 * k, {}});
    copies.append(moved);
    const QList<DataRun> fromCopy = {DataRun{60000, 8, false}, DataRun{52049 - 102049, 400, false}};
    const MftFragment copyAlone{0, 102049, 0, 102049, {}};
    const MftFragment movedPast{4, 52049, 183, 52407, {}};
    struct Case {
        const char* what;
        QList<DataRun> runs;
        MftFragment zero;
        QList<MftFragment> found;
    };
    const Case cases[] = {
        {"4 KiB clusters", runs, zero, {zero, rest}},
        {"a found run too short", runs, zero, {MftFragment{16, 5000, 36, 5040, {}}}},
        {"records of those numbers elsewhere", runs, zero, {MftFragment{16, 7000, 140, 7248, {}}}},
        {"seen from a copy of record 0", runs, MftFragment{0, 2000, 3, 2006, {}}, {rest}},
        {"record 0 alone", split, alone, {alone, moved}},
        {"old copies after it", split, withOldCopies, {withOldCopies, moved}},
        {"its own run only", split, withOldCopies, {withOldCopies}},
        {"no record 0", split, MftFragment{1, 2082, 183, 2446, {}}, {moved}},
        {"among thousands of copies", split, alone, copies},
        {"a copy of record 0 among them", split, copies.at(4001), copies},
        // Its first run names records 1-7 too: a copy alone places nothing,
        // record 0 with record 1 found after it does.
        {"a copy alone whose first run names record 1", fromCopy, copyAlone, {copyAlone, movedPast}},
        {"a copy followed by records 1-3", fromCopy, MftFragment{0, 102049, 3, 102055, {}},
         {MftFragment{0, 102049, 3, 102055, {}}, movedPast}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qint32 wholeSpc = 0;
        qint32 indexedSpc = 0;
        const int whole = ntfs::FoundRunPlacedByRuns(c.runs, c.zero, c.found, 20, &wholeSpc);
        const ntfs::PlaceableRuns index(c.found, 20);
        const int indexed =
            index.placedBy(c.runs, c.zero, [&](const MftFragment& g) { return IndexIn(c.found, g); }, &indexedSpc);
        EXPECT_EQ(indexed, whole);
        EXPECT_EQ(indexedSpc, wholeSpc);
    }
    // A run that has left the caller's list since the index was made is no answer.
    const ntfs::PlaceableRuns index(copies, 20);
    EXPECT_EQ(index.placedBy(split, alone, [&](const MftFragment& g) { return IndexIn(copies, g); }),
              copies.size() - 1);
    EXPECT_EQ(index.placedBy(split, alone, [](const MftFragment&) { return -1; }), -1);
}

TEST(MftCopies, TheMirrorIsSoughtOnlyWhereAClusterSizePutsIt)
{
    struct Case {
        const char* what;
        qint64 mftSec, mftLcn, mirrLcn;
    };
    const Case cases[] = {
        {"512-byte clusters", 2080, 32, 65535},
        {"4 KiB clusters", 2080, 4, 8191},
        {"the mirror before the $MFT", 70000, 8191, 4},
        {"the volume would start before sector 0", 20, 32, 65535},
        {"the same cluster", 2080, 32, 32},
        {"a cluster number from hostile bytes", 2080, 32, std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every sector some cluster size puts the mirror at, by the pair rule itself.
        QList<qint64> want;
        for (qint32 spc = 1; spc <= 128; spc *= 2) {
            const qint64 delta = c.mirrLcn - c.mftLcn;
            if (delta > std::numeric_limits<qint64>::max() / 256 || -delta > std::numeric_limits<qint64>::max() / 256)
                continue;
            const qint64 at = c.mftSec + spc * delta;
            if (ntfs::MirrorPairClusterSize(c.mftSec, at, c.mftLcn, c.mirrLcn) == spc)
                want.append(at);
        }
        EXPECT_EQ(ntfs::MirrorPairSectors(c.mftSec, c.mftLcn, c.mirrLcn), want);
    }
    EXPECT_EQ(ntfs::MirrorPairSectors(2080, 32, 65535).value(0), 2080 + 65535 - 32);
}

// Record 0's runs put records 0-39 at 2080, record 40 straddling into the
// second run, which names 52059 while the records lie from 52049 on (the
// found run takes its place); or a first run of four records and a second
// that holds nothing found. The lookup by first record gives what the pass
// over every run gives, also once runs have left the list.
TEST(MftCopies, TheRunAfterRecordZerosAgreedRunsIsFoundByRecordAsByTheWholeList)
{
    const QList<MftFragment> straddling =
        ntfs::FragmentsFromMftRuns({DataRun{32, 81, false}, DataRun{50011 - 32, 287, false}}, 2080, 1);
    ASSERT_EQ(straddling.size(), 3);
    ASSERT_TRUE(ntfs::IsStraddlingFragment(straddling[1]));
    const QList<MftFragment> quad =
        ntfs::FragmentsFromMftRuns({DataRun{141312, 8, false}, DataRun{50001 - 141312, 366, false}}, 143360, 1);
    ASSERT_EQ(quad.size(), 2);
    const MftFragment first{0, 2080, 39, 2158, {}};
    const MftFragment moved{41, 52050, 183, 52334, {}};
    const MftFragment mirror{0, 67583, 3, 67589, {}};
    // Copies of records 0-3, back to back, and of records 41-60, some of
    // which lie inside the agreed runs' sectors.
    QList<MftFragment> copies = {first};
    for (qint64 k = 0; k < 3000; ++k)
        copies.append(MftFragment{0, 143360 + 8 * k, 3, 143366 + 8 * k, {}});
    for (qint64 k = 0; k < 3000; ++k)
        copies.append(MftFragment{qint32(41 + k % 7), 2100 + 40 * k, qint32(60 + k % 5), 2138 + 40 * k, {}});
    copies.append(moved);
    struct Case {
        const char* what;
        QList<MftFragment> byRuns;
        int agreed;
        QList<MftFragment> found;
    };
    const Case cases[] = {
        {"the run after the straddling record", straddling, 1, {first, moved, mirror}},
        {"it reaches back to unused records", straddling, 1, {first, {44, 52056, 183, 52334, {}}}},
        {"the lowest first record, then the longest, then the first listed", straddling, 1,
         {first, {50, 60000, 183, 60266, {}}, {41, 52050, 90, 52148, {}}, moved, {41, 70050, 183, 70334, {}}}},
        {"no room for the records before it", straddling, 1, {first, {45, 2163, 60, 2193, {}}}},
        {"no record after the straddling one found", straddling, 1, {first, mirror}},
        {"the runs agree past it", straddling, 3, {first, moved}},
        {"the runs agree on nothing", straddling, 0, {moved}},
        {"a last record before the first", straddling, 1, {first, {41, 52050, 40, 52048, {}}}},
        {"among thousands of copies", straddling, 1, copies},
        {"copies of records 0-3 past a first run of four", quad, 1, copies},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ntfs::RunsByFirstRecord index(c.found);
        const ntfs::FoundRunPlaces places(c.found);
        const auto indexOf = [&](const MftFragment& g) { return places.indexIn(c.found, g); };
        EXPECT_EQ(index.afterAgreedRuns(c.byRuns, c.agreed, indexOf),
                  ntfs::FoundRunAfterAgreedRuns(c.byRuns, c.agreed, c.found));
        // Every third run taken out, then each one the whole pass picks.
        QList<MftFragment> left = c.found;
        for (int i = int(left.size()) - 1; i >= 0; i -= 3)
            left.removeAt(i);
        for (int round = 0; round < 4; ++round) {
            const int whole = ntfs::FoundRunAfterAgreedRuns(c.byRuns, c.agreed, left);
            EXPECT_EQ(index.afterAgreedRuns(c.byRuns, c.agreed,
                                            [&](const MftFragment& g) { return places.indexIn(left, g); }),
                      whole);
            if (whole < 0)
                break;
            left.removeAt(whole);
        }
    }
}

// Whether a found run lies where a fragment places its records, by the
// sector record 0 would lie in: as a pass over every run tells it, for runs
// of other numbers at the same sectors, straddling records, copies, and runs
// that have left the list.
TEST(MftCopies, ARunWhereAFragmentPutsItsRecordsIsFoundByPlaceAsByTheWholeList)
{
    QList<MftFragment> found = {MftFragment{0, 2080, 15, 2110, {}}, MftFragment{16, 5000, 140, 5248, {}},
                                MftFragment{40, 52049, 40, 52050, {}}, MftFragment{41, 52051, 183, 52335, {}}};
    for (qint64 k = 0; k < 3000; ++k)
        found.append(MftFragment{0, 143360 + 8 * k, 3, 143366 + 8 * k, {}});
    const QList<MftFragment> fragments = {
        MftFragment{0, 2080, 3, 2086, {}},      // inside a run found
        MftFragment{10, 2100, 30, 2140, {}},    // reaching past it
        MftFragment{16, 2112, 30, 2140, {}},    // the records after it, which lie elsewhere
        MftFragment{20, 5008, 60, 5088, {}},    // inside the second
        MftFragment{16, 5002, 60, 5090, {}},    // one sector off
        MftFragment{40, 52049, 40, 52049, {}},  // a straddling record's first half
        MftFragment{41, 52051, 50, 52069, {}},
        MftFragment{0, 143360 + 8 * 2999, 7, 143374 + 8 * 2999, {}},  // the last copy and more
        MftFragment{4, 143368, 9, 143378, {}},  // records 4-9 where a copy holds 0-3
        MftFragment{0, 1000, 15, 1030, {}},
    };
    const ntfs::RunsByPlace index(found);
    const ntfs::FoundRunPlaces places(found);
    QList<MftFragment> left = found;
    for (int round = 0; round < 2; ++round) {
        for (const MftFragment& f : fragments) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", records " << f.firstMftIndex << "-"
                                            << f.lastMftIndex << " at " << f.firstSec);
            const bool whole =
                std::any_of(left.begin(), left.end(), [&](const MftFragment& g) { return ntfs::SamePlace(f, g); });
            EXPECT_EQ(index.holds(f, [&](const MftFragment& g) { return places.indexIn(left, g); }), whole);
        }
        // The first runs and the last copy leave the list.
        left.removeLast();
        left.removeFirst();
        left.removeFirst();
    }
}

// A run's index in a list that only loses runs, by the places they had: as
// a pass over the list finds it, for every run; a run added since, or a list
// indexed with two equal runs, is found run by run.
TEST(MftCopies, AFoundRunsIndexInTheListIsFoundByItsOldPlace)
{
    QList<MftFragment> found;
    for (qint64 k = 0; k < 2000; ++k)
        found.append(MftFragment{qint32(k % 9), 1000 + 8 * k, qint32(k % 9 + 3), 1006 + 8 * k, {}});
    const ntfs::FoundRunPlaces places(found);
    QList<MftFragment> left = found;
    for (int i = int(left.size()) - 1; i >= 0; i -= (i % 5) + 1)
        left.removeAt(i);
    ASSERT_LT(left.size(), found.size());
    for (const MftFragment& g : found)
        EXPECT_EQ(places.indexIn(left, g), ntfs::FoundRunPlaces::indexByPass(left, g));
    const MftFragment added{4, 900, 7, 906, {}};
    left.append(added);
    EXPECT_EQ(places.indexIn(left, added), left.size() - 1);
    EXPECT_EQ(places.indexIn(left, left.at(7)), 7);
    const QList<MftFragment> twice = {found.at(0), found.at(1), found.at(0)};
    const ntfs::FoundRunPlaces equal(twice);
    EXPECT_EQ(equal.indexIn(twice, found.at(0)), 0);
    EXPECT_EQ(equal.indexIn(twice, found.at(1)), 1);
}

// Each of hundreds of thousands of copies of records 0-3, each record 0
// naming a second run of its own, looks for the run that takes that second
// run's place, in a list that loses the copy's own run each time: the one
// run of records 4-40 found, as the pass over the whole list finds it. That
// pass for each copy would take minutes here.
TEST(MftCopies, EachOfManyCopiesFindsTheRunAfterItsFirstRunByLookup)
{
    constexpr qint64 kCopies = 300000;
    QList<MftFragment> found;
    found.reserve(kCopies + 1);
    for (qint64 k = 0; k < kCopies; ++k)
        found.append(MftFragment{0, 143360 + 8 * k, 3, 143366 + 8 * k, {}});
    const MftFragment rest{4, 60000, 40, 60072, {}};
    found.append(rest);
    const ntfs::RunsByFirstRecord index(found);
    const ntfs::FoundRunPlaces places(found);
    QList<MftFragment> left = found;
    qint64 placed = 0;
    for (qint64 k = 0; k < kCopies; ++k) {
        const QList<MftFragment> byRuns = ntfs::FragmentsFromMftRuns(
            {DataRun{141312 + 8 * k, 8, false}, DataRun{50001 + k - (141312 + 8 * k), 366, false}}, 143360 + 8 * k, 1);
        const int after = index.afterAgreedRuns(byRuns, 1, [&](const MftFragment& g) { return places.indexIn(left, g); });
        if (k % 50000 == 0)
            EXPECT_EQ(after, ntfs::FoundRunAfterAgreedRuns(byRuns, 1, left));
        if (after == left.size() - 1 && left.at(after).firstSec == rest.firstSec)
            ++placed;
        // The copy's own run leaves the list.
        ASSERT_EQ(places.indexIn(left, found.at(k)), 0);
        left.removeFirst();
    }
    EXPECT_EQ(placed, kCopies);
    EXPECT_EQ(left.size(), 1);
}
