// The fast scan's detectors on images made by mkfs.fat, mkfs.exfat and
// mke2fs, checked against the tools' own reports.
#include "scan/FastScan.h"

#include "core/SectorReader.h"
#include "fs/ext/ExtFileMap.h"
#include "fs/ntfs/MftParser.h"

#include "ImageFixtures.h"
#include "platform/DiskTable.h"

#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using namespace images;

namespace {

constexpr qint64 kPartSectors = 131072;  // 64 MiB

class FastScanImageTest : public ::testing::Test {
protected:
    // Each test starts from empty detection lists, because the scan appends its records to static
    // lists that outlive a single test.
    void SetUp() override { ClearLists(); }
    // Clears the lists again and drops any injected read faults, so a failing test leaves neither
    // records nor unreadable ranges for the next one.
    void TearDown() override
    {
        ClearLists();
        platform::fault::Clear();
    }
    // Holds every image a test makes; each test gets its own directory through the fixture.
    fixture::TempDir dir;
    QString part() const { return dir.file(QStringLiteral("part.img")); }
    // Creates the 64 MiB sparse partition image that mkfs tools then format in place; it fails
    // only if the file cannot be made.
    bool MakePart() { return fixture::MakeSparseImage(part(), kPartSectors * 512); }
};

}  // namespace

// A FAT32 volume is detected from its boot sector, and again from the backup once the first sector
// is wiped, with every field matching what minfo reports.
TEST_F(FastScanImageTest, Fat32RecordMatchesTheBootSectorAndItsBackup)
{
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"), part()}));
    const fixture::ToolResult info = fixture::Run(QStringLiteral("minfo"), {QStringLiteral("-i"), part(), QStringLiteral("::")});
    ASSERT_EQ(info.exitCode, 0);
    // The report labels are regular expressions, which is why parentheses are escaped in them.
    const qint64 spc = ReportValue(info.out, QStringLiteral("cluster size:"));
    const qint64 reserved = ReportValue(info.out, QStringLiteral("reserved \\(boot\\) sectors:"));
    const qint64 fats = ReportValue(info.out, QStringLiteral("fats:"));
    const qint64 total = ReportValue(info.out, QStringLiteral("big size:"));
    const qint64 fatLen = ReportValue(info.out, QStringLiteral("Big fatlen="));
    const qint64 root = ReportValue(info.out, QStringLiteral("rootCluster="));
    const QString disk = MakeDisk(dir, part(), kPartSectors, QStringLiteral("c"));
    ASSERT_FALSE(disk.isEmpty());

    // The intact pass must run first: the zeroing patch below stays on the disk image, so
    // reversing the order would never test an intact boot sector.
    for (bool zeroed : {false, true}) {
        SCOPED_TRACE(zeroed ? "boot sector zeroed, backup intact" : "intact");
        ClearLists();
        if (zeroed)
            ASSERT_TRUE(fixture::PatchFile(disk, kPartStart * 512, QByteArray(512, '\0')));
        DiskScope scope(disk, kPartSectors);
        FastScan scan;
        scan.DetectFileSystems(kPartStart);
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
        EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
        EXPECT_TRUE(Public::DbrList_Ext3.isEmpty());
        EXPECT_TRUE(Public::DbrList_Ext4.isEmpty());
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        EXPECT_EQ(p.diskNum, 0);
        EXPECT_EQ(p.partitionStartSector, kPartStart);
        EXPECT_EQ(p.totalSec, total);
        EXPECT_EQ(p.secPerCluster, spc);
        EXPECT_EQ(p.driveLetter, QStringLiteral("(G:)"));
        EXPECT_EQ(p.fatStartSec, kPartStart + reserved);
        EXPECT_EQ(p.fatMark, 1);
        EXPECT_EQ(p.fatSize, fatLen);
        EXPECT_EQ(p.fatCount, fats);
        EXPECT_EQ(p.rootCluster, root);
        // Data clusters are numbered from 2, so cluster 0 lies two clusters before the data area;
        // with 32 reserved sectors, two FATs of 1000 sectors and one sector per cluster,
        // cluster0Sec is kPartStart + 2030.
        EXPECT_EQ(p.cluster0Sec, kPartStart + reserved + fatLen * fats - 2 * spc);
        // Counted from cluster 0 to the partition end in whole clusters, so the two virtual
        // clusters are included and any sector remainder is dropped.
        EXPECT_EQ(p.clusterCount, (kPartStart + total - p.cluster0Sec) / spc);
        // Detection alone builds no file list.
        EXPECT_TRUE(p.fileInfoList.isEmpty());
        EXPECT_EQ(Public::operationKind, 3);
    }
}

