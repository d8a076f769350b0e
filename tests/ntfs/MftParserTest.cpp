// Table tests of the record parser and the run-list decoder over bytes.
#include "RecordBuilder.h"

#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"

#include <QDebug>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Turns hex text into raw bytes; the empty string gives an empty array, which the run-list table
// uses for its empty case.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Maps records first..last onto sectors firstSec..lastSec; in the tables below each record spans
// two sectors, so Fragment(0, 9, 100, 118) puts record 9 at sector 118.
MftFragment Fragment(qint32 first, qint32 last, qint64 firstSec, qint64 lastSec)
{
    MftFragment f;
    f.firstMftIndex = first;
    f.lastMftIndex = last;
    f.firstSec = firstSec;
    f.lastSec = lastSec;
    return f;
}

// The bytes are taken by value, and data() detaches that copy before ParseRecord applies fixups in
// place. A test can therefore parse the same array again and still see it unfixed.
ntfs::ParseResult Parse(QByteArray bytes, MftRecordInfo& info, const ntfs::RecordParseOptions& o = {},
                        ntfs::AttributeListRef* list = nullptr)
{
    return ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info, o, list);
}

// ---- Run lists --------------------------------------------------------------

struct RunCase {
    const char* name;
    const char* hex;
    QList<DataRun> runs;     // lcn, clusterCount, sparse
    // Whether the decoder must report a failure; runs then holds only what was decoded before the
    // bad entry.
    bool corrupt;
};

TEST(RunList, DecodesTheTable)
{
    // Trace of the first case: header 0x31 gives a 1-byte length (0x20) and a 3-byte offset
    // (0x040000). Header 0x01 has no offset bytes, so it is a 5-cluster hole. Header 0x11 gives
    // length 0x10 and offset byte F0, read signed as -16. Then 00 ends the list. Offsets after the
    // first are signed deltas, and the expected runs keep them as decoded, not as absolute
    // clusters.
    const RunCase cases[] = {
        // Sparse run 01 05 is kept as a hole; the next run stays relative to the last real one.
        {"example with hole", "312000000401051110F000", {{0x40000, 0x20, false}, {0, 5, true}, {-16, 0x10, false}}, false},
        // +0x40, -8, then -128 would reach below cluster 0.
        {"negative deltas", "1108401108F8110880", {{0x40, 8, false}, {-8, 8, false}}, true},
        {"two-byte negative", "2110F0002110F0FF", {{0xF0, 0x10, false}, {-16, 0x10, false}}, false},
        {"four-byte length", "1404000100" "10" "00", {{0x10, 0x00010004, false}}, false},
        {"hole first", "020010" "1104" "20", {{0, 0x1000, true}, {0x20, 4, false}}, false},
        {"three-byte hole", "0300000100", {{0, 0x10000, true}}, false},
        {"no end marker", "2110FF7F", {{0x7FFF, 0x10, false}}, false},
        {"field past the end", "11041021", {{0x10, 4, false}}, true},
        {"zero length", "1100054104", {}, true},
        {"offset size 9", "91010101010101010101", {}, true},
        {"negative absolute", "1104101104E0", {{0x10, 4, false}}, true},
        {"empty", "", {}, false},
    };
    // Each case checks both the exact runs kept and whether the status reports corruption. A
    // corrupt case still returns the runs decoded before it: "field past the end" keeps {0x10, 4},
    // then meets header 0x21 with no bytes after it.
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Hex(c.hex);
        ntfs::ParseResult status;
        const QList<DataRun> runs =
            ntfs::DecodeRunList(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size(), &status);
        EXPECT_EQ(runs, c.runs);
        // The status reason is printed only when this check fails.
        EXPECT_EQ(!status.ok(), c.corrupt) << status.reason.toStdString();
    }
}

TEST(RunList, AbsoluteClustersOfTheExample)
{
    // The QByteArray wrapper gives the same runs as the first table case.
    const QList<DataRun> runs = Public::DecodeDataRuns(Hex("312000000401051110F000"));
    // AbsoluteClusters keeps a running sum over real runs and gives -1 for a hole, which leaves
    // the sum alone: 0x40000, then the hole, then 0x40000 - 16 = 0x3FFF0. TotalClusters counts
    // holes too: 0x20 + 5 + 0x10.
    EXPECT_EQ(ntfs::AbsoluteClusters(runs), (QList<qint64>{0x40000, -1, 0x3FFF0}));
    EXPECT_EQ(ntfs::TotalClusters(runs), 0x20 + 5 + 0x10);
}

// ---- Fix-ups and the header -------------------------------------------------

