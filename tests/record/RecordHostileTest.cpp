// Records that are cut, damaged or not records at all: each gives a clear
// diagnostic, and nothing of a damaged part is taken as if it were whole.
#include "fs/fat32/Fat32Parse.h"
#include "fs/ntfs/NtfsTypes.h"
#include "record/RecordChecks.h"
#include "record/RecordFormat.h"
#include "record/RecordParse.h"

#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

using namespace record;

namespace {

QByteArray Gbk(const QStringList& lines)
{
    return ToRecordBytes(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

const QString kSimpleId = QStringLiteral("【物理盘】_|_Disk (1GB)");
const QString kFullId = QStringLiteral("【物理盘_完全保存_|_Disk (1GB)");
const QString kNtfs = QStringLiteral("【分区】|NTFS|2048|204800|8|8192");
// Records 0 to 19: a node array of 22 nodes (19 + the meta and lost node).
const QString kFragment = QStringLiteral("【F-MFT片段】|0|8192|19|8230");

// The 22 node lines of kFragment, record 5 (the root) holding children.
QStringList NodeLines(const QString& rootChildren = QStringLiteral("16,17"))
{
    QStringList lines;
    for (int r = 0; r < 22; ++r)
        lines << QStringLiteral("【F-NTFS】|%1|4|%2|%3").arg(r * 10).arg(r == 5 ? 3 : 1).arg(r == 5 ? rootChildren : QString());
    return lines;
}

bool HasDiagnostic(const RecordContent& c, const QString& part)
{
    for (const RecordDiagnostic& d : c.diagnostics) {
        if (d.reason.contains(part))
            return true;
    }
    return false;
}

}  // namespace

TEST(RecordParse, NotRecordsAreRefusedWithTheirReason)
{
    QByteArray random(64 * 1024, '\0');
    QRandomGenerator gen(17);
    for (char& b : random)
        b = char(gen.bounded(256));
    random.append('\n');
    const QByteArray good = Gbk({kSimpleId, kNtfs});
    struct Case {
        const char* name;
        QByteArray bytes;
        RecordKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file", QByteArray(), RecordKind::Simple, "空"},
        {"cut mid-line", good.left(good.size() - 3), RecordKind::Simple, "截断"},
        {"random bytes", random, RecordKind::Simple, "不是扫描记录"},
        // The same record saved as UTF-8 carries none of the GBK tags.
        {"UTF-8 file", (kSimpleId + QLatin1Char('\n') + kNtfs + QLatin1Char('\n')).toUtf8(), RecordKind::Simple, "不是扫描记录"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + good, RecordKind::Simple, "不是扫描记录"},
        {"full record opened as simple", Gbk({kFullId, kNtfs}), RecordKind::Simple, "种类不符"},
        {"simple record opened as full", good, RecordKind::Full, "种类不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = parse(c.bytes, c.kind);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.fatal.contains(QString::fromUtf8(c.reason))) << r.fatal.toStdString();
        EXPECT_TRUE(r.ntfs.isEmpty());
    }
}

TEST(RecordParse, BadNumbersLoseOnlyTheirLine)
{
    struct Case {
        const char* name;
        QString line;
        const char* reason;
    };
    const Case cases[] = {
        {"not a number", QStringLiteral("【分区】|NTFS|abc|204800|8|8192"), "不是有效的数"},
        {"blank in a number", QStringLiteral("【分区】|NTFS| 2048|204800|8|8192"), "不是有效的数"},
        {"beyond 64 bits", QStringLiteral("【分区】|NTFS|99999999999999999999|204800|8|8192"), "不是有效的数"},
        {"beyond 32 bits", QStringLiteral("【分区】|NTFS|2048|204800|4294967304|8192"), "不是有效的数"},
        {"cluster size", QStringLiteral("【分区】|NTFS|2048|204800|3|8192"), "每簇扇区数"},
        {"negative start", QStringLiteral("【分区】|NTFS|-5|204800|8|8192"), "起始扇区"},
        {"start past the disk", QStringLiteral("【分区】|NTFS|4000000|204800|8|8192"), "起始扇区"},
        {"too few parts", QStringLiteral("【分区】|NTFS|2048|204800|8"), "太少"},
        {"FAT32 cluster size", QStringLiteral("【分区】|FAT32|0|0|7||2|1000|300032|-1|12345|409600|300000|2|302016|1"), "每簇扇区数"},
        {"exFAT cluster size", QStringLiteral("【分区】|ExFat|0|0|48||1024|700128|4968|320000|700000|4|701920"), "每簇扇区数"},
        {"exFAT heap past its end", QStringLiteral("【分区】|ExFat|0|0|64||1024|700128|4968|100|700000|4|701920"), "簇区"},
        // An inode count that does not match the groups, as the superblock check says.
        {"Ext fields off the superblock rules", QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|1524288|16385|2|65536|524288|1000000"), "超级块"},
        {"Ext derived value off", QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|1524289|16384|2|65536|524288|1000000"), "不一致"},
        {"unknown file system", QStringLiteral("【分区】|HFS+|0|0|1|2|3"), "未知"},
    };
    ParseOptions options;
    options.diskSectors = 2000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = parse(Gbk({kSimpleId, c.line, kNtfs}), RecordKind::Simple, options);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.diagnosticCount, 1);
        EXPECT_TRUE(HasDiagnostic(r, QString::fromUtf8(c.reason)))
            << (r.diagnostics.isEmpty() ? std::string("none") : r.diagnostics[0].reason.toStdString());
        EXPECT_EQ(r.diagnostics.value(0).line, 2);
        // The good line after it still counts.
        EXPECT_EQ(r.ntfs.size(), 1);
        EXPECT_TRUE(r.fat32.isEmpty() && r.exFat.isEmpty() && r.ext4.isEmpty());
    }
}

TEST(RecordParse, LinesOfARefusedPartitionGoNowhereElse)
{
    // The fragments of a refused NTFS line must not land on the partition before it.
    const RecordContent r = parse(Gbk({kSimpleId, kNtfs, QStringLiteral("8192|0|8230|19"),
                                       QStringLiteral("【分区】|NTFS|900000|204800|0|908192"),
                                       QStringLiteral("908192|0|908230|19"),
                                       QStringLiteral("【分区】|FAT32|0|0|7||2|1000|300032|-1|12345|409600|300000|2|302016|1"),
                                       QStringLiteral("310000|0|3")}),
                                  RecordKind::Simple);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.ntfs.size(), 1);
    EXPECT_EQ(r.ntfs[0].mftFragmentList.size(), 1);
    EXPECT_TRUE(r.fat32.isEmpty());
    EXPECT_EQ(r.diagnosticCount, 4);
}

TEST(RecordParse, LongLinesAndHugeCountsStayBounded)
{
    // A 50 MB line of each shape: plain text, separators, a child list.
    const QByteArray big(50 * 1000 * 1000, 'A');
    QByteArray bars = ToRecordBytes(QStringLiteral("【分区】")) + QByteArray(50 * 1000 * 1000, '|');
    QByteArray children = ToRecordBytes(QStringLiteral("【F-NTFS】|0|0|3|"));
    children.reserve(50 * 1000 * 1000 + 100);
    while (children.size() < 50 * 1000 * 1000)
        children.append("16,17,18,19,");
    for (const QByteArray& line : {big, bars, children}) {
        const QByteArray bytes = Gbk({kFullId, kNtfs, kFragment}) + line + '\n';
        const RecordContent r = parse(bytes, RecordKind::Full);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ntfs.size(), 1);
        EXPECT_TRUE(r.ntfs[0].fileNodeList.isEmpty());
    }
    // A fragment that claims 2^31 records: the partition's size bounds the
    // node array, and lines beyond it break it instead of growing it.
    QStringList lines{kFullId, QStringLiteral("【分区】|NTFS|2048|40|8|8192"),
                      QStringLiteral("【F-MFT片段】|0|8192|2147483647|4294975484")};
    for (int i = 0; i < 1000; ++i)
        lines << QStringLiteral("【F-NTFS】|0|0|1|");
    const RecordContent r = parse(Gbk(lines), RecordKind::Full);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.ntfs.size(), 1);
    EXPECT_TRUE(r.ntfs[0].fileNodeList.isEmpty());
    EXPECT_EQ(r.errorCount, 1);
    EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("多于")));
    // An exFAT cluster count beyond its volume is cut as for a boot sector.
    const RecordContent e = parse(Gbk({kSimpleId, QStringLiteral("【分区】|ExFat|0|0|64||1024|700128|2147483647|320000|700000|4|701920")}),
                                  RecordKind::Simple);
    ASSERT_EQ(e.exFat.size(), 1);
    EXPECT_EQ(e.exFat[0].clusterCount, 4968);
}