// A FAT16 volume must produce no FAT32, NTFS or exFAT record.
TEST_F(FastScanImageTest, Fat16IsNoFat32)
{
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), part()}));
    const fixture::ToolResult info = fixture::Run(QStringLiteral("minfo"), {QStringLiteral("-i"), part(), QStringLiteral("::")});
    // Guards the premise: if mkfs.fat picked another FAT width for 64 MiB, the test would prove
    // nothing.
    ASSERT_TRUE(info.out.contains("FAT16")) << "mkfs.fat made no FAT16";
    const QString disk = MakeDisk(dir, part(), kPartSectors, QStringLiteral("6"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope scope(disk, kPartSectors);
    FastScan scan;
    scan.DetectFileSystems(kPartStart);
    EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
    EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
    EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
}

// Each exFAT field is checked against dump.exfat; offsets in the report are relative to the
// volume, so kPartStart is added to them.
TEST_F(FastScanImageTest, ExFatRecordMatchesDumpExfat)
{
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.exfat"), {part()}));
    const fixture::ToolResult info = fixture::Run(QStringLiteral("dump.exfat"), {part()});
    ASSERT_EQ(info.exitCode, 0);
    const QString disk = MakeDisk(dir, part(), kPartSectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope scope(disk, kPartSectors);
    FastScan scan;
    scan.DetectFileSystems(kPartStart);
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
    EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
    const DbrInfoExFat& p = Public::DbrList_ExFat[0];
    const qint64 heap = kPartStart + ReportValue(info.out, QStringLiteral("Cluster Heap Offset \\(sector offset\\):"));
    // The report gives sectors per cluster as a power of two; a value of 3 means 8 sectors.
    const qint64 spc = qint64(1) << ReportValue(info.out, QStringLiteral("Sector per Cluster bits:"));
    EXPECT_EQ(p.diskNum, 0);
    EXPECT_EQ(p.partitionStartSector, kPartStart);
    EXPECT_EQ(p.volumeLength, ReportValue(info.out, QStringLiteral("Volume Length\\(sectors\\):")));
    EXPECT_EQ(p.secPerCluster, spc);
    EXPECT_EQ(p.bytesPerSector, qint64(1) << ReportValue(info.out, QStringLiteral("Sector Size Bits:")));
    EXPECT_TRUE(p.volumeLabel.isEmpty());
    EXPECT_EQ(p.fatStartSec, kPartStart + ReportValue(info.out, QStringLiteral("FAT Offset\\(sector offset\\):")));
    EXPECT_EQ(p.fatLength, ReportValue(info.out, QStringLiteral("FAT Length\\(sectors\\):")));
    EXPECT_EQ(p.heapStartSec, heap);
    EXPECT_EQ(p.rootCluster, ReportValue(info.out, QStringLiteral("Root Cluster \\(cluster offset\\):")));
    // Same numbering as FAT32: the heap begins at cluster 2, so cluster 0 sits two clusters before
    // it.
    EXPECT_EQ(p.cluster0Sec, heap - 2 * spc);
    EXPECT_EQ(p.clusterCount, ReportValue(info.out, QStringLiteral("Cluster Count:")));
    EXPECT_EQ(p.extraFlag, 0);
}

// Whether an Ext volume is listed as Ext4 or Ext3 depends on the extents feature, not on inode
// size, which is why ext3 appears with both 128- and 256-byte inodes.
TEST_F(FastScanImageTest, ExtKindFollowsTheExtentsFeature)
{
    struct Case { const char* type; const char* inode; bool ext4; };
    const Case cases[] = {{"ext4", "256", true}, {"ext3", "128", false}, {"ext3", "256", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " -I " << c.inode);
        ClearLists();
        // A fresh directory for each case, so no image from an earlier case is reused.
        fixture::TempDir d;
        const QString p = d.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(p, kPartSectors * 512));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QLatin1String(c.type),
                                                             QStringLiteral("-I"), QLatin1String(c.inode), p}));
        const fixture::ToolResult info = fixture::Run(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), p});
        ASSERT_EQ(info.exitCode, 0);
        // Only the ext4 case may list the extent feature; if mke2fs defaults change, the case's
        // premise no longer holds.
        ASSERT_EQ(info.out.contains(" extent"), c.ext4) << "mke2fs features changed";
        const QString disk = MakeDisk(d, p, kPartSectors, QStringLiteral("83"));
        ASSERT_FALSE(disk.isEmpty());
        DiskScope scope(disk, kPartSectors);
        FastScan scan;
        scan.DetectFileSystems(kPartStart);
        EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
        EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
        EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
        // Exactly one record, and in the list that matches the feature.
        ASSERT_EQ(Public::DbrList_Ext4.size(), c.ext4 ? 1 : 0);
        ASSERT_EQ(Public::DbrList_Ext3.size(), c.ext4 ? 0 : 1);
        const DbrInfoExt& r = c.ext4 ? Public::DbrList_Ext4[0] : Public::DbrList_Ext3[0];
        const qint64 blocks = ReportValue(info.out, QStringLiteral("Block count:"));
        const qint64 blockSize = ReportValue(info.out, QStringLiteral("Block size:"));
        const qint64 perGroup = ReportValue(info.out, QStringLiteral("Blocks per group:"));
        const qint64 inodesPerGroup = ReportValue(info.out, QStringLiteral("Inodes per group:"));
        // Rounded up so a partial last group still counts: 65536 blocks at 8192 per group give 8
        // groups, while 65537 would give 9.
        const qint64 groups = (blocks + perGroup - 1) / perGroup;
        EXPECT_EQ(r.firstDataBlock, ReportValue(info.out, QStringLiteral("First block:")));
        EXPECT_EQ(r.blockCount, blocks);
        EXPECT_EQ(r.blockSize, blockSize);
        EXPECT_EQ(r.secPerBlock, blockSize / 512);
        EXPECT_EQ(r.blocksPerGroup, perGroup);
        EXPECT_EQ(r.inodesPerGroup, inodesPerGroup);
        // Sectors per group in 512-byte units; 8192 blocks of 1024 bytes make 16384 sectors.
        EXPECT_EQ(r.secPerGroup, perGroup * blockSize / 512);
        EXPECT_EQ(r.partitionStartSector, kPartStart);
        EXPECT_EQ(r.totalSec, blocks * blockSize / 512);
        EXPECT_EQ(r.groupCount, groups);
        // Inodes are counted from whole groups, so this can exceed the inodes actually in use.
        EXPECT_EQ(r.inodeCount, groups * inodesPerGroup);
        EXPECT_EQ(r.inodeSize, ReportValue(info.out, QStringLiteral("Inode size:")));
        EXPECT_EQ(r.endSec, kPartStart + r.totalSec);
        EXPECT_TRUE(r.fileInfoList.isEmpty());
        // One group descriptor is read for each group.
        EXPECT_EQ(r.groupDescList.size(), groups);
    }
}

