// The simple record of a hand-filled result equals a hand-written GBK file
// byte for byte, reads back to the same lists (LF or CR LF line ends), and
// the worker writes it as the scanners call it.
#include "record/RecordParse.h"
#include "record/RecordWriter.h"
#include "record/SaveOrOpenRecord.h"

#include "RecordTestSupport.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

using namespace record;

namespace {

const QString kGolden = QStringLiteral(RECOVER_FIXTURE_DIR "/record/simple.scan");

// The result the golden file describes.
void FillGoldenResult()
{
    // Empties every shared list first, so only the entries set below reach the record.
    recordtest::ClearShared();
    // The non-ASCII text in the name has to survive the GBK encoding; the reader returns it joined
    // with the drive letter by "|".
    Public::scanObject.diskName = QStringLiteral("WDC WD10EZEX 磁盘 (931.5GB)");
    Public::scanObject.driveLetter = QStringLiteral("(D:)");
    Public::scanObject.diskNum = 0;

    NtfsPartitionInfo n;
    n.diskNum = 0;
    n.partitionStartSector = 2048;
    n.partitionSizeSec = 204800;
    n.secPerCluster = 8;
    n.mftStartSec = 8192;
    // Each run is first MFT index, first sector, last index, last sector and an empty list, as the
    // reader checks confirm: 100, 20000, 199, 20198.
    n.mftFragmentList = {{0, 8192, 99, 8390, {}}, {100, 20000, 199, 20198, {}}};
    Public::DbrList_NTFS.append(n);
    // Runs of records found outside a partition are written only without one.
    Public::mftFragmentList.append({0, 5000, 50, 5100, {}});

    DbrInfoFat32 f;
    f.diskNum = 0;
    f.secPerCluster = 8;
    f.driveLetter = QStringLiteral("(E:)");  // never written
    f.fatCount = 2;
    f.fatSize = 1000;
    f.fatStartSec = 300032;
    // A negative value is written and must read back as −1.
    f.extraValue = -1;
    f.clusterCount = 12345;
    f.totalSec = 409600;
    f.partitionStartSector = 300000;
    f.rootCluster = 2;
    f.cluster0Sec = 302016;
    f.fatMark = 1;
    // Entries are directory sector, cluster, parent cluster: 310000, 3, 0 reads back as dirSec
    // 310000, cluster 3, parentCluster 0.
    f.dirList = {{310000, 3, 0}, {310008, 4, 3}};
    // The reader appends this second list to dirList as its third entry.
    f.dirList2 = {{310016, 5, 2}};
    Public::DbrList_FAT32.append(f);

    DbrInfoExFat e;
    e.diskNum = 0;
    e.secPerCluster = 64;
    e.volumeLabel = QStringLiteral("数据盘");
    e.fatLength = 1024;
    e.fatStartSec = 700128;
    e.clusterCount = 4968;
    e.volumeLength = 320000;
    e.partitionStartSector = 700000;
    e.rootCluster = 4;
    e.cluster0Sec = 701920;
    e.heapStartSec = 702048;
    Public::DbrList_ExFat.append(e);

    // No disk number is set here; the entry is filed under ext4.
    DbrInfoExt x;
    x.blocksPerGroup = 32768;
    x.inodesPerGroup = 8192;
    x.secPerGroup = 262144;
    x.blockSize = 4096;
    x.secPerBlock = 8;
    x.firstDataBlock = 0;
    x.inodeSize = 256;
    x.endSec = 1524288;
    x.inodeCount = 16384;
    x.groupCount = 2;
    x.blockCount = 65536;
    x.totalSec = 524288;
    x.partitionStartSector = 1000000;
    Public::DbrList_Ext4.append(x);

    // A second NTFS list holding only geometry, read back into tempDbr.
    NtfsPartitionInfo t;
    t.secPerCluster = 8;
    t.diskNum = 0;
    t.mftStartSec = 8192;
    t.partitionStartSector = 2048;
    t.partitionSizeSec = 204800;
    Public::tempDbrList.append(t);
}

class RecordGoldenTest : public ::testing::Test {
protected:
    // Every test starts from the same filled result, and TearDown empties it so nothing carries
    // into other tests.
    void SetUp() override { FillGoldenResult(); }
    void TearDown() override { recordtest::ClearShared(); }
};

}  // namespace

TEST_F(RecordGoldenTest, SimpleRecordEqualsTheHandWrittenFile)
{
    const QByteArray golden = recordtest::ReadWholeFile(kGolden);
    ASSERT_FALSE(golden.isEmpty());
    // The golden file has no UTF-8 byte order mark, since the record is GBK.
    ASSERT_FALSE(golden.startsWith("\xEF\xBB\xBF"));
    const QByteArray written = ToRecordBytes(SimpleRecordText());
    // On a mismatch the written bytes are printed in full.
    EXPECT_EQ(written, golden) << written.toStdString();
}