TEST(MftRecord, FixupsMatchAndMismatch)
{
    RecordBuilder b(42);
    b.standardInformation(1, 2, 3, 0).fileName(5, "a.txt");
    QByteArray good = b.bytes(0x0007);
    // The true tails were saved into the array: 00 00 (end of zeroed sectors).
    MftRecordInfo info;
    // A well-formed record fills the number and header flags; the builder without a flags argument
    // yields recordFlags 1 here.
    ASSERT_TRUE(Parse(good, info).ok());
    EXPECT_EQ(info.mftIndex, 42);
    EXPECT_EQ(info.recordFlags, 1);

    // The saved entry at 0x32..0x33 is what belongs at the end of the first sector. After
    // replacing it with "xy", fixing up must put "xy" at 0x1FE..0x1FF.
    QByteArray fixed = good;
    fixed[0x32] = 'x';
    fixed[0x33] = 'y';
    ASSERT_TRUE(ntfs::ApplyFixups(reinterpret_cast<quint8*>(fixed.data()), fixed.size()).ok());
    EXPECT_EQ(fixed.mid(0x1FE, 2), QByteArray("xy"));

    // Flipping one bit of either last byte of either sector breaks the match with the sequence
    // number, so each case must be Corrupt.
    for (int tail : {0x1FE, 0x1FF, 0x3FE, 0x3FF}) {
        QByteArray bad = good;
        bad[tail] = static_cast<char>(bad[tail] ^ 0x40);
        const QByteArray before = bad;
        EXPECT_EQ(Parse(bad, info).status, ntfs::ParseStatus::Corrupt) << tail;
        // A failed parse resets info to its rejected values, mftIndex -1 and recordFlags 255,
        // instead of leaving the previous record's fields.
        EXPECT_EQ(info.mftIndex, -1);
        EXPECT_EQ(info.recordFlags, 255);
        QByteArray copy = before;
        // Every sector is checked before any tail is written back, so a rejected buffer must come
        // out byte for byte unchanged.
        ntfs::ApplyFixups(reinterpret_cast<quint8*>(copy.data()), copy.size());
        EXPECT_EQ(copy, before) << "a rejected record stays unfixed";
    }
}

TEST(MftRecord, RejectsWhatIsNotARecord)
{
    MftRecordInfo info;
    // A valid 1024-byte record; each case overwrites a few header bytes at off.
    QByteArray good = RecordBuilder(20).standardInformation(1, 2, 3, 0).bytes();
    struct Case { const char* name; int off; QByteArray bytes; ntfs::ParseStatus want; };
    // A wrong signature is reported as NotPresent, kept apart from Corrupt. The other cases are
    // header fields pointing where they cannot lie: 9 sequence entries for a two-sector record,
    // the array starting at 0x1FC so it runs over the first sector's end, and the first attribute
    // at 0x3FC or at 0x10, inside the fixed header.
    const Case cases[] = {
        {"no signature", 0, "BAAD", ntfs::ParseStatus::NotPresent},
        {"sequence array count", 0x06, Hex("0900"), ntfs::ParseStatus::Corrupt},
        {"sequence array beyond the sector", 0x04, Hex("FC01"), ntfs::ParseStatus::Corrupt},
        {"first attribute past the end", 0x14, Hex("FC03"), ntfs::ParseStatus::Corrupt},
        {"first attribute inside the header", 0x14, Hex("1000"), ntfs::ParseStatus::Corrupt},
    };
    for (const Case& c : cases) {
        QByteArray bad = good;
        bad.replace(c.off, c.bytes.size(), c.bytes);
        EXPECT_EQ(Parse(bad, info).status, c.want) << c.name;
        EXPECT_EQ(info.mftIndex, -1) << c.name;
    }
    // A buffer one byte short of the record is Corrupt, not NotPresent, even though its signature
    // is intact.
    EXPECT_EQ(Parse(good.left(1023), info).status, ntfs::ParseStatus::Corrupt);
}

// ---- The attribute walk -----------------------------------------------------

TEST(MftRecord, NamesParentsTimesAndFlags)
{
    // The info holds each stored time shifted by kNtfsTimeOffset, as the checks below show.
    const quint64 t0 = 130000000000000000ULL;
    // The DOS name (third argument 2) is skipped, and the name kept is that of the last other
    // $FILE_NAME. Parents are collected once each, in the order seen, so 64, 64, 99 give {64, 99},
    // and the DOS name's parent 5 is left out. The flags 0x2, 0x800 and 0x4000 set hidden,
    // compressed and encrypted. Only the unnamed resident $DATA sets the size, 5.
    QByteArray rec = RecordBuilder(70, 1)
                         .standardInformation(t0, t0 + 10, t0 + 20, 0x2 | 0x800 | 0x4000)
                         .fileName(5, "LONGNA~1.TXT", 2)     // DOS: ignored
                         .fileName(64, "first name.txt", 1)
                         .fileName(64, "second name.txt", 0) // same parent: listed once
                         .fileName(99, QStringLiteral("中文名.txt"), 3)
                         .residentData("hello")
                         .residentData("stream", "Zone.Identifier")  // a named stream: ignored
                         .bytes();
    MftRecordInfo info;
    ASSERT_TRUE(Parse(rec, info).ok());
    EXPECT_EQ(info.fileName, QStringLiteral("中文名.txt"));
    EXPECT_EQ(info.parentIndexList, (QList<qint32>{64, 99}));
    EXPECT_EQ(info.createTime, static_cast<qint64>(t0) + kNtfsTimeOffset);
    EXPECT_EQ(info.modifyTime, static_cast<qint64>(t0 + 10) + kNtfsTimeOffset);
    EXPECT_EQ(info.accessTime, static_cast<qint64>(t0 + 20) + kNtfsTimeOffset);
    EXPECT_EQ(info.hidden, 1);
    EXPECT_EQ(info.compressed, 1);
    EXPECT_EQ(info.encrypted, 1);
    EXPECT_EQ(info.nonResident, 0);
    EXPECT_EQ(info.fileSize, 5);
    // residentOffset is an offset into the record's own bytes, where the unnamed stream's value
    // starts.
    EXPECT_EQ(rec.mid(info.residentOffset, 5), QByteArray("hello"));
}