// Sets the three quality colours first, because CheckPartitionQuality returns one of these static
// values and the comparisons need them to be distinct.
TEST_F(FastScanImageTest, Fat32QualityFollowsTheFirstSampleFile)
{
    Public::partitionOkColor = QColor(3, 178, 32);
    Public::partitionBadColor = QColor(255, 0, 0);
    Public::partitionUncheckedColor = QColor(255, 0, 255);
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"), part()}));
    const QByteArray jpeg = images::JpegBytes(QColor(200, 60, 30));
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    QFile photo(dir.file(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(jpeg);
    photo.close();
    QFile empty(dir.file(QStringLiteral("empty.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // An empty file is placed first in the directory, so the check has to pass over a sample that
    // holds no data.
    empty.close();
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), part(), empty.fileName(), QStringLiteral("::/EMPTY.JPG")}));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), part(), photo.fileName(), QStringLiteral("::/PHOTO.JPG")}));
    const fixture::ToolResult fat = fixture::Run(QStringLiteral("mshowfat"), {QStringLiteral("-i"), part(), QStringLiteral("::/PHOTO.JPG")});
    // The first cluster of PHOTO.JPG, taken from the mshowfat chain; data clusters start at 2, so
    // a smaller number means the report was not parsed.
    const qint64 firstCluster = ReportValue(fat.out, QStringLiteral("<"));
    ASSERT_GE(firstCluster, 2);
    const QString disk = MakeDisk(dir, part(), kPartSectors, QStringLiteral("c"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope scope(disk, kPartSectors);
    FastScan scan;
    // Only the FAT32 detector runs here; the file list is built by hand below rather than by a
    // tree build.
    scan.DetectFat32(kPartStart);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    DbrInfoFat32& p = Public::DbrList_FAT32[0];
    // The entries as the directory holds them: an empty sample first, then the photo.
    Fat32FileInfo root, emptyEntry, photoEntry;
    root.isDir = 1;
    emptyEntry.fileName = QStringLiteral("EMPTY.JPG");
    // First cluster 0 means the empty file owns no cluster and has nothing to sample.
    emptyEntry.firstCluster = 0;
    photoEntry.fileName = QStringLiteral("PHOTO.JPG");
    photoEntry.fileSize = quint32(jpeg.size());
    photoEntry.firstCluster = qint32(firstCluster);
    p.fileInfoList = {root, emptyEntry, photoEntry};
    // Because cluster0Sec already accounts for the two reserved cluster numbers, no minus 2 is
    // needed; with cluster 3 and one sector per cluster, the data lies at cluster0Sec + 3.
    const qint64 dataSector = p.cluster0Sec + firstCluster * p.secPerCluster;
    // Confirms the computed sector holds the JPEG signature, so the record's geometry agrees with
    // where mtools put the file.
    ASSERT_EQ(fixture::ReadFileRange(disk, dataSector * 512, 3), QByteArray("\xFF\xD8\xFF"));

    Public pub;
    EXPECT_EQ(pub.CheckPartitionQuality(0, QStringLiteral("FAT32")), Public::partitionOkColor);
    // With a single FAT32 record in the list, asking for 1 gives the bad colour.
    EXPECT_EQ(pub.CheckPartitionQuality(1, QStringLiteral("FAT32")), Public::partitionBadColor);

    // A sample sector that cannot be read is never judged sound.
    platform::fault::AddUnreadableRange(0, quint64(dataSector), 1);
    EXPECT_EQ(pub.CheckPartitionQuality(0, QStringLiteral("FAT32")), Public::partitionBadColor);
    platform::fault::Clear();

    // Overwritten data: red.
    ASSERT_TRUE(fixture::PatchFile(disk, dataSector * 512, QByteArray(512, 'x')));
    EXPECT_EQ(pub.CheckPartitionQuality(0, QStringLiteral("FAT32")), Public::partitionBadColor);

    // Only deleted: no sample, unchecked.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part(), QStringLiteral("::/PHOTO.JPG")}));
    const fixture::ToolResult dirList = fixture::Run(QStringLiteral("mdir"), {QStringLiteral("-i"), part(), QStringLiteral("::/")});
    ASSERT_FALSE(dirList.out.contains("PHOTO")) << "mdel left the file";
    // The entry is marked deleted directly, leaving the photo as the only data-bearing sample, now
    // deleted.
    p.fileInfoList[2].deleted = 1;
    EXPECT_EQ(pub.CheckPartitionQuality(0, QStringLiteral("FAT32")), Public::partitionUncheckedColor);
}

namespace {

// NTFS geometry as ntfsinfo reports it, used as the reference for the scan's NTFS record.
struct NtfsReport {
    qint64 clusterSize = 0;
    qint64 volumeClusters = 0;
    qint64 mftLcn = 0;
    QList<QPair<qint64, qint64>> mftRuns;  // LCN, length in clusters
};

// Runs ntfsinfo twice, once for the volume summary and once for a verbose dump of record 0, and
// returns the four fields; fields whose labels are missing come from ReportValue as given.
NtfsReport NtfsToolReport(const QString& part)
{
    NtfsReport r;
    const fixture::ToolResult info = fixture::Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), part});
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_EQ(info.exitCode, 0);
    r.clusterSize = ReportValue(info.out, QStringLiteral("Cluster Size:"));
    r.volumeClusters = ReportValue(info.out, QStringLiteral("Volume Size in Clusters:"));
    r.mftLcn = ReportValue(info.out, QStringLiteral("LCN of Data Attribute for FILE_MFT:"));
    // The $DATA run list of record 0: the first "Runlist:" table of the dump.
    const fixture::ToolResult mft = fixture::Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-i"), QStringLiteral("0"), QStringLiteral("-v"), part});
    const QStringList lines = QString::fromUtf8(mft.out).split(QLatin1Char('\n'));
    // -1 when no Runlist line exists; the loop condition then skips the table and mftRuns stays
    // empty, which callers assert against.
    const int at = lines.indexOf(QRegularExpression(QStringLiteral("^\\s*Runlist:.*")));
    for (int i = at + 1; at >= 0 && i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Table rows have three columns starting with a hex value; the first row that does not
        // fits ends the table, so later tables in the dump are never read.
        if (cols.size() != 3 || !cols[0].startsWith(QLatin1String("0x")))
            break;
        // Columns 1 and 2 are hex, parsed in base 16 as LCN and run length.
        r.mftRuns.append({cols[1].toLongLong(nullptr, 16), cols[2].toLongLong(nullptr, 16)});
    }
    return r;
}

}  // namespace