TEST_F(RecordGoldenTest, WorkerWritesTheRecordAsTheScannersCallIt)
{
    testmodel::EndReceiver receiver;
    recordtest::StatusScope status;
    fixture::TempDir dir;
    // The scanners build the path with a backslash.
    const QString path = dir.path() + QStringLiteral("\\Record.scan");
    // An older record is replaced only by a complete new one.
    ASSERT_TRUE(recordtest::WriteWholeFile(dir.file(QStringLiteral("Record.scan")), "old"));
    // Set beforehand so the test can see whether saving a simple record clears it.
    Public::unsavedScanResult = true;
    SaveOrOpenRecord(path, QStringLiteral("save"), 0).run();
    recordtest::Deliver();
    // The three old bytes are gone; the file now equals the golden one.
    EXPECT_EQ(recordtest::ReadWholeFile(dir.file(QStringLiteral("Record.scan"))), recordtest::ReadWholeFile(kGolden));
    // The save counts as one record end and no general end.
    EXPECT_EQ(receiver.recordEnds, 1);
    EXPECT_EQ(receiver.ends, 0);
    // A simple record leaves the result unsaved, and says nothing on success.
    EXPECT_TRUE(Public::unsavedScanResult);
    EXPECT_TRUE(status.label.text().isEmpty());
}

TEST_F(RecordGoldenTest, ReaderTakesTheFileBackWithLfOrCrLf)
{
    const QByteArray golden = recordtest::ReadWholeFile(kGolden);
    QByteArray crlf = golden;
    // Every LF becomes CR LF, giving the second input read below.
    crlf.replace("\n", "\r\n");
    for (const QByteArray& bytes : {golden, crlf}) {
        SCOPED_TRACE(bytes.contains('\r') ? "CR LF" : "LF");
        // Both inputs must parse as a simple record with no fatal error and no diagnostics.
        const RecordContent c = parse(bytes, RecordKind::Simple);
        ASSERT_TRUE(c.ok()) << c.fatal.toStdString();
        EXPECT_EQ(c.diagnosticCount, 0) << (c.diagnostics.isEmpty() ? std::string() : c.diagnostics[0].reason.toStdString());
        EXPECT_EQ(c.identity, QStringLiteral("WDC WD10EZEX 磁盘 (931.5GB)|(D:)"));
        EXPECT_EQ(c.lines, 11);

        ASSERT_EQ(c.ntfs.size(), 1);
        const NtfsPartitionInfo& n = c.ntfs[0];
        EXPECT_EQ(n.partitionStartSector, 2048);
        EXPECT_EQ(n.partitionSizeSec, 204800);
        EXPECT_EQ(n.secPerCluster, 8);
        EXPECT_EQ(n.mftStartSec, 8192);
        // The fill never sets fsType; the reader supplies "NTFS".
        EXPECT_EQ(n.fsType, QStringLiteral("NTFS"));
        ASSERT_EQ(n.mftFragmentList.size(), 2);
        EXPECT_EQ(n.mftFragmentList[1].firstMftIndex, 100);
        EXPECT_EQ(n.mftFragmentList[1].firstSec, 20000);
        EXPECT_EQ(n.mftFragmentList[1].lastMftIndex, 199);
        EXPECT_EQ(n.mftFragmentList[1].lastSec, 20198);
        EXPECT_TRUE(n.fileNodeList.isEmpty());
        // With an NTFS partition present, the standalone run is not read back.
        EXPECT_TRUE(c.mftFragments.isEmpty());

        ASSERT_EQ(c.fat32.size(), 1);
        const DbrInfoFat32& f = c.fat32[0];
        const DbrInfoFat32& want = Public::DbrList_FAT32[0];
        EXPECT_EQ(f.secPerCluster, want.secPerCluster);
        // The drive letter was never written, so it comes back empty.
        EXPECT_TRUE(f.driveLetter.isEmpty());
        EXPECT_EQ(f.fatCount, want.fatCount);
        EXPECT_EQ(f.fatSize, want.fatSize);
        EXPECT_EQ(f.fatStartSec, want.fatStartSec);
        EXPECT_EQ(f.extraValue, -1);
        EXPECT_EQ(f.clusterCount, want.clusterCount);
        EXPECT_EQ(f.totalSec, want.totalSec);
        EXPECT_EQ(f.partitionStartSector, want.partitionStartSector);
        EXPECT_EQ(f.rootCluster, want.rootCluster);
        EXPECT_EQ(f.cluster0Sec, want.cluster0Sec);
        EXPECT_EQ(f.fatMark, 1);
        // Both lists come back in dirList, the first list first.
        ASSERT_EQ(f.dirList.size(), 3);
        EXPECT_TRUE(f.dirList2.isEmpty());
        EXPECT_EQ(f.dirList[0].dirSec, 310000);
        EXPECT_EQ(f.dirList[0].parentCluster, 0);
        EXPECT_EQ(f.dirList[0].cluster, 3);
        EXPECT_EQ(f.dirList[2].dirSec, 310016);
        EXPECT_EQ(f.dirList[2].parentCluster, 2);
        EXPECT_EQ(f.dirList[2].cluster, 5);

        ASSERT_EQ(c.exFat.size(), 1);
        const DbrInfoExFat& e = c.exFat[0];
        EXPECT_EQ(e.volumeLabel, QStringLiteral("数据盘"));
        EXPECT_EQ(e.secPerCluster, 64);
        EXPECT_EQ(e.fatLength, 1024);
        EXPECT_EQ(e.fatStartSec, 700128);
        EXPECT_EQ(e.clusterCount, 4968);
        EXPECT_EQ(e.volumeLength, 320000);
        EXPECT_EQ(e.partitionStartSector, 700000);
        EXPECT_EQ(e.rootCluster, 4);
        EXPECT_EQ(e.cluster0Sec, 701920);
        EXPECT_EQ(e.heapStartSec, 702048);
        // The fill never sets extraFlag; it reads back as 0.
        EXPECT_EQ(e.extraFlag, 0);

        ASSERT_EQ(c.ext4.size(), 1);
        // The entry returns as ext4 only, not as ext3.
        EXPECT_TRUE(c.ext3.isEmpty());
        const DbrInfoExt& x = c.ext4[0];
        const DbrInfoExt& wx = Public::DbrList_Ext4[0];
        EXPECT_EQ(x.blocksPerGroup, wx.blocksPerGroup);
        EXPECT_EQ(x.inodesPerGroup, wx.inodesPerGroup);
        EXPECT_EQ(x.secPerGroup, wx.secPerGroup);
        EXPECT_EQ(x.blockSize, wx.blockSize);
        EXPECT_EQ(x.secPerBlock, wx.secPerBlock);
        EXPECT_EQ(x.inodeSize, wx.inodeSize);
        EXPECT_EQ(x.endSec, wx.endSec);
        EXPECT_EQ(x.inodeCount, wx.inodeCount);
        EXPECT_EQ(x.groupCount, wx.groupCount);
        EXPECT_EQ(x.blockCount, wx.blockCount);
        EXPECT_EQ(x.totalSec, wx.totalSec);
        EXPECT_EQ(x.partitionStartSector, wx.partitionStartSector);

        ASSERT_EQ(c.tempDbr.size(), 1);
        EXPECT_EQ(c.tempDbr[0].secPerCluster, 8);
        EXPECT_EQ(c.tempDbr[0].mftStartSec, 8192);
        EXPECT_EQ(c.tempDbr[0].partitionStartSector, 2048);
        EXPECT_EQ(c.tempDbr[0].partitionSizeSec, 204800);
    }
}

