// Round trips on real images: the fast scan's result is saved as a simple
// and as a full record, the results are cleared as between two jobs, and
// opening each record rebuilds the same records and the same result rows.
#include "core/ByteView.h"
#include "record/RecordParse.h"
#include "record/RecordWriter.h"
#include "record/SaveOrOpenRecord.h"
#include "scan/FastScan.h"

#include "RecordTestSupport.h"
#include "disks/LdmImage.h"
#include "platform/DiskTable.h"
#include "scan/ImageFixtures.h"
#include "support/ResultModel.h"

#include <QDir>
#include <QRegularExpression>
#include <QTreeView>
#include <gtest/gtest.h>

#include <limits>

using namespace images;

namespace {

// What the main window provides to a job.
class JobScope {
public:
    JobScope()
    {
        view.setModel(model.model.get());
        Public::treeView_DirFile = &view;
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        Public::filterPartition = 0;
        Public::MaxPath256 = true;
        Public::ignoreDroppedTips = true;
        Public::ResetTreeBuildStop();
        recordtest::ClearLists();
    }
    ~JobScope()
    {
        Public::treeView_DirFile = nullptr;
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        recordtest::ClearLists();
    }
    testmodel::ResultModelScope model;
    QTreeView view;
    testmodel::EndReceiver receiver;
};

void RunJob(QThread* job)
{
    job->start();
    while (!job->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    job->wait();
    recordtest::Deliver();
}

void Rows(QStandardItem* parent, const QString& prefix, bool top, QStringList& out);

// Row r of parent and every row under it.
void RowAndBelow(QStandardItem* parent, int r, const QString& prefix, bool top, QStringList& out)
{
    QStringList cells;
    for (int c = 0; c < 12; ++c) {
        QStandardItem* item = parent->child(r, c);
        // A FAT32 partition row is named by its drive letter, which a
        // record does not keep; every other cell must come back.
        const bool name = top && c == 0;
        cells << (item && !name ? item->text() : QString());
    }
    const QString path = prefix + QLatin1Char('/') + cells[0];
    out << path + QLatin1Char('\t') + cells.join(QLatin1Char('\t'));
    if (QStandardItem* child = parent->child(r, 0))
        Rows(child, path, false, out);
}

void Rows(QStandardItem* parent, const QString& prefix, bool top, QStringList& out)
{
    for (int r = 0; r < parent->rowCount(); ++r)
        RowAndBelow(parent, r, prefix, top, out);
}

template <class List, class Fn>
void Entries(const List& list, Fn line, QStringList& out)
{
    for (int i = 0; i < list.size(); ++i)
        out << line(i, list[i]);
}

QString Ints(const QList<int>& v)
{
    QStringList s;
    for (int x : v)
        s << QString::number(x);
    return s.join(QLatin1Char(','));
}

// The result of a job: its rows and the records the rows are made from.
QString Fat32Entry(int i, const Fat32FileInfo& f)
{
    return QStringLiteral("f%1 %2 %3 %4 %5 %6 %7").arg(i).arg(f.fileName).arg(f.fileSize).arg(f.isDir).arg(f.deleted).arg(f.firstCluster).arg(Ints(f.childFileIndexList));
}

QStringList Snapshot(QStandardItemModel* model)
{
    QStringList out;
    Rows(model->invisibleRootItem(), QString(), true, out);
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        out << QStringLiteral("NTFS %1 %2 %3").arg(p.partitionStartSector).arg(p.fileNodeList.size()).arg(p.lostDirList.size());
        Entries(p.fileNodeList, [](int i, const NtfsFileNode& n) {
            QList<int> c(n.childIndexList.begin(), n.childIndexList.end());
            return QStringLiteral("n%1 %2 %3 %4 %5").arg(i).arg(n.flags).arg(n.fileSize).arg(n.nameLength).arg(Ints(c));
        }, out);
        Entries(p.lostDirList, [](int, const NtfsLostDir& d) {
            QList<int> c(d.childIndexList.begin(), d.childIndexList.end());
            return QStringLiteral("lost %1 %2").arg(d.mftIndex).arg(Ints(c));
        }, out);
    }
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        Entries(p.fileInfoList, Fat32Entry, out);
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        Entries(p.fileInfoList, [](int i, const ExFatFileInfo& f) {
            return QStringLiteral("x%1 %2 %3 %4 %5 %6 %7").arg(i).arg(f.fileName).arg(f.fileSize).arg(f.isDir).arg(f.deleted).arg(f.firstCluster).arg(Ints(f.childFileIndexList));
        }, out);
    for (const QList<DbrInfoExt>* list : {&Public::DbrList_Ext3, &Public::DbrList_Ext4}) {
        for (const DbrInfoExt& p : *list) {
            out << QStringLiteral("ext %1 groups %2").arg(p.partitionStartSector).arg(p.groupDescList.size());
            Entries(p.fileInfoList, [](int i, const ExtFileInfo& f) {
                return QStringLiteral("e%1 %2 %3 %4 %5 %6").arg(i).arg(f.fileName).arg(f.fileSize).arg(f.fileType).arg(f.deleted).arg(Ints(f.childFileIndexList));
            }, out);
        }
    }
    return out;
}

// Clears every result as between two jobs, keeping the scan target.
void ResetResults()
{
    const ScanObject target = Public::scanObject;
    Public::ClearScanResults();
    Public::scanObject = target;
}

// A partition line moved back by eight sectors and grown by as many: the
// same volume, overlapping itself. Ext keeps its size (a multiple of its
// blocks) and moves its end; the new exFAT form stays as it is.
QByteArray Shifted(const QByteArray& line)
{
    QList<QByteArray> f = line.split('|');
    const auto add = [&f](int k, qint64 d) { f[k] = QByteArray::number(f[k].toLongLong() + d); };
    if (f.size() == 6 && f[1] == "NTFS") {
        add(2, -8);
        add(3, 8);
    } else if (f.size() >= 15 && f[1] == "FAT32") {
        add(12, -8);
        add(11, 8);
    } else if (f.size() == 13 && f[1] == "ExFat") {
        add(10, -8);
        add(9, 8);
    } else if (f.size() == 17 && (f[1] == "Ext3" || f[1] == "Ext4")) {
        add(16, -8);
        add(11, -8);
    }
    return f.join('|');
}

// The record as a hostile hand leaves it: every partition line `copies`
// times more before the lines under it and as many after them, and once
// moved back over itself (Shifted).
QByteArray Edited(const QByteArray& bytes, int copies)
{
    const QByteArray partition = record::ToRecordBytes(QStringLiteral("【分区】|"));
    const QByteArray mft = record::ToRecordBytes(QStringLiteral("【MFT片段】"));
    const QByteArray temp = record::ToRecordBytes(QStringLiteral("【临时DBR】"));
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();  // after the last line feed
    QList<QByteArray> out;
    for (int i = 0; i < lines.size();) {
        const QByteArray line = lines[i];
        if (!line.startsWith(partition)) {
            out << lines[i++];
            continue;
        }
        int end = i + 1;
        while (end < lines.size() && !lines[end].startsWith(partition) && !lines[end].startsWith(mft)
               && !lines[end].startsWith(temp))
            ++end;
        for (int k = 0; k < copies; ++k)
            out << line;
        out += lines.mid(i, end - i);
        for (int k = 0; k < copies; ++k)
            out << line;
        out << Shifted(line);
        i = end;
    }
    return out.join('\n') + '\n';
}

// Scans, then opens the simple and the full record of the scan: both
// rebuild what the scan made, and name the file system expected. Each
// record edited as Edited leaves it rebuilds the same too: its repeated
// and overlapping lines add nothing.
void ExpectRoundTrip(const QString& disk, qint64 partSectors, const QString& fs)
{
    DiskScope diskScope(disk, partSectors);
    Public::scanObject.diskTotalSec = partSectors + 2 * kPartStart;
    Public::scanObject.diskName = QStringLiteral("Image disk (1GB)");
    JobScope job;
    FastScan* scan = new FastScan;
    RunJob(scan);
    delete scan;
    const QStringList direct = Snapshot(job.model.model.get());
    ASSERT_GT(direct.size(), 3) << "the scan found nothing";
    EXPECT_EQ(job.model.model->item(0, 8)->text(), fs);

    fixture::TempDir dir;
    const QString simple = dir.path() + QStringLiteral("\\Record.scan");
    const QString full = dir.file(QStringLiteral("结果.Scan"));
    SaveOrOpenRecord(simple, QStringLiteral("save"), 0).run();
    SaveOrOpenRecord(full, QStringLiteral("save"), 1).run();
    const QString editedSimple = dir.file(QStringLiteral("Edited.scan"));
    const QString editedFull = dir.file(QStringLiteral("改过.Scan"));
    ASSERT_TRUE(recordtest::WriteWholeFile(editedSimple, Edited(recordtest::ReadWholeFile(dir.file(QStringLiteral("Record.scan"))), 100)));
    ASSERT_TRUE(recordtest::WriteWholeFile(editedFull, Edited(recordtest::ReadWholeFile(full), 100)));

    for (const QString& path : {simple, full, editedSimple, editedFull}) {
        const bool isFull = path == full || path == editedFull;
        const bool edited = path == editedSimple || path == editedFull;
        SCOPED_TRACE(path.toStdString());
        ResetResults();
        ASSERT_EQ(job.model.model->rowCount(), 0);
        const int ends = job.receiver.ends;
        SaveOrOpenRecord* open = new SaveOrOpenRecord(path, QStringLiteral("open"), isFull ? 1 : 0);
        RunJob(open);
        ASSERT_TRUE(open->lastContent().ok()) << open->lastContent().fatal.toStdString();
        // Each line dropped is noted, and nothing is taken as damaged.
        EXPECT_EQ(open->lastContent().diagnosticCount > 0, edited);
        EXPECT_EQ(open->lastContent().errorCount, 0);
        delete open;
        EXPECT_EQ(job.receiver.ends, ends + 1);
        EXPECT_EQ(Public::operationKind, isFull ? 4 : 3);
        const QStringList reopened = Snapshot(job.model.model.get());
        EXPECT_EQ(reopened.size(), direct.size());
        for (int i = 0; i < qMin(direct.size(), reopened.size()); ++i) {
            if (reopened[i] != direct[i]) {
                ADD_FAILURE() << "first difference: " << direct[i].toStdString() << " | " << reopened[i].toStdString();
                break;
            }
        }
    }
}

bool WriteTree(const QString& root, const QList<QPair<QString, int>>& files)
{
    for (const auto& f : files) {
        const QString path = root + QLatin1Char('/') + f.first;
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        if (!recordtest::WriteWholeFile(path, QByteArray(f.second, 'r')))
            return false;
    }
    return true;
}

const QList<QPair<QString, int>> kFiles = {
    {QStringLiteral("a.txt"), 100},
    {QStringLiteral("文档/报告.doc"), 70000},
    {QStringLiteral("docs/deep/d.dat"), 5000},
};

QByteArray Unxz(const QString& name)
{
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/") + name});
    EXPECT_EQ(xz.exitCode, 0);
    return xz.out;
}

}  // namespace

