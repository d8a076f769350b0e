// A volume is its records: which placed volumes are one (records past record
// 0 on the same sectors), which of them to keep (the place most of its own
// structures bear out), and which start its own records refute. The
// evidence is read from a small image of hand-made records and boot
// sectors; the choice is a pure function of fragments and scores.
#include "fs/ntfs/VolumeIdentity.h"
#include "fs/ntfs/NtfsTypes.h"
#include "RecordBuilder.h"

#include <QByteArray>
#include <QList>
#include <QVector>
#include <cstring>
#include <gtest/gtest.h>

namespace {

MftFragment Frag(qint32 first, qint64 firstSec, qint32 last)
{
    return MftFragment{first, firstSec, last, firstSec + 2LL * (last - first), {}};
}

// ---- A small disk: one volume at sector 100, 512-byte clusters ----------
//   boot sector at 100, its backup at 100 + 400 (the volume's last sector);
//   $MFT at LCN 32 (sector 132), records 0-39 in one run;
//   $MFTMirr at LCN 300 (sector 400): records 0-3;
//   $Boot at LCN 0.
constexpr qint64 kDiskSectors = 1200;
constexpr qint64 kStart = 100;
constexpr qint64 kTotal = 400;
constexpr qint64 kMftLcn = 32;
constexpr qint64 kMirrLcn = 300;
constexpr qint64 kMftSec = kStart + kMftLcn;
constexpr qint32 kRecords = 40;

QByteArray BootSector(qint64 total, qint64 mftLcn, qint64 mirrLcn)
{
    QByteArray b(512, '\0');
    b.replace(0, 3, "\xEB\x52\x90", 3);
    b.replace(3, 8, "NTFS    ", 8);
    b[0x0B] = 0x00;
    b[0x0C] = 0x02;  // 512 bytes a sector
    b[0x0D] = 1;     // a sector a cluster
    for (int i = 0; i < 8; ++i) {
        b[0x28 + i] = char((total >> (8 * i)) & 0xFF);
        b[0x30 + i] = char((mftLcn >> (8 * i)) & 0xFF);
        b[0x38 + i] = char((mirrLcn >> (8 * i)) & 0xFF);
    }
    b[0x48] = 0x5A;  // serial
    b[510] = 0x55;
    b[511] = char(0xAA);
    return b;
}

QByteArray Record(quint32 number, const char* name, const char* runsHex = nullptr)
{
    RecordBuilder r(number);
    r.fileName(5, QString::fromLatin1(name));
    if (runsHex)
        r.nonResidentData(QByteArray::fromHex(runsHex), 64 * 1024);
    return r.bytes(0x0021);
}

struct Disk {
    QByteArray bytes = QByteArray(int(kDiskSectors * 512), '\0');

    void put(qint64 sector, const QByteArray& data) { bytes.replace(int(sector * 512), data.size(), data); }
    void zero(qint64 sector, int count) { put(sector, QByteArray(count * 512, '\0')); }

    ntfs::SectorsRead read() const
    {
        return [this](qint64 sector, quint8* buffer, int count) {
            if (sector < 0 || (sector + count) * 512 > bytes.size())
                return false;
            std::memcpy(buffer, bytes.constData() + sector * 512, size_t(count) * 512);
            return true;
        };
    }
};

// Runs: 40 records (80 clusters) at LCN 32.
const char* const kMftRuns = "11502000";
// 8 clusters at LCN 300.
const char* const kMirrRuns = "21082c0100";
// 16 clusters at LCN 0.
const char* const kBootRuns = "11100000";

Disk MadeVolume()
{
    Disk d;
    d.put(kStart, BootSector(kTotal, kMftLcn, kMirrLcn));
    d.put(kStart + kTotal, BootSector(kTotal, kMftLcn, kMirrLcn));
    QList<QByteArray> records;
    for (quint32 k = 0; k < quint32(kRecords); ++k) {
        if (k == 0)
            records.append(Record(0, "$MFT", kMftRuns));
        else if (k == 1)
            records.append(Record(1, "$MFTMirr", kMirrRuns));
        else if (k == 7)
            records.append(Record(7, "$Boot", kBootRuns));
        else
            records.append(Record(k, "file"));
        d.put(kMftSec + 2 * k, records.last());
    }
    for (int k = 0; k < 4; ++k)
        d.put(kStart + kMirrLcn + 2 * k, records.at(k));
    return d;
}

NtfsPartitionInfo Volume(qint64 start, qint64 mftStart, const QList<MftFragment>& fragments)
{
    NtfsPartitionInfo v;
    v.partitionStartSector = start;
    v.secPerCluster = 1;
    v.mftStartSec = mftStart;
    v.partitionSizeSec = kTotal + 1;
    v.mftFragmentList = fragments;
    return v;
}

const NtfsPartitionInfo kMade = Volume(kStart, kMftSec, {Frag(0, kMftSec, kRecords - 1)});

}  // namespace

