// The $MFT's data runs mapped to record places by bytes: records of 1 KiB
// that straddle two runs (runs of an odd number of sectors, runs of one
// sector), runs past the disk, and the read that takes a straddling record's
// halves from both runs. Each case is checked against a sector-by-sector walk
// of the runs, and the reads against an image whose every sector is marked.
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "RecordBuilder.h"

#include <QByteArray>
#include <QList>
#include <QVector>
#include <cstring>
#include <limits>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The disk sector of each $MFT sector, walking the runs one sector at a time.
QVector<qint64> SectorsOfRuns(const QList<DataRun>& runs, qint64 partitionStart, int spc)
{
    QVector<qint64> out;
    qint64 lcn = 0;
    for (const DataRun& r : runs) {
        if (r.sparse || r.clusterCount <= 0)
            break;
        lcn += r.lcn;
        for (qint64 s = 0; s < r.clusterCount * spc; ++s)
            out.append(partitionStart + lcn * spc + s);
    }
    return out;
}

struct Place {
    qint64 head = -1;
    qint64 tail = -1;
};

// Where each record's two halves lie through the fragments.
Place PlaceOf(const QList<MftFragment>& fragments, qint64 record)
{
    Place p;
    p.head = ntfs::RecordSectorFromFragments(fragments, record);
    if (p.head >= 0)
        p.tail = ntfs::RecordTailSector(fragments, p.head);
    return p;
}

struct RunsCase {
    const char* name;
    int spc;
    QList<DataRun> runs;  // lcn delta, clusters, sparse
    qint64 records;       // records wholly inside the runs
};

const qint64 kPartition = 100;

const RunsCase kCases[] = {
    {"even runs", 1, {{10, 16, false}, {40, 8, false}}, 12},
    {"odd runs of 512-byte clusters", 1, {{10, 3, false}, {20, 5, false}, {-15, 7, false}, {30, 2, false}}, 8},
    {"a 2047-cluster run as mkntfs leaves it", 1, {{32, 2047, false}, {3600, 23, false}, {9000, 32, false}}, 1051},
    {"runs of one sector", 1, {{50, 1, false}, {7, 1, false}, {-30, 1, false}, {90, 1, false}, {3, 1, false}}, 2},
    {"one-sector run between two odd runs", 1, {{10, 3, false}, {20, 1, false}, {5, 3, false}}, 3},
    {"odd last run: its half record is left out", 1, {{10, 4, false}, {20, 3, false}}, 3},
    {"sparse run ends the list", 1, {{10, 3, false}, {0, 4, true}, {20, 6, false}}, 1},
    {"two-sector clusters never straddle", 2, {{10, 3, false}, {20, 5, false}}, 8},
    {"runs past the disk", 1, {{10, 3, false}, {1000000, 3, false}, {2000000, 5, false}}, 5},
};

}  // namespace

TEST(MftPlace, RecordsLieWhereTheirBytesLie)
{
    for (const RunsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const QVector<qint64> sectors = SectorsOfRuns(c.runs, kPartition, c.spc);
        const qint64 mftStart = kPartition + c.runs.first().lcn * c.spc;
        const QList<MftFragment> fragments = ntfs::FragmentsFromMftRuns(c.runs, mftStart, c.spc);
        for (qint64 r = 0; r < c.records; ++r) {
            SCOPED_TRACE("record " + std::to_string(r));
            const Place p = PlaceOf(fragments, r);
            EXPECT_EQ(p.head, sectors.value(int(2 * r), -2));
            EXPECT_EQ(p.tail, sectors.value(int(2 * r + 1), -2));
            // The $MFT's own runs (record 0's extensions) map the same way.
            EXPECT_EQ(ntfs::RecordSectorFromMftRuns(c.runs, kPartition, c.spc, r), p.head);
        }
        // Nothing past the whole records: a half record is never read as one.
        EXPECT_EQ(ntfs::RecordSectorFromFragments(fragments, c.records), -1);
        EXPECT_EQ(ntfs::RecordSectorFromMftRuns(c.runs, kPartition, c.spc, c.records), -1);
    }
}

TEST(MftPlace, EvenRunsKeepOneFragmentARun)
{
    const QList<MftFragment> f = ntfs::FragmentsFromMftRuns({{10, 16, false}, {40, 8, false}}, 110, 1);
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0].firstMftIndex, 0);
    EXPECT_EQ(f[0].lastMftIndex, 7);
    EXPECT_EQ(f[0].firstSec, 110);
    EXPECT_EQ(f[0].lastSec, 124);
    EXPECT_EQ(f[1].firstMftIndex, 8);
    EXPECT_EQ(f[1].lastMftIndex, 11);
    EXPECT_EQ(f[1].firstSec, 150);
    EXPECT_FALSE(ntfs::IsStraddlingFragment(f[0]) || ntfs::IsStraddlingFragment(f[1]));
}