TEST(RecordRoundTrip, ExtImagesMadeByMke2fs)
{
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        fixture::TempDir dir;
        ASSERT_TRUE(WriteTree(dir.file(QStringLiteral("src")), kFiles));
        const qint64 sectors = 16384;
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QLatin1String(type),
                                                             QStringLiteral("-d"), dir.file(QStringLiteral("src")), part}));
        ExpectRoundTrip(MakeDisk(dir, part, sectors, QStringLiteral("83")), sectors,
                        QLatin1String(type) == QLatin1String("ext4") ? QStringLiteral("Ext4") : QStringLiteral("Ext3"));
    }
}

TEST(RecordRoundTrip, Fat32MadeWithMtools)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file(QStringLiteral("src")), kFiles));
    const qint64 sectors = 131072;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"), part}));
    QStringList args{QStringLiteral("-s"), QStringLiteral("-i"), part};
    for (const QString& top : QDir(dir.file(QStringLiteral("src"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        args << dir.file(QStringLiteral("src/") + top);
    args << QStringLiteral("::/");
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), args, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}));
    ExpectRoundTrip(MakeDisk(dir, part, sectors, QStringLiteral("c")), sectors, QStringLiteral("FAT32"));
}

TEST(RecordRoundTrip, ExFatAndNtfsFixtures)
{
    struct Case { const char* file; const char* fs; const char* type; };
    for (const Case& c : {Case{"exfat/exfat4k.img.xz", "ExFat", "7"}, Case{"ntfs/ntfs4k.img.xz", "NTFS", "7"}}) {
        SCOPED_TRACE(c.file);
        fixture::TempDir dir;
        const QByteArray image = Unxz(QLatin1String(c.file));
        ASSERT_FALSE(image.isEmpty());
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(recordtest::WriteWholeFile(part, image));
        const qint64 sectors = image.size() / 512;
        ExpectRoundTrip(MakeDisk(dir, part, sectors, QLatin1String(c.type)), sectors, QLatin1String(c.fs));
    }
}