// The NTFS record and its MFT fragment list must match ntfsinfo for a fresh mkntfs volume and for
// two fixture volumes, both when the boot sector is intact and when only its backup remains.
TEST_F(FastScanImageTest, NtfsRecordMatchesNtfsinfo)
{
    // A fresh volume from mkntfs, and the filled fixtures, whose $MFT is fragmented.
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                         QStringLiteral("-c"), QStringLiteral("4096"), QStringLiteral("-p"), QStringLiteral("2048"), part()}));
    QStringList parts = {part()};
    for (const QString& name : {QStringLiteral("ntfs4k"), QStringLiteral("ntfs512")}) {
        // xz -dc writes the decompressed image to standard output, which is then saved next to the
        // other images.
        const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
            QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/%1.img.xz").arg(name)});
        ASSERT_EQ(xz.exitCode, 0);
        const QString path = dir.file(name + QStringLiteral(".img"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xz.out);
        f.close();
        parts.append(path);
    }
    // Counts the images with more than one $MFT run, so the multi-fragment path is proven to be
    // covered.
    int fragmented = 0;
    for (const QString& image : parts) {
        SCOPED_TRACE(image.toStdString());
        const qint64 sectors = QFileInfo(image).size() / 512;
        const NtfsReport report = NtfsToolReport(image);
        ASSERT_FALSE(report.mftRuns.isEmpty());
        if (report.mftRuns.size() > 1)
            ++fragmented;
        fixture::TempDir diskDir;
        // Each image gets its own disk directory, because every disk is later patched.
        const QString disk = MakeDisk(diskDir, image, sectors, QStringLiteral("7"));
        ASSERT_FALSE(disk.isEmpty());
        const qint64 spc = report.clusterSize / 512;
        for (bool zeroed : {false, true}) {
            SCOPED_TRACE(zeroed ? "boot sector zeroed, backup intact" : "intact");
            ClearLists();
            if (zeroed)
                ASSERT_TRUE(fixture::PatchFile(disk, kPartStart * 512, QByteArray(512, '\0')));
            DiskScope scope(disk, sectors);
            FastScan scan;
            scan.DetectFileSystems(kPartStart);
            // The fragment list is checked only after FastReadMft has run on the detected record.
            scan.FastReadMft();
            ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
            EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
            EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
            const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
            EXPECT_EQ(p.diskNum, 0);
            EXPECT_EQ(p.fsType, QStringLiteral("NTFS"));
            EXPECT_EQ(p.secPerCluster, spc);
            EXPECT_EQ(p.partitionStartSector, kPartStart);
            // Compared in clusters, so sectors left over past the last whole cluster do not
            // matter.
            EXPECT_EQ(p.partitionSizeSec / spc, report.volumeClusters);
            EXPECT_EQ(p.mftStartSec, kPartStart + report.mftLcn * spc);
            ASSERT_EQ(p.mftFragmentList.size(), report.mftRuns.size());
            qint64 firstSec = p.mftStartSec;
            qint32 first = 0;
            for (int i = 0; i < report.mftRuns.size(); ++i) {
                const MftFragment& f = p.mftFragmentList[i];
                // The first fragment starts at the record's MFT sector; each later one starts at
                // its own run's LCN.
                if (i > 0)
                    firstSec = kPartStart + report.mftRuns[i].first * spc;
                EXPECT_EQ(f.firstSec, firstSec);
                EXPECT_EQ(f.firstMftIndex, first);
                // Two sectors per record, so a cluster of spc sectors holds spc/2 records; a run
                // of 16 clusters of 8 sectors holds 64 records, numbered 0 to 63 when it is the
                // first run.
                EXPECT_EQ(f.lastMftIndex, first + report.mftRuns[i].second * spc / 2 - 1);
                // lastSec is the first sector of the run's last record, two sectors before the
                // run's end: a 128-sector run gives firstSec + 126.
                EXPECT_EQ(f.lastSec, firstSec + report.mftRuns[i].second * spc - 2);
                // Record numbers continue without a gap from one fragment to the next.
                first = f.lastMftIndex + 1;
            }
            EXPECT_TRUE(p.fileNodeList.isEmpty());
        }
    }
    EXPECT_GT(fragmented, 0) << "no fixture has a fragmented $MFT any more";
}