// A FAT32 line's cluster count is cut as the boot sector's is: to the
// clusters from cluster 0 that end by the volume's end and the disk's, no
// further than 28-bit cluster numbers; a line whose cluster 2 lies past them
// is refused.
TEST(RecordParse, Fat32ClusterCountsAreCutToTheVolumeAndTheDiskAsForABootSector)
{
    // The boot sector of a volume at 2048: 32 reserved sectors, two FATs of
    // 600 sectors, 600,000 sectors of 8-sector clusters; cluster 0 at 3264.
    QByteArray boot(512, '\0');
    auto put = [&](int off, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            boot[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 0x9058EB, 3);
    put(0x0D, 8, 1);
    put(0x0E, 32, 2);
    put(0x10, 2, 1);
    put(0x20, 600000, 4);
    put(0x24, 600, 4);
    put(0x2C, 2, 4);
    put(510, 0xAA55, 2);
    const Fat32BootParse fromBoot = ParseFat32BootSector(reinterpret_cast<const uchar*>(boot.constData()), 512, 2048);
    ASSERT_EQ(fromBoot.status, Fat32Status::Ok);
    ASSERT_EQ(fromBoot.record.cluster0Sec, 3264);
    const qint64 bootCount = fromBoot.record.clusterCount;
    ASSERT_EQ(bootCount, (2048 + 600000 - 3264) / 8);

    struct Case {
        const char* name;
        int secPerCluster;
        qint64 cluster0;
        qint64 count;
        qint64 size;
        qint64 diskSectors;  // 0: not known
        qint64 expected;     // -1: refused
    };
    const qint64 claim = 0x7FFFFFFF;
    const qint64 huge = Q_INT64_C(1) << 48;
    const Case cases[] = {
        {"the boot sector's count", 8, 3264, bootCount, 600000, 2000000, bootCount},
        {"2^31-1 clusters in 600,000 sectors", 8, 3264, claim, 600000, 2000000, bootCount},
        {"2^31-1 clusters in 2^48 sectors: the disk's end", 8, 3264, claim, huge, 400000, (400000 - 3264) / 8},
        {"a volume past the disk's end", 8, 3264, bootCount, 600000, 300000, (300000 - 3264) / 8},
        {"no disk known: the volume's end", 8, 3264, claim, 600000, 0, bootCount},
        {"a smaller count stays", 8, 3264, 1000, 600000, 2000000, 1000},
        {"no more than 28-bit cluster numbers", 1, 3278, claim, huge, Q_INT64_C(1) << 40, 0x0FFFFFF7},
        {"cluster 2 past the disk's end", 8, 3264, bootCount, 600000, 3270, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseOptions options;
        options.diskSectors = c.diskSectors;
        const QString line = QStringLiteral("【分区】|FAT32|0|0|%1||2|600|2080|-1|%2|%3|2048|2|%4|1")
                                 .arg(c.secPerCluster).arg(c.count).arg(c.size).arg(c.cluster0);
        const RecordContent r = parse(Gbk({kSimpleId, line}), RecordKind::Simple, options);
        ASSERT_TRUE(r.ok());
        if (c.expected < 0) {
            EXPECT_TRUE(r.fat32.isEmpty());
            EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("簇区")));
            continue;
        }
        ASSERT_EQ(r.fat32.size(), 1);
        EXPECT_EQ(r.fat32[0].clusterCount, c.expected);
    }
}

