// The pure FAT32 parsers: names, long-name runs, FAT entries, fragments and
// boot sectors.
#include "fs/fat32/Fat32Parse.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTextCodec>

namespace {

QByteArray ShortEntry(const QByteArray& name11, quint8 attr, quint8 caseFlags = 0, quint32 cluster = 0,
                      quint32 size = 0)
{
    QByteArray e(32, '\0');
    e.replace(0, 11, name11.leftJustified(11, ' ', true));
    e[11] = static_cast<char>(attr);
    e[12] = static_cast<char>(caseFlags);
    e[20] = static_cast<char>((cluster >> 16) & 0xFF);
    e[21] = static_cast<char>((cluster >> 24) & 0xFF);
    e[26] = static_cast<char>(cluster & 0xFF);
    e[27] = static_cast<char>((cluster >> 8) & 0xFF);
    for (int i = 0; i < 4; ++i)
        e[28 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return e;
}

quint8 Checksum(const QByteArray& shortEntry)
{
    return Fat32ShortNameChecksum(reinterpret_cast<const uchar*>(shortEntry.constData()));
}

// The long-name entries of a name in disk order (end of the name first).
QByteArray LongEntries(const QString& name, quint8 checksum, bool deleted = false)
{
    static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    QVector<quint16> units;
    for (QChar ch : name)
        units.append(ch.unicode());
    if (units.size() % 13 != 0)
        units.append(0);
    while (units.size() % 13 != 0)
        units.append(0xFFFF);
    const int n = units.size() / 13;
    QByteArray out;
    for (int k = n; k >= 1; --k) {
        QByteArray e(32, '\0');
        e[0] = static_cast<char>(deleted ? 0xE5 : (k | (k == n ? 0x40 : 0)));
        e[11] = 0x0F;
        e[13] = static_cast<char>(checksum);
        for (int i = 0; i < 13; ++i) {
            const quint16 u = units[(k - 1) * 13 + i];
            e[offs[i]] = static_cast<char>(u & 0xFF);
            e[offs[i] + 1] = static_cast<char>(u >> 8);
        }
        out.append(e);
    }
    return out;
}

Fat32DirClusterParse Parse(const QByteArray& cluster, const Fat32Carry& carry = Fat32Carry())
{
    return ParseFat32DirCluster(reinterpret_cast<const uchar*>(cluster.constData()), cluster.size(), carry);
}

QString NameOf(const QByteArray& cluster, const Fat32DirItem& item)
{
    return item.useShortName ? Fat32ShortName(reinterpret_cast<const uchar*>(cluster.constData()) + item.offset)
                             : item.name;
}

QByteArray Gbk(const QString& s) { return QTextCodec::codecForName("GBK")->fromUnicode(s); }

}  // namespace

TEST(Fat32Names, ShortNamesDecodeGbkWithCaseBits)
{
    const QByteArray e5Lead = QByteArray("\xE5\xA5", 2);
    struct Case {
        QByteArray bytes;
        quint8 attr;
        quint8 caseFlags;
        QString expected;
    } cases[] = {
        {"README  TXT", 0x20, 0x18, "readme.txt"},
        {"README  TXT", 0x20, 0x08, "readme.TXT"},
        {"DIR     OLD", 0x10, 0x00, "DIR"},
        {"DIR     OLD", 0x12, 0x00, "DIR.OLD"},
        {"\xE5" "EPORT  DOC", 0x20, 0x00, "_EPORT.DOC"},
        {"NOEXT      ", 0x20, 0x00, "NOEXT"},
        {Gbk("中文") + "    TXT", 0x20, 0x18, "中文.txt"},
        {Gbk("新建文件") + "   ", 0x10, 0x00, "新建文件"},
        {"\x05\xA5" "AB    TXT", 0x20, 0x00,
         QTextCodec::codecForName("GBK")->toUnicode(e5Lead + "AB") + ".TXT"},
    };
    for (const Case& c : cases) {
        const QByteArray e = ShortEntry(c.bytes, c.attr, c.caseFlags);
        EXPECT_EQ(Fat32ShortName(reinterpret_cast<const uchar*>(e.constData())), c.expected)
            << c.bytes.toHex().constData();
    }
    const QByteArray deleted = ShortEntry("\xE5" "EPORT  DOC", 0x20);
    EXPECT_TRUE(ParseFat32ShortEntry(reinterpret_cast<const uchar*>(deleted.constData())).deleted);
}

TEST(Fat32Names, ShortEntryFieldsAtTheirOffsets)
{
    QByteArray e = ShortEntry("A       BIN", 0x32, 0, 0x00123456, 0x89ABCDEF);
    auto put16 = [&](int off, quint16 v) {
        e[off] = static_cast<char>(v & 0xFF);
        e[off + 1] = static_cast<char>(v >> 8);
    };
    put16(14, 0x1111);
    put16(16, 0x2222);
    put16(18, 0x3333);
    put16(22, 0x4444);
    put16(24, 0x5555);
    const Fat32ShortEntry s = ParseFat32ShortEntry(reinterpret_cast<const uchar*>(e.constData()));
    EXPECT_EQ(s.createTime, 0x1111);
    EXPECT_EQ(s.createDate, 0x2222);
    EXPECT_EQ(s.accessDate, 0x3333);
    EXPECT_EQ(s.writeTime, 0x4444);
    EXPECT_EQ(s.writeDate, 0x5555);
    EXPECT_EQ(s.firstCluster, 0x00123456);
    EXPECT_EQ(s.fileSize, 0x89ABCDEFu);
    EXPECT_TRUE(s.hidden);
    EXPECT_TRUE(s.isDir);
    EXPECT_FALSE(s.deleted);
}

TEST(Fat32Names, LongNameRunsOfEveryLength)
{
    for (int length : {1, 12, 13, 14, 26, 100, 248, 250, 255}) {
        QString name;
        for (int i = 0; i < length; ++i)
            name.append(QChar(i % 3 == 0 ? 0x4E2D : 'a' + i % 26));
        const QByteArray s = ShortEntry("LONGNA~1TXT", 0x20, 0, 5, 10);
        const QByteArray cluster = (LongEntries(name, Checksum(s)) + s).leftJustified(32 * 32, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 1) << length;
        EXPECT_FALSE(r.items[0].useShortName);
        EXPECT_EQ(r.items[0].name, name) << length;
        EXPECT_EQ(r.end, Fat32DirEnd::EndMark);
    }
}

TEST(Fat32Names, DeletedRunKeepsItsName)
{
    const QByteArray live = ShortEntry("REPORT~1DOC", 0x20, 0, 7, 100);
    QByteArray deleted = live;
    deleted[0] = static_cast<char>(0xE5);
    const QByteArray cluster = (LongEntries("quarterly report.doc", Checksum(live), true) + deleted)
                                   .leftJustified(16 * 32, '\0');
    const Fat32DirClusterParse r = Parse(cluster);
    ASSERT_EQ(r.items.size(), 1);
    EXPECT_EQ(NameOf(cluster, r.items[0]), "quarterly report.doc");
}

TEST(Fat32Names, NameCrossingTheClusterEndIsJoined)
{
    const QString name = "a name that spans two directory clusters.txt";  // 45 units: 4 entries
    const QByteArray s = ShortEntry("ANAMET~1TXT", 0x20, 0, 9, 1);
    const QByteArray run = LongEntries(name, Checksum(s));
    ASSERT_EQ(run.size(), 4 * 32);
    // 14 other entries, then 2 entries of the run end the first cluster.
    QByteArray first;
    for (int i = 0; i < 14; ++i)
        first.append(ShortEntry(QStringLiteral("F%1      TXT").arg(i, 2, 10, QChar('0')).toLatin1(), 0x20, 0, 20 + i, 1));
    first.append(run.left(64));
    ASSERT_EQ(first.size(), 512);
    const QByteArray second = (run.mid(64) + s).leftJustified(512, '\0');

    const Fat32DirClusterParse a = Parse(first);
    EXPECT_EQ(a.items.size(), 14);
    ASSERT_EQ(a.end, Fat32DirEnd::Crossing);
    const Fat32DirClusterParse b = Parse(second, a.carry);
    ASSERT_EQ(b.items.size(), 1);
    EXPECT_EQ(NameOf(second, b.items[0]), name);
    EXPECT_EQ(b.items[0].offset, 64);

    // The whole run in the first cluster: the short entry starts the next one.
    QByteArray first2;
    for (int i = 0; i < 12; ++i)
        first2.append(ShortEntry(QStringLiteral("G%1      TXT").arg(i, 2, 10, QChar('0')).toLatin1(), 0x20, 0, 40 + i, 1));
    first2.append(run);
    const Fat32DirClusterParse c = Parse(first2);
    ASSERT_EQ(c.end, Fat32DirEnd::Crossing);
    const QByteArray second2 = s.leftJustified(512, '\0');
    const Fat32DirClusterParse d = Parse(second2, c.carry);
    ASSERT_EQ(d.items.size(), 1);
    EXPECT_EQ(NameOf(second2, d.items[0]), name);
}

TEST(Fat32Names, RunRules)
{
    const QByteArray s = ShortEntry("FILE    TXT", 0x20, 0, 5, 3);
    const QByteArray other = ShortEntry("OTHER   TXT", 0x20, 0, 6, 3);

    // A run followed directly by a free entry names it, and the directory ends.
    {
        const QByteArray cluster = (LongEntries("named by run", 0) + QByteArray(32, '\0') + other)
                                       .leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 1);
        EXPECT_EQ(r.items[0].name, "named by run");
        EXPECT_EQ(r.end, Fat32DirEnd::EndMark);
    }
    // A lone long-name entry is passed over by itself: the short entry after it stays.
    {
        QByteArray lone = LongEntries("lost start of a long name", Checksum(s)).right(32);  // ordinal 1 without the end mark
        ASSERT_EQ(static_cast<uchar>(lone[0]), 0x01);
        const QByteArray cluster = (lone + s + other).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 2);
        EXPECT_EQ(NameOf(cluster, r.items[0]), "FILE.TXT");
        EXPECT_EQ(NameOf(cluster, r.items[1]), "OTHER.TXT");
    }
    // A live run made for another short entry (checksum differs) is not taken.
    {
        const QByteArray cluster = (LongEntries("stale name", Checksum(other)) + s).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 1);
        EXPECT_EQ(NameOf(cluster, r.items[0]), "FILE.TXT");
    }
    // A run whose first unit is 0 falls back to the 8.3 name.
    {
        QByteArray run = LongEntries("x", Checksum(s));
        run[1] = 0;
        run[2] = 0;
        const QByteArray cluster = (run + s).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 1);
        EXPECT_EQ(NameOf(cluster, r.items[0]), "FILE.TXT");
    }
    // A label keeps its inner blanks; a deleted label is no label.
    {
        QByteArray deletedLabel = ShortEntry("OLD LABEL  ", 0x08);
        deletedLabel[0] = static_cast<char>(0xE5);
        const QByteArray cluster = (ShortEntry("MY DISK    ", 0x08) + deletedLabel + s).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 2);
        EXPECT_EQ(r.items[0].kind, Fat32DirItem::Kind::Label);
        EXPECT_EQ(r.items[0].name, "MY DISK");
        EXPECT_EQ(r.items[1].kind, Fat32DirItem::Kind::Entry);
    }
    // A label right after a deleted run ends it and is nobody's short
    // entry; the run names nothing, the entry after the label keeps its own name.
    {
        const QByteArray cluster = (LongEntries("deleted long name.txt", 0, true) + ShortEntry("BACKUP     ", 0x08) + s)
                                       .leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 2);
        EXPECT_EQ(r.items[0].kind, Fat32DirItem::Kind::Label);
        EXPECT_EQ(r.items[0].name, "BACKUP");
        EXPECT_EQ(r.items[1].kind, Fat32DirItem::Kind::Entry);
        EXPECT_EQ(NameOf(cluster, r.items[1]), "FILE.TXT");
    }
    // A full cluster ends at its last entry; an empty one at once.
    {
        QByteArray cluster;
        for (int i = 0; i < 16; ++i)
            cluster.append(ShortEntry(QStringLiteral("H%1      TXT").arg(i, 2, 10, QChar('0')).toLatin1(), 0x20));
        const Fat32DirClusterParse r = Parse(cluster);
        EXPECT_EQ(r.items.size(), 16);
        EXPECT_EQ(r.end, Fat32DirEnd::ClusterEnd);
        EXPECT_TRUE(Parse(QByteArray(512, '\0')).items.isEmpty());
    }
}

