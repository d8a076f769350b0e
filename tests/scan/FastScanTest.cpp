// File-system detection of the fast scan: MFT search and NTFS detection over
// records laid out in memory, and the boot sectors of real images.
#include "scan/FastScan.h"

#include "scan/BootRecords.h"
#include "support/Fixture.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/DiskTable.h"

using namespace scan;

namespace {

constexpr qint64 kStart = 2048;

// MFT records by sector; every other sector reads as a failed record.
class FakeMftSource : public MftRecordSource {
public:
    MftRecordInfo read(qint64 sector, qint64 /*place*/) override
    {
        ++reads;
        auto it = records.constFind(sector);
        if (it != records.constEnd())
            return it.value();
        MftRecordInfo none;
        none.recordSec = sector;
        return none;
    }
    // A contiguous MFT of records 0..last starting at sector s0.
    void layContiguous(qint64 s0, qint32 last)
    {
        for (qint32 r = 0; r <= last; ++r) {
            MftRecordInfo rec;
            rec.mftIndex = r;
            rec.fileName = r == 0 ? QStringLiteral("$MFT") : QStringLiteral("f%1").arg(r);
            records.insert(s0 + 2 * qint64(r), rec);
        }
    }
    QHash<qint64, MftRecordInfo> records;
    int reads = 0;
};

class FastScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Public::DbrList_NTFS.clear();
        Public::DbrList_FAT32.clear();
        Public::DbrList_ExFat.clear();
        Public::DbrList_Ext3.clear();
        Public::DbrList_Ext4.clear();
        Public::scanObject.diskNum = 0;
        Public::scanObject.partitionStartSector = kStart;
        Public::scanObject.scanEndSec = kStart + 8192;
        Public::scanObject.driveLetter = QStringLiteral("(F:)");
    }
    void TearDown() override { SetUp(); }
};

QByteArray NtfsBoot(int secPerCluster, quint64 totalSectors, quint64 mftCluster)
{
    QByteArray s(512, '\0');
    s[0] = char(0xEB);
    s[1] = char(0x52);
    s[2] = char(0x90);
    s.replace(3, 8, "NTFS    ");
    s[0x0D] = char(secPerCluster);
    for (int i = 0; i < 8; ++i) {
        s[0x28 + i] = char((totalSectors >> (8 * i)) & 0xFF);
        s[0x30 + i] = char((mftCluster >> (8 * i)) & 0xFF);
    }
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

// An image of the partition area; LBA kStart is its first sector.
QByteArray Image(qint64 sectors)
{
    return QByteArray(int((kStart + sectors) * 512), '\0');
}

void Put(QByteArray& image, qint64 lba, const QByteArray& bytes)
{
    image.replace(int(lba * 512), bytes.size(), bytes);
}

}  // namespace

TEST_F(FastScanTest, ContiguousMftAtTheDefaultPlace)
{
    const qint64 s0 = kStart + FastScan::kDefaultMftOffset;
    struct Case { const char* name; qint32 last; qint32 firstEntryLast; qint32 expectLast; qint64 expectLastSec; };
    const Case cases[] = {
        {"records 0..1234", 1234, -1, 1234, s0 + 2468},
        {"last record a multiple of 500", 1000, -1, 1000, s0 + 2000},
        {"record 0 alone", 0, -1, 0, s0},
        {"no MFT at all", -1, -1, -1, 0},
        {"a first entry that covers more", 1234, 5000, -1, 0},
        {"a first entry that covers less", 1234, 20, 1234, s0 + 2468},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FakeMftSource mft;
        if (c.last >= 0)
            mft.layContiguous(s0, c.last);
        if (c.firstEntryLast >= 0) {
            NtfsPartitionInfo first;
            first.fsType = QStringLiteral("NTFS");
            MftFragment f;
            f.lastMftIndex = c.firstEntryLast;
            first.mftFragmentList = {f};
            Public::DbrList_NTFS = {first};
        }
        const int before = Public::DbrList_NTFS.size();
        FastScan scan;
        scan.setSources(nullptr, &mft);
        scan.FastReadMft();
        if (c.expectLast < 0) {
            EXPECT_EQ(Public::DbrList_NTFS.size(), before);
            continue;
        }
        ASSERT_EQ(Public::DbrList_NTFS.size(), before + 1);
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.last();
        EXPECT_EQ(p.partitionStartSector, kStart);
        EXPECT_EQ(p.secPerCluster, 8);
        // Without a boot sector the partition reaches to the end of its MFT.
        EXPECT_EQ(p.partitionSizeSec, c.expectLastSec + 2 - kStart);
        EXPECT_EQ(p.mftStartSec, s0);
        ASSERT_EQ(p.mftFragmentList.size(), 1);
        EXPECT_EQ(p.mftFragmentList[0].firstMftIndex, 0);
        EXPECT_EQ(p.mftFragmentList[0].firstSec, s0);
        EXPECT_EQ(p.mftFragmentList[0].lastMftIndex, c.expectLast);
        EXPECT_EQ(p.mftFragmentList[0].lastSec, c.expectLastSec);
    }
}