TEST(RecordParse, NodeLinesGiveRecordNumbersOrNothing)
{
    // Whole: 22 nodes, record n from the n-th line; a child list with an empty element.
    {
        const RecordContent r = parse(Gbk(QStringList{kFullId, kNtfs, kFragment} + NodeLines(QStringLiteral("16,,17"))
                                          + QStringList{QStringLiteral("【F-NTFS-lost】|40|18,19")}),
                                      RecordKind::Full);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.diagnosticCount, 0);
        const NtfsPartitionInfo& p = r.ntfs.value(0);
        ASSERT_EQ(p.fileNodeList.size(), 22);
        EXPECT_EQ(p.fileNodeList[7].fileSize, 70);
        EXPECT_EQ(p.fileNodeList[5].flags, 3);
        EXPECT_EQ(p.fileNodeList[5].childIndexList, (QList<qint32>{16, 17}));
        EXPECT_TRUE(p.fileNodeList[6].childIndexList.isEmpty());
        ASSERT_EQ(p.lostDirList.size(), 1);
        EXPECT_EQ(p.lostDirList[0].mftIndex, 40);
        EXPECT_EQ(p.lostDirList[0].childIndexList, (QList<qint32>{18, 19}));
        ASSERT_EQ(p.mftFragmentList.size(), 1);
        EXPECT_EQ(p.mftFragmentList[0].lastSec, 8230);
    }
    struct Case {
        const char* name;
        QStringList nodes;
        const char* reason;
    };
    QStringList malformed = NodeLines();
    malformed[9] = QStringLiteral("【F-NTFS】|90|4|x|");
    QStringList shortLine = NodeLines();
    shortLine[9] = QStringLiteral("【F-NTFS】|90|4");
    QStringList missing = NodeLines();
    missing.removeAt(9);
    QStringList extra = NodeLines();
    extra << QStringLiteral("【F-NTFS】|0|0|1|");
    const Case cases[] = {
        {"malformed line", malformed, "数值无效"},
        {"line with too few parts", shortLine, "5个字段"},
        {"missing line", missing, "不符"},
        {"one line too many", extra, "多于"},
        {"child out of range", NodeLines(QStringLiteral("16,22")), "子记录22"},
        {"self child", NodeLines(QStringLiteral("16,5")), "子记录5"},
        {"negative child", NodeLines(QStringLiteral("16,-1")), "数值无效"},
        {"lost folder child out of range", NodeLines() + QStringList{QStringLiteral("【F-NTFS-lost】|40|99")}, "丢失目录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = parse(Gbk(QStringList{kFullId, kNtfs, kFragment} + c.nodes), RecordKind::Full);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ntfs.size(), 1);
        // The partition stays, without a node structure that would put every
        // later record under the wrong number.
        EXPECT_TRUE(r.ntfs[0].fileNodeList.isEmpty());
        EXPECT_TRUE(r.ntfs[0].lostDirList.isEmpty());
        EXPECT_EQ(r.errorCount, 1);
        EXPECT_TRUE(HasDiagnostic(r, QString::fromUtf8(c.reason)))
            << (r.diagnostics.isEmpty() ? std::string("none") : r.diagnostics.last().reason.toStdString());
    }
    // Cycles are links like any other: the walks over them keep visited sets.
    QStringList cycle = NodeLines();
    cycle[16] = QStringLiteral("【F-NTFS】|0|4|3|17");
    cycle[17] = QStringLiteral("【F-NTFS】|0|4|3|16");
    const RecordContent r = parse(Gbk(QStringList{kFullId, kNtfs, kFragment} + cycle), RecordKind::Full);
    EXPECT_EQ(r.ntfs.value(0).fileNodeList.size(), 22);
    EXPECT_EQ(r.errorCount, 0);
}