TEST(MftRecord, ANewRecordLeavesNothingOfTheLastOne)
{
    MftRecordInfo info;
    // This record fills fields that a bare record lacks. Run 110430 means 4 clusters at 0x30, so
    // indexAllocLcn is the first cluster of the $INDEX_ALLOCATION runs.
    ASSERT_TRUE(Parse(RecordBuilder(3)
                          .standardInformation(5, 6, 7, 0x4002)
                          .volumeName("VOL")
                          .nonResidentData(Hex("110420"), 4096)
                          .indexAllocation(Hex("110430"))
                          .bytes(),
                      info).ok());
    EXPECT_EQ(info.volumeName, QStringLiteral("VOL"));
    EXPECT_EQ(info.indexAllocLcn, 0x30);
    // A bare record: every field back to its empty value.
    ASSERT_TRUE(Parse(RecordBuilder(30).fileName(5, "x").bytes(), info).ok());
    // A default-constructed info supplies the expected fileSize, so the test does not fix that
    // default itself.
    const MftRecordInfo fresh;
    EXPECT_TRUE(info.volumeName.isEmpty());
    EXPECT_EQ(info.createTime, 0);
    EXPECT_EQ(info.modifyTime, 0);
    EXPECT_EQ(info.accessTime, 0);
    EXPECT_EQ(info.encrypted, 0);
    EXPECT_EQ(info.hidden, 0);
    EXPECT_EQ(info.nonResident, 0);
    EXPECT_EQ(info.residentOffset, 0);
    // indexAllocLcn returns to -1, not 0, when no $INDEX_ALLOCATION is present.
    EXPECT_EQ(info.indexAllocLcn, -1);
    EXPECT_TRUE(info.dataRunList.isEmpty());
    EXPECT_EQ(info.fileSize, fresh.fileSize);
}

TEST(MftRecord, WalkStopsAtBadLengthsWithoutReadingOutside)
{
    // nameSeen tells whether $FILE_NAME is still read after its length field is rewritten.
    struct Case { const char* name; quint32 length; bool nameSeen; };
    const Case cases[] = {
        {"length 0 ends the walk", 0, false},
        {"length 15 ends the walk", 15, false},
        {"length past the record ends the walk", 1000, false},
        {"length 0x68 is an attribute", 0x68, true},
    };
    // Every case still parses as ok: a bad attribute length ends the walk without failing the
    // record, and the name simply goes unseen. Lengths 0 and 15 are too short for an attribute,
    // and 1000 from 0x38 runs past the 1024-byte record.
    for (const Case& c : cases) {
        // A $FILE_NAME whose length field is rewritten.
        RecordBuilder b(40);
        b.fileName(5, "n");
        QByteArray rec = b.bytes();
        // The builder puts the first attribute at 0x38, with its 32-bit length at +4. Only the low
        // two bytes are written, which is enough because the original length leaves the high bytes
        // zero.
        rec[0x38 + 4] = static_cast<char>(c.length & 0xFF);
        rec[0x38 + 5] = static_cast<char>(c.length >> 8);
        MftRecordInfo info;
        ASSERT_TRUE(Parse(rec, info).ok()) << c.name;
        EXPECT_EQ(info.fileName == QLatin1String("n"), c.nameSeen) << c.name;
    }
    // A $FILE_NAME whose name length reaches past its value is not read.
    RecordBuilder b(41);
    b.fileName(5, "abc");
    QByteArray rec = b.bytes();
    // The code writes at 0x38 + 0x18 + 0x40, the name-length byte of the $FILE_NAME value. 200
    // UTF-16 characters cannot fit that value, so the whole attribute is dropped, parent included.
    rec[0x38 + 0x18 + 0x40] = static_cast<char>(200);
    MftRecordInfo info;
    ASSERT_TRUE(Parse(rec, info).ok());
    EXPECT_TRUE(info.fileName.isEmpty());
    EXPECT_TRUE(info.parentIndexList.isEmpty());
    // A $STANDARD_INFORMATION shorter than its flags field is not read.
    QByteArray shortSi = Hex("10000000" "28000000" "0000000000000000" "10000000" "1800" "0000");
    shortSi.append(QByteArray(16, '\x11'));
    ASSERT_TRUE(Parse(RecordBuilder(42).raw(shortSi).bytes(), info).ok());
    EXPECT_EQ(info.createTime, 0);
}

