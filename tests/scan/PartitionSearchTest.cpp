// The lost-partition search over a 40 GiB sparse disk built by
// tests/fixtures/partition-search/make-disk.sh from images made by mkntfs +
// ntfscp, mkfs.exfat (the committed fixture) and mkfs.fat + mcopy, with every
// partition but one removed from the MBR. The script's layout names where
// each partition was put; its file list names what went into each.
#include "scan/FastScanDisk.h"

#include "ResultScope.h"
#include "support/SearchDisk.h"
#include "platform/DiskTable.h"
#include "record/RecordParse.h"
#include "record/RecordSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTableWidget>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace testmodel;

namespace {

using searchdisk::Disk;
using searchdisk::Placed;
using searchdisk::TheDisk;

// The scan target as a click on the disk row sets it, and the search running.
class SearchScope {
public:
    explicit SearchScope(const Disk& disk)
        : m_table({disk.image})
    {
        Public::partitionInfoList.clear();
        Public::diskInfoList.clear();
        ScanObject& o = Public::scanObject;
        o.diskNum = 0;
        o.partitionStartSector = -1;
        o.scanStartSec = 0;
        o.totalSec = disk.sectors;
        o.diskTotalSec = disk.sectors;
        o.scanEndSec = disk.sectors;
        o.scanState = 1;
        Public::scanRunning = true;
        Public::saveScanRecord = false;
        Public::filterPartition = 0;
        Public::OpenDiskHandle(0);
        Public::tableWidget_scan = &errors;
        errors.setColumnCount(3);
    }
    ~SearchScope()
    {
        Public::tableWidget_scan = nullptr;
        Public::scanRunning = false;
        Public::scanObject.scanState = 0;
        Public::diskDropped = false;
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        platform::fault::Clear();
    }
    QTableWidget errors;

private:
    fixture::DiskTableScope m_table;
};

// Runs the search on its own thread, as the main window does, until its end
// reaches the main window (or `whileRunning` asks to stop waiting).
void RunSearch(FastScanDisk& search, ResultScope& scope, const std::function<void()>& whileRunning = {})
{
    search.start();
    QElapsedTimer timer;
    timer.start();
    while (scope.receiver.ends == 0 && timer.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (whileRunning)
            whileRunning();
    }
    search.wait();
    QCoreApplication::processEvents();
}

QList<QPair<qint64, qint64>> NtfsStartsAndSizes()
{
    QList<QPair<qint64, qint64>> list;
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS)
        list.append({p.partitionStartSector, p.partitionSizeSec});
    return list;
}

// The entries under a top-level row, by name, with their sizes.
QMap<QString, qint64> RootEntries(QStandardItemModel* model, int row)
{
    QMap<QString, qint64> entries;
    QStandardItem* top = model->item(row, 0);
    for (int r = 0; top && r < top->rowCount(); ++r) {
        QStandardItem* name = top->child(r, 0);
        QStandardItem* size = top->child(r, 1);
        if (name && !name->text().isEmpty())
            entries.insert(name->text(), size ? size->data(Qt::EditRole).toLongLong() : -1);
    }
    return entries;
}

class PartitionSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Disk& d = TheDisk();
        ASSERT_TRUE(d.ok) << d.error.toStdString();
    }
    const Disk& disk() const { return TheDisk(); }
    Placed at(const char* name) const { return disk().layout.value(QString::fromLatin1(name)); }
};

}  // namespace