// With no boot sector at all, an NTFS is found from an MFT lying kDefaultMftOffset sectors into
// the partition.
TEST_F(FastScanImageTest, NtfsWithoutBootSectorFoundAtTheDefaultMftPlace)
{
    // A sparse partition past 3 GiB whose first sector is zero and whose MFT
    // (copied from a real volume) starts 6,291,456 sectors in.
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                         QStringLiteral("-c"), QStringLiteral("4096"), part()}));
    const NtfsReport report = NtfsToolReport(part());
    ASSERT_EQ(report.clusterSize, 4096);
    ASSERT_FALSE(report.mftRuns.isEmpty());
    // Eight sectors per cluster, because the cluster size was asserted to be 4096.
    const qint64 mftSectors = report.mftRuns[0].second * 8;
    const QByteArray mft = fixture::ReadFileRange(part(), report.mftLcn * 4096, mftSectors * 512);
    // Every MFT record begins with the FILE signature; this confirms the read offset was right.
    ASSERT_TRUE(mft.startsWith("FILE"));
    // The disk extends 64 MiB past the default MFT place, enough to hold the copied MFT.
    const qint64 bigSectors = FastScan::kDefaultMftOffset + 131072;
    const QString disk = MakeEmptyDisk(dir, bigSectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    // Only the MFT is written, so the partition's first sector stays empty.
    ASSERT_TRUE(fixture::PatchFile(disk, (kPartStart + FastScan::kDefaultMftOffset) * 512, mft));
    DiskScope scope(disk, bigSectors);
    FastScan scan;
    scan.DetectFileSystems(kPartStart);
    scan.FastReadMft();
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    const qint64 s0 = kPartStart + FastScan::kDefaultMftOffset;
    // Taken from the MFT alone, the record still yields eight sectors per cluster.
    EXPECT_EQ(p.secPerCluster, 8);
    EXPECT_EQ(p.partitionSizeSec, FastScan::kDefaultMftOffset + mftSectors) << "to the end of its MFT";
    EXPECT_EQ(p.partitionStartSector, kPartStart);
    EXPECT_EQ(p.mftStartSec, s0);
    ASSERT_FALSE(p.mftFragmentList.isEmpty());
    EXPECT_EQ(p.mftFragmentList[0].firstSec, s0);
    // One record per two sectors: a 128-sector MFT gives indices 0 to 63.
    EXPECT_EQ(p.mftFragmentList[0].lastMftIndex, mftSectors / 2 - 1);
}

