// The record worker's roads: saving a full record (texts, the entry count in
// the registry, the unsaved flag), failures, and openings that end the job
// whatever the file holds.
#include "record/RecordParse.h"
#include "record/RecordSettings.h"
#include "record/SaveOrOpenRecord.h"

#include "RecordTestSupport.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <gtest/gtest.h>

using namespace record;

namespace {

// Keeps every text a worker queues on the status label.
class RecordingLabel : public QLabel {
    Q_OBJECT
public:
    // Filled in arrival order by the slot below, including texts that arrive through queued calls;
    // the tests clear it before each case so each case sees only its own texts.
    QStringList texts;
public slots:
    // Hides QLabel::setText, which is not virtual, under the same slot name. It records the text
    // first and then forwards it, so the label still shows what the worker sent.
    void setText(const QString& text)
    {
        texts.append(text);
        QLabel::setText(text);
    }
};

class RecordWorkerTest : public ::testing::Test {
protected:
    // Clears the shared lists before the fixture's own settings so nothing from an earlier test
    // leaks in. The unsaved flag starts out true so each test can see whether a save cleared it.
    void SetUp() override
    {
        recordtest::ClearShared();
        // The previous status label is kept so that TearDown can put it back; otherwise the global
        // would point at this fixture's member after the fixture is destroyed.
        m_previous = Public::statusLabel;
        Public::statusLabel = &label;
        Public::ignoreDroppedTips = true;
        Public::unsavedScanResult = true;
    }
    // Runs the same clearing again and resets the unsaved flag to false, so that later tests start
    // from a scan result that counts as saved.
    void TearDown() override
    {
        recordtest::ClearShared();
        Public::statusLabel = m_previous;
        Public::unsavedScanResult = false;
    }
    // One NTFS partition of 500 nodes and 3 lost folders, one FAT32 with 10
    // directories in dirList and 4 in dirList2.
    void FillCounts()
    {
        NtfsPartitionInfo n;
        n.partitionStartSector = 2048;
        n.partitionSizeSec = 204800;
        n.secPerCluster = 8;
        n.mftStartSec = 8192;
        n.mftFragmentList = {{0, 8192, 497, 9186, {}}};
        n.fileNodeList.resize(500);
        // Three lost folders, holding zero, one and two children. Each one adds a single entry to
        // the count, whatever its children.
        n.lostDirList = {{40, {}}, {41, {20}}, {42, {21, 22}}};
        Public::DbrList_NTFS.append(n);
        DbrInfoFat32 f;
        f.secPerCluster = 8;
        f.partitionStartSector = 300000;
        // Ten entries in dirList. Together with the 500 nodes and the 3 lost folders they make the
        // 513 entries the registry is expected to hold.
        for (int i = 0; i < 10; ++i)
            f.dirList.append({310000 + 8 * i, 3 + i, 2});
        // Four more entries, in dirList2. They add to the progress total (513 + 4 = 517) but not
        // to the stored entry count.
        for (int i = 0; i < 4; ++i)
            f.dirList2.append({320000 + 8 * i, 20 + i, 2});
        Public::DbrList_FAT32.append(f);
    }
    RecordingLabel label;
    testmodel::EndReceiver receiver;
    fixture::TempDir dir;

private:
    QLabel* m_previous = nullptr;
};

}  // namespace