TEST(Fat32Names, DotClusterNamesItsOwnCluster)
{
    const QByteArray dots = (ShortEntry(".", 0x10, 0, 0x12345) + ShortEntry("..", 0x10, 0, 0))
                                .leftJustified(512, '\0');
    const uchar* d = reinterpret_cast<const uchar*>(dots.constData());
    EXPECT_TRUE(Fat32IsDotCluster(d, dots.size(), 0x12345));
    EXPECT_TRUE(Fat32IsDotCluster(d, dots.size(), -1));
    EXPECT_FALSE(Fat32IsDotCluster(d, dots.size(), 0x2345));
    // The directory bit decides, as for every entry: macOS marks the dot
    // entries of its own folders hidden (0x12); a long-name entry is no dot entry.
    const QByteArray hiddenDot = (ShortEntry(".", 0x12, 0, 9) + ShortEntry("..", 0x12)).leftJustified(512, '\0');
    EXPECT_TRUE(Fat32IsDotCluster(reinterpret_cast<const uchar*>(hiddenDot.constData()), 512, 9));
    const QByteArray longDot = (ShortEntry(".", 0x0F, 0, 9) + ShortEntry("..", 0x10)).leftJustified(512, '\0');
    EXPECT_FALSE(Fat32IsDotCluster(reinterpret_cast<const uchar*>(longDot.constData()), 512, 9));
    // A guessed continuation that is another directory's first cluster, or text, is no directory.
    EXPECT_FALSE(Fat32LooksLikeDirCluster(d, dots.size()));
    const QByteArray text = QByteArray("hello world, this is plain text in a file\n").repeated(12).left(512);
    EXPECT_FALSE(Fat32LooksLikeDirCluster(reinterpret_cast<const uchar*>(text.constData()), text.size()));
    const QByteArray entries = (ShortEntry("FILE    TXT", 0x20, 0, 5, 3) + LongEntries("abc", 1)
                                + ShortEntry(Gbk("资料档案") + "TXT", 0x20) + ShortEntry("\x81\x40\x81\x5C\x81\x7C  TXT", 0x20))
                                   .leftJustified(512, '\0');
    EXPECT_TRUE(Fat32LooksLikeDirCluster(reinterpret_cast<const uchar*>(entries.constData()), entries.size()));
    const QByteArray lower = (ShortEntry("FILE    TXT", 0x20) + ShortEntry("file    txt", 0x20)).leftJustified(512, '\0');
    EXPECT_FALSE(Fat32LooksLikeDirCluster(reinterpret_cast<const uchar*>(lower.constData()), lower.size()));
}

