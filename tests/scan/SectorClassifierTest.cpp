/*
 * Checks two parts of the scan against hand-built 512-byte sectors and record sequences.
 * ClassifySector labels one sector by trying its tests in a fixed order, so the cases check which
 * test wins when a sector fits two. ClassifyBlock walks a block sector by sector and also flags
 * exFAT entry sets. The MftRuns tests feed record numbers and sectors to AddFoundMftRecord,
 * AddScannedMftRecord and AddStraddlingRecordZero in order, since each call extends, starts or
 * replaces the last run. FoundRecordPlace reads the same run list back.
 */
#include "fs/ntfs/MftPlace.h"
#include "scan/MftRuns.h"
#include "scan/SectorClassifier.h"

#include <QByteArray>
#include <gtest/gtest.h>

using scan::SectorKind;

namespace {

// Every fixture starts from an all-zero sector, so any byte a case does not set reads as zero.
QByteArray Sector() { return QByteArray(512, '\0'); }

void Put(QByteArray& s, int at, const QByteArray& bytes) { s.replace(at, bytes.size(), bytes); }

// The jump bytes go at offset 0 and 55 AA at 510; the case without 55 AA shows the signature is
// required.
QByteArray Boot(const char* jump)
{
    QByteArray s = Sector();
    Put(s, 0, QByteArray(jump, 3));
    Put(s, 510, QByteArray("\x55\xAA", 2));
    return s;
}

QByteArray DotCluster()
{
    QByteArray s = Sector();
    Put(s, 0, QByteArray(".          \x10", 12));
    Put(s, 32, QByteArray("..         \x10", 12));
    return s;
}

// Writes the block size exponent, blocks and fragments per group, the magic and the inode size
// into a zeroed sector, least significant byte first.
QByteArray ExtMagic(quint32 log, quint32 bpg, quint32 fpg, quint16 inode)
{
    QByteArray s = Sector();
    // Writes v little-endian: 32768 becomes the bytes 00 80 00 00 at `at`.
    auto le32 = [&](int at, quint32 v) { for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF); };
    le32(24, log);
    le32(32, bpg);
    le32(36, fpg);
    s[56] = char(0x53);
    s[57] = char(0xEF);
    s[88] = char(inode & 0xFF);
    s[89] = char(inode >> 8);
    return s;
}

// ClassifySector gets only a pointer, so every sector passed must hold the full 512 bytes.
SectorKind Kind(const QByteArray& s) { return scan::ClassifySector(reinterpret_cast<const uchar*>(s.constData())); }

}  // namespace