TEST_F(PartitionSearchTest, FindsEveryRemovedPartitionWithItsStartAndSizeAndBuildsItsTree)
{
    ResultScope scope;
    Public::filterPartition = 0;
    SearchScope target(disk());
    // An unreadable probe: one error row that names it, and the search goes on.
    constexpr qint64 kBadProbe = 3 * 20480;
    platform::fault::AddUnreadableRange(0, kBadProbe, 1);
    FastScanDisk search;
    RunSearch(search, scope);
    ASSERT_EQ(scope.receiver.ends, 1);

    // The listed partition is known by its MFT start and is not found again.
    EXPECT_TRUE(search.knownMftStartList.contains(at("listed").start + 32));
    // The probe loop: A by its boot sector, V2 without boot sector or $Bitmap
    // (the size guessed), W inside that guess, V1 sized by its $Bitmap, C.
    ASSERT_EQ(search.foundPartitionList.size(), 5);
    const char* probed[] = {"A", "V2", "W", "V1", "C"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(probed[i]);
        const LostPartitionInfo& f = search.foundPartitionList[i];
        EXPECT_EQ(f.partitionStartSector, at(probed[i]).start);
        EXPECT_EQ(f.partitionSizeSec, at(probed[i]).size);
        EXPECT_EQ(f.mftStartSec, at(probed[i]).start + 32);
        EXPECT_EQ(f.secPerCluster, 8);
        EXPECT_EQ(f.sizeKnown, QByteArray(probed[i]) != "V2");
    }
    // Then B, found backwards from C beyond 30 GiB.
    QList<QPair<qint64, qint64>> expected;
    for (const char* name : {"A", "V2", "W", "V1", "C", "B"})
        expected.append({at(name).start, at(name).size});
    EXPECT_EQ(NtfsStartsAndSizes(), expected);
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        EXPECT_EQ(p.diskNum, 0);
        EXPECT_EQ(p.secPerCluster, 8);
        EXPECT_EQ(p.mftStartSec, p.partitionStartSector + 32);
        ASSERT_FALSE(p.mftFragmentList.isEmpty());
        EXPECT_EQ(p.mftFragmentList.first().firstSec, p.mftStartSec);
    }
    // Next to A: the exFAT volume, and the FAT32 volume right at its end.
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_EQ(Public::DbrList_ExFat[0].partitionStartSector, at("X").start);
    EXPECT_EQ(Public::DbrList_ExFat[0].volumeLength, at("X").size);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    EXPECT_EQ(Public::DbrList_FAT32[0].partitionStartSector, at("Y").start);
    EXPECT_EQ(Public::DbrList_FAT32[0].totalSec, at("Y").size);

    // One row per partition, NTFS first, then exFAT, then FAT32, each listing
    // what went in with its size.
    QStandardItemModel* model = scope.rows();
    ASSERT_EQ(model->rowCount(), 8);
    for (int row = 0; row < 8; ++row) {
        const QString fs = model->item(row, 8)->text();
        const int index = model->item(row, 9)->text().toInt();
        SCOPED_TRACE((fs + QString::number(index)).toStdString());
        EXPECT_EQ(fs, row < 6 ? QStringLiteral("NTFS") : row == 6 ? QStringLiteral("ExFat") : QStringLiteral("FAT32"));
        if (fs == QLatin1String("ExFat"))
            continue;  // the exFAT fixture's own tests compare it with its oracle
        const QString kind = fs == QLatin1String("FAT32") ? QStringLiteral("fat32")
            : index == 5 ? QStringLiteral("before") : QStringLiteral("ntfs");
        const QMap<QString, qint64> listed = RootEntries(model, row);
        const QMap<QString, qint64> wanted = disk().files.value(kind);
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            ASSERT_TRUE(listed.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(listed.value(it.key()), it.value()) << it.key().toStdString();
        }
    }

    // The bad probe: one row, naming the sector that failed.
    ASSERT_EQ(target.errors.rowCount(), 1);
    EXPECT_EQ(target.errors.item(0, 0)->text(), QStringLiteral("23"));
    EXPECT_EQ(target.errors.item(0, 1)->text(), QString::number(kBadProbe));
    // A second search may start at once.
    EXPECT_TRUE(Public::scanMutex.isOpen());
}

TEST_F(PartitionSearchTest, TheListedPartitionsAreKnownAgainAfterAResultReset)
{
    // A result reset empties the partition list; the search enumerates the
    // disk again, so the listed NTFS partition stays known and is not found.
    ResultScope scope;
    SearchScope target(disk());
    Public::partitionInfoList.clear();
    FastScanDisk search;
    RunSearch(search, scope);
    ASSERT_EQ(Public::partitionInfoList.size(), 1);
    EXPECT_EQ(Public::partitionInfoList[0].partitionStartSector, at("listed").start);
    EXPECT_EQ(search.knownMftStartList, QList<qint64>{at("listed").start + 32});
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS)
        EXPECT_NE(p.partitionStartSector, at("listed").start);
    EXPECT_EQ(Public::DbrList_NTFS.size(), 6);
}

TEST_F(PartitionSearchTest, AFailedProbeNearTheDiskEndEndsTheLoopWithoutARow)
{
    ResultScope scope;
    SearchScope target(disk());
    // Every probe from 29,999 sectors before the end on fails.
    const qint64 from = disk().sectors - 29999;
    platform::fault::AddUnreadableRange(0, quint64(from), 29999);
    FastScanDisk search;
    RunSearch(search, scope);
    EXPECT_EQ(target.errors.rowCount(), 0);
    EXPECT_EQ(Public::DbrList_NTFS.size(), 6);
}