TEST_F(RecordGoldenTest, WithoutNtfsPartitionTheFoundRunsAreWrittenInSimpleRecordsOnly)
{
    // Removing the only NTFS partition lets the standalone run appear in the simple record.
    Public::DbrList_NTFS.clear();
    const QString simple = SimpleRecordText();
    // The run {0, 5000, 50, 5100} is written as first sector, first index, last sector, last
    // index: 5000|0|5100|50.
    EXPECT_TRUE(simple.contains(QStringLiteral("\n【MFT片段】|5000|0|5100|50\n"))) << simple.toStdString();
    qint64 entries = -1;
    const QString full = FullRecordText({}, &entries);
    // The full record leaves the run out entirely.
    EXPECT_FALSE(full.contains(MftFragmentTag()));
    EXPECT_TRUE(full.startsWith(QStringLiteral("【物理盘_完全保存_|_WDC WD10EZEX 磁盘 (931.5GB)|(D:)\n")));
    // Only dirList counts; an exFAT partition with no entries gets no line.
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(full.contains(QStringLiteral("ExFat")));
    const RecordContent back = parse(ToRecordBytes(simple), RecordKind::Simple);
    ASSERT_EQ(back.mftFragments.size(), 1);
    EXPECT_EQ(back.mftFragments[0].firstSec, 5000);
    EXPECT_EQ(back.mftFragments[0].lastMftIndex, 50);
}

TEST_F(RecordGoldenTest, TextFieldsAreCleanedSoEveryLineReadsBack)
{
    Public::scanObject.diskName = QStringLiteral("Disk|with\r\nbreaks");
    Public::scanObject.driveLetter.clear();
    Public::DbrList_ExFat[0].volumeLabel = QStringLiteral("a|b\nc");
    const QString text = SimpleRecordText();
    // A whole disk has no drive letter and no trailing "|".
    EXPECT_TRUE(text.startsWith(QStringLiteral("【物理盘】_|_Disk_with__breaks\n"))) << text.toStdString();
    const RecordContent c = parse(ToRecordBytes(text), RecordKind::Simple);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.diagnosticCount, 0);
    ASSERT_EQ(c.exFat.size(), 1);
    // The label "a|b\nc" is cleaned the same way, to "a_b_c", and reads back as such.
    EXPECT_EQ(c.exFat[0].volumeLabel, QStringLiteral("a_b_c"));
}