TEST(MftRecord, DataSizesForPlainSparseAndCompressed)
{
    MftRecordInfo info;
    // Sparse: the real size, with the hole kept.
    ASSERT_TRUE(Parse(RecordBuilder(50).nonResidentData(Hex("1102100140110202"), 0x9000, 0, 0x8000, 0x3000).bytes(),
                      info).ok());
    EXPECT_EQ(info.fileSize, 0x9000);
    ASSERT_EQ(info.dataRunList.size(), 3);
    EXPECT_TRUE(info.dataRunList[1].sparse);
    EXPECT_EQ(ntfs::AbsoluteClusters(info.dataRunList), (QList<qint64>{0x10, -1, 0x12}));
    // Compressed: the clusters it occupies.
    ASSERT_TRUE(Parse(RecordBuilder(51).nonResidentData(Hex("1102100110"), 0x9000, 0, 0x0001, 0x2000).bytes(),
                      info).ok());
    // With the compressed flag 0x0001, fileSize is the fifth argument 0x2000, not the 0x9000 data
    // size.
    EXPECT_EQ(info.fileSize, 0x2000);
    EXPECT_EQ(info.nonResident, 1);
}

// ---- Extension records ------------------------------------------------------

TEST(MftRecord, ExtensionsAddOnlyWhatBelongsToTheBase)
{
    MftRecordInfo info;
    // Base record 60 has header flags 3 and one extent: run 210400100000 gives 4 clusters at
    // 0x1000, covering stream clusters 0..3.
    ASSERT_TRUE(Parse(RecordBuilder(60, 3).fileName(5, "base").nonResidentData(Hex("210400100000"), 0x8000).bytes(),
                      info).ok());
    // ext marks later records as extensions and names the base they must point to.
    ntfs::RecordParseOptions ext;
    ext.extension = true;
    ext.baseIndex = 60;
    // Names another base: ignored.
    EXPECT_FALSE(Parse(RecordBuilder(61, 1, 59).fileName(7, "stranger").bytes(), info, ext).ok());
    EXPECT_EQ(info.fileName, QStringLiteral("base"));
    // Its own: adds the name and the later extent; the header flags stay the base's.
    ASSERT_TRUE(Parse(RecordBuilder(61, 0, 60)
                          .fileName(8, "other link")
                          .nonResidentData(Hex("2104F000"), 0x8000, 4)
                          .bytes(),
                      info, ext).ok());
    EXPECT_EQ(info.recordFlags, 3);
    EXPECT_EQ(info.mftIndex, 60);
    EXPECT_EQ(info.parentIndexList, (QList<qint32>{5, 8}));
    EXPECT_EQ(info.fileSize, 0x8000);
    ASSERT_EQ(info.dataRunList.size(), 2);
    EXPECT_EQ(ntfs::AbsoluteClusters(info.dataRunList), (QList<qint64>{0x1000, 0xF0}));
    // An extent that overlaps what is known loses only itself.
    ASSERT_TRUE(Parse(RecordBuilder(62, 0, 60).nonResidentData(Hex("110410"), 0x8000, 2).bytes(), info, ext).ok());
    EXPECT_EQ(info.dataRunList.size(), 2);
    // A gap before a later extent becomes a hole.
    ASSERT_TRUE(Parse(RecordBuilder(63, 0, 60).nonResidentData(Hex("110450"), 0x8000, 10).bytes(), info, ext).ok());
    EXPECT_EQ(ntfs::AbsoluteClusters(info.dataRunList), (QList<qint64>{0x1000, 0xF0, -1, 0x50}));
}