TEST(MftPlace, AStraddlingRecordIsReadFromBothRuns)
{
    // Runs of 3, 1 and 3 sectors; every sector of the image holds its number.
    const QList<DataRun> runs = {{10, 3, false}, {20, 1, false}, {5, 3, false}};
    const QVector<qint64> sectors = SectorsOfRuns(runs, 0, 1);
    QByteArray image(64 * 512, 0);
    for (int s = 0; s < 64; ++s)
        std::memcpy(image.data() + s * 512, &s, sizeof s);
    MemorySectorReader reader(image);
    const QList<MftFragment> fragments = ntfs::FragmentsFromMftRuns(runs, 10, 1);
    for (qint64 r = 0; r < 3; ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        const qint64 head = ntfs::RecordSectorFromFragments(fragments, r);
        unsigned char record[1024];
        ASSERT_TRUE(reader.read(head, record, 1024).ok());
        ASSERT_TRUE(ntfs::MendStraddlingRecords(reader, fragments, head, 1, record).ok());
        int first = -1, second = -1;
        std::memcpy(&first, record, sizeof first);
        std::memcpy(&second, record + 512, sizeof second);
        EXPECT_EQ(first, sectors[int(2 * r)]);
        EXPECT_EQ(second, sectors[int(2 * r + 1)]);
    }
    // A batch of consecutive sectors mends only the straddling record in it:
    // record 1 begins at the last sector of the first run.
    unsigned char batch[2048];
    ASSERT_TRUE(reader.read(10, batch, 2048).ok());
    ASSERT_TRUE(ntfs::MendStraddlingRecords(reader, fragments, 10, 2, batch).ok());
    int got[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy(&got[k], batch + 512 * k, sizeof got[k]);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], 11);
    EXPECT_EQ(got[2], 12);
    EXPECT_EQ(got[3], 30);  // the one-sector run
}

TEST(MftPlace, AHalfPastTheDiskOrUnreadableIsZerosNeverTheNextSector)
{
    const QList<DataRun> runs = {{10, 3, false}, {1000000, 3, false}};
    const QList<MftFragment> fragments = ntfs::FragmentsFromMftRuns(runs, 10, 1);
    QByteArray image(64 * 512, char(0x5A));
    MemorySectorReader reader(image);
    unsigned char record[1024];
    const qint64 head = ntfs::RecordSectorFromFragments(fragments, 1);
    ASSERT_EQ(head, 12);
    ASSERT_EQ(ntfs::RecordTailSector(fragments, head), 1000010);
    reader.read(head, record, 1024);
    ntfs::MendStraddlingRecords(reader, fragments, head, 1, record);
    EXPECT_EQ(record[0], 0x5A);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record) + 512, 512), QByteArray(512, '\0'));

    MemorySectorReader damaged(QByteArray(64 * 512, char(0x5A)));
    damaged.addUnreadable(13, 1);
    const QList<MftFragment> near = ntfs::FragmentsFromMftRuns({{10, 3, false}, {3, 3, false}}, 10, 1);
    damaged.read(12, record, 1024);
    EXPECT_FALSE(ntfs::MendStraddlingRecords(damaged, near, 12, 1, record).ok());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record) + 512, 512), QByteArray(512, '\0'));
}