TEST(Fat32Chains, LinkTargets)
{
    const qint32 count = 1000;
    struct Case {
        quint32 value;
        qint64 expected;
    } cases[] = {{0x0FFFFFFF, -1}, {0x0FFFFFF7, -1}, {0, -1}, {1, -1}, {2, -1}, {3, 3},
                 {999, 999},       {1000, -1},       {1001, -1}, {0xF0000005, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(Fat32LinkTarget(c.value, count), c.expected) << std::hex << c.value;

    QByteArray sector(512, '\0');
    sector[176] = 0x2D;
    sector[179] = static_cast<char>(0xF0);
    const Fat32FatSector fat = ParseFat32FatSector(reinterpret_cast<const uchar*>(sector.constData()), 512);
    ASSERT_EQ(fat.status, Fat32Status::Ok);
    EXPECT_EQ(fat.entries[300 % 128], 0x2Du);  // cluster 300 lies at byte 176 of its sector
    EXPECT_EQ(ParseFat32FatSector(reinterpret_cast<const uchar*>(sector.constData()), 100).status,
              Fat32Status::NotPresent);
}

TEST(Fat32Chains, FragmentRule)
{
    const Fat32Geometry geo{1000, 8, 5000};
    auto S = [&](qint64 c) { return geo.cluster0Sec + c * geo.secPerCluster; };
    struct Case {
        quint32 size;
        qint32 first;
        QMap<qint32, qint64> fat;  // missing entries read 0 (free)
        QList<FileFragment> expected;
    } cases[] = {
        {1000, 5, {}, {{S(5), S(5) + 1}}},
        {512, 5, {}, {{S(5), S(5) + 1}}},
        {4096, 5, {}, {{S(5), S(5) + 8}}},
        {8192, 5, {{5, 6}}, {{S(5), S(6) + 8}}},
        {5000, 5, {{5, 9}}, {{S(5), S(5) + 7}, {S(9), S(9) + 1}}},
        {12000, 5, {{5, 9}, {9, 10}}, {{S(5), S(5) + 7}, {S(9), S(10) + 7}}},
        {12000, 5, {}, {{S(5), S(7) + 7}}},                                   // deleted: contiguous
        {12000, 5, {{5, 6}, {6, 5}}, {{S(5), S(6) + 7}}},                     // a loop ends the list
        {20000, 5, {{5, 9}, {9, 10}, {10, 6}, {6, 9}}, {{S(5), S(5) + 7}, {S(9), S(10) + 7}, {S(6), S(6) + 7}}},
        {20000, 5, {{5, 9}, {9, 10}, {10, 9}}, {{S(5), S(5) + 7}, {S(9), S(10) + 7}}},  // back into the open run
        {12000, 4998, {}, {{S(4998), S(4999) + 7}}},                          // runs off the last cluster
        {12000, 5, {{5, 1}, {6, 5000}}, {{S(5), S(7) + 7}}},
        {0, 5, {}, {}},
        {100, 0, {}, {}},        // no data cluster
        {100, 5000, {}, {}},     // past the last cluster
        {0xFFFFFFFF, 5, {}, {}}, // more clusters than the partition has
    };
    for (const Case& c : cases) {
        int lookups = 0;
        const QList<FileFragment> runs = Fat32FragmentsFor(c.size, c.first, geo, [&](qint32 cl) -> qint64 {
            ++lookups;
            return c.fat.contains(cl) ? (Fat32LinkTarget(static_cast<quint32>(c.fat[cl]), geo.clusterCount) < 0
                                             ? cl + 1
                                             : c.fat[cl])
                                      : cl + 1;
        });
        ASSERT_EQ(runs.size(), c.expected.size()) << c.size << " at " << c.first;
        qint64 bytes = 0;
        for (int i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].startSec, c.expected[i].startSec) << c.size << " run " << i;
            EXPECT_EQ(runs[i].endSec, c.expected[i].endSec) << c.size << " run " << i;
            bytes += i + 1 < runs.size() ? (runs[i].endSec - runs[i].startSec + 1) * 512
                                         : (runs[i].endSec - runs[i].startSec) * 512 + c.size % 512;
        }
        const qint64 n = (static_cast<qint64>(c.size) + 4095) / 4096;
        qint64 listed = 0;
        for (const FileFragment& f : runs)
            listed += f.endSec - f.startSec + 1;
        // A list cut short (a loop, the partition's end) holds whole clusters and fewer bytes than the size.
        if (!runs.isEmpty() && listed * 512 >= static_cast<qint64>(c.size)) {
            EXPECT_EQ(bytes, static_cast<qint64>(c.size));
            EXPECT_EQ(lookups, n - 1) << "the last cluster's entry is not looked up";
        } else if (!runs.isEmpty()) {
            EXPECT_EQ(listed % 8, 0);
            EXPECT_LT(listed * 512, static_cast<qint64>(c.size));
        }
    }
}