TEST(RecordParse, ExFatDirectorySectorsKeep64Bits)
{
    const QString line = QStringLiteral("【分区】||ExFat||0||0||64||Exfat||1||2999999999||4968||320000||2999999998||-1||3000000000");
    struct Case {
        const char* name;
        QString list;
        QList<qint64> sectors;
        qint64 diagnostics;
    };
    const Case cases[] = {
        {"two sectors, one above 2^31", QStringLiteral("100@@3000000064"), {100, 3000000064LL}, 0},
        {"empty list", QString(), {}, 0},
        {"empty elements", QStringLiteral("@@100@@@@200"), {100, 200}, 0},
        {"not a number, beyond 64 bits, past the disk", QStringLiteral("x@@18446744073709551615@@3100000000@@300"), {300}, 3},
    };
    ParseOptions options;
    options.diskSectors = 3050000000LL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = parse(Gbk({kFullId, line + QStringLiteral("||") + c.list}), RecordKind::Full, options);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.exFat.size(), 1);
        EXPECT_EQ(r.exFat[0].rootCluster, -1);
        EXPECT_EQ(r.exFat[0].extraFlag, 1);
        EXPECT_EQ(r.exFat[0].volumeLabel, QStringLiteral("Exfat"));
        EXPECT_EQ(r.exFatDirSectors, c.sectors);
        EXPECT_EQ(r.diagnosticCount, c.diagnostics);
    }
    // The simple reader leaves the new form alone.
    const RecordContent s = parse(Gbk({kSimpleId, line + QStringLiteral("||100")}), RecordKind::Simple);
    EXPECT_TRUE(s.exFat.isEmpty());
    EXPECT_TRUE(s.exFatDirSectors.isEmpty());
}

TEST(RecordParse, KindComesFromTheFirstLine)
{
    EXPECT_EQ(RecordKindOf(Gbk({kSimpleId})), RecordKind::Simple);
    EXPECT_EQ(RecordKindOf(Gbk({kFullId})), RecordKind::Full);
    EXPECT_FALSE(RecordKindOf(kSimpleId.toUtf8()).has_value());
    EXPECT_FALSE(RecordKindOf(QByteArray()).has_value());
}

// The builder sizes an NTFS node array by what the disk holds; a record of
// that tree must pass the same rule when it is read back, also for a
// partition of known size whose MFT runs reach past the end of a cut image.
TEST(RecordNodeArray, TheBuilderAndTheReaderShareOneCapacityRule)
{
    NtfsPartitionInfo p;
    p.fsType = QStringLiteral("NTFS");
    p.partitionStartSector = 0;
    p.partitionSizeSec = 1 << 20;
    p.secPerCluster = 8;
    MftFragment f;
    f.firstMftIndex = 0;
    f.lastMftIndex = 999;
    f.firstSec = 100;
    p.mftFragmentList = {f};
    const qint64 diskSectors = 600;
    ASSERT_TRUE(ntfs::InitNodeArray(p, ntfs::RecordCapacityOnDisk(p, diskSectors)));
    EXPECT_EQ(p.fileNodeList.size(), 250 + 2);  // records 0..249 lie on the disk
    QString reason;
    EXPECT_TRUE(CheckNodeArray(p, diskSectors, &reason)) << reason.toStdString();
}