TEST(RecordRoundTrip, ListsOnlyTheFullScanFillsReadBack)
{
    // Filled by hand: found directories of a FAT32 partition in both lists,
    // NTFS boot sectors met by a full scan, and MFT runs outside a partition.
    recordtest::ClearShared();
    DbrInfoFat32 f;
    f.secPerCluster = 8;
    f.fatCount = 2;
    f.fatSize = 100;
    f.clusterCount = 1000;
    f.totalSec = 8000;
    f.partitionStartSector = 2048;
    f.cluster0Sec = 2248;
    f.dirList = {{2300, 5, 2}, {2308, 6, 5}};
    f.dirList2 = {{2316, 7, 0}};
    Public::DbrList_FAT32.append(f);
    NtfsPartitionInfo t;
    t.secPerCluster = 8;
    t.mftStartSec = 30000;
    t.partitionStartSector = 20000;
    t.partitionSizeSec = 40000;
    Public::tempDbrList = {t, t};
    Public::tempDbrList[1].partitionStartSector = 21000;
    Public::mftFragmentList = {{100, 50000, 110, 50020, {}}};
    const QByteArray simple = record::ToRecordBytes(record::SimpleRecordText());
    const QByteArray full = record::ToRecordBytes(record::FullRecordText({}, nullptr));

    const record::RecordContent s = record::parse(simple, record::RecordKind::Simple);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s.fat32.size(), 1);
    const QList<Fat32DirRef> both = f.dirList + f.dirList2;
    ASSERT_EQ(s.fat32[0].dirList.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.fat32[0].dirList[i].dirSec, both[i].dirSec);
        EXPECT_EQ(s.fat32[0].dirList[i].cluster, both[i].cluster);
        EXPECT_EQ(s.fat32[0].dirList[i].parentCluster, both[i].parentCluster);
    }
    ASSERT_EQ(s.tempDbr.size(), 2);
    EXPECT_EQ(s.tempDbr[1].partitionStartSector, 21000);
    EXPECT_EQ(s.tempDbr[1].mftStartSec, 30000);
    ASSERT_EQ(s.mftFragments.size(), 1);
    EXPECT_EQ(s.mftFragments[0].firstMftIndex, 100);
    EXPECT_EQ(s.mftFragments[0].lastSec, 50020);

    // The full reader takes the directories, not the boot sectors or runs.
    const record::RecordContent c = record::parse(full, record::RecordKind::Full);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.fat32.value(0).dirList.size(), 3);
    EXPECT_TRUE(c.tempDbr.isEmpty());
    EXPECT_TRUE(c.mftFragments.isEmpty());
    recordtest::ClearShared();
}