// A resident $DATA of an extension record lies in that record's bytes, not
// in the base record's the copy keeps: its value comes along. A $DATA of
// the base record, resident or not, empties it again.
TEST(MftRecord, ResidentDataOfAnExtensionComesWithItsValue)
{
    MftRecordInfo info;
    // value starts as "stale" so the checks can tell whether a parse overwrites or empties it.
    QByteArray value("stale");
    ntfs::RecordParseOptions options;
    options.residentValue = &value;
    const QByteArray base = RecordBuilder(60, 1).fileName(5, "base").bytes();
    ASSERT_TRUE(Parse(base, info, options).ok());
    // The extension options keep the same residentValue pointer.
    ntfs::RecordParseOptions ext = options;
    ext.extension = true;
    ext.baseIndex = 60;
    ASSERT_TRUE(Parse(RecordBuilder(61, 0, 60).fileName(5, "link").residentData("123\n").bytes(), info, ext).ok());
    EXPECT_EQ(info.nonResident, 0);
    EXPECT_EQ(info.fileSize, 4);
    EXPECT_EQ(value, QByteArray("123\n"));
    // residentOffset does not locate the value inside the base record's bytes; the value reaches
    // the caller only through the copy.
    EXPECT_NE(base.mid(info.residentOffset, 4), QByteArray("123\n"));

    const QByteArray own = RecordBuilder(62, 1).fileName(5, "own").residentData("hello").bytes();
    ASSERT_TRUE(Parse(own, info, options).ok());
    // A resident $DATA in the record itself empties value and gives an offset into that record's
    // own bytes.
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(own.mid(info.residentOffset, 5), QByteArray("hello"));
    value = "stale";
    ASSERT_TRUE(Parse(RecordBuilder(63, 1).nonResidentData(Hex("210400100000"), 0x8000).bytes(), info, options).ok());
    EXPECT_TRUE(value.isEmpty());
}

TEST(AttributeList, EntriesAreWalkedByTheirOwnLength)
{
    QByteArray list;
    // Unnamed entries take 0x20 bytes and named ones more, so the walk must step by each entry's
    // own length field.
    list += RecordBuilder::ListEntry(0x10, 70);
    list += RecordBuilder::ListEntry(0x30, 71);
    list += RecordBuilder::ListEntry(0x80, 72, "Zone.Identifier");  // longer than 32 bytes
    list += RecordBuilder::ListEntry(0x90, 73, "$I30");
    list += RecordBuilder::ListEntry(0x30, 74);
    list += RecordBuilder::ListEntry(0x30, 71);                      // listed once
    list += RecordBuilder::ListEntry(0x80, 75);
    const QList<qint64> refs =
        ntfs::ParseAttributeListEntries(reinterpret_cast<const quint8*>(list.constData()), list.size());
    // Records come once each, in order. The 0x90 entry for record 73 is not in the result.
    EXPECT_EQ(refs, (QList<qint64>{70, 71, 72, 74, 75}));
    // A cut entry ends the list.
    const QList<qint64> cut =
        ntfs::ParseAttributeListEntries(reinterpret_cast<const quint8*>(list.constData()), 0x20 + 0x10);
    EXPECT_EQ(cut, (QList<qint64>{70}));
}