namespace {

const QString kFat32 = QStringLiteral("【分区】|FAT32|0|0|8||2|1000|300032|-1|12345|409600|300000|2|302016|1");
const QString kExFat = QStringLiteral("【分区】|ExFat|0|0|64||1024|700128|4968|320000|700000|4|701920");
const QString kExt4 = QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|1524288|16384|2|65536|524288|1000000");

int Partitions(const RecordContent& r)
{
    return r.ntfs.size() + r.fat32.size() + r.exFat.size() + r.ext3.size() + r.ext4.size();
}

// A simple record read for a disk of 2000000 sectors.
RecordContent ParseForDisk(const QStringList& lines)
{
    ParseOptions options;
    options.diskSectors = 2000000;
    return parse(Gbk(QStringList{kSimpleId} + lines), RecordKind::Simple, options);
}

}  // namespace

// A partition line repeated 5000 times, before the lines under it and after
// them, is one partition with those lines; each copy is noted.
TEST(RecordWhole, RepeatedPartitionLinesAreOnePartition)
{
    struct Case {
        const char* name;
        QString line;
        QStringList under;
    };
    const Case cases[] = {
        {"NTFS", kNtfs, {QStringLiteral("8192|0|8230|19")}},
        {"FAT32", kFat32, {QStringLiteral("310000|0|3"), QStringLiteral("310008|3|4")}},
        {"exFAT", kExFat, {}},
        {"Ext4", kExt4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        for (int k = 0; k < 2500; ++k)
            lines << c.line;
        lines += c.under;
        lines += c.under;  // the lines under it repeated too: the scan lists each once
        for (int k = 0; k < 2500; ++k)
            lines << c.line;
        const RecordContent r = ParseForDisk(lines);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(Partitions(r), 1);
        EXPECT_EQ(r.diagnosticCount, 4999 + c.under.size());
        EXPECT_EQ(r.errorCount, 0);
        EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("重复的分区行")));
        EXPECT_EQ(r.ntfs.value(0).mftFragmentList.size(), c.name == QLatin1String("NTFS") ? 1 : 0);
        EXPECT_EQ(r.fat32.value(0).dirList.size(), c.name == QLatin1String("FAT32") ? 2 : 0);
    }
    // A full record's node lines under the last copy complete the first.
    QStringList full{kFullId};
    for (int k = 0; k < 100; ++k)
        full << kNtfs;
    full << kFragment;
    full += NodeLines();
    const RecordContent r = parse(Gbk(full), RecordKind::Full);
    ASSERT_EQ(r.ntfs.size(), 1);
    EXPECT_EQ(r.ntfs[0].fileNodeList.size(), 22);
    EXPECT_EQ(r.errorCount, 0);
}

// A line whose structures lie where those of a partition already read lie
// is that volume again, wherever it says the volume starts; a volume of
// its own elsewhere stays.
TEST(RecordWhole, OverlappingCopiesOfAVolumeAreThatVolume)
{
    struct Case {
        const char* name;
        QString line;
        QString copy;   // moved back by 8 sectors over the same structures
        QString other;  // another volume
    };
    const Case cases[] = {
        {"NTFS", kNtfs, QStringLiteral("【分区】|NTFS|2040|204808|8|8192"), QStringLiteral("【分区】|NTFS|600000|204800|8|606144")},
        {"FAT32", kFat32, QStringLiteral("【分区】|FAT32|0|0|8||2|1000|300032|-1|12345|409608|299992|2|302016|1"),
         QStringLiteral("【分区】|FAT32|0|0|8||2|1000|1300032|-1|12345|409600|1300000|2|1302016|1")},
        {"exFAT", kExFat, QStringLiteral("【分区】|ExFat|0|0|64||1024|700128|4968|320008|699992|4|701920"),
         QStringLiteral("【分区】|ExFat|0|0|64||1024|1400128|4968|320000|1400000|4|1401920")},
        {"Ext4", kExt4, QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|1524280|16384|2|65536|524288|999992"),
         QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|524288|16384|2|65536|524288|0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = ParseForDisk({c.line, c.copy, c.other});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(Partitions(r), 2);
        EXPECT_EQ(r.diagnosticCount, 1);
        EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("同一个卷")));
    }
}