TEST(MftPlace, RecordZerosRunsAreTakenAsFarAsTheDiskBearsThemOut)
{
    // Record 0's fragments: 0-14 at 1000, record 15 straddling into 5000,
    // 16-99 from 5001, 100-103 (one 4 KiB cluster) at 9000.
    const QList<MftFragment> byRuns = {{0, 1000, 14, 1028, {}}, {15, 1030, 15, 5000, {}},
                                       {16, 5001, 99, 5167, {}}, {100, 9000, 103, 9006, {}}};
    ASSERT_TRUE(ntfs::IsStraddlingFragment(byRuns[1]));
    const MftFragment start{0, 1000, 14, 1028, {}};
    struct Case {
        const char* what;
        QList<MftFragment> found;      // besides the start
        QList<qint64> recordsOnDisk;   // sectors where holdsRecord finds the record it is asked for
        int agreed;
    };
    const Case cases[] = {
        {"every piece found where the runs place it", {{16, 5001, 99, 5167, {}}, {100, 9000, 103, 9006, {}}}, {}, 4},
        {"a found run within a piece bears it out", {{40, 5049, 60, 5089, {}}, {102, 9004, 103, 9006, {}}}, {}, 4},
        {"a short piece the scan gave up is read", {{16, 5001, 99, 5167, {}}}, {9004}, 4},
        {"a piece neither found nor readable ends the runs", {{16, 5001, 99, 5167, {}}}, {}, 3},
        {"records found elsewhere do not bear a piece out, nor the straddling record before it",
         {{16, 7001, 99, 7167, {}}, {100, 9000, 103, 9006, {}}}, {}, 1},
        {"another volume's records of the same numbers elsewhere do not matter",
         {{16, 7001, 99, 7167, {}}, {16, 5001, 99, 5167, {}}, {100, 9000, 103, 9006, {}}}, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<MftFragment> found = c.found;
        found.prepend(start);
        QList<std::pair<qint32, qint64>> asked;
        const int agreed = ntfs::AgreeingFragments(byRuns, found, [&](qint32 record, qint64 sector) {
            asked.append({record, sector});
            return c.recordsOnDisk.contains(sector);
        });
        EXPECT_EQ(agreed, c.agreed);
        // Only records of pieces the scan found nothing of are read, each at
        // the place the runs give it.
        for (const auto& a : asked) {
            EXPECT_EQ(ntfs::RecordSectorFromFragments(byRuns, a.first), a.second);
            EXPECT_GE(a.first, 16);
        }
    }
    // A record straddling into a run past the last agreeing piece stays out;
    // one at the very end of the runs counts.
    const QList<MftFragment> endsStraddling = {{0, 1000, 14, 1028, {}}, {15, 1030, 15, 5000, {}}};
    EXPECT_EQ(ntfs::AgreeingFragments(endsStraddling, {start}, {}), 2);
}

TEST(MftPlace, ARunThatFailsToReadIsKeptWhereRecordZeroPutsItWhenTheRunsAroundItHold)
{
    // Record 0's fragments: 0-99 at 1000, 100-227 at 6000, 228-243 at 9000, 244-259 at 9100.
    const QList<MftFragment> byRuns = {{0, 1000, 99, 1198, {}}, {100, 6000, 227, 6254, {}},
                                       {228, 9000, 243, 9030, {}}, {244, 9100, 259, 9130, {}}};
    const MftFragment start = byRuns[0];
    using At = ntfs::RecordAtPlace;
    struct Case {
        const char* what;
        QList<MftFragment> found;  // besides the start
        QList<qint64> failing;     // first sectors of the fragments whose reads fail
        QList<qint64> other;       // first sectors of the fragments that read as other records
        int agreed;
    };
    const Case cases[] = {
        {"a failing run between two that hold", {byRuns[2], byRuns[3]}, {6000}, {}, 4},
        {"a failing run whose next is read and holds", {byRuns[3]}, {6000}, {}, 4},
        {"two failing runs before one that holds", {byRuns[3]}, {6000, 9000}, {}, 4},
        {"failing runs up to the end", {}, {6000, 9000, 9100}, {}, 4},
        {"a failing run before one that reads otherwise", {}, {6000}, {9000}, 1},
        {"a run that reads otherwise ends the runs as before", {byRuns[2], byRuns[3]}, {}, {6000}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<MftFragment> found = c.found;
        found.prepend(start);
        const auto foundThere = [&](const MftFragment& f) {
            return std::any_of(found.begin(), found.end(), [&](const MftFragment& g) { return ntfs::SamePlace(f, g); });
        };
        const int agreed = ntfs::AgreeingFragments(byRuns, foundThere, [&](qint32 record, qint64 sector) {
            for (const MftFragment& f : byRuns) {
                if (sector < f.firstSec || sector > f.lastSec)
                    continue;
                if (c.failing.contains(f.firstSec))
                    return At::Unread;
                if (c.other.contains(f.firstSec))
                    return At::Other;
                EXPECT_EQ(ntfs::RecordSectorFromFragments(byRuns, record), sector);
                return At::Holds;
            }
            return At::Other;
        });
        EXPECT_EQ(agreed, c.agreed);
    }
    // Record 0's own run failing is borne out by nothing before it.
    EXPECT_EQ(ntfs::AgreeingFragments(
                  byRuns, [](const MftFragment&) { return false; },
                  [](qint32, qint64) { return At::Unread; }),
              0);
}

TEST(MftPlace, AShortRecordZeroRunStartsAVolumeOnlyWhenItsRunsPlaceALongFoundRun)
{
    // Record 0 at sector 1000: 4 clusters of 4 KiB (records 0-15), then 100
    // clusters 500 clusters further on.
    const QList<DataRun> runs = {DataRun{0, 4, false}, DataRun{500, 100, false}};
    const MftFragment zero{0, 1000, 15, 1030, {}};
    // Records 16 on lie at 1000 + 500 * 8 = 5000.
    const MftFragment rest{16, 5000, 140, 5248, {}};
    qint32 spc = 0;
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(runs, zero, {zero, rest}, 20, &spc), 1);
    EXPECT_EQ(spc, 8);
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(runs, zero, {MftFragment{16, 5000, 36, 5040, {}}}, 20), -1)
        << "a found run of 20 records past the first is too short to tell";
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(runs, zero, {MftFragment{16, 7000, 140, 7248, {}}}, 20), -1)
        << "records of those numbers elsewhere";
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(runs, MftFragment{0, 2000, 3, 2006, {}}, {rest}, 20), -1)
        << "the same runs seen from a copy of record 0 elsewhere (the mirror)";

    // 512-byte clusters, the $MFT's first run record 0 alone (two clusters
    // at LCN 32), the rest at LCN 50001: the scan finds record 0 apart from
    // records 1 on, or with old copies of them after it where the move left them.
    const QList<DataRun> split = {DataRun{32, 2, false}, DataRun{50001 - 32, 366, false}};
    const MftFragment moved{1, 52049, 183, 52413, {}};
    const MftFragment alone{0, 2080, 0, 2080, {}};
    const MftFragment withOldCopies{0, 2080, 183, 2446, {}};
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(split, alone, {alone, moved}, 20, &spc), 1);
    EXPECT_EQ(spc, 1);
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(split, withOldCopies, {withOldCopies, moved}, 20), 1);
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(split, withOldCopies, {withOldCopies}, 20), -1)
        << "record 0's own run is never the run it places";
    EXPECT_EQ(ntfs::FoundRunPlacedByRuns(split, MftFragment{1, 2082, 183, 2446, {}}, {moved}, 20), -1)
        << "no record 0";
}