TEST_F(RecordWorkerTest, FullSaveStoresItsCountAndClearsTheUnsavedFlag)
{
    FillCounts();
    // A non-ASCII file name, so the save has to carry the path through unchanged.
    const QString path = dir.file(QStringLiteral("结果.Scan"));
    // run() is called on the test thread itself. Any texts and end signals it queues for the GUI
    // thread only arrive after Deliver.
    SaveOrOpenRecord(path, QStringLiteral("save"), 1).run();
    recordtest::Deliver();
    EXPECT_FALSE(Public::unsavedScanResult);
    EXPECT_EQ(receiver.recordEnds, 1);
    // 500 nodes + 3 lost folders + 10 dirList entries = 513.
    EXPECT_EQ(ReadEntryCount(path), 513);
    // Status at nodes 0 and 823-multiples, lost folders 0, and every dirList entry.
    QStringList progress;
    for (const QString& t : label.texts) {
        if (t.startsWith(QStringLiteral("正在保存扫描记录")))
            progress.append(t);
    }
    // One text for node 0 (no other node reaches the reporting step within 500), one for lost
    // folder 0, and one for each of the 10 dirList entries.
    ASSERT_EQ(progress.size(), 1 + 1 + 10);
    EXPECT_EQ(progress[0], QStringLiteral("正在保存扫描记录(1/517)"));
    // Progress is counted from 1 across all lists: nodes take 1..500, so the first lost folder is
    // 501.
    EXPECT_EQ(progress[1], QStringLiteral("正在保存扫描记录(501/517)"));
    // The lost folders take 501..503 and dirList takes 504..513, so the last dirList entry reports
    // 513 of 517.
    EXPECT_EQ(progress.last(), QStringLiteral("正在保存扫描记录(513/517)"));
    EXPECT_EQ(label.texts.last(), QStringLiteral("保存扫描记录完成"));
    const RecordContent back = parse(recordtest::ReadWholeFile(path), RecordKind::Full);
    ASSERT_TRUE(back.ok());
    // Read back as a full record, the 10 dirList entries and the 4 dirList2 entries of the FAT32
    // partition come back as a single list of 14.
    EXPECT_EQ(back.fat32.value(0).dirList.size(), 14);
}