// The disk bounds the size of a partition found at the default place.
TEST_F(FastScanTest, DefaultPlaceSizeStopsAtTheDisk)
{
    const qint64 s0 = kStart + FastScan::kDefaultMftOffset;
    FakeMftSource mft;
    mft.layContiguous(s0, 1234);
    const qint64 savedTotal = Public::scanObject.diskTotalSec;
    for (const qint64 disk : {s0 + 100000, s0 + 1000}) {
        SCOPED_TRACE(disk);
        SetUp();
        Public::scanObject.diskTotalSec = disk;
        FastScan scan;
        scan.setSources(nullptr, &mft);
        scan.FastReadMft();
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        EXPECT_EQ(Public::DbrList_NTFS[0].partitionSizeSec, qMin(s0 + 2470, disk) - kStart);
    }
    Public::scanObject.diskTotalSec = savedTotal;
    EXPECT_EQ(scan::DefaultPlaceSizeSec({}, kStart, 0), 0);
}

TEST_F(FastScanTest, MftProbeReadsAreBounded)
{
    // Probes at k = 1, 2 match, k = 3 fails; the refinement reads 2998 down to 2468.
    const qint64 s0 = kStart + FastScan::kDefaultMftOffset;
    FakeMftSource mft;
    mft.layContiguous(s0, 1234);
    FastScan scan;
    scan.setSources(nullptr, &mft);
    scan.FastReadMft();
    EXPECT_EQ(mft.reads, 3 + (2998 - 2468) / 2 + 1);
}