namespace {

// The FAT32 partition lines of a full record each replaced by `lines` lines,
// line k moved by k sectors (partition start, FAT start, cluster 0) and
// claiming 2^48 sectors and 2^31-1 clusters: more than any disk holds.
QByteArray ClaimingLines(const QByteArray& bytes, int lines)
{
    const QByteArray tag = record::ToRecordBytes(QStringLiteral("【分区】|FAT32|"));
    QList<QByteArray> all = bytes.split('\n');
    all.removeLast();  // after the last line feed
    QList<QByteArray> out;
    for (const QByteArray& line : all) {
        if (!line.startsWith(tag)) {
            out << line;
            continue;
        }
        const QList<QByteArray> f = line.split('|');
        for (int k = 0; k < lines; ++k) {
            QList<QByteArray> g = f;
            for (int i : {8, 12, 14})
                g[i] = QByteArray::number(f[i].toLongLong() + k);
            g[10] = QByteArray::number(0x7FFFFFFF);
            g[11] = QByteArray::number(Q_INT64_C(1) << 48);
            out << g.join('|');
        }
    }
    return out.join('\n') + '\n';
}

// Opens a full record on disk 0 and returns the disk reads it made. Past
// readBound reads the build is stopped, so a runaway opening ends soon.
quint64 OpenFullRecord(const QString& path, quint64 readBound, testmodel::EndReceiver& receiver)
{
    Public::ResetTreeBuildStop();
    const int ends = receiver.ends;
    const quint64 before = platform::fault::ReadCount(0);
    SaveOrOpenRecord* open = new SaveOrOpenRecord(path, QStringLiteral("open"), 1);
    open->start();
    while (!open->isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (platform::fault::ReadCount(0) - before > readBound)
            Public::RequestTreeBuildStop();
    }
    open->wait();
    recordtest::Deliver();
    EXPECT_TRUE(open->lastContent().ok()) << open->lastContent().fatal.toStdString();
    EXPECT_EQ(open->lastContent().errorCount, 0);
    delete open;
    EXPECT_EQ(receiver.ends, ends + 1);
    const quint64 reads = platform::fault::ReadCount(0) - before;
    Public::ResetTreeBuildStop();
    return reads;
}

// The rows of the first partition row and the entries of the first FAT32 partition.
QStringList FirstFat32Partition(QStandardItemModel* model)
{
    QStringList out;
    if (model->rowCount() > 0)
        RowAndBelow(model->invisibleRootItem(), 0, QString(), true, out);
    if (!Public::DbrList_FAT32.isEmpty())
        Entries(Public::DbrList_FAT32[0].fileInfoList, Fat32Entry, out);
    return out;
}

}  // namespace