// A disk partitioned again and formatted with the same group layout: the
// newer Ext volume (40,000 blocks) begins inside the older one (65,536
// blocks). A line carries no UUID, and another geometry is another volume:
// both are kept, in either order, as the full scan placed them.
TEST(RecordWhole, AVolumeMadeOverAnotherOfItsLayoutStays)
{
    const QString newer =
        QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|1420000|16384|2|40000|320000|1100000");
    for (const QStringList& lines : {QStringList{kExt4, newer}, QStringList{newer, kExt4}}) {
        SCOPED_TRACE(lines.first().toStdString());
        const RecordContent r = ParseForDisk(lines);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ext4.size(), 2);
        EXPECT_EQ(r.diagnosticCount, 0);
        QList<qint64> starts{r.ext4[0].partitionStartSector, r.ext4[1].partitionStartSector};
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts, (QList<qint64>{1000000, 1100000}));
    }
}

// An Ext line whose volume runs past the disk's end opens cut at the disk's
// end, whether it was written with the whole size (older records) or cut
// (as the full scan lists it now); any other size is not the superblock's.
TEST(RecordWhole, ExtLinesPastTheDisksEndOpenCutToIt)
{
    struct Case {
        const char* name;
        qint64 diskSectors;
        qint64 endSec;
        qint64 totalSec;
        qint64 openedSec;  // -1: refused
    };
    // The volume: 524,288 sectors from sector 1,000,000.
    const Case cases[] = {
        {"the whole size, the disk ending inside", 1300000, 1524288, 524288, 300000},
        {"cut at the disk's end", 1300000, 1300000, 300000, 300000},
        {"another size", 1300000, 1400000, 400000, -1},
        {"the whole size on a disk that holds it", 2000000, 1524288, 524288, 524288},
        {"a cut size on a disk that holds the whole", 2000000, 1300000, 300000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseOptions options;
        options.diskSectors = c.diskSectors;
        const QString line = QStringLiteral("【分区】|Ext4|0|0|32768|8192|262144|4096|8|0|256|%1|16384|2|65536|%2|1000000")
                                 .arg(c.endSec).arg(c.totalSec);
        const RecordContent r = parse(Gbk({kSimpleId, line}), RecordKind::Simple, options);
        ASSERT_TRUE(r.ok());
        if (c.openedSec < 0) {
            EXPECT_TRUE(r.ext4.isEmpty());
            EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("不一致")));
            continue;
        }
        ASSERT_EQ(r.ext4.size(), 1);
        EXPECT_EQ(r.ext4[0].totalSec, c.openedSec);
        EXPECT_EQ(r.ext4[0].endSec, 1000000 + c.openedSec);
        EXPECT_EQ(r.ext4[0].blockCount, 65536);
    }
}

// Distinct partitions past what the disk holds: the partitions kept take
// at most eight times the disk's sectors between them, each at least 1 MiB.
TEST(RecordWhole, PartitionsPastWhatTheDiskHoldsAreDropped)
{
    struct Case {
        const char* name;
        qint64 size;
        int kept;
    };
    // 8 * 2000000 sectors: 78 of 204800 sectors, 7812 of one sector (counted as 2048).
    const Case cases[] = {{"whole volumes", 204800, 78}, {"one-sector volumes", 1, 7812}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        for (int k = 0; k < 10000; ++k)
            lines << QStringLiteral("【分区】|NTFS|%1|%2|8|%3").arg(8 * k).arg(c.size).arg(8 * k + 6144);
        const RecordContent r = ParseForDisk(lines);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.ntfs.size(), c.kept);
        EXPECT_EQ(r.diagnosticCount, 10000 - c.kept);
        EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("多于磁盘")));
    }
}

// The builder makes one lost folder per missing parent: a lost-folder line
// repeated 10000 times is one folder, not 10000 rows of "目录_k".
TEST(RecordWhole, RepeatedLostFolderLinesAreOneFolder)
{
    QStringList lines = QStringList{kFullId, kNtfs, kFragment} + NodeLines();
    for (int k = 0; k < 10000; ++k)
        lines << QStringLiteral("【F-NTFS-lost】|40|18,19");
    lines << QStringLiteral("【F-NTFS-lost】|41|20");
    const RecordContent r = parse(Gbk(lines), RecordKind::Full);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.ntfs.size(), 1);
    EXPECT_EQ(r.ntfs[0].fileNodeList.size(), 22);
    ASSERT_EQ(r.ntfs[0].lostDirList.size(), 2);
    EXPECT_EQ(r.ntfs[0].lostDirList[0].childIndexList, (QList<qint32>{18, 19}));
    EXPECT_EQ(r.ntfs[0].lostDirList[1].mftIndex, 41);
    EXPECT_EQ(r.diagnosticCount, 9999);
    EXPECT_EQ(r.errorCount, 0);
}

