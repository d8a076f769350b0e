// Damaged images made by the real tools (mkntfs, mkfs.exfat, mkfs.fat), each
// with the one field that claims too much: the claim is capped by what the
// disk holds and nothing aborts.
#include "scan/FastScan.h"

#include "ImageFixtures.h"
#include "core/PartitionTables.h"
#include "core/RefreshDisk.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/BuildBirTree.h"
#include "platform/DiskTable.h"

#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace images;

namespace {

// Reads len bytes at off as a little-endian number, folding from the highest byte down: bytes
// 0x00, 0x02 give 0x200.
quint64 Le(const QByteArray& b, int off, int len)
{
    quint64 v = 0;
    for (int i = len - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(off + i));
    return v;
}

// An 8-byte little-endian value, in the form needed to patch a 64-bit on-disk field.
QByteArray Le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

// The scan lists are cleared before and after each test, so no partition found by an earlier test
// is counted again; TearDown also resets the current NTFS partition.
class HostileDiskTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLists(); }
    void TearDown() override
    {
        ClearLists();
        Public::ResetCurNtfsPartition();
    }
    fixture::TempDir dir;
};

}  // namespace

TEST_F(HostileDiskTest, NtfsNodeArrayIsCappedByTheDiskWhateverBootSectorAndMftRunsClaim)
{
    // A 2 MiB NTFS volume (mkntfs) in an MBR partition; its boot sector then
    // claims 2^40 sectors and its $MFT run millions of clusters.
    const QString part = dir.file(QStringLiteral("ntfs.img"));
    // 4096 sectors of 512 bytes make the 2 MiB volume.
    constexpr qint64 kSectors = 4096;
    ASSERT_TRUE(fixture::MakeSparseImage(part, kSectors * 512));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                         QStringLiteral("-c"), QStringLiteral("512"), part}));
    const QByteArray boot = fixture::ReadFileRange(part, 0, 512);
    const qint64 spc = quint8(boot.at(0x0D));
    // The MFT's cluster number at 0x30, times the sectors per cluster at 0x0D, gives the MFT's
    // sector inside the partition.
    const qint64 mftSec = qint64(Le(boot, 0x30, 8)) * spc;
    QByteArray mft = fixture::ReadFileRange(part, mftSec * 512, 1024);
    ASSERT_TRUE(mft.startsWith("FILE"));
    // The mapping pairs of $DATA (type 0x80).
    int a = int(Le(mft, 20, 2));
    while (a + 8 < mft.size() && Le(mft, a, 4) != 0x80)
        a += int(Le(mft, a + 4, 4));
    ASSERT_EQ(Le(mft, a, 4), 0x80u);
    // The word at +32 of a non-resident attribute is the offset of its mapping pairs, so runs is
    // their offset inside the record.
    const int runs = a + int(Le(mft, a + 32, 2));
    // A one-byte run header (0x11) is required so the 8-byte replacement below can be written in
    // its place.
    ASSERT_EQ(quint8(mft.at(runs)), 0x11) << "mkntfs wrote a one-byte run";
    const QString disk = MakeDisk(dir, part, kSectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    const qint64 diskSectors = QFileInfo(disk).size() / 512;
    // Byte 0x28 of the NTFS boot sector holds the total sector count; 2^40 sectors is far more
    // than the small disk holds.
    ASSERT_TRUE(fixture::PatchFile(disk, (kPartStart) * 512 + 0x28, Le64(quint64(1) << 40)));

    for (const quint32 clusters : {0x01000000u, 0x00F80000u}) {
        SCOPED_TRACE(clusters);
        ClearLists();
        // Seven bytes of run (header, four of length, two of LCN); the zero eighth byte ends the
        // run list.
        QByteArray run(8, '\0');
        run[0] = 0x24;  // four bytes of length, two of LCN
        qToLittleEndian(clusters, reinterpret_cast<uchar*>(run.data() + 1));
        // The LCN stays the MFT's real cluster, so the run still starts on the real records and
        // only its length is false.
        qToLittleEndian(quint16(mftSec / spc), reinterpret_cast<uchar*>(run.data() + 5));
        ASSERT_TRUE(fixture::PatchFile(disk, (kPartStart + mftSec) * 512 + runs, run));

        DiskScope scope(disk, kSectors);
        FastScan scan;
        scan.DetectFileSystems(kPartStart);
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        EXPECT_EQ(Public::DbrList_NTFS[0].partitionSizeSec, qint64(1) << 40) << "the boot sector's claim is kept";
        ASSERT_FALSE(Public::DbrList_NTFS[0].mftFragmentList.isEmpty());
        // The last MFT index the run claims lies past the disk's whole sector count, so only the
        // cap can keep the node array small.
        EXPECT_GT(qint64(Public::DbrList_NTFS[0].mftFragmentList.last().lastMftIndex), diskSectors);
        BuildBirTree builder;
        builder.buildDirTree();
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
        // At most one record for every two sectors between the partition start and the disk's end,
        // plus three nodes besides the records.
        EXPECT_LE(p.fileNodeList.size(), (diskSectors - kPartStart) / 2 + 3);
        ASSERT_GT(p.fileNodeList.size(), 17);
        // The real records are still read: the metadata files sit under the meta node.
        EXPECT_FALSE(p.fileNodeList[ntfs::MetaNodeIndex(p.fileNodeList.size() - 3)].childIndexList.isEmpty());
    }
}