// A link whose FAT sector did not read ends the list where it stands, whole
// clusters before it, never a guessed next cluster; nothing after it is looked up.
TEST(Fat32Chains, AnUnreadLinkEndsTheList)
{
    const Fat32Geometry geo{1000, 8, 5000};
    auto S = [&](qint64 c) { return geo.cluster0Sec + c * geo.secPerCluster; };
    struct Case {
        QMap<qint32, qint64> fat;  // kFatLinkUnread: that link did not read
        QList<FileFragment> expected;
        bool unread;
        int lookups;
    } cases[] = {
        {{{5, 9}, {9, kFatLinkUnread}}, {{S(5), S(5) + 7}, {S(9), S(9) + 7}}, true, 2},
        {{{5, kFatLinkUnread}}, {{S(5), S(5) + 7}}, true, 1},
        {{{5, 6}, {6, 7}, {7, kFatLinkUnread}}, {{S(5), S(7) + 7}}, true, 3},
        {{{5, 9}, {9, 10}, {10, 11}, {11, 12}}, {{S(5), S(5) + 7}, {S(9), S(12) + 7}}, false, 4},
    };
    for (const Case& c : cases) {
        int lookups = 0;
        bool unread = !c.unread;
        const QList<FileFragment> runs = Fat32FragmentsFor(
            20000, 5, geo,
            [&](qint32 cl) -> qint64 {
                ++lookups;
                return c.fat.value(cl, -1);
            },
            {}, nullptr, &unread);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(lookups, c.lookups);
        ASSERT_EQ(runs.size(), c.expected.size());
        for (int i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].startSec, c.expected[i].startSec) << i;
            EXPECT_EQ(runs[i].endSec, c.expected[i].endSec) << i;
        }
    }
}