// Each run of records and each boot sector the full scan met is listed once:
// a simple record's "【MFT片段】" or "【临时DBR】" line repeated 5000 times
// is one run, one boot sector (each run would be one more volume to build).
TEST(RecordWhole, RepeatedRunAndBootSectorLinesAreReadOnce)
{
    QStringList lines;
    for (int k = 0; k < 5000; ++k)
        lines << QStringLiteral("【MFT片段】|8192|0|8230|19") << QStringLiteral("【临时DBR】|8|0|8192|2048|204800");
    lines << QStringLiteral("【MFT片段】|9000|20|9010|25");
    const RecordContent r = ParseForDisk(lines);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.mftFragments.size(), 2);
    EXPECT_EQ(r.tempDbr.size(), 1);
    EXPECT_EQ(r.diagnosticCount, 2 * 4999);
}

// The records the tree build could not read travel with a full record, so a
// copy from the opened record still reads them again; a line that names
// records the nodes cannot hold is passed over with its reason.
TEST(RecordParse, UnreadRecordLinesKeepTheirRunsWithinTheNodes)
{
    NtfsPartitionInfo p;
    ntfs::AddRecordRun(p.unreadRecords, 17, 2);
    ntfs::AddRecordRun(p.unreadRecords, 12, 1);
    const QStringList written{UnreadRecordsLine(p.unreadRecords[0]), UnreadRecordsLine(p.unreadRecords[1])};
    const RecordContent r = parse(Gbk(QStringList{kFullId, kNtfs, kFragment} + NodeLines() + written
                                      + QStringList{QStringLiteral("【F-NTFS-unread】|20|5"),
                                                    QStringLiteral("【F-NTFS-unread】|-1|2"),
                                                    QStringLiteral("【F-NTFS-unread】|3|0"),
                                                    QStringLiteral("【F-NTFS-unread】|3")}),
                                  RecordKind::Full);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.ntfs.size(), 1);
    EXPECT_EQ(r.ntfs[0].fileNodeList.size(), 22) << "the nodes stay whole";
    EXPECT_EQ(r.ntfs[0].unreadRecords, p.unreadRecords);
    EXPECT_EQ(r.diagnosticCount, 4);
    EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("【F-NTFS-unread】行无效")));
}

// Lines of a volume may come in another order than the writer's: a line met
// before the fragment lines is judged against what all of them allow, and a
// line passed over takes nothing else with it.
TEST(RecordParse, UnreadAndLostLinesBeforeTheFragmentsLeaveTheNodesWhole)
{
    struct Case {
        const char* name;
        QStringList early;  // right after the partition line
        QVector<ntfs::RecordRun> unread;
        int lostGroups;
        int skipped;
    };
    const Case cases[] = {
        {"an unread line", {QStringLiteral("【F-NTFS-unread】|17|2")}, {{17, 2}}, 1, 0},
        {"two unread lines, one past the nodes",
         {QStringLiteral("【F-NTFS-unread】|12|1"), QStringLiteral("【F-NTFS-unread】|20|5")},
         {{12, 1}},
         1,
         1},
        {"a malformed unread line", {QStringLiteral("【F-NTFS-unread】|3|0")}, {}, 1, 1},
        {"a lost line and an unread line",
         {QStringLiteral("【F-NTFS-lost】|41|20"), QStringLiteral("【F-NTFS-unread】|18|1")},
         {{18, 1}},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r = parse(Gbk(QStringList{kFullId, kNtfs} + c.early + QStringList{kFragment} + NodeLines()
                                          + QStringList{QStringLiteral("【F-NTFS-lost】|40|18,19")}),
                                      RecordKind::Full);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ntfs.size(), 1);
        const NtfsPartitionInfo& p = r.ntfs[0];
        ASSERT_EQ(p.fileNodeList.size(), 22) << "the nodes stay whole";
        EXPECT_EQ(p.fileNodeList[5].childIndexList, (QList<qint32>{16, 17}));
        for (int n = 0; n < 22; ++n)
            EXPECT_EQ(p.fileNodeList[n].fileSize, 10 * n);
        EXPECT_EQ(p.lostDirList.size(), c.lostGroups);
        EXPECT_EQ(p.unreadRecords, c.unread);
        EXPECT_EQ(r.errorCount, 0);
        EXPECT_EQ(r.diagnosticCount, c.skipped);
        if (c.skipped > 0)
            EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("【F-NTFS-unread】行无效")));
    }
}