// Table of RecordCapacityOnDisk: the number of MFT records whose sectors fit on the disk, or -1
// when the disk size is unknown (0).
TEST(NtfsNodeCap, RecordCapacityOnDiskTable)
{
    struct Case {
        const char* name;
        qint64 start;
        QList<QList<qint64>> runs;  // firstMftIndex, firstSec, lastMftIndex
        qint64 diskSectors;
        qint64 capacity;
    };
    // Worked cases: a run from sector 100 on a 4096-sector disk holds (4096 - 100) / 2 = 1998
    // records; starting at 2048, 2048 sectors remain, so 1024; a second run starting at 9000 lies
    // wholly past the disk, so only indexes 0 to 20 count, 21.
    const QList<Case> cases = {
        {"unknown disk: no cap", 0, {{0, 100, 1000}}, 0, -1},
        {"run within the disk", 0, {{0, 100, 1000}}, 100000, 1001},
        {"run past the disk end", 0, {{0, 100, 50000000}}, 4096, (4096 - 100) / 2},
        {"disk behind the start is the bound", 2048, {{0, 2100, 50000000}, {100, 2200, 60000000}}, 4096, 1024},
        {"partition past the disk", 5000, {{0, 5100, 1000}}, 4096, 0},
        {"run starting past the disk", 0, {{0, 100, 20}, {21, 9000, 30000}}, 4096, 21},
        {"negative start counts from 0", -1, {{0, 10, 10}}, 100, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtfsPartitionInfo p;
        p.partitionStartSector = c.start;
        for (const QList<qint64>& r : c.runs) {
            MftFragment f;
            f.firstMftIndex = qint32(r[0]);
            f.firstSec = r[1];
            f.lastMftIndex = qint32(r[2]);
            // Each MFT record takes two sectors, so the last sector follows from the index span.
            f.lastSec = f.firstSec + 2 * (f.lastMftIndex - f.firstMftIndex);
            p.mftFragmentList.append(f);
        }
        EXPECT_EQ(ntfs::RecordCapacityOnDisk(p, c.diskSectors), c.capacity);
    }
    // A claim beyond the largest node array is cut to it (the build then says so).
    NtfsPartitionInfo huge;
    MftFragment f;
    f.lastMftIndex = std::numeric_limits<qint32>::max();
    huge.mftFragmentList = {f};
    EXPECT_EQ(ntfs::LastNodeRecord(huge, 0), ntfs::kMaxRecords - 1);
}

TEST_F(HostileDiskTest, WholeDiskExFatLengthBeyondTheDiskIsCappedToIt)
{
    // mkfs.exfat on a whole 8 MiB disk; VolumeLength then claims 2^63 or 2^64 - 1 sectors.
    const QString disk = dir.file(QStringLiteral("exfat.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(disk, 8 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.exfat"), {disk}));
    const qint64 diskSectors = QFileInfo(disk).size() / 512;
    for (const quint64 length : {quint64(1) << 63, ~quint64(0)}) {
        SCOPED_TRACE(length);
        ClearLists();
        // Offset 0x48 of the exFAT boot sector is VolumeLength; both values claim more sectors
        // than any disk holds.
        ASSERT_TRUE(fixture::PatchFile(disk, 0x48, Le64(length)));
        const QByteArray sector = fixture::ReadFileRange(disk, 0, 512);
        const disks::WholeDiskVolume v =
            disks::ParseWholeDiskBootSector(sector.constData(), std::size_t(sector.size()), quint64(diskSectors));
        ASSERT_EQ(v.status, disks::ParseStatus::Ok);
        EXPECT_EQ(v.kind, disks::WholeDiskVolume::Kind::ExFat);
        // The parsed size is cut to the disk's real sector count.
        EXPECT_EQ(v.sizeSectors, quint64(diskSectors));

        fixture::DiskTableScope table({disk});
        {
            // The braces end refresh's life before the listed partitions are checked.
            RefreshDisk refresh;
            refresh.GetDiskPartitionInfo();
        }
        ASSERT_EQ(Public::partitionInfoList.size(), 1);
        const PartitionInfo listed = Public::partitionInfoList.first();
        EXPECT_EQ(listed.partitionStartSector, 0);
        EXPECT_EQ(listed.partitionSizeSec, diskSectors);

        // The fast scan of what the enumeration listed registers the volume.
        Public::OpenDiskHandle(0);
        Public::scanObject.diskNum = 0;
        Public::scanObject.partitionStartSector = 0;
        Public::scanObject.scanStartSec = 0;
        // The scan ends where the listed volume ends, here the disk's own end.
        Public::scanObject.scanEndSec = listed.partitionStartSector + listed.partitionSizeSec;
        FastScan scan;
        scan.DetectFileSystems(0);
        ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
        EXPECT_GT(Public::DbrList_ExFat[0].clusterCount, 0);
        // The clusters taken on must fit inside the disk's sectors.
        EXPECT_LE(qint64(Public::DbrList_ExFat[0].clusterCount) * Public::DbrList_ExFat[0].secPerCluster, diskSectors);
        // A scan target whose end does not lie behind its start reads no backup sector.
        Public::scanObject.scanEndSec = std::numeric_limits<qint64>::min();
        const quint64 readsBefore = platform::fault::ReadCount(0);
        scan.DetectNtfs(0);
        EXPECT_EQ(platform::fault::ReadCount(0) - readsBefore, 2u) << "the start and the default MFT place, no backup";
        // The handle opened for this pass is closed, because the next pass opens it again.
        CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
    }
}