TEST_F(RecordWorkerTest, AFailedSaveIsReportedAndKeepsTheResultUnsaved)
{
    FillCounts();
    struct Case {
        const char* name;
        QString path;
    };
    // A plain file named "file", so that the second case asks for a record inside a path whose
    // parent is not a folder.
    ASSERT_TRUE(recordtest::WriteWholeFile(dir.file(QStringLiteral("file")), "x"));
    const Case cases[] = {
        {"folder missing", dir.file(QStringLiteral("missing/r.Scan"))},
        {"parent is a file", dir.file(QStringLiteral("file/r.Scan"))},
        {"empty path (dialog cancelled)", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label.texts.clear();
        // Set again on every pass, because a save that wrongly succeeded in an earlier case would
        // have cleared it.
        Public::unsavedScanResult = true;
        SaveOrOpenRecord(c.path, QStringLiteral("save"), 1).run();
        recordtest::Deliver();
        EXPECT_TRUE(Public::unsavedScanResult);
        ASSERT_FALSE(label.texts.isEmpty());
        EXPECT_TRUE(label.texts.last().startsWith(QStringLiteral("保存记录失败，【"))) << label.texts.last().toStdString();
        EXPECT_FALSE(label.texts.contains(QStringLiteral("保存扫描记录完成")));
        // Nothing may be stored for a path whose save failed; the empty path of the cancelled
        // dialog is checked the same way.
        EXPECT_EQ(ReadEntryCount(c.path), 0);
    }
    // Each of the three failures still sends exactly one record end.
    EXPECT_EQ(receiver.recordEnds, 3);
    // A record that stood there is never lost to a failed save: the folder
    // named like the record stays what it was.
    const QString taken = dir.file(QStringLiteral("taken.Scan"));
    // A folder with the record's name already sits at the target path. The save has to fail there
    // without removing or replacing it.
    ASSERT_TRUE(QDir().mkdir(taken));
    SaveOrOpenRecord(taken, QStringLiteral("save"), 1).run();
    recordtest::Deliver();
    EXPECT_TRUE(QFileInfo(taken).isDir());
    EXPECT_TRUE(Public::unsavedScanResult);
}

TEST_F(RecordWorkerTest, UnusableRecordsEndTheJobWithTheirReason)
{
    // Readable text that does not start like a record.
    ASSERT_TRUE(recordtest::WriteWholeFile(dir.file(QStringLiteral("text.Scan")), "hello\nworld\n"));
    // A record header followed by the start of a partition line and then nothing more, so the
    // parse sees a cut-off record rather than a foreign file.
    ASSERT_TRUE(recordtest::WriteWholeFile(dir.file(QStringLiteral("cut.Scan")),
                                     ToRecordBytes(QStringLiteral("【物理盘_完全保存_|_D\n【分区】|NTFS|20"))));
    struct Case {
        const char* name;
        QString file;
        int kind;
        const char* reason;
    };
    const Case cases[] = {
        {"missing file", dir.file(QStringLiteral("none.Scan")), 1, "无法打开文件"},
        {"not a record", dir.file(QStringLiteral("text.Scan")), 1, "不是扫描记录"},
        {"cut off", dir.file(QStringLiteral("cut.Scan")), 1, "截断"},
        {"not a record, simple", dir.file(QStringLiteral("text.Scan")), 0, "不是扫描记录"},
    };
    // A pre-existing exFAT entry acts as a marker: if it is still the only entry after each failed
    // open, the open did not clear or refill the shared lists.
    DbrInfoExFat kept;
    kept.secPerCluster = 8;
    Public::DbrList_ExFat.append(kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label.texts.clear();
        // Counts are compared to what they were before each case, because every case adds to the
        // same receiver.
        const int endsBefore = receiver.ends;
        const int recordEndsBefore = receiver.recordEnds;
        // Kind 1 opens a full record and kind 0 a simple one; both are expected to give the same
        // "not a record" reason for the text file.
        SaveOrOpenRecord(c.file, QStringLiteral("open"), c.kind).run();
        recordtest::Deliver();
        EXPECT_EQ(receiver.ends, endsBefore + 1);
        EXPECT_EQ(receiver.recordEnds, recordEndsBefore + 1);
        bool found = false;
        for (const QString& t : label.texts)
            found = found || (t.startsWith(QStringLiteral("打开扫描记录失败")) && t.contains(QString::fromUtf8(c.reason)));
        EXPECT_TRUE(found) << label.texts.join(QLatin1Char('\n')).toStdString();
        // Nothing of the shared lists was touched.
        EXPECT_EQ(Public::DbrList_ExFat.size(), 1);
    }
    // Any other mode or kind only ends.
    const int endsBefore = receiver.ends;
    // "Open" with a capital letter does not match the open mode, so the mode is compared
    // case-sensitively. Kind 2 matches no kind, even with the save mode.
    SaveOrOpenRecord(dir.file(QStringLiteral("text.Scan")), QStringLiteral("Open"), 1).run();
    SaveOrOpenRecord(dir.file(QStringLiteral("text.Scan")), QStringLiteral("save"), 2).run();
    recordtest::Deliver();
    EXPECT_EQ(receiver.ends, endsBefore);
    // 4 failed opens + these 2 calls = 6 record ends; the calls of this last step add no general
    // end.
    EXPECT_EQ(receiver.recordEnds, 6);
}

TEST_F(RecordWorkerTest, TheLastRecordPathGoesThroughTheRegistryCalls)
{
    ASSERT_TRUE(StoreLastRecordPath(QStringLiteral("C:\\work\\Record.scan")));
    EXPECT_EQ(ReadLastRecordPath(), QStringLiteral("C:\\work\\Record.scan"));
    // The value name is the part after the last separator; the next check shows that a forward
    // slash counts as a separator too.
    EXPECT_EQ(RecordValueName(QStringLiteral("C:\\work\\Record.scan")), QStringLiteral("Record.scan"));
    EXPECT_EQ(RecordValueName(QStringLiteral("/data/a b/x.Scan")), QStringLiteral("x.Scan"));
}

#include "RecordWorkerTest.moc"