// The builder copies every child a lost folder lists: a record named again,
// in one lost-folder line or another, is passed over with a word, wherever
// the line stands (a line of one child named 100000 times once made 100000
// files of it). The node array stays whole either way.
TEST(RecordParse, ARecordNamedAgainInLostFolderLinesIsTakenOnce)
{
    QStringList many;
    for (int k = 0; k < 100000; ++k)
        many << QStringLiteral("18");
    const QString flood = QStringLiteral("【F-NTFS-lost】|40|") + many.join(QLatin1Char(','));
    struct Case {
        const char* name;
        QStringList early;  // right after the partition line
        QStringList late;   // after the node lines
        QList<QList<qint32>> children;  // of each lost folder kept, in line order
        int skipped;
    };
    const Case cases[] = {
        {"one child named 100000 times, before the fragments", {flood}, {}, {{18}}, 1},
        {"one child named 100000 times, after the nodes", {}, {flood}, {{18}}, 1},
        {"a child named twice in one line", {}, {QStringLiteral("【F-NTFS-lost】|40|18,19,18")}, {{18, 19}}, 1},
        {"a child named by two lost folders, one before the fragments",
         {QStringLiteral("【F-NTFS-lost】|40|18,19")},
         {QStringLiteral("【F-NTFS-lost】|41|19,20")},
         {{18, 19}, {20}},
         1},
        {"each child named once", {QStringLiteral("【F-NTFS-lost】|40|18")}, {QStringLiteral("【F-NTFS-lost】|41|19,20")},
         {{18}, {19, 20}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r =
            parse(Gbk(QStringList{kFullId, kNtfs} + c.early + QStringList{kFragment} + NodeLines() + c.late),
                  RecordKind::Full);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ntfs.size(), 1);
        const NtfsPartitionInfo& p = r.ntfs[0];
        EXPECT_EQ(p.fileNodeList.size(), 22) << "the nodes stay whole";
        QList<QList<qint32>> children;
        for (const NtfsLostDir& d : p.lostDirList)
            children << d.childIndexList;
        EXPECT_EQ(children, c.children);
        EXPECT_EQ(r.errorCount, 0);
        EXPECT_EQ(r.diagnosticCount, c.skipped);
        if (c.skipped > 0)
            EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("重复的子记录")));
    }
}

// A lost folder stands for its records: a lost-folder line left with none
// (each named by an earlier line, or none named) makes no folder, whatever
// parent it names, and takes no parent number from a later line that still
// names records. 100,000 such lines once made as many empty folders.
TEST(RecordParse, ALostFolderLineLeftWithNoRecordMakesNoFolder)
{
    QStringList flood;
    for (int k = 0; k < 100000; ++k)
        flood << QStringLiteral("【F-NTFS-lost】|%1|18").arg(1000 + k);
    struct Case {
        const char* name;
        QStringList early;  // right after the partition line
        QStringList late;   // after the node lines
        QList<qint32> parents;  // of each lost folder kept, in line order
        QList<QList<qint32>> children;
        int skipped;
    };
    const Case cases[] = {
        {"one record under 100000 parents, after the nodes", {}, flood, {1000}, {{18}}, 99999},
        {"one record under 100000 parents, before the fragments", flood, {}, {1000}, {{18}}, 99999},
        {"a line naming no record", {}, {QStringLiteral("【F-NTFS-lost】|40|")}, {}, {}, 1},
        {"a line whose records an earlier line took, then its parent again with a new record",
         {QStringLiteral("【F-NTFS-lost】|40|18,19")},
         {QStringLiteral("【F-NTFS-lost】|41|19,18"), QStringLiteral("【F-NTFS-lost】|41|20")},
         {40, 41},
         {{18, 19}, {20}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordContent r =
            parse(Gbk(QStringList{kFullId, kNtfs} + c.early + QStringList{kFragment} + NodeLines() + c.late),
                  RecordKind::Full);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.ntfs.size(), 1);
        const NtfsPartitionInfo& p = r.ntfs[0];
        EXPECT_EQ(p.fileNodeList.size(), 22) << "the nodes stay whole";
        QList<qint32> parents;
        QList<QList<qint32>> children;
        for (const NtfsLostDir& d : p.lostDirList) {
            parents << d.mftIndex;
            children << d.childIndexList;
        }
        EXPECT_EQ(parents, c.parents);
        EXPECT_EQ(children, c.children);
        EXPECT_EQ(ntfs::HasLostRecords(p), !c.children.isEmpty());
        EXPECT_EQ(r.errorCount, 0);
        EXPECT_EQ(r.diagnosticCount, c.skipped);
        EXPECT_TRUE(HasDiagnostic(r, QStringLiteral("没有未列出的子记录")));
    }
}