// Each case is a sector that could fit more than one test, so the expected kind pins the order the
// classifier tries them in.
TEST(SectorClassifier, TestsInOrder)
{
    QByteArray ntfsWithFat32Text = Boot("\xEB\x52\x90");
    Put(ntfsWithFat32Text, 82, "FAT32");
    QByteArray fat32TextOnly = Sector();
    Put(fat32TextOnly, 82, "FAT32");
    Put(fat32TextOnly, 510, QByteArray("\x55\xAA", 2));
    QByteArray mft = Sector();
    Put(mft, 0, "FILE");
    // The two bytes at 48 and at 510 are equal, so the record's sequence number check passes.
    Put(mft, 48, QByteArray("\x07\x00", 2));
    Put(mft, 510, QByteArray("\x07\x00", 2));
    QByteArray mftBadUsn = mft;
    // Changing byte 511 makes the sector end differ from the value at 48, so it is no record.
    mftBadUsn[511] = 1;
    // The header field at 4 points to 0x2A, so the sequence number 9 is read there and matches the
    // 9 at 510.
    QByteArray mftShort = Sector();  // the short header: update sequence array at 0x2A
    Put(mftShort, 0, "FILE");
    Put(mftShort, 4, QByteArray("\x2A\x00", 2));
    Put(mftShort, 0x2A, QByteArray("\x09\x00", 2));
    Put(mftShort, 0x30, QByteArray("\x10\x00", 2));
    Put(mftShort, 510, QByteArray("\x09\x00", 2));
    QByteArray mftShortBadUsn = mftShort;
    mftShortBadUsn[510] = 8;
    // With the field at 4 moved to 0x30, the value read is 0x10, which differs from the 9 at 510,
    // so the classifier returns None.
    QByteArray mftLongAt2A = mftShort;  // a long header does not look at 0x2A
    Put(mftLongAt2A, 4, QByteArray("\x30\x00", 2));
    QByteArray root = Sector();
    for (auto [at, v] : {std::pair<int, uchar>{0, 0x83}, {32, 0x81}, {64, 0x82}, {96, 0x85}, {128, 0xC0}, {160, 0xC1}})
        root[at] = char(v);
    // The sector carries both the FILE tag and Ext magic, but byte 510 fails the record check, so
    // the Ext test decides the kind.
    QByteArray mftBadUsnExt = ExtMagic(2, 32768, 32768, 256);
    Put(mftBadUsnExt, 0, "FILE");
    mftBadUsnExt[510] = 1;
    const struct {
        const char* name;
        QByteArray bytes;
        SectorKind kind;
    } cases[] = {
        {"ntfs", Boot("\xEB\x52\x90"), SectorKind::NtfsBoot},
        {"ntfs wins over FAT32 text", ntfsWithFat32Text, SectorKind::NtfsBoot},
        {"fat16 jump", Boot("\xEB\x3C\x90"), SectorKind::Fat32Boot},
        {"fat32 jump", Boot("\xEB\x58\x90"), SectorKind::Fat32Boot},
        {"FAT32 text, any jump", fat32TextOnly, SectorKind::Fat32Boot},
        {"exfat", Boot("\xEB\x76\x90"), SectorKind::ExFatBoot},
        {"jump without 55 AA", Boot("\xEB\x52\x90").left(510) + QByteArray(2, '\0'), SectorKind::None},
        {"mft", mft, SectorKind::MftRecord},
        {"mft usn mismatch", mftBadUsn, SectorKind::None},
        {"mft short header", mftShort, SectorKind::MftRecord},
        {"mft short header usn mismatch", mftShortBadUsn, SectorKind::None},
        {"mft long header, number only at 0x2A", mftLongAt2A, SectorKind::None},
        {"mft usn mismatch, Ext magic", mftBadUsnExt, SectorKind::Ext4Superblock},
        {"fat32 dir", DotCluster(), SectorKind::Fat32Dir},
        {"exfat root", root, SectorKind::ExFatRoot},
        {"ext3", ExtMagic(0, 8192, 8192, 128), SectorKind::Ext3Superblock},
        {"ext4", ExtMagic(2, 32768, 32768, 256), SectorKind::Ext4Superblock},
        {"ext log size 7", ExtMagic(7, 8192, 8192, 256), SectorKind::ExtRejected},
        {"ext groups differ", ExtMagic(2, 8192, 8190, 256), SectorKind::ExtRejected},
        {"ext odd inode size", ExtMagic(2, 8192, 8192, 512), SectorKind::None},
        {"zeros", Sector(), SectorKind::None},
    };
    // Kinds are compared as int so a failure prints numbers.
    for (const auto& c : cases)
        EXPECT_EQ(int(Kind(c.bytes)), int(c.kind)) << c.name;
}

// Sectors 1 to 4 are exFAT entry sets built from a file entry whose secondary count is 2. A live
// or a fully deleted set is flagged, while a count of 19 or a set mixing live and deleted entries
// is not. Of the eight sectors, only 1, 2, 5 and 6 give hits.
TEST(SectorClassifier, EntrySetsAndTheBlockWalk)
{
    QByteArray live = Sector();
    live[0] = char(0x85);
    live[1] = 2;
    live[32] = char(0xC0);
    live[64] = char(0xC1);
    QByteArray deleted = live;
    deleted[0] = 0x05;
    deleted[32] = 0x40;
    deleted[64] = 0x41;
    QByteArray tooMany = live;
    tooMany[1] = 19;
    QByteArray mixed = live;
    mixed[32] = 0x40;
    // The entry set bytes are written over a rejected Ext magic, so the hit at 6 is ExtRejected
    // and not an entry set.
    QByteArray rejectedExt = ExtMagic(9, 1, 1, 128);
    rejectedExt[0] = char(0x85);
    rejectedExt[1] = 2;
    rejectedExt[32] = char(0xC0);
    rejectedExt[64] = char(0xC1);
    QByteArray block = Sector() + live + deleted + tooMany + mixed + DotCluster() + rejectedExt + Sector();
    const QList<scan::SectorHit> hits = scan::ClassifyBlock(reinterpret_cast<const uchar*>(block.constData()), 8);
    ASSERT_EQ(hits.size(), 4);
    EXPECT_EQ(hits[0].index, 1);
    EXPECT_TRUE(hits[0].entrySet);
    EXPECT_EQ(hits[1].index, 2);
    EXPECT_TRUE(hits[1].entrySet);
    EXPECT_EQ(hits[2].index, 5);
    EXPECT_EQ(int(hits[2].kind), int(SectorKind::Fat32Dir));
    EXPECT_FALSE(hits[2].entrySet);
    EXPECT_EQ(hits[3].index, 6);
    EXPECT_EQ(int(hits[3].kind), int(SectorKind::ExtRejected));
    EXPECT_FALSE(hits[3].entrySet) << "a rejected Ext magic ends the sector";
    // Only the sectors asked for are looked at.
    EXPECT_EQ(scan::ClassifyBlock(reinterpret_cast<const uchar*>(block.constData()), 2).size(), 1);
}