TEST(Fat32Chains, StoppedFragmentWalkLeavesNoList)
{
    const Fat32Geometry geo{1000, 1, 5000};
    int calls = 0;
    bool stopped = false;
    const QList<FileFragment> runs = Fat32FragmentsFor(
        100000, 5, geo, [](qint32 c) -> qint64 { return c + 2; }, [&] { return ++calls > 10; }, &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(runs.isEmpty());
}

TEST(Fat32Boot, RejectsBrokenBootSectors)
{
    QByteArray good(512, '\0');
    auto put = [&](QByteArray& b, int off, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    good[0] = static_cast<char>(0xEB);
    good[1] = 0x58;
    good[2] = static_cast<char>(0x90);
    put(good, 0x0B, 512, 2);
    put(good, 0x0D, 8, 1);
    put(good, 0x0E, 32, 2);
    put(good, 0x10, 2, 1);
    put(good, 0x20, 600000, 4);
    put(good, 0x24, 600, 4);
    put(good, 0x2C, 2, 4);
    good[510] = 0x55;
    good[511] = static_cast<char>(0xAA);
    const Fat32BootParse ok = ParseFat32BootSector(reinterpret_cast<const uchar*>(good.constData()), 512, 2048);
    ASSERT_EQ(ok.status, Fat32Status::Ok) << ok.reason.toStdString();
    EXPECT_EQ(ok.record.fatStartSec, 2048 + 32);
    EXPECT_EQ(ok.record.cluster0Sec, 2048 + 32 + 1200 - 16);
    EXPECT_EQ(ok.record.clusterCount, (2048 + 600000 - ok.record.cluster0Sec) / 8);
    EXPECT_EQ(ok.record.fatMark, 1);

    struct Mutation {
        int offset;
        quint32 value;
        int bytes;
        Fat32Status expected;
    } cases[] = {
        {0, 0, 1, Fat32Status::NotPresent},      {510, 0, 1, Fat32Status::NotPresent},
        {0x0B, 4096, 2, Fat32Status::Ok},        {0x0D, 3, 1, Fat32Status::Corrupt},
        {0x0D, 0, 1, Fat32Status::Corrupt},      {0x10, 0, 1, Fat32Status::Corrupt},
        {0x24, 0, 4, Fat32Status::Corrupt},      {0x24, 0x7FFFFFFF, 4, Fat32Status::Corrupt},
        {0x20, 0, 4, Fat32Status::Corrupt},
        // Each alone is legal; together (below) they give more clusters than
        // signed 32-bit cluster numbers reach.
        {0x0D, 1, 1, Fat32Status::Ok},           {0x20, 0xFFFFFFFF, 4, Fat32Status::Ok},
    };
    for (const Mutation& m : cases) {
        QByteArray b = good;
        put(b, m.offset, m.value, m.bytes);
        EXPECT_EQ(ParseFat32BootSector(reinterpret_cast<const uchar*>(b.constData()), 512, 2048).status, m.expected)
            << m.offset;
    }
    EXPECT_EQ(ParseFat32BootSector(reinterpret_cast<const uchar*>(good.constData()), 511, 0).status,
              Fat32Status::NotPresent);
    {
        QByteArray b = good;
        put(b, 0x0D, 1, 1);
        put(b, 0x20, 0xFFFFFFFF, 4);
        EXPECT_EQ(ParseFat32BootSector(reinterpret_cast<const uchar*>(b.constData()), 512, 2048).status,
                  Fat32Status::Corrupt);
    }
    // A root cluster outside the volume is taken as the usual first one, as
    // the scans always did.
    for (quint32 root : {0u, 1u, 0x0FFFFFF0u}) {
        QByteArray b = good;
        put(b, 0x2C, root, 4);
        const Fat32BootParse r = ParseFat32BootSector(reinterpret_cast<const uchar*>(b.constData()), 512, 2048);
        ASSERT_EQ(r.status, Fat32Status::Ok) << root;
        EXPECT_EQ(r.record.rootCluster, 2) << root;
    }
    // The "FAT32" text opens a boot sector without the jump; the jump alone
    // leaves FAT32 to the first FAT sector.
    {
        EXPECT_FALSE(ok.fat32Text);
        EXPECT_EQ(ok.reservedSectors, 32);
        QByteArray b = good;
        put(b, 0, 0, 3);
        b.replace(0x52, 5, "FAT32");
        const Fat32BootParse r = ParseFat32BootSector(reinterpret_cast<const uchar*>(b.constData()), 512, 2048);
        EXPECT_EQ(r.status, Fat32Status::Ok);
        EXPECT_TRUE(r.fat32Text);
        const uchar fat[4] = {0xF8, 0xFF, 0xFF, 0x0F};
        const uchar fat16[4] = {0xF8, 0xFF, 0xFF, 0xFF};
        EXPECT_TRUE(Fat32IsFatStart(fat, 4));
        EXPECT_FALSE(Fat32IsFatStart(fat16, 4));
        EXPECT_FALSE(Fat32IsFatStart(fat, 3));
    }
    EXPECT_EQ(ParseFat32BootSector(reinterpret_cast<const uchar*>(good.constData()), 512, 2048, 100000).status,
              Fat32Status::Corrupt);
}

// A long name counts only when whole: begun with the slot marked last
// (0x40), run down to slot 1 without a gap, every slot of its short entry's
// checksum. A deleted name keeps none of its ordinals: its slots need only
// be deleted alike, for a deleted short entry.
TEST(Fat32Names, LongNameSequenceRule)
{
    const QByteArray s = ShortEntry("FILE_0~1TXT", 0x20, 0, 5, 3);
    const QByteArray other = ShortEntry("OTHER~1 TXT", 0x20, 0, 6, 3);
    QByteArray deletedShort = s;
    deletedShort[0] = char(0xE5);
    const QByteArray three = LongEntries("file_0212_a_really_long_name_here.txt", Checksum(s));  // 3 slots
    ASSERT_EQ(three.size(), 3 * 32);
    auto pick = [&](std::initializer_list<int> picks) {
        QByteArray out;
        for (int k : picks)
            out.append(three.mid(k * 32, 32));
        return out;
    };
    QByteArray badSum = three;
    badSum[32 + 13] = char(quint8(badSum[32 + 13]) ^ 1);
    QByteArray farOrdinal = LongEntries("x", Checksum(s));
    farOrdinal[0] = char(0x40 | 21);
    QByteArray repeated = pick({0, 1, 2}) + three.mid(64, 32);
    struct Case {
        const char* name;
        QByteArray run;
        QByteArray shortEntry;
        bool whole;
    } cases[] = {
        {"whole", three, s, true},
        {"one slot marked last", LongEntries("short.txt", Checksum(s)), s, true},
        {"the slot marked last missing", pick({1, 2}), s, false},
        {"a gap", pick({0, 2}), s, false},
        {"slot 1 never reached", pick({0, 1}), s, false},
        {"lone slot 1", pick({2}), s, false},
        {"a slot after slot 1", repeated, s, false},
        {"one slot of another checksum", badSum, s, false},
        {"made for another short entry", three, other, false},
        {"an ordinal past 20", farOrdinal, s, false},
        {"a live name for a deleted short entry", three, deletedShort, true},
        {"a deleted name for a deleted short entry", LongEntries("file_0212_a_really_long_name_here.txt", Checksum(s), true),
         deletedShort, true},
        {"a deleted name for a live short entry", LongEntries("file_0212_a_really_long_name_here.txt", Checksum(s), true), s,
         false},
        {"deleted and live slots mixed", LongEntries("file_0212_a_really_long_name_here.txt", Checksum(s), true).left(64)
                                             + three.mid(64), deletedShort, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fat32LongNameWhole(reinterpret_cast<const uchar*>(c.run.constData()), c.run.size() / 32,
                                     reinterpret_cast<const uchar*>(c.shortEntry.constData())),
                  c.whole)
            << c.name;
        // The cluster parse names the entry by the same rule.
        const QByteArray cluster = (c.run + c.shortEntry).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_FALSE(r.items.isEmpty()) << c.name;
        EXPECT_EQ(r.items.last().useShortName, !c.whole) << c.name;
    }
}

// What leads a cluster read after one that did not read (the walk hands the
// parse a carry marked afterHole): an entry whose long name may have begun in
// the hole goes by its 8.3 name and is marked unsure; a whole live name
// begun in the cluster stands; the entries after it are sure. Without the
// hole, the same bytes name nothing unsure. A name that straddles two
// clusters that both read is whole; one whose first part is lost is not.
TEST(Fat32Names, NamesStraddlingAHole)
{
    const QByteArray a = ShortEntry("FILE_0~1TXT", 0x20, 0, 5, 3);
    const QByteArray b = ShortEntry("FILE_0~2TXT", 0x20, 0, 6, 3);
    const QString aName = "file_0212_a_really_long_name_here.txt";
    const QString bName = "file_0213.txt";
    const QByteArray aRun = LongEntries(aName, Checksum(a));  // 3 slots
    const QByteArray bRun = LongEntries(bName, Checksum(b));  // 1 slot
    QByteArray aDeleted = a;
    aDeleted[0] = char(0xE5);
    struct Case {
        const char* name;
        QByteArray lead;     // what begins the cluster, before b's entries
        QString leadName;    // the name the first item goes by
        bool leadUnsure;     // after the hole
    } cases[] = {
        {"only the short entry", a, "FILE_0~1.TXT", true},
        {"slot 1 and the short entry", aRun.mid(64) + a, "FILE_0~1.TXT", true},
        {"two slots and the short entry", aRun.mid(32) + a, "FILE_0~1.TXT", true},
        {"a whole name", aRun + a, aName, false},
        {"a deleted name", LongEntries(aName, Checksum(a), true) + aDeleted, "_ILE_0~1.TXT", true},
    };
    for (const Case& c : cases) {
        const QByteArray cluster = (c.lead + bRun + b).leftJustified(512, '\0');
        for (bool hole : {true, false}) {
            Fat32Carry carry;
            carry.afterHole = hole;
            const Fat32DirClusterParse r = Parse(cluster, carry);
            ASSERT_EQ(r.items.size(), 2) << c.name;
            const uchar* bytes = reinterpret_cast<const uchar*>(cluster.constData());
            if (hole) {
                EXPECT_EQ(Fat32EntryName(bytes + r.items[0].offset, r.items[0]), c.leadName) << c.name;
                EXPECT_EQ(r.items[0].nameUnsure, c.leadUnsure) << c.name;
            } else {
                EXPECT_FALSE(r.items[0].nameUnsure) << c.name;
            }
            EXPECT_EQ(Fat32EntryName(bytes + r.items[1].offset, r.items[1]), bName) << c.name;
            EXPECT_FALSE(r.items[1].nameUnsure) << c.name;
        }
    }

    // Straddling two clusters that both read: whole. The second part alone
    // after a first cluster whose part breaks off (a gap): the 8.3 name.
    QByteArray first;
    for (int i = 0; i < 15; ++i)
        first.append(ShortEntry(QStringLiteral("F%1      TXT").arg(i, 2, 10, QChar('0')).toLatin1(), 0x20, 0, 20 + i, 1));
    const QByteArray second = (aRun.mid(32) + a).leftJustified(512, '\0');
    const Fat32DirClusterParse p1 = Parse(first + aRun.left(32));
    ASSERT_EQ(p1.end, Fat32DirEnd::Crossing);
    const Fat32DirClusterParse p2 = Parse(second, p1.carry);
    ASSERT_EQ(p2.items.size(), 1);
    EXPECT_EQ(p2.items[0].name, aName);
    const QByteArray gapped = (aRun.mid(64) + a).leftJustified(512, '\0');
    const Fat32DirClusterParse p3 = Parse(gapped, p1.carry);
    ASSERT_EQ(p3.items.size(), 1);
    EXPECT_TRUE(p3.items[0].useShortName);
    // A slot marked last inside a run begins a new name: what came before names nothing.
    const QByteArray restarted = (aRun.left(64) + bRun + b).leftJustified(512, '\0');
    const Fat32DirClusterParse p4 = Parse(restarted);
    ASSERT_EQ(p4.items.size(), 1);
    EXPECT_EQ(p4.items[0].name, bName);
    // So do deleted slots after live ones: a deleted file keeps its name.
    const QByteArray afterLive = (aRun.left(32) + LongEntries(aName, Checksum(a), true) + aDeleted).leftJustified(512, '\0');
    const Fat32DirClusterParse p5 = Parse(afterLive);
    ASSERT_EQ(p5.items.size(), 1);
    EXPECT_EQ(p5.items[0].name, aName);
}

// A long name that cannot stand as a name (".", "..", blanks) leaves the
// 8.3 name; the folder's own dot entries name nothing; an entry whose 8.3
// name is blank too goes by a stand-in.
TEST(Fat32Names, UnusableLongNamesLeaveTheShortName)
{
    const QByteArray dir = ShortEntry("DOTFOL~1   ", 0x10, 0, 77);
    const QByteArray blankDir = ShortEntry("           ", 0x10, 0, 78);
    const QByteArray blankFile = ShortEntry("           ", 0x20, 0, 79, 5);
    struct Case {
        QString longName;
        QByteArray shortEntry;
        QString name;
    } cases[] = {
        {".", dir, "DOTFOL~1"},
        {"..", dir, "DOTFOL~1"},
        {"   ", dir, "DOTFOL~1"},
        {"real name", dir, "real name"},
        {".", blankDir, Fat32FoundFolderName(78)},
        {"..", blankFile, "文件_79"},
    };
    for (const Case& c : cases) {
        const QByteArray cluster = (LongEntries(c.longName, Checksum(c.shortEntry)) + c.shortEntry).leftJustified(512, '\0');
        const Fat32DirClusterParse r = Parse(cluster);
        ASSERT_EQ(r.items.size(), 1) << c.longName.toStdString();
        EXPECT_EQ(Fat32EntryName(reinterpret_cast<const uchar*>(cluster.constData()) + r.items[0].offset, r.items[0]),
                  c.name)
            << c.longName.toStdString();
    }
    // The dot entries themselves.
    const QByteArray dots = (ShortEntry(".          ", 0x10, 0, 77) + ShortEntry("..         ", 0x10)).leftJustified(512, '\0');
    const Fat32DirClusterParse r = Parse(dots);
    ASSERT_EQ(r.items.size(), 2);
    for (const Fat32DirItem& item : r.items)
        EXPECT_TRUE(Fat32EntryName(reinterpret_cast<const uchar*>(dots.constData()) + item.offset, item).isEmpty());
}