TEST_F(PartitionSearchTest, ADroppedDiskPausesTheSearchUntilItIsBack)
{
    ResultScope scope;
    SearchScope target(disk());
    // The search waits even when the user asked not to be told of drops.
    Public::ignoreDroppedTips = true;
    platform::fault::SetDiskGone(0, true);
    FastScanDisk search;
    bool resumed = false;
    RunSearch(search, scope, [&] {
        if (resumed || !Public::diskDropped)
            return;
        // The worker waits on its gate: the disk comes back, as the
        // re-selection window brings it back.
        resumed = true;
        EXPECT_EQ(Public::scanObject.scanState, 2);
        EXPECT_EQ(Public::waitingWorker, 1);
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
        Public::scanObject.scanState = 1;
        Public::scanMutex.give();
    });
    Public::ignoreDroppedTips = false;
    ASSERT_TRUE(resumed);
    ASSERT_GE(target.errors.rowCount(), 1);
    // The oldest row is the first probe's: code 21 at sector 0.
    const int last = target.errors.rowCount() - 1;
    EXPECT_EQ(target.errors.item(last, 0)->text(), QStringLiteral("21"));
    EXPECT_EQ(target.errors.item(last, 1)->text(), QStringLiteral("0"));
    // The probe is read again once the disk is back: nothing is missed.
    EXPECT_EQ(search.foundPartitionList.size(), 5);
    EXPECT_TRUE(Public::scanMutex.isOpen());
}

TEST_F(PartitionSearchTest, TheAutomaticRecordNamesThePartitionsFound)
{
    ResultScope scope;
    SearchScope target(disk());
    fixture::TempDir work;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    Public::saveScanRecord = true;
    FastScanDisk search;
    RunSearch(search, scope);
    Public::saveScanRecord = false;
    QDir::setCurrent(previous);

    EXPECT_EQ(record::ReadLastRecordPath(), QDir(work.path()).absolutePath() + QStringLiteral("\\Record.scan"));
    EXPECT_EQ(scope.receiver.recordEnds, 1);
    QFile file(work.file(QStringLiteral("Record.scan")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const record::RecordContent content = record::parse(file.readAll(), record::RecordKind::Simple);
    ASSERT_TRUE(content.ok()) << content.fatal.toStdString();
    QList<qint64> ntfsStarts;
    for (const NtfsPartitionInfo& p : content.ntfs)
        ntfsStarts.append(p.partitionStartSector);
    QList<qint64> expected;
    for (const char* name : {"A", "V2", "W", "V1", "C", "B"})
        expected.append(at(name).start);
    EXPECT_EQ(ntfsStarts, expected);
    ASSERT_EQ(content.exFat.size(), 1);
    EXPECT_EQ(content.exFat[0].partitionStartSector, at("X").start);
    ASSERT_EQ(content.fat32.size(), 1);
    EXPECT_EQ(content.fat32[0].partitionStartSector, at("Y").start);
}

// The MFT record 0 of a partition without boot sector, placed by hand in
// memory: the partition made up from it must begin on the disk.
TEST_F(PartitionSearchTest, AMadeUpPartitionNeverBeginsBeforeTheDisk)
{
    QFile image(disk().image);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    ASSERT_TRUE(image.seek((at("A").start + 32) * 512));
    const QByteArray record0 = image.read(1024);
    ASSERT_TRUE(record0.startsWith("FILE"));
    struct Case {
        qint64 mftSector;   // where record 0 is put
        qint64 start;       // the partition made up: -1 none
    };
    // $MFT at cluster 4: 32 sectors before record 0 with 8 sectors a cluster.
    const Case cases[] = {{20, -1}, {31, -1}, {32, 0}, {40, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mftSector);
        QByteArray bytes(64 * 1024, '\0');
        bytes.replace(int(c.mftSector * 512), record0.size(), record0);
        MemorySectorReader reader(bytes);
        Public::scanObject.diskNum = 0;
        Public::scanObject.diskTotalSec = 128;
        Public::scanObject.scanEndSec = 128;
        FastScanDisk search;
        search.setReader(&reader);
        const LostPartitionInfo found = search.FindPartitionByMft(c.mftSector, 0);
        EXPECT_EQ(found.found(), c.start >= 0);
        EXPECT_EQ(found.partitionStartSector, c.start);
        if (found.found()) {
            EXPECT_EQ(found.secPerCluster, 8);
            EXPECT_EQ(found.partitionSizeSec, FastScanDisk::kGuessedSizeSec);
            EXPECT_FALSE(found.sizeKnown);
        }
    }
}