// Records 100 to 110 lie two sectors apart and form one run ending at s + 20.
TEST(MftRuns, RunsGapsAndReplacements)
{
    QList<MftFragment> runs;
    const qint64 s = 10000;
    for (int r = 100; r <= 110; ++r)
        scan::AddFoundMftRecord(runs, r, s + 2 * (r - 100), "f", QString(), false, 0);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].lastMftIndex, 110);
    EXPECT_EQ(runs[0].lastSec, s + 20);
    // Record 111 at s + 24 is four sectors after record 110, not two, so it cannot extend the run.
    scan::AddFoundMftRecord(runs, 111, s + 24, "f", QString(), false, 0);
    ASSERT_EQ(runs.size(), 2) << "a record two sectors off starts a new run";
    // A gap of 1023 records with the matching distance extends; 1024 does not.
    scan::AddFoundMftRecord(runs, 111 + 1023, s + 24 + 2 * 1023, "f", QString(), false, 0);
    EXPECT_EQ(runs.size(), 2);
    // This record is 1024 numbers after 1134, which is one more than a run may jump, so a third
    // run starts.
    scan::AddFoundMftRecord(runs, 111 + 1023 + 1024, s + 24 + 2 * 2047, "f", QString(), false, 0);
    EXPECT_EQ(runs.size(), 3);
    // That run spans one record: the next one that cannot extend it replaces it.
    scan::AddFoundMftRecord(runs, 5, 1, "f", QString(), false, 0);
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs.last().firstMftIndex, 5);
    // Record 0 starts a run only when it is the $MFT.
    scan::AddFoundMftRecord(runs, 0, 900001, "other", QString(), false, 0);
    EXPECT_EQ(runs.last().firstMftIndex, 5);
    scan::AddFoundMftRecord(runs, 0, 900001, "$MFT", QString(), false, 0);
    EXPECT_EQ(runs.last().firstMftIndex, 0);
    EXPECT_EQ(runs.last().firstSec, 900001);
}

// A record with the short header carries no number: the run it continues
// places it, within the gap a run may jump.
TEST(MftRuns, ShortHeaderRecordsArePlacedByTheRunTheyContinue)
{
    // With no runs there is nothing to place a record from, so the answer is -1.
    QList<MftFragment> runs;
    EXPECT_EQ(scan::FoundRecordPlace(runs, 100), -1);
    const qint64 s = 10000;
    for (int r = 20; r <= 26; ++r)
        scan::AddFoundMftRecord(runs, r, s + 2 * (r - 20), "f", QString(), false, 0);
    const qint64 last = s + 12;
    // The run ends at record 26 on sector last, and each later record is two sectors on: last + 8
    // is three records on, giving 29, 30. Odd, equal and earlier sectors give -1, as does a jump
    // of 1024 records.
    const std::pair<qint64, qint64> cases[] = {{last + 2, 27}, {last + 8, 30}, {last + 1, -1}, {last, -1},
                                               {last - 2, -1}, {last + 2 * 1023, 26 + 1023}, {last + 2 * 1024, -1}};
    for (const auto& [sector, place] : cases)
        EXPECT_EQ(scan::FoundRecordPlace(runs, sector), place) << sector;
    // Placed so, it extends the run.
    scan::AddFoundMftRecord(runs, qint32(scan::FoundRecordPlace(runs, last + 2)), last + 2, "1.txt", QString(), false, 0);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].lastMftIndex, 27);
}