TEST(VolumeIdentity, RecordsPastZeroOnTheSameSectorsMakeOneVolume)
{
    struct Case {
        const char* what;
        QList<MftFragment> a;
        QList<MftFragment> b;
        bool same;
    };
    const Case cases[] = {
        {"the same records, record 0 elsewhere", {Frag(0, 2080, 186)}, {Frag(0, 143360, 0), Frag(1, 2082, 186)}, true},
        {"cut into other runs, records 50-60 alike", {Frag(0, 2080, 60), Frag(61, 9000, 90)},
         {Frag(0, 500, 0), Frag(1, 2082, 49), Frag(50, 2180, 70)}, true},
        {"a clone: the same numbers on other sectors", {Frag(0, 2080, 186)}, {Frag(0, 150032, 186)}, false},
        {"only record 0 on the same sector", {Frag(0, 2080, 0), Frag(1, 4000, 50)}, {Frag(0, 2080, 0), Frag(1, 6000, 50)},
         false},
        {"the same sectors read as other numbers", {Frag(0, 2080, 186)}, {Frag(1, 2080, 187)}, false},
        {"a straddling record 1, its first half shared", {Frag(0, 2080, 0), {1, 2082, 1, 5000, {}}},
         {{1, 2082, 1, 2083, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ntfs::SharesRecordsPastZero(c.a, c.b), c.same);
        EXPECT_EQ(ntfs::SharesRecordsPastZero(c.b, c.a), c.same);
    }
}

TEST(VolumeIdentity, OfVolumesSharingRecordsTheBestBorneOutPlaceIsKept)
{
    const QList<MftFragment> real = {Frag(0, 2080, 186)};
    auto copyAt = [](qint64 zeroSec) { return QList<MftFragment>{Frag(0, zeroSec, 0), Frag(1, 2082, 186)}; };
    const QList<MftFragment> clone = {Frag(0, 150032, 186)};
    struct Case {
        const char* what;
        QList<QList<MftFragment>> volumes;
        QVector<int> scores;
        QVector<bool> kept;
    };
    const Case cases[] = {
        {"copies of record 0 placed first, the real volume last", {copyAt(143360), copyAt(143362), real},
         {1, 1, 4}, {false, false, true}},
        {"equal places: the first", {copyAt(143360), copyAt(143362), copyAt(143364)}, {1, 1, 1}, {true, false, false}},
        {"a clone stays beside the volume", {real, clone, copyAt(143360)}, {4, 4, 1}, {true, true, false}},
        {"volumes apart are all kept", {real, clone}, {0, 0}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<int> asked;
        const QVector<bool> kept = ntfs::KeepOnePerRecords(c.volumes, [&](int i) {
            asked.append(i);
            return c.scores.at(i);
        });
        EXPECT_EQ(kept, c.kept);
        // Only volumes that share records with another are weighed.
        for (int i : asked) {
            bool shares = false;
            for (int j = 0; j < c.volumes.size(); ++j)
                shares = shares || (j != i && ntfs::SharesRecordsPastZero(c.volumes.at(i), c.volumes.at(j)));
            EXPECT_TRUE(shares) << i;
        }
    }
}

TEST(VolumeIdentity, APlaceIsWeighedByTheStructuresThatBearItOut)
{
    // Sector 10: a boot sector naming a record 0 of its own at sector 50
    // (LCN 40 from 10), whose runs put records 1-39 where the volume's lie.
    // Sector 20: a boot sector naming a first half of record 0 at sector 60
    // whose runs put its records on zero sectors; the volume that took the
    // real records 1-39 for it. Sector 30: the same boot sector, nothing else.
    const auto withCrafted = [] {
        Disk d = MadeVolume();
        d.put(10, BootSector(kTotal, 40, kMirrLcn));
        d.put(50, Record(0, "$MFT", "110228114e5400"));
        d.put(20, BootSector(kTotal, 40, kMirrLcn));
        d.put(60, Record(0, "$MFT", "1101282127f40100"));
        return d;
    };
    struct Case {
        const char* what;
        Disk disk;
        NtfsPartitionInfo volume;
        int score;
        ntfs::StartVerdict verdict;
    };
    Disk noBackup = MadeVolume();
    noBackup.zero(kStart + kTotal, 1);
    Disk noBoots = MadeVolume();
    noBoots.zero(kStart, 1);
    noBoots.zero(kStart + kTotal, 1);
    Disk noMirrorNoBoot = noBoots;
    noMirrorNoBoot.zero(kStart + kMirrLcn, 8);
    Disk recordZeroOnly;
    recordZeroOnly.put(kMftSec, Record(0, "$MFT", kMftRuns));
    const Case cases[] = {
        {"the volume as made", MadeVolume(), kMade, 4, ntfs::StartVerdict::BorneOut},
        {"its backup boot sector zeroed", noBackup, kMade, 3, ntfs::StartVerdict::BorneOut},
        {"both boot sectors zeroed: the mirror bears it out", noBoots, kMade, 3, ntfs::StartVerdict::BorneOut},
        {"nor a mirror: its records refute every start", noMirrorNoBoot, kMade, 1, ntfs::StartVerdict::Refuted},
        {"read from another start", MadeVolume(), Volume(kStart + 8, kMftSec, {Frag(0, kMftSec, kRecords - 1)}), 0,
         ntfs::StartVerdict::Refuted},
        {"a boot sector and a record 0 of its own over the volume's records", withCrafted(),
         Volume(10, 50, {Frag(0, 50, 0), Frag(1, kMftSec + 2, kRecords - 1)}), 1, ntfs::StartVerdict::BorneOut},
        {"a first half of record 0 of its own beside records not its own", withCrafted(),
         Volume(20, 60, {Frag(1, kMftSec + 2, kRecords - 1)}), 1, ntfs::StartVerdict::Refuted},
        {"no record 1 or 7 to ask", recordZeroOnly, Volume(kStart, kMftSec, {Frag(0, kMftSec, 0)}), 1,
         ntfs::StartVerdict::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ntfs::PlaceEvidence e = ntfs::GatherPlaceEvidence(c.volume, c.disk.read());
        EXPECT_EQ(e.score(), c.score);
        EXPECT_EQ(ntfs::VerdictOnStart(e), c.verdict);
    }
    // The real volume outweighs the boot sector with a record 0 of its own.
    const Disk d = withCrafted();
    const NtfsPartitionInfo crafted = Volume(10, 50, {Frag(0, 50, 0), Frag(1, kMftSec + 2, kRecords - 1)});
    const QVector<int> scores = {ntfs::GatherPlaceEvidence(crafted, d.read()).score(),
                                 ntfs::GatherPlaceEvidence(kMade, d.read()).score()};
    EXPECT_EQ(ntfs::KeepOnePerRecords({crafted.mftFragmentList, kMade.mftFragmentList},
                                      [&](int i) { return scores.at(i); }),
              QVector<bool>({false, true}));
}

TEST(VolumeIdentity, NoVolumeIsListedPastTheDisksEnd)
{
    struct Case {
        const char* what;
        qint64 start;
        qint64 size;
        qint64 disk;
        qint64 cut;
    };
    const Case cases[] = {
        {"inside the disk", 2048, 131072, 524288, 131072},
        {"to the disk's last sector", 2048, 522240, 524288, 522240},
        {"sized to 2^48-1", 100000, (qint64(1) << 48) - 1, 262144, 162144},
        {"one sector past", 2048, 522241, 524288, 522240},
        {"the disk's size not known", 2048, (qint64(1) << 48) - 1, 0, (qint64(1) << 48) - 1},
        {"its size not known", 2048, 0, 524288, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsPartitionInfo p;
        p.partitionStartSector = c.start;
        p.partitionSizeSec = c.size;
        ntfs::CutNtfsRecordToDisk(&p, c.disk);
        EXPECT_EQ(p.partitionSizeSec, c.cut);
    }
}