// Records 0-3 in a first run of 8 clusters at LCN 32 (the volume at 2048,
// 512-byte clusters), records 4 on moved to LCN 50001. A copy of record 0
// found elsewhere, alone, whose runs name the moved records from its own
// place, places nothing: its first run says records 1-3 follow it.
TEST(MftPlace, ACopyOfRecordZeroAlonePlacesNoRunItsFirstRunSaysFollowsIt)
{
    const MftFragment moved{4, 52049, 183, 52407, {}};
    const auto runsFrom = [](qint64 sector, qint64 lcn, qint64 firstClusters) {
        // The second run begins where the moved records lie.
        return QList<DataRun>{DataRun{lcn, firstClusters, false},
                              DataRun{52049 - (8 - firstClusters) - sector, 400, false}};
    };
    const struct {
        const char* what;
        QList<DataRun> runs;
        MftFragment zero;  // record 0's found run
        int placed;        // index of moved in {zero, moved}, or -1
    } cases[] = {
        {"the $MFT's own record 0, records 1-3 after it", runsFrom(2080, 32, 8), {0, 2080, 3, 2086, {}}, 1},
        {"a copy alone past the files", runsFrom(102049, 60000, 8), {0, 102049, 0, 102049, {}}, -1},
        {"a copy alone before the volume", runsFrom(64, 0, 8), {0, 64, 0, 64, {}}, -1},
        {"a copy followed by records 1-3", runsFrom(102049, 60000, 8), {0, 102049, 3, 102055, {}}, 1},
        {"record 0 alone in a first run of its own", runsFrom(2080, 32, 2), {0, 2080, 0, 2080, {}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::FoundRunPlacedByRuns(c.runs, c.zero, {c.zero, moved}, 20), c.placed);
    }
}

namespace {

// A record of `number` named `name` whose $DATA has the runs runList (hex).
QByteArray RecordWithRuns(const char* runList, const QString& name, quint32 number)
{
    return RecordBuilder(number)
        .fileName(5, name)
        .nonResidentData(QByteArray::fromHex(runList), 400 * 1024)
        .bytes(0x0086);
}

}  // namespace

// Record 0 of a $MFT whose first run is one 512-byte cluster (LCN 32, the
// volume at 2048): its first half at 2080, its second where the next run
// begins, 1000 clusters further on. Its first half says where the second
// is; both halves together must pass the update sequence check.
TEST(MftPlace, AStraddlingRecordZeroIsFoundFromItsFirstHalf)
{
    const char* straddling = "110120229001e80300";  // 1 cluster at 32, then 400 at +1000
    const QByteArray whole = RecordWithRuns(straddling, QStringLiteral("$MFT"), 0);
    const auto* head = reinterpret_cast<const quint8*>(whole.constData());
    const auto* tail = head + 512;
    EXPECT_EQ(ntfs::StraddlingRecordZeroTail(head, 2080), 3080);
    EXPECT_TRUE(ntfs::IsRecordZero(head, tail));
    QByteArray otherTail = whole.mid(512);
    otherTail[510] = 0x11;  // another sequence number: another record's half
    EXPECT_FALSE(ntfs::IsRecordZero(head, reinterpret_cast<const quint8*>(otherTail.constData())));
    QByteArray badHead = whole.left(512);
    badHead[0x1FE] = 0x11;  // the first half fails its own check
    EXPECT_EQ(ntfs::StraddlingRecordZeroTail(reinterpret_cast<const quint8*>(badHead.constData()), 2080), -1);

    const struct {
        const char* what;
        QByteArray record;
    } refused[] = {
        {"runs without a split", RecordWithRuns("110220229001e80300", QStringLiteral("$MFT"), 0)},
        {"another record", RecordWithRuns(straddling, QStringLiteral("$MFT"), 1)},
        {"another file", RecordWithRuns(straddling, QStringLiteral("$MFTMirr"), 0)},
        {"attributes past the first half",
         RecordBuilder(0).fileName(5, QStringLiteral("$MFT")).residentData(QByteArray(400, 'x'))
             .nonResidentData(QByteArray::fromHex(straddling), 400 * 1024).bytes(0x0086)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::StraddlingRecordZeroTail(reinterpret_cast<const quint8*>(c.record.constData()), 2080), -1);
    }

    // The run found after it goes on from record 1 right after its second half.
    const MftFragment zero{0, 2080, 0, 3080, {}};
    const QList<MftFragment> found = {{1, 3082, 40, 3160, {}}, {1, 3081, 40, 3159, {}}, {1, 3081, 10, 3099, {}}};
    EXPECT_EQ(ntfs::RunAfterStraddlingRecordZero(found, zero, 20), 1);
    EXPECT_EQ(ntfs::RunAfterStraddlingRecordZero(found.mid(2), zero, 20), -1) << "too short to start a volume";
    EXPECT_EQ(ntfs::RunAfterStraddlingRecordZero(found, MftFragment{0, 2080, 0, 2080, {}}, 20), -1)
        << "record 0 whole in one place";
}

// The first cluster record 0 names for the $MFT, which with its own sector
// gives the volume's start: read whole, or from its first half alone when
// the second half is gone or its runs name another place for it.
TEST(MftPlace, RecordZeroNamesItsFirstClusterFromItsFirstHalfAlone)
{
    const char* whole = "110820229001e80300";       // 8 clusters at 32, then 400 at +1000
    const char* straddling = "110120229001e80300";  // 1 cluster at 32, then 400 at +1000
    const char* onItself = "1101201295010000";      // 1 cluster at 32, then 405 at +0: the first again
    const QByteArray zeros(512, '\0');
    const QByteArray pastHalf = RecordBuilder(0)
                                    .fileName(5, QStringLiteral("$MFT"))
                                    .residentData(QByteArray(400, 'x'))
                                    .nonResidentData(QByteArray::fromHex(straddling), 400 * 1024)
                                    .bytes(0x0086);
    QByteArray otherTail = RecordWithRuns(straddling, QStringLiteral("$MFT"), 0);
    otherTail[1022] = 0x11;  // another record's second half
    QByteArray badHead = RecordWithRuns(whole, QStringLiteral("$MFT"), 0);
    badHead[0x1FE] = 0x11;  // the first half fails its own check
    const struct {
        const char* what;
        QByteArray bytes;  // the two sectors read at record 0's place
        qint64 lcn;
    } cases[] = {
        {"read whole", RecordWithRuns(whole, QStringLiteral("$MFT"), 0), 32},
        {"second half where its runs say, not here",
         RecordWithRuns(straddling, QStringLiteral("$MFT"), 0).left(512) + zeros, 32},
        {"another record's second half after it", otherTail, 32},
        {"its second run names its first", RecordWithRuns(onItself, QStringLiteral("$MFT"), 0).left(512) + zeros, 32},
        {"attributes past the first half, second half gone", pastHalf.left(512) + zeros, -1},
        {"the first half fails its check", badHead, -1},
        {"another record", RecordWithRuns(whole, QStringLiteral("$MFT"), 1), -1},
        {"another file", RecordWithRuns(whole, QStringLiteral("$MFTMirr"), 0), -1},
        {"no data runs", RecordBuilder(0).fileName(5, QStringLiteral("$MFT")).bytes(0x0086), -1},
        {"zeros", QByteArray(1024, '\0'), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.bytes.size(), 1024);
        EXPECT_EQ(ntfs::RecordZeroFirstLcn(reinterpret_cast<const quint8*>(c.bytes.constData())), c.lcn);
    }
    EXPECT_EQ(ntfs::RecordZeroFirstLcn(nullptr), -1);
}

// Record 0 written back whole at its old place after its $MFT was split:
// the sector after its first half still reads as a second half, but its
// runs put the second half at the next run's start.
TEST(MftPlace, ARecordZeroReadWholeOverAStaleSecondHalfStillStraddles)
{
    const char* straddling = "110120229001e80300";  // 1 cluster at 32, then 400 at +1000
    const QByteArray zero = RecordBuilder(0)
                                .fileName(5, QStringLiteral("$MFT"))
                                .nonResidentData(QByteArray::fromHex(straddling), 400 * 1024)
                                .bytes(0x0086);
    const auto* head = reinterpret_cast<const quint8*>(zero.constData());
    const auto* tail = head + 512;
    const QByteArray recordOne = RecordBuilder(1).fileName(5, QStringLiteral("$MFTMirr")).bytes(0x0086);
    const QByteArray recordTwo = RecordBuilder(2).fileName(5, QStringLiteral("$LogFile")).bytes(0x0086);
    QByteArray otherTail = zero.mid(512);
    otherTail[510] = 0x11;
    const struct {
        const char* what;
        QByteArray tail;   // where the runs put the second half
        QByteArray next;   // the two sectors after the first half's old second half
        bool straddles;
    } cases[] = {
        {"the records after it moved away", zero.mid(512), QByteArray(1024, '\0'), true},
        {"another record after it", zero.mid(512), recordTwo, true},
        {"record 1 right after it: one run as read", zero.mid(512), recordOne, false},
        {"no second half where the runs say", otherTail, QByteArray(1024, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::StaleSecondHalf(head, reinterpret_cast<const quint8*>(c.tail.constData()),
                                        reinterpret_cast<const quint8*>(c.next.constData())),
                  c.straddles);
    }
    EXPECT_FALSE(ntfs::StaleSecondHalf(head, tail, nullptr));
}

// Record 0's runs: records 0-39 at 2080, record 40 straddling from 2160 into
// the second run, 41 on after it. The second run names 52059, but the records
// lie from 52049 (record 40's second half) on: the found run takes its place.
TEST(MftPlace, PastAStraddlingRecordTheRecordsFoundTakeTheRunsPlaceWhereTheyDisagree)
{
    const QList<DataRun> runs = {DataRun{32, 81, false}, DataRun{50011 - 32, 287, false}};
    const QList<MftFragment> byRuns = ntfs::FragmentsFromMftRuns(runs, 2080, 1);
    ASSERT_EQ(byRuns.size(), 3);
    ASSERT_TRUE(ntfs::IsStraddlingFragment(byRuns[1]));
    EXPECT_EQ(byRuns[1].firstSec, 2160);
    EXPECT_EQ(byRuns[2].firstSec, 52060);
    const MftFragment first{0, 2080, 39, 2158, {}};
    const MftFragment moved{41, 52050, 183, 52334, {}};
    const MftFragment mirror{0, 67583, 3, 67589, {}};
    struct Case {
        const char* what;
        QList<MftFragment> found;
        int agreed;
        int index;                    // of the run taken, -1 for none
        QList<MftFragment> placed;    // the straddling record and the run, as placed
    };
    const Case cases[] = {
        {"the run after the straddling record", {first, moved, mirror}, 1, 1,
         {{40, 2160, 40, 52049, {}}, {41, 52050, 183, 52334, {}}}},
        {"unused records before the first found: it reaches back to them",
         {first, {44, 52056, 183, 52334, {}}}, 1, 1, {{40, 2160, 40, 52049, {}}, {41, 52050, 183, 52334, {}}}},
        {"the lowest first record, then the longest",
         {first, {50, 60000, 183, 60266, {}}, {41, 52050, 90, 52148, {}}, moved}, 1, 3,
         {{40, 2160, 40, 52049, {}}, {41, 52050, 183, 52334, {}}}},
        {"a run that leaves no room for the records before it", {first, {45, 2163, 60, 2193, {}}}, 1, -1, {}},
        {"no record after the straddling one found", {first, mirror}, 1, -1, {}},
        {"the runs agree past the straddling record", {first, moved}, 3, -1, {}},
        {"the runs agree on nothing", {moved}, 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int index = ntfs::FoundRunAfterStraddlingRecord(byRuns, c.agreed, c.found);
        EXPECT_EQ(index, c.index);
        if (index < 0)
            continue;
        const QList<MftFragment> placed = ntfs::PlacedByFoundRun(byRuns[c.agreed], c.found[index]);
        ASSERT_EQ(placed.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(placed[i].firstMftIndex, c.placed[i].firstMftIndex);
            EXPECT_EQ(placed[i].firstSec, c.placed[i].firstSec);
            EXPECT_EQ(placed[i].lastMftIndex, c.placed[i].lastMftIndex);
            EXPECT_EQ(placed[i].lastSec, c.placed[i].lastSec);
        }
        EXPECT_TRUE(ntfs::IsStraddlingFragment(placed[0]));
    }
}

// A fresh 27-record $MFT split past record 21: records 0-15 found (16-21 were
// never written), record 22 straddling, 24-26 found where the second run
// really lies. Record 0's own found run starts the volume.
TEST(MftPlace, AShortRecordZeroRunStartsAVolumeWhenFoundRecordsGoOnPastItsFirstRun)
{
    const QList<DataRun> runs = {DataRun{32, 45, false}, DataRun{100011 - 32, 9, false}};
    const MftFragment first{0, 2080, 15, 2110, {}};
    const MftFragment rest{24, 102052, 26, 102056, {}};
    EXPECT_TRUE(ntfs::FoundRunGoesOnAfterFirstRun(runs, first, {first, rest}, 20));
    EXPECT_FALSE(ntfs::FoundRunGoesOnAfterFirstRun(runs, first, {first}, 20)) << "nothing found after it";
    EXPECT_FALSE(ntfs::FoundRunGoesOnAfterFirstRun(runs, first, {first, MftFragment{24, 102052, 20, 102044, {}}}, 20))
        << "no run";
    EXPECT_FALSE(ntfs::FoundRunGoesOnAfterFirstRun(runs, first, {first, rest}, 26)) << "too short to start a volume";
    const MftFragment mirror{0, 67583, 3, 67589, {}};
    EXPECT_FALSE(ntfs::FoundRunGoesOnAfterFirstRun(runs, mirror, {mirror, rest}, 20)) << "the mirror's four records";
    EXPECT_TRUE(ntfs::FoundRunGoesOnAfterFirstRun({DataRun{32, 46, false}, DataRun{100011 - 32, 8, false}}, first,
                                                  {first, rest}, 20))
        << "the first run ends on a whole record: the records found go on from the next";
    EXPECT_EQ(ntfs::FoundRunAfterFirstRun(runs, MftFragment{0, 2080, 1, 2082, {}}, {rest}, 20), 0)
        << "a first run of two records";
    EXPECT_FALSE(ntfs::FoundRunGoesOnAfterFirstRun(runs, MftFragment{0, 2080, 30, 2140, {}},
                                                   {MftFragment{0, 2080, 30, 2140, {}}, rest}, 20))
        << "a found run past record 0's first run";
}

TEST(MftPlace, AFreshVolumesShortFirstRunStartsItWhenItsLaterRunsHoldRecords)
{
    // A fresh volume of 512-byte clusters: records 0-15 written, 16-23 never,
    // 24-26 written; the $MFT split after record 15 (or inside record 16).
    const MftFragment found{0, 2080, 15, 2110, {}};
    struct Case {
        const char* what;
        QList<DataRun> runs;
        qint32 spc;
        MftFragment f;
        bool covers;
    };
    const Case cases[] = {
        {"the first run ends after record 15", {DataRun{32, 32, false}, DataRun{49969, 22, false}}, 1, found, true},
        {"record 16 straddles the two runs", {DataRun{32, 33, false}, DataRun{49969, 21, false}}, 1, found, true},
        {"records 16-21 never written inside the first run", {DataRun{32, 45, false}, DataRun{49969, 9, false}}, 1,
         found, true},
        {"one run: nothing goes on from it", {DataRun{32, 54, false}}, 1, found, false},
        {"the first run ends before the records found do", {DataRun{32, 20, false}, DataRun{49969, 34, false}}, 1,
         found, false},
        {"the mirror's four records", {DataRun{32, 32, false}, DataRun{49969, 22, false}}, 1,
         MftFragment{0, 67583, 3, 67589, {}}, false},
        {"a run found elsewhere than record 0's first sector", {DataRun{32, 32, false}, DataRun{49969, 22, false}}, 1,
         MftFragment{1, 2082, 15, 2110, {}}, false},
        {"record 0 straddling", {DataRun{32, 1, false}, DataRun{49969, 53, false}}, 1, MftFragment{0, 2080, 0, 52049, {}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::FirstRunCovers(ntfs::FragmentsFromMftRuns(c.runs, c.f.firstSec, c.spc), c.f), c.covers);
    }
    // The later run's first records were never written: the first record it
    // holds (24, the ninth) still bears it out.
    const QList<MftFragment> byRuns = ntfs::FragmentsFromMftRuns(cases[0].runs, 2080, 1);
    ASSERT_EQ(byRuns.size(), 2);
    const qint64 record24 = ntfs::RecordSectorFromFragments(byRuns, 24);
    ASSERT_EQ(record24, 52065);
    const int agreed = ntfs::AgreeingFragments(byRuns, {found}, [&](qint32 record, qint64 sector) {
        return record == 24 && sector == record24;
    });
    EXPECT_EQ(agreed, 2);
    EXPECT_TRUE(ntfs::AgreedPastFirstRun(byRuns, agreed));
    EXPECT_FALSE(ntfs::AgreedPastFirstRun(byRuns, 1)) << "the first run alone";
    const QList<MftFragment> straddles = ntfs::FragmentsFromMftRuns(cases[1].runs, 2080, 1);
    ASSERT_EQ(straddles.size(), 3);
    EXPECT_FALSE(ntfs::AgreedPastFirstRun(straddles.mid(0, 2), 2)) << "only the straddling record";
    EXPECT_TRUE(ntfs::AgreedPastFirstRun(straddles, 3));
}

TEST(MftPlace, TheMftsFirstRunIsToldFromItsMirrorByRecordZeroAndOnesRuns)
{
    // mkntfs -c 512 at sector 2048: the $MFT at LCN 32, its mirror at 65535;
    // at 4 KiB clusters: LCN 4 and 8191.
    struct Case {
        const char* what;
        qint64 mftSec, mirrSec, mftLcn, mirrLcn;
        qint32 spc;
    };
    const Case cases[] = {
        {"512-byte clusters", 2080, 67583, 32, 65535, 1},
        {"4 KiB clusters", 2080, 67576, 4, 8191, 8},
        {"the pair the other way round: the mirror is no first run", 67583, 2080, 32, 65535, 0},
        {"apart by no cluster size", 2080, 67584, 32, 65535, 0},
        {"the volume would start before sector 0", 20, 65523, 32, 65535, 0},
        {"the same cluster for both", 2080, 2080, 32, 32, 0},
        {"a cluster number from hostile bytes", 2080, 67583, 32, std::numeric_limits<qint64>::max(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::MirrorPairClusterSize(c.mftSec, c.mirrSec, c.mftLcn, c.mirrLcn), c.spc);
    }
}

// A boot sector read as the backup a volume keeps in its last sector: the
// volume and its $MFT move back by its total sectors, never before sector 0.
TEST(MftPlace, ABootSectorReadAsABackupMovesBackByItsTotalSectors)
{
    struct Case {
        const char* name;
        qint64 at, size, mft;
        qint64 start, mftAfter;  // size 0 in the answer: no backup reading
    };
    const Case cases[] = {
        {"the backup of a volume at 2048", 2048 + 131071, 131071, 2048 + 131071 + 32, 2048, 2048 + 32},
        {"a volume at sector 0", 131071, 131071, 131071 + 32, 0, 32},
        {"it would start before sector 0", 2048, 131071, 2048 + 32, -1, -1},
        {"no size", 2048, 0, 2048 + 32, -1, -1},
        {"$MFT before the sector", 4096, 2048, 100, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo boot;
        boot.partitionStartSector = c.at;
        boot.partitionSizeSec = c.size;
        boot.secPerCluster = 1;
        boot.mftStartSec = c.mft;
        const NtfsPartitionInfo moved = ntfs::PlacedAsBackup(boot);
        if (c.start < 0) {
            EXPECT_EQ(moved.partitionSizeSec, 0);
            continue;
        }
        EXPECT_EQ(moved.partitionStartSector, c.start);
        EXPECT_EQ(moved.mftStartSec, c.mftAfter);
        EXPECT_EQ(moved.partitionSizeSec, c.size);
        EXPECT_EQ(moved.secPerCluster, 1);
    }
}