TEST_F(HostileDiskTest, Fat32FolderChainedThroughTheHeapStopsAtTheDirectoryLimit)
{
    // mkfs.fat on a whole 64 MiB disk, then the root's chain is led through
    // every cluster and each cluster filled with 32-byte records of "A".
    const QString disk = dir.file(QStringLiteral("fat.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(disk, 64 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"), disk}));
    const QByteArray boot = fixture::ReadFileRange(disk, 0, 512);
    const qint64 reserved = qint64(Le(boot, 14, 2));
    const qint64 fats = quint8(boot.at(16));
    const qint64 fatSize = qint64(Le(boot, 36, 4));
    const qint64 dataStart = reserved + fats * fatSize;
    // With one sector per cluster, the data clusters are the total sectors (bytes 32 to 35) minus
    // the data area's start.
    const qint64 clusters = (qint64(Le(boot, 32, 4)) - dataStart);  // one sector a cluster
    QByteArray fat(int(fatSize * 512), '\0');
    // Entries 0 and 1 take their reserved values, and each cluster c from 2 points to c + 1;
    // cluster clusters + 1 ends the chain, so the root's chain runs through all `clusters`
    // clusters.
    qToLittleEndian(quint32(0x0FFFFFF8), reinterpret_cast<uchar*>(fat.data()));
    qToLittleEndian(quint32(0x0FFFFFFF), reinterpret_cast<uchar*>(fat.data() + 4));
    for (qint64 c = 2; c <= clusters; ++c)
        qToLittleEndian(quint32(c + 1), reinterpret_cast<uchar*>(fat.data() + 4 * c));
    qToLittleEndian(quint32(0x0FFFFFFF), reinterpret_cast<uchar*>(fat.data() + 4 * (clusters + 1)));
    // Every FAT copy gets the same table, so no copy disagrees with the chain.
    for (qint64 i = 0; i < fats; ++i)
        ASSERT_TRUE(fixture::PatchFile(disk, (reserved + i * fatSize) * 512, fat));
    // One 32-byte directory entry with an 11-byte name of "A"; sixteen fill a sector, so clusters
    // * 16 of them fill the whole heap.
    const QByteArray record = QByteArray(11, 'A') + QByteArray(21, '\0');
    ASSERT_TRUE(fixture::PatchFile(disk, dataStart * 512, record.repeated(int(clusters * 16))));

    DiskScope scope(disk, QFileInfo(disk).size() / 512);
    Public::scanObject.partitionStartSector = 0;
    Public::scanObject.scanStartSec = 0;
    FastScan scan;
    scan.DetectFat32(0);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    BuildTree_FAT32 builder;
    builder.BuildFat32Tree();
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    // 2 MiB of entries: a FAT folder holds no more.
    EXPECT_EQ(p.fileInfoList[0].childFileIndexList.size(), 65536);
    // The entry array may not grow past the cap, which covers at least every entry slot in the
    // heap.
    EXPECT_LE(p.fileInfoList.size(), Fat32EntryCap(p));
    EXPECT_GE(Fat32EntryCap(p), clusters * 16);
    EXPECT_EQ(p.fileInfoList[1].fileName, QStringLiteral("AAAAAAAA.AAA"));
    // All these entries carry one name, so the 65536 children share a single string rather than
    // holding copies.
    EXPECT_TRUE(p.fileInfoList[1].fileName.isSharedWith(p.fileInfoList[65536].fileName))
        << "a repeated name shares its text";
}

// The cap is (clusterCount - 2) * secPerCluster * 16 entry slots, plus 2, plus one for each listed
// folder: 1000 * 8 * 16 + 2 = 128002 here, then 128003 with one folder; with no clusters the heap
// adds nothing, leaving 3.
TEST(Fat32EntryCapTable, HeapEntriesPlusFoldersWithoutEntries)
{
    DbrInfoFat32 p;
    p.clusterCount = 1002;
    p.secPerCluster = 8;
    EXPECT_EQ(Fat32EntryCap(p), 1000 * 8 * 16 + 2);
    p.dirList.append(Fat32DirRef());
    EXPECT_EQ(Fat32EntryCap(p), 1000 * 8 * 16 + 3);
    p.clusterCount = 0;
    EXPECT_EQ(Fat32EntryCap(p), 3);
}