// A record is of names alone when every entry naming it is a $FILE_NAME:
// a name beside data, times, an index or any other attribute is not.
TEST(AttributeList, RecordsOfNamesAloneAreThoseOnlyNamesName)
{
    struct Case {
        const char* name;
        // Each pair builds one list entry of that attribute type in that record.
        QList<QPair<quint32, qint64>> entries;  // type, record
        QList<qint64> nameOnly;
    };
    const QList<Case> cases{
        {"names in records of their own", {{0x10, 70}, {0x30, 70}, {0x30, 71}, {0x30, 72}, {0x80, 70}}, {71, 72}},
        {"a name beside data", {{0x10, 70}, {0x30, 71}, {0x80, 71}}, {}},
        {"data before the name", {{0x10, 70}, {0x80, 71}, {0x30, 71}, {0x30, 72}}, {72}},
        {"a name beside an index", {{0x10, 70}, {0x30, 71}, {0x90, 71}}, {}},
        {"a name beside another attribute", {{0x10, 70}, {0x30, 71}, {0xE0, 71}}, {}},
        {"no names", {{0x10, 70}, {0x80, 71}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray list;
        for (const auto& e : c.entries)
            list += RecordBuilder::ListEntry(e.first, e.second);
        // Starting with {99} shows that the call replaces the list rather than appending to it.
        QList<qint64> nameOnly{99};
        ntfs::ParseAttributeListEntries(reinterpret_cast<const quint8*>(list.constData()), list.size(), &nameOnly);
        EXPECT_EQ(nameOnly, c.nameOnly);
    }
    // Past the cap of records the entries not walked may hold anything: none is of names alone.
    QByteArray many;
    // 4097 entries for distinct records, one more than the 4096 refs returned.
    for (qint64 r = 100; r < 100 + 4097; ++r)
        many += RecordBuilder::ListEntry(0x30, r);
    QList<qint64> nameOnly;
    const QList<qint64> refs =
        ntfs::ParseAttributeListEntries(reinterpret_cast<const quint8*>(many.constData()), many.size(), &nameOnly);
    EXPECT_EQ(refs.size(), 4096);
    EXPECT_TRUE(nameOnly.isEmpty());
}

// A small image: record 0 ($MFT) at sector 64 with its list naming record 3,
// which holds the rest of its runs; no fragments are known.
TEST(MftRecord, MftFindsItsExtensionsThroughItsOwnRuns)
{
    // A zeroed 64 KiB image, read through MemorySectorReader in 512-byte sectors.
    QByteArray image(64 * 1024, '\0');
    // Record 0's list sends its later $DATA extent, from stream cluster 8, to record 3.
    QByteArray list = RecordBuilder::ListEntry(0x10, 0) + RecordBuilder::ListEntry(0x30, 0) +
                      RecordBuilder::ListEntry(0x80, 0) + RecordBuilder::ListEntry(0x80, 3, {}, 8);
    // 8 clusters of 2 sectors from cluster 32 (sector 64): records 0..7.
    const QByteArray rec0 = RecordBuilder(0, 1)
                                .standardInformation(1, 1, 1, 0x6)
                                .residentAttributeList(list)
                                .fileName(5, "$MFT")
                                .nonResidentData(Hex("110820"), 0x4000)
                                .bytes();
    // Record 3 sits 3 KiB after record 0, inside the first run; its own runs give 8 clusters at
    // 0x40 from stream cluster 8.
    const QByteArray rec3 = RecordBuilder(3, 1, 1ULL << 48)  // base reference 0, sequence 1
                                .nonResidentData(Hex("110840"), 0x4000, 8).bytes();
    image.replace(64 * 512, 1024, rec0);
    image.replace(64 * 512 + 3 * 1024, 1024, rec3);
    MemorySectorReader reader(image);
    ntfs::MftGeometry g;
    g.secPerCluster = 2;
    // ParseRecordWithExtensions works in place on the buffer, so a copy of rec0 is passed.
    QByteArray bytes = rec0;
    MftRecordInfo info;
    QList<qint64> refs;
    ASSERT_TRUE(ntfs::ParseRecordWithExtensions(reader, g, reinterpret_cast<quint8*>(bytes.data()), bytes.size(),
                                                info, &refs).ok());
    // With no fragments in g, record 3 is found through the runs parsed from record 0 itself. refs
    // lists each record the attribute list names, the base included.
    EXPECT_EQ(refs, (QList<qint64>{0, 3}));
    EXPECT_EQ(ntfs::AbsoluteClusters(info.dataRunList), (QList<qint64>{0x20, 0x40}));
    // Record 8 lies in the second run.
    EXPECT_EQ(ntfs::RecordSectorFromMftRuns(info.dataRunList, 0, 2, 8), 0x40 * 2);
    EXPECT_EQ(ntfs::RecordSectorFromMftRuns(info.dataRunList, 0, 2, 16), -1);
}

TEST(AttributeList, NonResidentListIsReadThroughItsRuns)
{
    QByteArray image(64 * 1024, '\0');
    QByteArray list = RecordBuilder::ListEntry(0x10, 90) + RecordBuilder::ListEntry(0x30, 91);
    // Run 110114 gives one cluster at 0x14, which is cluster 20, sector 40.
    image.replace(40 * 512, list.size(), list);  // cluster 20 of 2 sectors
    const QByteArray base = RecordBuilder(90, 1).nonResidentAttributeList(Hex("110114"), list.size()).bytes();
    const QByteArray ext = RecordBuilder(91, 1, 90).fileName(5, QStringLiteral("扩展里的名字")).bytes();
    image.replace(100 * 512, 1024, ext);
    MemorySectorReader reader(image);
    ntfs::MftGeometry g;
    g.secPerCluster = 2;
    // The fragment maps record 91 to sector 100, where ext lies.
    g.fragments = {Fragment(91, 91, 100, 100)};
    QByteArray bytes = base;
    MftRecordInfo info;
    ASSERT_TRUE(ntfs::ParseRecordWithExtensions(reader, g, reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info).ok());
    // The name and parent come from the extension, found through the list read by its runs.
    EXPECT_EQ(info.fileName, QStringLiteral("扩展里的名字"));
    EXPECT_EQ(info.parentIndexList, (QList<qint32>{5}));
}

// The short header of NTFS 3.0 and the Linux ntfs3 driver (update sequence
// array at 0x2A) carries no record number: the record's place gives it.
TEST(MftRecord, ShortHeaderTakesItsNumberFromItsPlace)
{
    RecordBuilder rec(0x77, 1);
    rec.fileName(5, "short.txt").residentData("abcd");
    // place is the record number the caller knows from the record's location, -1 when unknown.
    // number is the expected result.
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 place;
        qint32 number;
    } cases[] = {
        {"long header, its own number", rec.bytes(), 27, 0x77},
        {"long header, place unknown", rec.bytes(), -1, 0x77},
        {"short header at its place", rec.shortHeaderBytes(), 27, 27},
        {"short header, place unknown", rec.shortHeaderBytes(), -1, -1},
    };
    for (const auto& c : cases) {
        ntfs::RecordParseOptions o;
        o.place = c.place;
        MftRecordInfo info;
        ASSERT_TRUE(Parse(c.bytes, info, o).ok()) << c.name;
        // A long header always gives its own number, and a short one gives place. RecordNumberOf
        // reaches the same answer without a parse.
        EXPECT_EQ(info.mftIndex, c.number) << c.name;
        EXPECT_EQ(info.fileName, QStringLiteral("short.txt")) << c.name;
        EXPECT_EQ(info.fileSize, 4) << c.name;
        EXPECT_EQ(ntfs::RecordNumberOf(reinterpret_cast<const quint8*>(c.bytes.constData()), c.bytes.size(), c.place),
                  c.number) << c.name;
    }
}

// Record 27 with the short header, its names and $DATA in extension record 28
// behind an attribute list, as ntfs3 writes a file of many hard links.
TEST(MftRecord, ShortHeaderBaseFindsItsExtensions)
{
    QByteArray image(64 * 1024, '\0');
    const QByteArray list = RecordBuilder::ListEntry(0x10, 27) + RecordBuilder::ListEntry(0x30, 28)
                            + RecordBuilder::ListEntry(0x80, 28);
    // Built as number 0; the short header carries no number, so 27 comes only from the place
    // passed below.
    const QByteArray base = RecordBuilder(0, 1).standardInformation(1, 1, 1, 0x20).residentAttributeList(list)
                                .shortHeaderBytes();
    // Base reference 27 with sequence 1 in the top 16 bits. The fragment makes sector 102 record
    // 28.
    const QByteArray ext = RecordBuilder(0, 1, 27 | 1ULL << 48).fileName(5, "1.txt").residentData("abc\n")
                               .shortHeaderBytes();
    image.replace(100 * 512, 1024, base);
    image.replace(102 * 512, 1024, ext);
    MemorySectorReader reader(image);
    ntfs::MftGeometry g;
    g.secPerCluster = 8;
    g.fragments = {Fragment(27, 28, 100, 102)};
    QByteArray bytes = base;
    MftRecordInfo info;
    QByteArray value;
    ASSERT_TRUE(ntfs::ParseRecordWithExtensions(reader, g, reinterpret_cast<quint8*>(bytes.data()), bytes.size(),
                                                info, nullptr, ntfs::RecordAtSector(g.fragments, 100), &value).ok());
    EXPECT_EQ(info.mftIndex, 27);
    // baseMftIndex -1 marks a base record.
    EXPECT_EQ(info.baseMftIndex, -1);
    EXPECT_EQ(info.fileName, QStringLiteral("1.txt"));
    EXPECT_EQ(info.parentIndexList, (QList<qint32>{5}));
    EXPECT_EQ(info.fileSize, 4);
    EXPECT_EQ(value, QByteArray("abc\n"));
}

TEST(MftPlace, RecordAtSectorIsTheInverseOfTheFragments)
{
    // Records 0..9 from sector 100; record 10 at sector 200 with its second
    // half at 301; records 11..20 from sector 400.
    const QList<MftFragment> fragments{Fragment(0, 9, 100, 118), Fragment(10, 10, 200, 301),
                                       Fragment(11, 20, 400, 418)};
    // Only a record's first sector maps back. 101 is inside record 0, 99 lies before and 120 after
    // the first fragment. Record 10 starts at 200; 301 holds its second half and 202 lies after
    // its start; neither maps.
    const std::pair<qint64, qint64> cases[] = {{100, 0}, {102, 1}, {101, -1}, {118, 9}, {120, -1}, {99, -1},
                                               {200, 10}, {301, -1}, {202, -1}, {400, 11}, {418, 20}, {420, -1}};
    for (const auto& [sector, record] : cases) {
        EXPECT_EQ(ntfs::RecordAtSector(fragments, sector), record) << sector;
        // Each sector found must come back unchanged from the forward mapping.
        if (record >= 0) {
            EXPECT_EQ(ntfs::RecordSectorFromFragments(fragments, record), sector);
        }
    }
    EXPECT_EQ(ntfs::RecordAtSector({}, 100), -1);
}

// ---- Public wrappers and the node layout ------------------------------------

TEST(PublicMft, BatchOffsetLimit)
{
    const QByteArray rec = RecordBuilder(77).fileName(5, "batch").bytes();
    // The greatest offset at which a whole 1024-byte record still fits in the batch buffer.
    const int last = Public::kMftBatchBufferSize - 1024;
    std::memcpy(Public::mftBatchBuffer + last, rec.constData(), 1024);
    Public::ParseBatchMftRecord(1234, last, false);
    EXPECT_EQ(Public::mftRecord.mftIndex, 77);
    EXPECT_EQ(Public::mftRecord.recordSec, 1234);
    // One byte further would read past the buffer, so the record is rejected and reset. recordSec
    // is still set to the sector passed.
    Public::ParseBatchMftRecord(999, last + 1, false);
    EXPECT_EQ(Public::mftRecord.mftIndex, -1);
    EXPECT_EQ(Public::mftRecord.recordFlags, 255);
    EXPECT_EQ(Public::mftRecord.recordSec, 999);
    Public::ParseBatchMftRecord(999, -1, false);
    EXPECT_EQ(Public::mftRecord.mftIndex, -1);
}

TEST(PublicMft, IndexToSectorAndNameLengths)
{
    // DbrList_NTFS is global; clearing it first and last keeps other tests' partitions out.
    Public::DbrList_NTFS.clear();
    NtfsPartitionInfo p;
    p.partitionStartSector = 2048;
    p.partitionSizeSec = 100000;
    MftFragment a;
    a.firstMftIndex = 0;
    a.lastMftIndex = 15;
    a.firstSec = 10000;
    a.lastSec = 10030;
    MftFragment b;
    b.firstMftIndex = 32;
    b.lastMftIndex = 63;
    b.firstSec = 20000;
    b.lastSec = 20062;
    p.mftFragmentList = {a, b};
    ASSERT_TRUE(ntfs::InitNodeArray(p));
    ASSERT_EQ(p.fileNodeList.size(), 63 + 3);
    // Initial node flags: root and meta nodes 3, the lost node 2, an ordinary record 255 with
    // fileSize -1.
    EXPECT_EQ(p.fileNodeList[ntfs::kRootRecord].flags, 3);
    EXPECT_EQ(p.fileNodeList[ntfs::MetaNodeIndex(63)].flags, 3);
    EXPECT_EQ(p.fileNodeList[ntfs::LostNodeIndex(63)].flags, 2);
    EXPECT_EQ(p.fileNodeList[20].flags, 255);
    EXPECT_EQ(p.fileNodeList[20].fileSize, -1);
    p.fileNodeList[40].nameLength = 11;
    Public::DbrList_NTFS.append(p);

    struct Case { int part, record; qint64 sector; };
    // Records map linearly within a fragment, two sectors each: 33 is one past 32, so 20000 + 2.
    // Records in the gap 16..31, past 63, negative, or on a missing partition give 0.
    const Case cases[] = {{0, 0, 10000}, {0, 15, 10030}, {0, 16, 0}, {0, 33, 20002}, {0, 63, 20062},
                          {0, 64, 0}, {0, 65, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Public::MftIndexToSector(c.part, c.record), c.sector) << c.part << "/" << c.record;

    // The sum depends on the node's nameLength: 11 on node 40 gives more than the lost node does.
    // Node 66, past the array, and partition 1 give 0.
    EXPECT_EQ(Public::NtfsNameLengthSum(0, 40, 100), 112);
    EXPECT_EQ(Public::NtfsNameLengthSum(0, 65, 100), 108);  // the lost node
    EXPECT_EQ(Public::NtfsNameLengthSum(0, 66, 100), 0);
    EXPECT_EQ(Public::NtfsNameLengthSum(1, 0, 100), 0);
    Public::DbrList_NTFS.clear();
}

TEST(NodeLayout, LastRecordIsCapped)
{
    NtfsPartitionInfo p;
    // LastNodeRecord gives -1 without fragments, or when the highest record is below 17.
    EXPECT_EQ(ntfs::LastNodeRecord(p), -1);  // no fragments, no nodes
    MftFragment f;
    f.lastMftIndex = 16;
    p.mftFragmentList = {f};
    EXPECT_EQ(ntfs::LastNodeRecord(p), -1);  // below 17
    p.mftFragmentList[0].lastMftIndex = 17;
    EXPECT_EQ(ntfs::LastNodeRecord(p), 17);
    p.mftFragmentList[0].lastMftIndex = 2000000000;
    p.partitionSizeSec = 4096;
    // 4096 sectors hold at most 2048 two-sector records, so the cap is 2047. An explicit 100 caps
    // at 99, and a size of 0 leaves only kMaxRecords.
    EXPECT_EQ(ntfs::LastNodeRecord(p), 2047);
    EXPECT_EQ(ntfs::LastNodeRecord(p, 100), 99);
    p.partitionSizeSec = 0;
    EXPECT_EQ(ntfs::LastNodeRecord(p), ntfs::kMaxRecords - 1);
}

TEST(PublicMft, ResetCurPartition)
{
    // Fills a few fields of the global partition so that the reset has something to clear.
    Public::curNtfsPartition.diskNum = 3;
    Public::curNtfsPartition.secPerCluster = 8;
    Public::curNtfsPartition.mftFragmentList.append(MftFragment());
    Public::curNtfsPartition.lostDirList.append(NtfsLostDir());
    Public::ResetCurNtfsPartition();
    // diskNum resets to -1, not 0.
    EXPECT_EQ(Public::curNtfsPartition.diskNum, -1);
    EXPECT_EQ(Public::curNtfsPartition.partitionStartSector, 0);
    EXPECT_EQ(Public::curNtfsPartition.secPerCluster, 0);
    EXPECT_TRUE(Public::curNtfsPartition.mftFragmentList.isEmpty());
    EXPECT_TRUE(Public::curNtfsPartition.lostDirList.isEmpty());
    EXPECT_TRUE(Public::curNtfsPartition.fsType.isEmpty());
}

}  // namespace