// Record flags 1 is the value the tag test below treats as live and not a directory.
TEST(MftRuns, CompressedAndEncryptedRecordsExtendTheRunWithoutSamples)
{
    // Records 0 to 42 two sectors apart; the last ones compressed or
    // encrypted, as with volume compression on. Each has a data run.
    struct Case {
        quint8 compressed, encrypted;
    };
    // Each case marks records 36 to 42 compressed, encrypted, or both. Those records still extend
    // the run to 42, but they add no sample.
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        QList<MftFragment> runs;
        for (qint32 r = 0; r <= 42; ++r) {
            MftRecordInfo info;
            info.mftIndex = r;
            info.recordSec = 5000 + 2 * r;
            info.recordFlags = 1;
            info.fileName = r == 0 ? QStringLiteral("$MFT") : QStringLiteral("p%1.jpg").arg(r);
            info.dataRunList = {DataRun{100 + r, 1, false}};
            info.compressed = r >= 36 ? c.compressed : 0;
            info.encrypted = r >= 36 ? c.encrypted : 0;
            scan::AddScannedMftRecord(runs, info);
        }
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs[0].firstMftIndex, 0);
        EXPECT_EQ(runs[0].lastMftIndex, 42);
        EXPECT_EQ(runs[0].lastSec, 5000 + 2 * 42);
        // The sample is the last readable record's; no compressed one replaced it.
        ASSERT_EQ(runs[0].sampleList.size(), 1);
        EXPECT_EQ(runs[0].sampleList[0].mftIndex, 35);
        // Record 35's data run starts at 100 + 35, so its sample carries 135.
        EXPECT_EQ(runs[0].sampleList[0].dataLcn, 135);
    }
}

TEST(MftRuns, SamplesAreSpacedAndTaggedByName)
{
    // The tag is the name's extension as written. Flags 0 or 3, a name with no dot and a .txt name
    // give no tag.
    EXPECT_EQ(scan::MftSampleTag("Photo.JPG", 40, 1), "JPG");
    EXPECT_EQ(scan::MftSampleTag("a.docx", 40, 1), "docx");
    EXPECT_EQ(scan::MftSampleTag("a.docx", 40, 0), "") << "deleted records give no sample";
    EXPECT_EQ(scan::MftSampleTag("a.docx", 40, 3), "") << "directories give no sample";
    EXPECT_EQ(scan::MftSampleTag("jpg", 40, 1), "");
    // Some $ files are tagged by name without the $, but $UpCase only as record 10, not 15.
    EXPECT_EQ(scan::MftSampleTag("$LogFile", 2, 1), "LogFile");
    EXPECT_EQ(scan::MftSampleTag("$UpCase", 10, 1), "UpCase");
    EXPECT_EQ(scan::MftSampleTag("$UpCase", 15, 1), "");
    EXPECT_EQ(scan::MftSampleTag("a.txt", 40, 1), "");

    const struct {
        QList<int> at;
        QList<int> kept;
    } cases[] = {{{10, 500, 1600}, {500, 1600}}, {{10, 500, 1200}, {1200}}};
    for (const auto& c : cases) {
        QList<MftFragment> runs;
        scan::AddFoundMftRecord(runs, 0, 0, "$MFT", "x", true, 7);
        for (int r = 1; r <= c.at.last(); ++r) {
            const bool tagged = c.at.contains(r);
            scan::AddFoundMftRecord(runs, r, 2 * r, "a.jpg", tagged ? "jpg" : "", tagged, r * 10);
        }
        ASSERT_EQ(runs.size(), 1);
        QList<int> kept;
        for (const MftSampleFile& f : runs[0].sampleList)
            kept.append(f.mftIndex);
        EXPECT_EQ(kept, c.kept);
        // Each tagged record passes r * 10 as its data cluster, so the last kept sample shows
        // which record it came from.
        EXPECT_EQ(runs[0].sampleList.last().dataLcn, qint64(c.kept.last()) * 10);
    }
}