// A full record whose FAT32 line is repeated 200 times, each copy moved by a
// sector and claiming 2^48 sectors and 2^31-1 clusters, on the 48 MiB dynamic
// disk that holds the 40 MiB volume (mkfs.fat, two folders deleted by
// mdeltree). The disk keeps 8 of the lines; each reads clusters only up to
// the disk's end, so the opening reads the disk a few times as often as the
// plain record does and lists the real volume as the plain record does.
TEST(RecordWhole, Fat32LinesClaimingMoreClustersThanTheDiskAreCutToIt)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file(QStringLiteral("src")), kFiles));
    const QString part = dir.file(QStringLiteral("part.img"));
    const QStringList mtools{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {"-F", "32", "-s", "1", "-C", part, "40960"}));
    QStringList args{"-s", "-i", part};
    for (const QString& top : QDir(dir.file(QStringLiteral("src"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        args << dir.file(QStringLiteral("src/") + top);
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), args << "::/", mtools));
    for (const QString& gone : {QStringLiteral("::/gone1"), QStringLiteral("::/gone2")}) {
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mmd"), {"-i", part, gone}, mtools));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {"-i", part, dir.file(QStringLiteral("src/a.txt")), gone + "/"}, mtools));
    }
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdeltree"), {"-i", part, "::/gone1", "::/gone2"}, mtools));

    ldmimage::Disk d;
    d.totalSectors = 98304;
    d.volumes = {{QStringLiteral("Volume1"), QStringLiteral("E"), kPartStart - ldmimage::DataStart(d), 81920, 0}};
    const QString disk = dir.file(QStringLiteral("dynamic.img"));
    ASSERT_TRUE(ldmimage::Write(disk, d));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("dd"), {"if=" + part, "of=" + disk, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"}));

    DiskScope diskScope(disk, 81920);
    Public::scanObject.diskTotalSec = d.totalSectors;
    Public::scanObject.diskName = QStringLiteral("Image disk (48MB)");
    JobScope job;
    RunFastScan();
    recordtest::Deliver();
    const QStringList direct = FirstFat32Partition(job.model.model.get());
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    // The deleted folders are listed: each sends the walk looking for its cluster.
    EXPECT_EQ(direct.filter(QRegularExpression(QStringLiteral("^f\\d+ _one\\d 0 1 1 "))).size(), 2) << direct.join('\n').toStdString();
    const qint64 cluster0 = Public::DbrList_FAT32[0].cluster0Sec;

    const QString full = dir.file(QStringLiteral("结果.Scan"));
    SaveOrOpenRecord(full, QStringLiteral("save"), 1).run();
    const QString edited = dir.file(QStringLiteral("改过.Scan"));
    ASSERT_TRUE(recordtest::WriteWholeFile(edited, ClaimingLines(recordtest::ReadWholeFile(full), 200)));

    ResetResults();
    const quint64 plainReads = OpenFullRecord(full, std::numeric_limits<quint64>::max(), job.receiver);
    EXPECT_EQ(FirstFat32Partition(job.model.model.get()), direct);
    ASSERT_GT(plainReads, 0u);

    ResetResults();
    const quint64 bound = 10 * plainReads;
    const quint64 reads = OpenFullRecord(edited, bound, job.receiver);
    // Before the cut: about 2,000,000 reads against the plain record's 11.
    EXPECT_LE(reads, bound) << "the plain record: " << plainReads << " reads";
    EXPECT_EQ(Public::DbrList_FAT32.size(), 8) << "what the disk holds of the lines";
    ASSERT_FALSE(Public::DbrList_FAT32.isEmpty());
    EXPECT_EQ(Public::DbrList_FAT32[0].clusterCount, d.totalSectors - cluster0);
    const QStringList reopened = FirstFat32Partition(job.model.model.get());
    EXPECT_EQ(reopened, direct);
}

namespace {

// The first cluster of the folder whose short entry in the root is `shortName`
// (11 bytes), and the root's bytes from its first long-name entry to its end
// zeroed: the walk no longer meets the folder, which only a found line names.
qint32 CutLastRootFolder(const QString& part, const QByteArray& shortName)
{
    QByteArray image = recordtest::ReadWholeFile(part);
    if (image.size() < 512)
        return -1;
    const bytes::ByteView boot = bytes::ByteView::Of(image.constData(), 512);
    const qint64 reserved = boot.le16(14);
    const qint64 fats = quint8(image[16]);
    const qint64 fatSize = boot.le32(36);
    const qint64 spc = quint8(image[13]);
    const qint64 root = boot.le32(44);
    const qint64 at = (reserved + fats * fatSize + (root - 2) * spc) * 512;
    if (at < 0 || at + spc * 512 > image.size())
        return -1;
    for (qint64 e = at; e < at + spc * 512; e += 32) {
        if (image.mid(int(e), 11) != shortName || (quint8(image[int(e) + 11]) & 0x10) == 0)
            continue;
        // Nothing may follow it: a zeroed entry ends the folder.
        if (e + 32 < at + spc * 512 && image[int(e) + 32] != 0)
            return -1;
        const bytes::ByteView entry = bytes::ByteView::Of(image.constData() + e, 32);
        const qint32 cluster = qint32(quint32(entry.le16(20)) << 16 | entry.le16(26));
        qint64 first = e;
        while (first - 32 >= at && quint8(image[int(first - 32) + 11]) == 0x0F)
            first -= 32;
        image.replace(int(first), int(e + 32 - first), QByteArray(int(e + 32 - first), '\0'));
        return recordtest::WriteWholeFile(part, image) ? cluster : -1;
    }
    return -1;
}

// The record with `lines` set in right after its first FAT32 partition line.
QByteArray WithDirLines(const QByteArray& bytes, const QStringList& lines)
{
    const QByteArray tag = record::ToRecordBytes(QStringLiteral("【分区】|FAT32|"));
    QByteArray out;
    bool done = false;
    for (const QByteArray& line : bytes.split('\n').mid(0, bytes.count('\n'))) {
        out += line + '\n';
        if (!done && line.startsWith(tag)) {
            for (const QString& l : lines)
                out += record::ToRecordBytes(l) + '\n';
            done = true;
        }
    }
    return out;
}

// The entry of the first FAT32 partition at index i and what is below it,
// by names (folders end with "/", files carry their size).
void Below(const QList<Fat32FileInfo>& files, int i, const QString& prefix, QStringList& out, int depth = 0)
{
    if (i < 0 || i >= files.size() || depth > 16)
        return;
    for (int c : files[i].childFileIndexList) {
        if (c <= 0 || c >= files.size())
            continue;
        const Fat32FileInfo& f = files[c];
        const QString path = prefix + f.fileName;
        out << (f.isDir ? path + QLatin1Char('/') : path + QStringLiteral(" %1").arg(f.fileSize));
        if (f.isDir)
            Below(files, c, path + QLatin1Char('/'), out, depth + 1);
    }
}

}  // namespace

// A full record that names one found folder many times (a line each, each
// from its own sector) gives that folder once: the folders the walk reads,
// or an earlier line gave, give no more empty "目录_N" rows. The volume is
// made by mkfs.fat and mcopy; the root's last folder is cut from it, so only
// the record's lines find it.
TEST(RecordWhole, AFoundFolderNamedAgainGivesOneFolder)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file(QStringLiteral("src")), kFiles));
    const qint64 sectors = 81920;
    const QString part = dir.file(QStringLiteral("part.img"));
    const QStringList mtools{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {"-F", "32", "-s", "1", "-C", part, "40960"}));
    // "docs" last, so its entry ends the root.
    for (const char* top : {"a.txt", "文档", "docs"})
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"),
                                   {"-s", "-i", part, dir.file(QStringLiteral("src/") + QString::fromUtf8(top)), "::/"}, mtools));
    const qint32 docs = CutLastRootFolder(part, QByteArray("DOCS       "));
    ASSERT_GT(docs, 3) << "cluster 3 holds a.txt";
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("c"));

    DiskScope diskScope(disk, sectors);
    Public::scanObject.diskTotalSec = sectors + 2 * kPartStart;
    Public::scanObject.diskName = QStringLiteral("Image disk (1GB)");
    JobScope job;
    RunFastScan();
    recordtest::Deliver();
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    const QList<Fat32FileInfo> scanned = Public::DbrList_FAT32[0].fileInfoList;
    int wendang = -1;
    for (int c : scanned.value(0).childFileIndexList)
        if (c > 0 && c < scanned.size() && scanned[c].fileName == QStringLiteral("文档"))
            wendang = scanned[c].firstCluster;
    ASSERT_GT(wendang, 2);
    QStringList direct;
    Below(scanned, 0, QString(), direct);
    ASSERT_FALSE(direct.contains(QStringLiteral("docs/")));

    const QString full = dir.file(QStringLiteral("结果.Scan"));
    SaveOrOpenRecord(full, QStringLiteral("save"), 1).run();
    const QByteArray record = recordtest::ReadWholeFile(full);
    const QString found = QStringLiteral("目录_%1").arg(docs);
    // Each line from its own sector: the same folder found again and again.
    auto lines = [&](qint32 parent, qint32 cluster, int from) {
        QStringList out;
        for (int k = 0; k < 1000; ++k)
            out << QStringLiteral("%1|%2|%3").arg(kPartStart + from + k).arg(parent).arg(cluster);
        return out;
    };
    struct Case {
        const char* name;
        QStringList lines;
        QStringList added;  // to the scan's own entries
    };
    const Case cases[] = {
        {"a folder the walk reads, found 1000 times", lines(2, wendang, 100), {}},
        {"a cut folder under a parent that is no folder, found 1000 times, and a folder the walk reads",
         lines(3, docs, 100) + lines(5, wendang, 2000),
         {QStringLiteral("找不到路径的文件/"), QStringLiteral("找不到路径的文件/") + found + QLatin1Char('/'),
          QStringLiteral("找不到路径的文件/") + found + QStringLiteral("/deep/"),
          QStringLiteral("找不到路径的文件/") + found + QStringLiteral("/deep/d.dat 5000")}},
        {"a cut folder under the root, found 1000 times", lines(2, docs, 100),
         {found + QLatin1Char('/'), found + QStringLiteral("/deep/"), found + QStringLiteral("/deep/d.dat 5000")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString edited = dir.file(QStringLiteral("改过.Scan"));
        ASSERT_TRUE(recordtest::WriteWholeFile(edited, WithDirLines(record, c.lines)));
        ResetResults();
        OpenFullRecord(edited, std::numeric_limits<quint64>::max(), job.receiver);
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        QStringList reopened;
        Below(Public::DbrList_FAT32[0].fileInfoList, 0, QString(), reopened);
        QStringList expected = direct + c.added;
        expected.sort();
        reopened.sort();
        EXPECT_EQ(reopened.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
        // The partition row lists the root's entries: one row per entry.
        ASSERT_GT(job.model.model->rowCount(), 0);
        EXPECT_EQ(job.model.model->item(0, 0)->rowCount(), Public::DbrList_FAT32[0].fileInfoList[0].childFileIndexList.size());
    }
}
