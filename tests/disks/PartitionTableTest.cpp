/*
 * Checks the disk enumeration (`Enumerate`, filtered per disk by `OfDisk`) against disks built
 * with `sfdisk` and `sgdisk` on sparse images, whose own dumps act as the reference. Covers MBR
 * primaries, extended chains, GPT entries and disk numbering. `DiskTableScope` presents the images
 * as disks, and `SystemScope` is set up before each enumeration. Helpers parse `sfdisk --dump`
 * output and patch little-endian table fields directly, so each boundary rule can be hit
 * precisely.
 */
#include "DiskTestUtil.h"
#include "support/Fixture.h"

#include "core/PartitionTables.h"
#include "core/SectorReader.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace disktest;

namespace {

// Byte count of one MiB; image sizes are multiples of it, and dividing by 512 turns them into
// sectors.
constexpr qint64 kMiB = 1 << 20;

// One partition line of `sfdisk --dump`, in 512-byte sectors, with the type as a hex byte.
struct DumpEntry {
    qint64 start;
    qint64 size;
    int type;
};

// Partitions as "sfdisk --dump" reports them.
QList<DumpEntry> SfdiskDump(const QString& img, QByteArray* labelId)
{
    // A failing `sfdisk` only records a failure, so the loop below still runs and yields an empty
    // list, which the callers' size checks then catch.
    const fixture::ToolResult r = fixture::Run("sfdisk", {"--dump", img});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<DumpEntry> out;
    // Only partition lines carry "start=... size=... type=..."; header lines fall through and are
    // checked only for the label id.
    const QRegularExpression re("start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9a-fA-F]+)");
    for (const QByteArray& line : r.out.split('\n')) {
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
        if (m.hasMatch())
            out.append({m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toInt(nullptr, 16)});
        // `labelId` may be null when the caller only needs the partition list.
        if (line.startsWith("label-id: 0x") && labelId) {
            // Offset 12 skips "label-id: 0x". The id is stored low byte first, matching the MBR
            // disk signature that `partitionId` is compared with; 0x1234abcd becomes cd ab 34 12.
            const quint32 id = line.mid(12).toUInt(nullptr, 16);
            *labelId = QByteArray(4, '\0');
            for (int i = 0; i < 4; ++i)
                (*labelId)[i] = static_cast<char>(id >> (8 * i));
        }
    }
    return out;
}

// Builds a 128 MiB DOS disk with three primaries, an extended container at sector 53248 spanning
// 40960 sectors (to 94208) and two logicals inside it; `extendedType` selects the container's type
// byte.
QString MakeMbrDisk(const fixture::TempDir& tmp, const QString& name, const QString& extendedType)
{
    const QString img = tmp.file(name);
    EXPECT_TRUE(fixture::MakeSparseImage(img, 128 * kMiB));
    const QByteArray script = QStringLiteral(
        "label: dos\nlabel-id: 0x1234abcd\n"
        "start=2048, size=20480, type=7\n"
        "start=22528, size=20480, type=b\n"
        "start=43008, size=10240, type=83\n"
        "start=53248, size=40960, type=%1\n"
        "start=55296, size=10240, type=7\n"
        "start=67584, size=12288, type=83\n").arg(extendedType).toLatin1();
    // `sfdisk` reads the script from stdin and writes the table into the image in place.
    EXPECT_TRUE(fixture::RunOk("sfdisk", {img}, {}, script));
    return img;
}

// Little-endian 32-bit encoding, the byte order of MBR and EBR sector fields.
QByteArray Le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

}  // namespace

TEST(PartitionTables, MbrWithExtendedChainMatchesSfdisk)
{
    // Types 5 and f are both extended containers; each must be walked identically.
    for (const QString& ext : {QStringLiteral("5"), QStringLiteral("f")}) {
        SCOPED_TRACE(ext.toStdString());
        fixture::TempDir tmp;
        SystemScope system;
        const QString img = MakeMbrDisk(tmp, "mbr.img", ext);
        QByteArray labelId;
        QList<DumpEntry> dump = SfdiskDump(img, &labelId);
        ASSERT_EQ(dump.size(), 6);
        // Guards that the fourth dump line really is the container, so removing index 3 removes
        // the right entry.
        ASSERT_EQ(dump[3].type, ext.toInt(nullptr, 16)) << "the fixture really has its extended type";
        dump.removeAt(3);  // the extended container itself is not a partition
        fixture::DiskTableScope disks({img});
        // Only disk 0 exists here, so `OfDisk` picks out this image's partitions from the
        // enumeration.
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        ASSERT_EQ(listed.size(), dump.size());
        for (int i = 0; i < dump.size(); ++i) {
            EXPECT_EQ(listed[i].partitionStartSector, dump[i].start) << i;
            EXPECT_EQ(listed[i].partitionSizeSec, dump[i].size) << i;
            // Every MBR partition carries the disk's label id as its identifier.
            EXPECT_EQ(listed[i].partitionId, labelId);
            // With no volume label, partitions are numbered 1, 2, ... in listed order.
            EXPECT_EQ(listed[i].volumeLabel, QStringLiteral("未命名_%1").arg(i + 1));
            EXPECT_EQ(listed[i].driveLetter, "");
        }
        ASSERT_EQ(Public::diskInfoList.size(), 1);
        EXPECT_EQ(Public::diskInfoList[0].diskModel, "Image mbr.img");
        // Expected total is whole cylinders plus 20000. For 128 MiB: 262144 sectors, /16065 gives
        // 16, ×16065 gives 257040, +20000 gives 277040.
        EXPECT_EQ(Public::diskInfoList[0].totalSec, (128 * kMiB / 512) / 16065 * 16065 + 20000);
    }
}