// Record 0 whose halves lie in two runs is a one-record run of its own:
// record 1 on begins right after its second half, and no stray find
// replaces it, while it still replaces a stray before it.
TEST(MftRuns, AStraddlingRecordZeroKeepsItsRunAndTheNextBeginsAfterItsSecondHalf)
{
    const qint64 head = 2080;
    const qint64 tail = 44032;
    QList<MftFragment> runs;
    scan::AddFoundMftRecord(runs, 7, 100, "stray", QString(), false, 0);
    // Record 0's halves lie at head and tail. The one-record stray of record 7 added before it is
    // replaced.
    scan::AddStraddlingRecordZero(runs, head, tail);
    ASSERT_EQ(runs.size(), 1) << "the stray before it gives way";
    EXPECT_TRUE(ntfs::IsStraddlingFragment(runs[0]));
    // Record 1 is expected one sector after the second half, not two, so tail + 2 places nothing.
    EXPECT_EQ(scan::FoundRecordPlace(runs, tail + 1), 1);
    EXPECT_EQ(scan::FoundRecordPlace(runs, tail + 2), -1);
    for (int r = 1; r <= 30; ++r)
        scan::AddFoundMftRecord(runs, r, tail + 1 + 2 * (r - 1), "f", QString(), false, 0);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].firstSec, head);
    EXPECT_EQ(runs[0].lastSec, tail);
    EXPECT_EQ(runs[0].lastMftIndex, 0);
    EXPECT_EQ(runs[1].firstMftIndex, 1);
    EXPECT_EQ(runs[1].firstSec, tail + 1);
    EXPECT_EQ(runs[1].lastMftIndex, 30);

    // A record that does not follow its second half, or one two sectors off,
    // starts a run of its own and leaves record 0 as it is.
    for (const qint64 s : {tail + 2, tail + 9000}) {
        QList<MftFragment> alone;
        scan::AddStraddlingRecordZero(alone, head, tail);
        // Record 1 starts a one-record run of its own. Record 9, seven sectors later, cannot
        // extend it and replaces it, but the straddling record 0 stays.
        scan::AddFoundMftRecord(alone, 1, s, "f", QString(), false, 0);
        scan::AddFoundMftRecord(alone, 9, s + 7, "f", QString(), false, 0);
        ASSERT_EQ(alone.size(), 2) << s;
        EXPECT_TRUE(ntfs::IsStraddlingFragment(alone[0]));
        EXPECT_EQ(alone[1].firstMftIndex, 9);
    }
}

// The $MFT's first run may hold fewer than 4 records (record 0 alone, or
// records 0-3 when its clusters are 512 bytes): no run found after it
// replaces record 0's run, while a short run of other records still gives way.
TEST(MftRuns, AShortRunFromRecordZeroIsNoStrayFind)
{
    // Runs from record 0 of one, two or four records stay when a long run of later records at a
    // distant sector follows.
    for (const int last : {0, 1, 3}) {
        SCOPED_TRACE(last);
        QList<MftFragment> runs;
        for (int r = 0; r <= last; ++r)
            scan::AddFoundMftRecord(runs, r, 2080 + 2 * r, r == 0 ? "$MFT" : "f", QString(), false, 0);
        for (int r = last + 1; r <= 183; ++r)
            scan::AddFoundMftRecord(runs, r, 52049 + 2 * (r - last - 1), "f", QString(), false, 0);
        ASSERT_EQ(runs.size(), 2);
        EXPECT_EQ(runs[0].firstMftIndex, 0);
        EXPECT_EQ(runs[0].lastMftIndex, last);
        EXPECT_EQ(runs[1].firstMftIndex, last + 1);
    }
    QList<MftFragment> runs;
    scan::AddFoundMftRecord(runs, 40, 900, "f", QString(), false, 0);
    scan::AddFoundMftRecord(runs, 41, 902, "f", QString(), false, 0);
    // A $MFT record 0 replaces the two-record run of records 40 and 41.
    scan::AddFoundMftRecord(runs, 0, 2080, "$MFT", QString(), false, 0);
    ASSERT_EQ(runs.size(), 1) << "a short run of other records gives way";
    EXPECT_EQ(runs[0].firstMftIndex, 0);
}