// A partition entry shorter than its Ext file system (a damaged or hand-edited
// table): the volume is listed, and a file lying past the entry's end is read
// whole from the disk behind it.
TEST_F(FastScanImageTest, ExtBehindAShortPartitionEntryIsListed)
{
    const QString src = dir.file(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    // 40 MiB, so the file reaches well past the 16 MiB that the partition entry claims.
    QByteArray big(40 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i % 251 + 1);  // no block of zeros: mke2fs would leave a hole
    QFile f(src + QStringLiteral("/big.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(big), big.size());
    f.close();
    ASSERT_TRUE(MakePart());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                                         QStringLiteral("ext4"), QStringLiteral("-d"), src, part()}));
    const qint64 entrySectors = kPartSectors / 4;  // the table says 16 MiB of the 64 MiB volume
    const QString disk = MakeDisk(dir, part(), entrySectors, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    const qint64 diskSectors = QFileInfo(disk).size() / 512;
    // The disk image holds the whole volume, even though the table describes only part of it.
    ASSERT_GE(diskSectors, kPartStart + kPartSectors);
    for (const bool diskKnown : {false, true}) {
        SCOPED_TRACE(diskKnown ? "disk size known" : "only the partition entry");
        ClearLists();
        DiskScope scope(disk, entrySectors);
        // A value of 0 leaves the scan with nothing but the partition entry to bound the disk.
        Public::scanObject.diskTotalSec = diskKnown ? diskSectors : 0;
        FastScan scan;
        scan.DetectFileSystems(kPartStart);
        ASSERT_EQ(Public::DbrList_Ext4.size(), 1) << "the volume is not lost";
        const DbrInfoExt& r = Public::DbrList_Ext4[0];
        // The volume's full 64 MiB, taken from the file system rather than from the entry.
        EXPECT_EQ(r.totalSec, kPartSectors);
        // Without a known disk size, only the listing is checked; reading file data past the entry
        // needs the size.
        if (!diskKnown)
            continue;
        EXPECT_EQ(r.groupDescList.size(), r.groupCount);
        BuildTree_Ext4 builder;
        builder.BuildExt4Tree();
        // Read again after the tree build, which fills the fileInfoList that detection left empty.
        const DbrInfoExt& built = Public::DbrList_Ext4[0];
        ASSERT_FALSE(built.fileInfoList.isEmpty());
        const ExtFileInfo* file = nullptr;
        // Entry 0 is the root; its children are indexes into the same list.
        for (int c : built.fileInfoList[0].childFileIndexList)
            if (built.fileInfoList[c].fileName == QLatin1String("big.bin"))
                file = &built.fileInfoList[c];
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->fileSize, big.size());
        DiskSectorReader diskReader;
        const QList<FileFragment> runs = ExtEntryRuns(diskReader, built, *file);
        ASSERT_FALSE(runs.isEmpty());
        QByteArray bytes;
        for (const FileFragment& run : runs)
            bytes += fixture::ReadFileRange(disk, run.startSec * 512, (run.endSec - run.startSec + 1) * 512);
        // At least the last run lies beyond the scan's end sector, so this proves data was read
        // past the entry.
        EXPECT_GT(runs.last().endSec, Public::scanObject.scanEndSec) << "data past the entry";
        // Runs cover whole sectors, so the bytes read can exceed the file size; only the file's
        // length is compared.
        EXPECT_TRUE(bytes.left(big.size()) == big);
    }
    // These static settings outlive the test, so they are reset for the ones that follow.
    Public::scanObject.diskTotalSec = 0;
    ClearLists();
}