TEST(PartitionTables, PrimaryEntryBoundaries)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = tmp.file("b.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 64 * kMiB));
    // `sfdisk` writes a valid table once; each case then only overwrites the start and size fields
    // of the first entry.
    ASSERT_TRUE(fixture::RunOk("sfdisk", {img}, {}, "label: dos\nstart=2048, size=8192, type=7\n"));
    // 64 MiB: 131072 sectors, /16065 gives 8, so 128520 + 20000 = 148520 sectors.
    const qint64 total = (64 * kMiB / 512) / 16065 * 16065 + 20000;
    // The cases pin the acceptance edges: size must exceed 5000, start must not be 0, and start or
    // size may reach `total` + 100000 but not one sector more.
    struct Case {
        quint32 start;
        quint32 size;
        bool listed;
    } cases[] = {
        {2048, 5000, false}, {2048, 5001, true}, {0, 8192, false},
        {static_cast<quint32>(total + 100000), 8192, true}, {static_cast<quint32>(total + 100001), 8192, false},
        {2048, static_cast<quint32>(total + 100000), true}, {2048, static_cast<quint32>(total + 100001), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.size);
        // 0x1BE is the first MBR entry; +8 holds its 32-bit start LBA followed by its 32-bit
        // sector count.
        ASSERT_TRUE(fixture::PatchFile(img, 0x1BE + 8, Le32(c.start) + Le32(c.size)));
        fixture::DiskTableScope disks({img});
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        // The scope is re-created per case so each enumeration reads the freshly patched sector.
        EXPECT_EQ(listed.size(), c.listed ? 1 : 0);
        if (c.listed && !listed.isEmpty()) {
            EXPECT_EQ(listed[0].partitionStartSector, c.start);
        }
    }
}

TEST(PartitionTables, LoopingExtendedChainEnds)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = MakeMbrDisk(tmp, "loop.img", "5");
    // The second EBR (sector 65536... the one of the second logical) links back to the first.
    const QList<DumpEntry> dump = SfdiskDump(img, nullptr);
    // 67584 − 2048 = 65536, the EBR sector of the second logical.
    const qint64 secondEbr = dump[5].start - 2048;  // sfdisk leaves 2048 sectors before each logical
    ASSERT_EQ(static_cast<quint8>(fixture::ReadFileRange(img, secondEbr * 512 + 510, 1).at(0)), 0x55);
    QByteArray link(16, '\0');
    // Type 0x05 marks the second EBR entry as a link to a further EBR.
    link[4] = 0x05;
    // Link starts are relative to the extended container, so 0 points back to its first EBR at
    // 53248, closing a cycle.
    link.replace(8, 4, Le32(0));  // back to the first EBR of the chain
    // The link's size field is kept at 2048 sectors, a plausible EBR span, so only the cycle is
    // under test.
    link.replace(12, 4, Le32(2048));
    // 0x1CE is the second 16-byte entry of the EBR, the one that links to the next EBR.
    ASSERT_TRUE(fixture::PatchFile(img, secondEbr * 512 + 0x1CE, link));
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    // Three primaries and two logicals give 5; any more would mean the cycle was followed again.
    EXPECT_EQ(listed.size(), 5) << "each logical partition once, then the walk stops";
}

TEST(PartitionTables, GptMatchesSgdisk)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = tmp.file("gpt.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 64 * kMiB));
    ASSERT_TRUE(fixture::RunOk("sgdisk", {"-n", "1:2048:+8M", "-u", "1:01234567-89AB-CDEF-0123-456789ABCDEF", "-t", "1:0700",
                                          "-n", "2:0:+16M", "-u", "2:FEDCBA98-7654-3210-FEDC-BA9876543210", "-t", "2:8300",
                                          "-n", "3:0:0", "-u", "3:00112233-4455-6677-8899-AABBCCDDEEFF", img}));
    const fixture::ToolResult p = fixture::Run("sgdisk", {"-p", img});
    // Matches the partition rows of `sgdisk -p`: number, first sector, last sector.
    const QRegularExpression re("^\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s");
    QList<QPair<qint64, qint64>> oracle;
    for (const QByteArray& line : p.out.split('\n')) {
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
        if (m.hasMatch())
            oracle.append({m.captured(2).toLongLong(), m.captured(3).toLongLong()});
    }
    ASSERT_EQ(oracle.size(), 3);
    // On disk, the first three GUID fields are little-endian: 01234567-89AB-CDEF becomes 67452301
    // ab89 efcd, and the rest is kept as is.
    const QByteArray guid1 = QByteArray::fromHex("67452301ab89efcd0123456789abcdef");
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i].partitionStartSector, oracle[i].first);
        // `sgdisk` prints an inclusive last sector, so the size is last − first + 1.
        EXPECT_EQ(listed[i].partitionSizeSec, oracle[i].second - oracle[i].first + 1);
    }
    EXPECT_EQ(listed[0].partitionId, guid1);
}