TEST_F(FastScanTest, NtfsBootSectorDefaultPlaceAndBackup)
{
    const qint64 size = 8192;
    const qint64 mftCluster = 4;
    // $MFT in two runs: 4 clusters at 4, then 2 clusters 100 clusters further on.
    MftRecordInfo dollarMft;
    dollarMft.mftIndex = 0;
    dollarMft.fileName = QStringLiteral("$MFT");
    dollarMft.dataRunList = {{4, 4}, {100, 2}};

    struct Case { const char* name; bool boot; int spc; bool backup; bool defaultPlace; int expected; };
    const Case cases[] = {
        {"intact boot sector, fragmented $MFT", true, 8, false, false, 1},
        {"3 sectors per cluster, no backup", true, 3, false, true, 0},
        {"3 sectors per cluster, backup intact", true, 3, true, false, 1},
        {"zeroed boot sector, MFT at the default place", false, 8, false, true, 1},
        {"zeroed boot sector, backup intact", false, 8, true, false, 1},
        {"nothing", false, 8, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Public::scanObject.scanEndSec = kStart + size;
        QByteArray image = Image(size);
        if (c.boot)
            Put(image, kStart, NtfsBoot(c.spc, size - 1, mftCluster));
        if (c.backup)
            Put(image, kStart + size - 1, NtfsBoot(8, size - 1, mftCluster));
        MemorySectorReader reader(image);
        FakeMftSource mft;
        mft.records.insert(kStart + mftCluster * 8, dollarMft);
        MftRecordInfo atDefault = dollarMft;
        atDefault.fileName = QStringLiteral("$mft");
        if (c.defaultPlace)
            mft.records.insert(kStart + FastScan::kDefaultMftOffset, atDefault);
        FastScan scan;
        scan.setSources(&reader, &mft);
        scan.DetectNtfs(kStart);
        ASSERT_EQ(Public::DbrList_NTFS.size(), c.expected);
        if (!c.expected)
            continue;
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
        EXPECT_EQ(p.partitionStartSector, kStart);
        EXPECT_EQ(p.fsType, QStringLiteral("NTFS"));
        EXPECT_EQ(p.secPerCluster, 8);
        const bool fromBoot = c.boot ? c.spc == 8 || c.backup : c.backup;
        const qint64 mftSec = fromBoot ? kStart + mftCluster * 8 : kStart + FastScan::kDefaultMftOffset;
        EXPECT_EQ(p.mftStartSec, mftSec);
        EXPECT_EQ(p.partitionSizeSec, fromBoot ? size - 1 : FastScan::kDefaultMftOffset + 816);
        ASSERT_EQ(p.mftFragmentList.size(), 2);
        EXPECT_EQ(p.mftFragmentList[0].firstMftIndex, 0);
        EXPECT_EQ(p.mftFragmentList[0].firstSec, mftSec);
        EXPECT_EQ(p.mftFragmentList[0].lastMftIndex, 15);
        EXPECT_EQ(p.mftFragmentList[0].lastSec, mftSec + 30);
        EXPECT_EQ(p.mftFragmentList[1].firstMftIndex, 16);
        EXPECT_EQ(p.mftFragmentList[1].firstSec, mftSec + 800);
        EXPECT_EQ(p.mftFragmentList[1].lastMftIndex, 23);
        EXPECT_EQ(p.mftFragmentList[1].lastSec, mftSec + 814);
    }
}

TEST_F(FastScanTest, HandMadeBootSectorEdges)
{
    // FAT32 accepted by its text with a jump of EB 00 90; a root cluster
    // beyond the cluster count becomes 2.
    QByteArray fat(512, '\0');
    fat[0] = char(0xEB);
    fat[2] = char(0x90);
    fat.replace(0x52, 5, "FAT32");
    fat[0x0D] = 1;
    fat[0x0E] = 32;
    fat[0x10] = 2;
    const quint32 total = 70000, fatSize = 600, root = 900000;
    for (int i = 0; i < 4; ++i) {
        fat[0x20 + i] = char((total >> (8 * i)) & 0xFF);
        fat[0x24 + i] = char((fatSize >> (8 * i)) & 0xFF);
        fat[0x2C + i] = char((root >> (8 * i)) & 0xFF);
    }
    fat[510] = char(0x55);
    fat[511] = char(0xAA);
    QByteArray image = Image(total);
    Put(image, kStart, fat);
    MemorySectorReader reader(image);
    FastScan scan;
    scan.setSources(&reader, nullptr);
    scan.DetectFat32(kStart);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    EXPECT_EQ(p.cluster0Sec, kStart + 32 + 1200 - 2);
    EXPECT_EQ(p.clusterCount, qint32((kStart + total - p.cluster0Sec) / 1));
    EXPECT_EQ(p.rootCluster, 2);
    EXPECT_EQ(p.driveLetter, QStringLiteral("(F:)"));

    // exFAT with a shift of 0: one sector per cluster; an absurd shift: nothing.
    QByteArray ex(512, '\0');
    ex[0] = char(0xEB);
    ex[1] = char(0x76);
    ex[2] = char(0x90);
    auto exPut32 = [&](int off, quint32 v) {
        for (int i = 0; i < 4; ++i)
            ex[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    exPut32(0x48, 200);   // volume length
    exPut32(0x50, 24);    // FAT offset
    exPut32(0x54, 8);     // FAT length
    exPut32(0x58, 64);    // heap offset
    exPut32(0x5C, 100);   // cluster count
    exPut32(0x60, 4);     // root cluster
    ex[0x6C] = 9;
    ex[0x6D] = 0;
    ex[510] = char(0x55);
    ex[511] = char(0xAA);
    EXPECT_EQ(ParseExFatBootSector(reinterpret_cast<const uchar*>(ex.constData()), 512).status, ParseStatus::Ok);
    DbrInfoExFat exRecord;
    ASSERT_TRUE(MakeExFatRecord(ParseExFatBootSector(reinterpret_cast<const uchar*>(ex.constData()), 512), kStart, 0, &exRecord));
    EXPECT_EQ(exRecord.secPerCluster, 1);
    EXPECT_EQ(exRecord.cluster0Sec, kStart + 64 - 2);
    // A cluster count beyond what the volume or the space behind it holds is
    // cut to it; a heap that begins past the volume's end gives no record.
    struct CountCase {
        quint32 count;
        quint32 volume;
        qint64 available;  // 512-byte sectors from the start, 0: unknown
        qint32 expected;   // -1: no record
    };
    for (const CountCase& c : {CountCase{100, 200, 0, 100}, CountCase{0x7FFFFFF0u, 200, 0, 136},
                               CountCase{0x7FFFFFF0u, 200, 150, 86}, CountCase{100, 200, 8192, 100},
                               CountCase{0x7FFFFFF0u, 0, 1064, 1000}, CountCase{100, 60, 0, -1},
                               CountCase{100, 200, 64, -1}}) {
        QByteArray b = ex;
        for (int i = 0; i < 4; ++i) {
            b[0x5C + i] = char((c.count >> (8 * i)) & 0xFF);
            b[0x48 + i] = char((c.volume >> (8 * i)) & 0xFF);
        }
        const disks::ExFatBootSector boot = ParseExFatBootSector(reinterpret_cast<const uchar*>(b.constData()), 512);
        ASSERT_EQ(boot.status, ParseStatus::Ok) << c.count << " " << c.volume;
        DbrInfoExFat r;
        const bool made = MakeExFatRecord(boot, kStart, 0, &r, c.available);
        EXPECT_EQ(made, c.expected >= 0) << c.count << " " << c.volume << " " << c.available;
        if (made)
            EXPECT_EQ(r.clusterCount, c.expected) << c.count << " " << c.volume << " " << c.available;
    }
    // Volumes of larger sectors: every sector field of the record counts
    // 512-byte disk sectors, and the space behind is compared in those.
    struct SectorCase {
        quint8 bytesShift;
        qint64 available;  // 512-byte sectors from the start, 0: unknown
        qint32 expectedCount;  // -1: no record
    };
    for (const SectorCase& c : {SectorCase{9, 0, 100}, SectorCase{10, 0, 100}, SectorCase{12, 0, 100},
                                SectorCase{12, 1000, 61}, SectorCase{12, 520, 1}, SectorCase{12, 512, -1},
                                SectorCase{11, 300, 11}, SectorCase{11, 256, -1}}) {
        SCOPED_TRACE(int(c.bytesShift));
        QByteArray b = ex;
        b[0x6C] = char(c.bytesShift);
        const disks::ExFatBootSector boot = ParseExFatBootSector(reinterpret_cast<const uchar*>(b.constData()), 512);
        ASSERT_EQ(boot.status, ParseStatus::Ok);
        DbrInfoExFat r;
        const bool made = MakeExFatRecord(boot, kStart, 0, &r, c.available);
        ASSERT_EQ(made, c.expectedCount >= 0) << c.available;
        if (!made)
            continue;
        const qint64 unit = qint64(1) << (c.bytesShift - 9);
        EXPECT_EQ(r.clusterCount, c.expectedCount);
        EXPECT_EQ(r.volumeLength, 200 * unit);
        EXPECT_EQ(r.bytesPerSector, 512 * unit);
        EXPECT_EQ(r.secPerCluster, unit);
        EXPECT_EQ(r.fatStartSec, kStart + 24 * unit);
        EXPECT_EQ(r.fatLength, 8 * unit);
        EXPECT_EQ(r.heapStartSec, kStart + 64 * unit);
        EXPECT_EQ(r.cluster0Sec, kStart + 64 * unit - 2 * unit);
    }
    {
        // The fast scan bounds it by the partition it was given.
        QByteArray b = ex;
        for (int i = 0; i < 4; ++i)
            b[0x5C + i] = char((0x7FFFFFF0u >> (8 * i)) & 0xFF);
        for (int i = 0; i < 8; ++i)
            b[0x48 + i] = char(0xFF);  // a volume length past any disk
        MemorySectorReader image(QByteArray(kStart * 512, '\0') + b);
        FastScan exScan;
        exScan.setSources(&image, nullptr);
        Public::DbrList_ExFat.clear();
        exScan.DetectExFat(kStart);
        ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
        EXPECT_EQ(Public::DbrList_ExFat[0].clusterCount, 8192 - 64);
        Public::DbrList_ExFat.clear();
    }
    ex[0x6D] = char(200);
    EXPECT_EQ(ParseExFatBootSector(reinterpret_cast<const uchar*>(ex.constData()), 512).status, ParseStatus::Corrupt);
    ex[0x6D] = 0;
    exPut32(0x60, 500);   // a root cluster past the heap
    EXPECT_EQ(ParseExFatBootSector(reinterpret_cast<const uchar*>(ex.constData()), 512).status, ParseStatus::Corrupt);

    // Ext superblocks through the Ext validator: a block count that is no
    // multiple of blocks per group adds a group; the extents feature alone
    // makes the kind; a block size above 64 KiB is rejected.
    QByteArray sb(1024, '\0');
    auto put32 = [&](int off, quint32 v) {
        for (int i = 0; i < 4; ++i)
            sb[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(0, 3 * 1024);   // inodes count
    put32(4, 20000);      // blocks
    put32(20, 0);         // first data block (4 KiB blocks)
    put32(24, 2);
    put32(32, 8192);
    put32(36, 8192);
    put32(40, 1024);
    sb[56] = char(0x53);
    sb[57] = char(0xEF);
    put32(76, 1);         // dynamic revision
    sb[88] = 0;
    sb[89] = 1;           // inode size 256
    put32(0x60, 0x42);    // filetype, extents
    auto make = [&](bool* ext4, DbrInfoExt* out) {
        return MakeExtRecordFromSuperblock(reinterpret_cast<const uchar*>(sb.constData()), 1024, kStart, 0, ext4, out);
    };
    bool ext4 = false;
    DbrInfoExt ext;
    ASSERT_TRUE(make(&ext4, &ext));
    EXPECT_TRUE(ext4);
    EXPECT_EQ(ext.groupCount, 3);
    EXPECT_EQ(ext.inodeCount, 3 * 1024);
    EXPECT_EQ(ext.blockSize, 4096);
    EXPECT_EQ(ext.totalSec, 20000 * 8);
    put32(0x60, 0x2);     // no extents: Ext3 whatever the inode size
    ASSERT_TRUE(make(&ext4, &ext));
    EXPECT_FALSE(ext4);
    put32(24, 7);
    EXPECT_FALSE(make(&ext4, &ext));
}