// An NTFS whose boot sectors are lost and whose $MFT sits where Windows puts
// it, at cluster 786,432: mkntfs places it near the start, so the MFT of a
// filled mkntfs volume is moved there and its own run list made to say so.
// Found at the default place, the partition lists every file put in.
TEST_F(FastScanImageTest, NtfsAtTheDefaultMftPlaceListsEveryFile)
{
    // In 8-sector clusters this is sector 6,291,456 of the partition.
    constexpr qint64 kMftCluster = 786432;
    // 262144 sectors, or 128 MiB, past the default MFT offset, room for the moved MFT.
    const qint64 sectors = FastScan::kDefaultMftOffset + 262144;  // 3.125 GiB, sparse
    const QString vol = dir.file(QStringLiteral("vol.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(vol, sectors * 512));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                         QStringLiteral("-c"), QStringLiteral("4096"), vol}));
    // Maps each name to its size, which is the listing the built tree has to reproduce.
    QMap<QString, qint64> oracle;
    for (int i = 0; i < 80; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        const QString src = dir.file(name);
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sizes run from 100 bytes up to 100 + 37 × 79 = 3023 bytes, with contents cycling through
        // the letters.
        const QByteArray bytes(100 + 37 * i, char('a' + i % 26));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), vol, src, name}));
        oracle.insert(name, bytes.size());
    }
    const NtfsReport report = NtfsToolReport(vol);
    ASSERT_EQ(report.clusterSize, 4096);
    ASSERT_FALSE(report.mftRuns.isEmpty());
    QByteArray mft;
    // The runs are joined in order, so the copy is one contiguous MFT that fits the single run
    // written below.
    for (const auto& run : report.mftRuns)
        mft += fixture::ReadFileRange(vol, run.first * 4096, run.second * 4096);
    const qint64 clusters = mft.size() / 4096;
    // Four 1024-byte records per 4 KiB cluster; there must be more records than the first 64 plus
    // the 80 files.
    ASSERT_GT(clusters * 4, 64 + 80) << "the MFT holds the user files";
    // Keeps the cluster count small enough to fit the single byte written at pairs + 1.
    ASSERT_LT(clusters, 128);
    // Record 0's $DATA run list becomes one run: `clusters` at kMftCluster.
    auto le16 = [&](int off) { return int(quint8(mft[off])) | int(quint8(mft[off + 1])) << 8; };
    auto le32 = [&](int off) { return quint32(le16(off)) | quint32(le16(off + 2)) << 16; };
    int pairs = -1, room = 0;
    // Walks the attributes of record 0 by their length fields until the end marker, stopping at
    // the first non-resident attribute of type 0x80, which is the $DATA attribute being rewritten.
    for (int off = le16(0x14); off + 8 < 1024 && le32(off) != 0xFFFFFFFFu; off += int(le32(off + 4))) {
        if (le32(off) == 0x80 && mft[off + 8] == 1) {
            pairs = off + le16(off + 0x20);
            // The bytes from the run list's offset to the end of the attribute: all the space the
            // new run list can use.
            room = int(le32(off + 4)) - le16(off + 0x20);
            break;
        }
        // A zero length would make the walk loop forever on the same attribute.
        if (le32(off + 4) == 0)
            break;
    }
    ASSERT_GT(pairs, 0);
    ASSERT_GE(room, 6);
    ASSERT_LT(pairs + room, 510) << "the run list lies before the first fix-up";
    const QByteArray run("\x31\x00\x00\x00\x0C\x00", 6);
    // The whole old run list is zeroed first, so none of its later runs survive after the new six
    // bytes.
    mft.replace(pairs, room, QByteArray(room, '\0'));
    mft.replace(pairs, 6, run);
    // The length byte is set to the MFT's actual cluster count.
    mft[pairs + 1] = char(clusters);

    const QString disk = MakeDisk(dir, vol, sectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    // The rewritten MFT goes kMftCluster × 8 sectors past the partition start, where its own run
    // list now says it is.
    ASSERT_TRUE(fixture::PatchFile(disk, (kPartStart + kMftCluster * 8) * 512, mft));
    ASSERT_TRUE(fixture::PatchFile(disk, kPartStart * 512, QByteArray(512, '\0')));
    // The partition's last sector is also zeroed, so neither boot sector remains.
    ASSERT_TRUE(fixture::PatchFile(disk, (kPartStart + sectors - 1) * 512, QByteArray(512, '\0')));

    DiskScope scope(disk, sectors);
    // The disk size is given so the scan can look past the partition entry.
    Public::scanObject.diskTotalSec = QFileInfo(disk).size() / 512;
    FastScan scan;
    scan.DetectFileSystems(kPartStart);
    scan.FastReadMft();
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    const qint64 mftSec = kPartStart + kMftCluster * 8;
    EXPECT_EQ(Public::DbrList_NTFS[0].mftStartSec, mftSec);
    // The partition is taken to end where the MFT ends.
    EXPECT_EQ(Public::DbrList_NTFS[0].partitionSizeSec, kMftCluster * 8 + clusters * 8);
    BuildBirTree builder;
    builder.buildDirTree();
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    ASSERT_EQ(p.fileNodeList.size(), clusters * 4 + 2) << "one node per record, plus the meta and lost nodes";
    QMap<QString, qint64> listed;
    // Record 5 is the NTFS root directory; its children are the records to check.
    for (qint32 r : p.fileNodeList[5].childIndexList) {
        // Each child record is read from the disk through the fragment list, which maps a record
        // number to its sector.
        QByteArray rec = fixture::ReadFileRange(disk, ntfs::RecordSectorFromFragments(p.mftFragmentList, r) * 512, 1024);
        MftRecordInfo info;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(rec.data()), rec.size(), info);
        // Only the names that were put in are kept, so metadata files in the root are ignored.
        if (oracle.contains(info.fileName))
            listed.insert(info.fileName, p.fileNodeList[r].fileSize);
    }
    // The map comparison checks names and sizes together: every file is listed, with its own size.
    EXPECT_EQ(listed, oracle);
    Public::scanObject.diskTotalSec = 0;
}