TEST(PartitionTables, GptEntryRules)
{
    // Entries are 128 bytes each; the parser is given the raw array and the disk's sector count
    // directly.
    QByteArray entries(disks::kGptEntriesBytes, '\0');
    // Offsets 32 and 40 within an entry hold its first and last LBA, little-endian 64-bit.
    auto put = [&](int k, quint64 first, quint64 last) {
        for (int i = 0; i < 8; ++i) {
            entries[k * 128 + 32 + i] = static_cast<char>(first >> (8 * i));
            entries[k * 128 + 40 + i] = static_cast<char>(last >> (8 * i));
        }
    };
    put(0, 2048, 4095);
    put(1, 5000, 4000);       // ends before it starts: passed over
    // 1<<30 exceeds the 131072-sector disk passed below.
    put(2, 6000, 1u << 30);   // beyond the disk: passed over
    put(3, 8000, 9000);
    // Entry 5 lies after this terminator, so it is neither listed nor counted as rejected.
    put(4, 0, 100);           // first sector 0 ends the table
    put(5, 10000, 11000);
    disks::GptEntries t = disks::ParseGptEntries(entries.constData(), entries.size(), 131072);
    ASSERT_EQ(t.entries.size(), 2);
    EXPECT_EQ(t.entries[1].first, 8000u);
    // Entries 1 and 2 are the skipped ones; both still count in `rejected`.
    EXPECT_EQ(t.rejected, 2);
    // Now only entry 0 remains before the table ends.
    put(3, 8000, 8000);       // last equal to first ends the table too
    t = disks::ParseGptEntries(entries.constData(), entries.size(), 131072);
    EXPECT_EQ(t.entries.size(), 1);
    const char ldm[8] = {'L', 0, 'D', 0, 'M', 0, ' ', 0};
    // Offset 56 starts the UTF-16LE entry name; "LDM " is written into entry 3.
    entries.replace(3 * 128 + 56, 8, QByteArray(ldm, 8));
    t = disks::ParseGptEntries(entries.constData(), entries.size(), 131072);
    // The name is detected even though entry 3 is now the entry that ends the table.
    EXPECT_TRUE(t.ldmFound);
    EXPECT_EQ(t.entries.size(), 1);
}

TEST(PartitionTables, MissingMiddleDiskKeepsNumbers)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString a = MakeMbrDisk(tmp, "a.img", "5");
    const QString c = MakeMbrDisk(tmp, "c.img", "f");
    // The empty middle path leaves disk 1 absent, and the third image keeps number 2 rather than
    // moving up.
    fixture::DiskTableScope disks({a, "", c});
    const QList<PartitionInfo> all = Enumerate();
    ASSERT_EQ(Public::diskInfoList.size(), 2);
    EXPECT_EQ(Public::diskInfoList[0].diskNum, 0);
    EXPECT_EQ(Public::diskInfoList[1].diskNum, 2);
    // Both images share the `MakeMbrDisk` layout, so each lists five partitions.
    EXPECT_EQ(OfDisk(all, 2).size(), 5);
    EXPECT_EQ(OfDisk(all, 1).size(), 0);
    // The unnamed counter runs on across disks and starts again with a new enumeration.
    EXPECT_EQ(OfDisk(all, 2).last().volumeLabel, "未命名_10");
    // Five on disk 0 plus five on disk 2 makes the last label the tenth; a fresh enumeration
    // restarts at 1.
    EXPECT_EQ(OfDisk(Enumerate(), 0).first().volumeLabel, "未命名_1");
}

TEST(PartitionTables, SortingKeepsDisksInPlace)
{
    fixture::TempDir tmp;
    SystemScope system;
    // A table whose entries are out of order: the list comes out by start.
    const QString img = tmp.file("s.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 64 * kMiB));
    // The table lists 40960 before 2048, so a list sorted by start proves the entries were
    // reordered.
    ASSERT_TRUE(fixture::RunOk("sfdisk", {img}, {}, "label: dos\nstart=40960, size=8192, type=7\nstart=2048, size=8192, type=7\n"));
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].partitionStartSector, 2048);
    EXPECT_EQ(listed[1].partitionStartSector, 40960);
}
