// The lost-partition search over a 40 GiB sparse disk built by
// tests/fixtures/partition-search/make-disk.sh from images made by mkntfs +
// ntfscp, mkfs.exfat (the committed fixtures, one of them formatted with
// 4 KiB sectors) and mkfs.fat + mcopy, with every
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

#include <cstring>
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

// The disk as the search reads it, with one sector replaced, noting where
// each neighbour-search block (2048 sectors) was read.
class ObservedDiskReader : public SectorReader {
public:
    void replace(qint64 lba, const QByteArray& sector)
    {
        m_lba = lba;
        m_sector = sector;
    }
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        const SectorReadResult r = m_disk.read(lba, buffer, bytes);
        if (bytes == 2048 * 512)
            blockReads.append(lba);
        if (m_lba >= lba && m_lba < lba + bytes / 512)
            std::memcpy(static_cast<char*>(buffer) + (m_lba - lba) * 512, m_sector.constData(), 512);
        return r;
    }
    qint64 sectorCount() override { return m_disk.sectorCount(); }
    QList<qint64> blockReads;

private:
    DiskSectorReader m_disk;
    qint64 m_lba = -1;
    QByteArray m_sector;
};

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
    // Then B, found backwards from C beyond 30 GiB, and D forwards from C.
    QList<QPair<qint64, qint64>> expected;
    for (const char* name : {"A", "V2", "W", "V1", "C", "B", "D"})
        expected.append({at(name).start, at(name).size});
    EXPECT_EQ(NtfsStartsAndSizes(), expected);
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        EXPECT_EQ(p.diskNum, 0);
        EXPECT_EQ(p.secPerCluster, 8);
        EXPECT_EQ(p.mftStartSec, p.partitionStartSector + 32);
        ASSERT_FALSE(p.mftFragmentList.isEmpty());
        EXPECT_EQ(p.mftFragmentList.first().firstSec, p.mftStartSec);
    }
    // Next to A: the exFAT volume, and the FAT32 volume right at its end;
    // next to D the exFAT volume of 4 KiB sectors, its record in 512-byte sectors.
    ASSERT_EQ(Public::DbrList_ExFat.size(), 2);
    EXPECT_EQ(Public::DbrList_ExFat[0].partitionStartSector, at("X").start);
    EXPECT_EQ(Public::DbrList_ExFat[0].volumeLength, at("X").size);
    const DbrInfoExFat& x4 = Public::DbrList_ExFat[1];
    EXPECT_EQ(x4.partitionStartSector, at("X4").start);
    EXPECT_EQ(x4.volumeLength, at("X4").size);
    EXPECT_EQ(x4.bytesPerSector, 4096);
    EXPECT_EQ(x4.heapStartSec + qint64(x4.clusterCount) * x4.secPerCluster, at("X4").start + at("X4").size);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    EXPECT_EQ(Public::DbrList_FAT32[0].partitionStartSector, at("Y").start);
    EXPECT_EQ(Public::DbrList_FAT32[0].totalSec, at("Y").size);

    // One row per partition, NTFS first, then exFAT, then FAT32, each listing
    // what went in with its size.
    QStandardItemModel* model = scope.rows();
    ASSERT_EQ(model->rowCount(), 10);
    for (int row = 0; row < 10; ++row) {
        const QString fs = model->item(row, 8)->text();
        const int index = model->item(row, 9)->text().toInt();
        SCOPED_TRACE((fs + QString::number(index)).toStdString());
        EXPECT_EQ(fs, row < 7 ? QStringLiteral("NTFS") : row < 9 ? QStringLiteral("ExFat") : QStringLiteral("FAT32"));
        if (fs == QLatin1String("ExFat") && index == 0)
            continue;  // the exFAT fixture's own tests compare it with its oracle
        const QString kind = fs == QLatin1String("FAT32") ? QStringLiteral("fat32")
            : fs == QLatin1String("ExFat")                  ? QStringLiteral("exfat4ksec")
            : index == 5                                     ? QStringLiteral("before")
                                                             : QStringLiteral("ntfs");
        ASSERT_FALSE(disk().files.value(kind).isEmpty()) << kind.toStdString();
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
    EXPECT_EQ(Public::DbrList_NTFS.size(), 7);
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
    EXPECT_EQ(Public::DbrList_NTFS.size(), 7);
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
    for (const char* name : {"A", "V2", "W", "V1", "C", "B", "D"})
        expected.append(at(name).start);
    EXPECT_EQ(ntfsStarts, expected);
    ASSERT_EQ(content.exFat.size(), 2);
    EXPECT_EQ(content.exFat[0].partitionStartSector, at("X").start);
    EXPECT_EQ(content.exFat[1].partitionStartSector, at("X4").start);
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

// Each neighbour window is searched once: the passes over the NTFS list skip
// B (found backwards from C, beyond 30 GiB itself) and D (found forwards from
// C), which the nested searches already searched around; no block is read twice.
TEST_F(PartitionSearchTest, EachNeighbourBlockIsReadOnce)
{
    ResultScope scope;
    SearchScope target(disk());
    ObservedDiskReader reader;
    FastScanDisk search;
    search.setReader(&reader);
    RunSearch(search, scope);
    ASSERT_EQ(Public::DbrList_NTFS.size(), 7);
    ASSERT_EQ(Public::DbrList_ExFat.size(), 2);
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    ASSERT_FALSE(reader.blockReads.isEmpty());
    EXPECT_EQ(search.neighbourBlockReads(), reader.blockReads.size());
    QMap<qint64, int> times;
    for (qint64 lba : reader.blockReads)
        ++times[lba];
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "block at " << it.key();
    // The windows below B and after D were searched.
    EXPECT_TRUE(times.contains(at("B").start - 2048));
    EXPECT_TRUE(times.contains(at("D").start + at("D").size + 1));
}

// A boot sector whose total-sector count is damaged (past the disk, or
// merely too large) does not send the probe loop past the partitions after
// it: the backup at the end of the claimed size does not repeat the count,
// so the loop goes on probing, and finds every partition it finds otherwise.
TEST_F(PartitionSearchTest, ADamagedTotalSectorCountDoesNotHideTheLaterPartitions)
{
    QFile image(disk().image);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    ASSERT_TRUE(image.seek(at("A").start * 512));
    const QByteArray boot = image.read(512);
    ASSERT_TRUE(boot.startsWith("\xEB\x52\x90"));
    // Past the disk; inside the disk, past V2, W and V1.
    for (const qint64 claimed : {qint64(0xFFFFFFFFFFFF), qint64(50000000)}) {
        SCOPED_TRACE(claimed);
        ResultScope scope;
        SearchScope target(disk());
        QByteArray damaged = boot;
        for (int i = 0; i < 8; ++i)
            damaged[0x28 + i] = char((claimed >> (8 * i)) & 0xFF);
        ObservedDiskReader reader;
        reader.replace(at("A").start, damaged);
        FastScanDisk search;
        search.setReader(&reader);
        RunSearch(search, scope);
        QList<qint64> starts;
        for (const LostPartitionInfo& f : search.foundPartitionList)
            starts.append(f.partitionStartSector);
        QList<qint64> expected;
        for (const char* name : {"A", "V2", "W", "V1", "C"})
            expected.append(at(name).start);
        EXPECT_EQ(starts, expected);
        ASSERT_FALSE(search.foundPartitionList.isEmpty());
        // The count stays what the boot sector says; only the skip is refused.
        EXPECT_EQ(search.foundPartitionList[0].partitionSizeSec, claimed);
        EXPECT_FALSE(search.foundPartitionList[0].sizeKnown);
        for (int i = 1; i < search.foundPartitionList.size(); ++i)
            EXPECT_EQ(search.foundPartitionList[i].sizeKnown, i != 1);  // V2's size is the guess
    }
}
