// The full sector scan over a GPT disk whose partition table is gone: NTFS,
// FAT32 with subfolders, exFAT, Ext4 and Ext3 made by the real tools, then the
// same disk with its boot sectors destroyed step by step, and a range scan.
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/ResultListing.h"
#include "scan/ImageFixtures.h"
#include "scan/ScanDiskThread.h"
#include "support/Fixture.h"
#include "support/FullScanDisk.h"
#include "record/SaveOrOpenRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using fullscan::File;
using Listing = QMap<QString, File>;

const fullscan::Disk& Disk() { return fullscan::TheDisk(); }

// Stands in for the main window: the end of the job, and the re-selection
// window that finds a lost disk again and opens the scan gate.
class Window : public QObject {
    Q_OBJECT
public:
    Window() { Public::mainWindow = this; }
    ~Window() override { Public::mainWindow = nullptr; }
    int ends = 0;
    int reselections = 0;
public slots:
    void ScanThreadEnd() { ++ends; }
    void SaveRecordEnd() {}
    void ShowSelectionDisk()
    {
        ++reselections;
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
        Public::scanObject.scanState = 1;
        if (Public::scanMutex.hasWaiter())
            Public::scanMutex.give();
    }
};

struct ScanRun {
    QTableWidget errors{0, 3};
    Window window;
    fixture::DiskTableScope table;

    // The whole disk, or the sectors from `from` up to `to`.
    explicit ScanRun(const QString& disk, qint64 from = 0, qint64 to = -1) : table({disk})
    {
        images::ClearScanFinds();
        Public::tableWidget_scan = &errors;
        Public::resultModel = nullptr;
        Public::saveScanRecord = false;
        Public::ignoreDroppedTips = false;
        Public::stopBuildTree = false;
        const qint64 sectors = Disk().sectors;
        ScanObject& so = Public::scanObject;
        so.diskNum = 0;
        so.partitionStartSector = -1;
        so.scanStartSec = from;
        so.scanEndSec = to < 0 ? sectors : to;
        so.totalSec = so.scanEndSec - from;
        so.diskTotalSec = sectors;
        so.scanState = 1;
        Public::scanRunning = true;
        Public::OpenDiskHandle(0);
    }
    ~ScanRun()
    {
        Public::tableWidget_scan = nullptr;
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::waitingWorker = 0;
        Public::diskDropped = false;
    }

    void scan()
    {
        ScanDiskThread worker;
        worker.start();
        while (!worker.wait(5))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// One partition record the scan left, with what its tree lists.
struct Found {
    QString fs;
    qint64 start = 0;
    qint64 sectors = 0;
    bool isVirtual = false;  // rebuilt without a boot sector
    bool orphanFolders = false;  // the exFAT folders found on their own, as a partition
    Listing entries;
};

QList<Found> Collect()
{
    QList<Found> found;
    auto add = [&](const QString& fs, qint64 start, qint64 sectors, bool isVirtual,
                   const std::function<void(const listing::EntrySink&)>& walk, bool orphans = false) {
        Found f{fs, start, sectors, isVirtual, orphans, {}};
        walk([&](const listing::Entry& e) {
            // The NTFS metadata files are shown under a folder of their own.
            const QString path = e.path();
            if (!path.startsWith(QStringLiteral("元文件/")))
                f.entries.insert(path, {e.size, e.deleted});
        });
        found.append(f);
    };
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        add("FAT32", p.partitionStartSector, p.totalSec, p.minDirCount > 1,
            [&](const listing::EntrySink& s) { listing::ListFat32(p, s); });
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i) {
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
        add("NTFS", p.partitionStartSector, p.partitionSizeSec, false,
            [&](const listing::EntrySink& s) { listing::ListNtfs(i, true, s); });
    }
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        add("ExFat", p.partitionStartSector, p.volumeLength, p.volumeLength == 0,
            [&](const listing::EntrySink& s) { listing::ListExFat(p, s); }, p.extraFlag != 0);
    for (const DbrInfoExt& p : Public::DbrList_Ext4)
        add("Ext4", p.partitionStartSector, p.totalSec, false, [&](const listing::EntrySink& s) { listing::ListExt(p, s); });
    for (const DbrInfoExt& p : Public::DbrList_Ext3)
        add("Ext3", p.partitionStartSector, p.totalSec, false, [&](const listing::EntrySink& s) { listing::ListExt(p, s); });
    return found;
}

// What the oracle says differs from the listing, at most a few lines.
std::string Differences(const Listing& want, const Listing& got)
{
    std::string out;
    int shown = 0;
    auto note = [&](const QString& line) {
        if (shown++ < 8)
            out += line.toStdString() + "\n";
    };
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        if (!got.contains(it.key()))
            note(QStringLiteral("missing %1").arg(it.key()));
        else if (!(got.value(it.key()) == it.value()))
            note(QStringLiteral("%1: size %2 deleted %3, listed %4 %5")
                     .arg(it.key()).arg(it.value().size).arg(it.value().deleted)
                     .arg(got.value(it.key()).size).arg(got.value(it.key()).deleted));
    }
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        if (!want.contains(it.key()))
            note(QStringLiteral("not in the oracle: %1").arg(it.key()));
    return out;
}

// How a partition must come back from a damaged disk.
enum class Expect {
    Exact,     // at its start with the size its boot sector or superblock gives
    Inside,    // rebuilt without a boot sector: starting inside the partition
    Absent,    // outside the scanned range
};

// Each partition of the layout once (besides the exFAT folders the builder
// rebuilds as a partition of their own), with the oracle's files.
void ExpectPartitions(const QMap<QString, Expect>& expect)
{
    const QList<Found> found = Collect();
    for (const fullscan::Placed& placed : Disk().layout) {
        SCOPED_TRACE(placed.fs.toStdString());
        const Expect how = expect.value(placed.fs, Expect::Exact);
        QList<Found> same;
        for (const Found& f : found)
            if (f.fs == placed.fs && !f.orphanFolders)
                same.append(f);
        if (how == Expect::Absent) {
            EXPECT_TRUE(same.isEmpty());
            continue;
        }
        QList<Found> here;
        for (const Found& f : same)
            if (f.start >= placed.start && f.start < placed.start + placed.sectors)
                here.append(f);
        ASSERT_EQ(here.size(), 1) << "records of this kind: " << same.size();
        const Found& f = here.first();
        if (how == Expect::Exact) {
            EXPECT_EQ(f.start, placed.start);
            EXPECT_FALSE(f.isVirtual);
            // A volume placed from its MFT takes its size from a boot sector
            // at its start, else from $Bitmap: whole bitmap bytes, so up to
            // 8 clusters more than the boot sector said, never less.
            bool bootAtStart = false;
            for (const NtfsPartitionInfo& t : Public::tempDbrList)
                bootAtStart = bootAtStart || t.partitionStartSector == placed.start;
            if (f.fs != "NTFS" || bootAtStart) {
                EXPECT_EQ(f.sectors, placed.sectors);
            } else {
                EXPECT_GE(f.sectors, placed.sectors);
                EXPECT_LT(f.sectors, placed.sectors + 8 * 128);
            }
        } else {
            EXPECT_TRUE(f.isVirtual || f.fs == "NTFS");
        }
        EXPECT_EQ(Differences(Disk().files.value(placed.fs), f.entries), "");
    }
}

// The NTFS boot-sector finds: the main one at the partition start, a backup at
// its last sector, each with the size it gives.
QList<qint64> NtfsBootFinds()
{
    const fullscan::Placed ntfs = Disk().placed("NTFS");
    QList<qint64> starts;
    for (const NtfsPartitionInfo& t : Public::tempDbrList) {
        EXPECT_EQ(t.partitionSizeSec, ntfs.sectors);
        starts.append(t.partitionStartSector);
    }
    return starts;
}

}  // namespace

// The table alone is gone: every partition at its start with its size and
// its files; the files inside carved as well.
TEST(FullScan, FindsEveryPartitionOfAWipedTable)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    ScanRun run(Disk().wiped);
    run.scan();
    EXPECT_EQ(run.window.ends, 1);
    EXPECT_EQ(run.errors.rowCount(), 0);
    EXPECT_EQ(Public::scanCurrentSec.load(), Disk().sectors);
    EXPECT_TRUE(Public::scanMutex.isOpen());
    ExpectPartitions({});
    const fullscan::Placed ntfs = Disk().placed("NTFS");
    EXPECT_EQ(NtfsBootFinds(), (QList<qint64>{ntfs.start, ntfs.start + ntfs.sectors}));
    // The ZIP archives in the NTFS were carved from its blocks: each at its size.
    QList<qint64> zips;
    for (auto it = Disk().files.value("NTFS").cbegin(); it != Disk().files.value("NTFS").cend(); ++it)
        if (it.key().endsWith(".zip"))
            zips.append(it.value().size);
    ASSERT_EQ(zips.size(), 6);
    for (const CarvedFileInfo& f : Public::fileTypeHash.value(QStringLiteral("zip"))) {
        EXPECT_TRUE(zips.removeOne(f.byteSize)) << f.byteSize;
        EXPECT_EQ(fixture::ReadFileRange(Disk().wiped, f.startByte, 4), QByteArray("PK\x03\x04", 4));
    }
    EXPECT_TRUE(zips.isEmpty());
}

// Each main boot sector and primary superblock zeroed: the backups place the
// partitions where they were.
TEST(FullScan, BackupBootSectorsPlaceThePartitions)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    ScanRun run(Disk().backups);
    run.scan();
    EXPECT_EQ(run.errors.rowCount(), 0);
    ExpectPartitions({});
    // Only the NTFS backup was found; the start comes from the MFT runs.
    const fullscan::Placed ntfs = Disk().placed("NTFS");
    EXPECT_EQ(NtfsBootFinds(), QList<qint64>{ntfs.start + ntfs.sectors});
}

// No boot sector left but the Ext backups: NTFS from its MFT-record runs
// alone, FAT32 from pairs of its directories, exFAT through its up-case table.
TEST(FullScan, RebuildsVolumesWithoutBootSectors)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    ScanRun run(Disk().bare);
    run.scan();
    EXPECT_EQ(run.errors.rowCount(), 0);
    EXPECT_TRUE(NtfsBootFinds().isEmpty());
    ExpectPartitions({{"NTFS", Expect::Exact}, {"FAT32", Expect::Inside}, {"ExFat", Expect::Inside}});
    // The clusters fall where they were.
    const fullscan::Placed exfat = Disk().placed("ExFat");
    const fullscan::Placed fat = Disk().placed("FAT32");
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        if (p.extraFlag == 0) {
            EXPECT_EQ(p.secPerCluster, 64);
            EXPECT_EQ(p.cluster0Sec, exfat.start + 4096 - 128);
            EXPECT_EQ(p.rootCluster, 4);
        }
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    EXPECT_EQ(Public::DbrList_FAT32[0].secPerCluster, 1);
    EXPECT_EQ(Public::DbrList_FAT32[0].cluster0Sec, fat.start + 32 + 2 * 1026 - 2);
    EXPECT_EQ(Public::DbrList_FAT32[0].fatMark, 1);
}

// A range of the disk: what lies in it, nothing else.
TEST(FullScan, ScansOnlyTheChosenRange)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    const fullscan::Placed fat = Disk().placed("FAT32");
    const fullscan::Placed exfat = Disk().placed("ExFat");
    ScanRun run(Disk().wiped, fat.start, exfat.start + exfat.sectors);
    run.scan();
    EXPECT_EQ(run.window.ends, 1);
    EXPECT_EQ(run.errors.rowCount(), 0);
    EXPECT_TRUE(Public::tempDbrList.isEmpty());
    EXPECT_TRUE(Public::mftFragmentList.isEmpty());
    ExpectPartitions({{"NTFS", Expect::Absent}, {"Ext4", Expect::Absent}, {"Ext3", Expect::Absent}});
}

// The automatic record: written where the program keeps its files, then
// opened again after a reset, it gives the same partitions and files.
TEST(FullScan, AutomaticRecordRoundTrip)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    fixture::TempDir cwd;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    ScanRun run(Disk().wiped);
    Public::saveScanRecord = true;
    run.scan();
    Public::saveScanRecord = false;
    QDir::setCurrent(before);
    const QString record = cwd.file("Record.scan");
    ASSERT_TRUE(QFile::exists(record));
    ExpectPartitions({});
    // The simple record keeps what the sector loop found; the exFAT folders
    // found on their own are regrouped after it, and not kept.
    QList<Found> scanned = Collect();
    scanned.erase(std::remove_if(scanned.begin(), scanned.end(), [](const Found& f) { return f.orphanFolders; }),
                  scanned.end());

    Public::ClearScanResults();
    Public::mftFragmentList.clear();
    Public::tempDbrList.clear();
    Public::exFatDirSectorList.clear();
    SaveOrOpenRecord opener(record, QStringLiteral("open"), 0);
    std::unique_ptr<QThread> t(QThread::create([&] { opener.run(); }));
    t->start();
    while (!t->wait(5))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QList<Found> reopened = Collect();
    auto kinds = [](const QList<Found>& l) {
        std::string out;
        for (const Found& f : l)
            out += QStringLiteral("%1@%2%3 ").arg(f.fs).arg(f.start).arg(f.orphanFolders ? "*" : "").toStdString();
        return out;
    };
    ASSERT_EQ(kinds(reopened), kinds(scanned));
    for (int i = 0; i < scanned.size(); ++i) {
        SCOPED_TRACE(scanned[i].fs.toStdString());
        EXPECT_EQ(reopened[i].fs, scanned[i].fs);
        EXPECT_EQ(reopened[i].start, scanned[i].start);
        EXPECT_EQ(Differences(scanned[i].entries, reopened[i].entries), "");
    }
}

// Faults of the disk: unreadable sectors give one row for their block, which
// names them, and the rest of the block is still examined, near the disk's
// end too; a lost disk pauses the scan until it is back, and the failed
// block is read again.
TEST(FullScan, ReadFaults)
{
    ASSERT_TRUE(Disk().ok) << Disk().error.toStdString();
    const qint64 sectors = Disk().sectors;
    const fullscan::Placed fat = Disk().placed("FAT32");
    const fullscan::Placed exfat = Disk().placed("ExFat");
    // Inside the FAT32 data area, whose folders are filed under the boot
    // sector found before without reading the disk.
    const qint64 dropAt = fat.start + 60000;
    const struct {
        const char* name;
        QList<QPair<qint64, qint64>> bad;  // unreadable runs (first, count)
        bool gone;                         // gone before the scan
        qint64 goneAt;                     // -1, or the sector whose read loses the disk
        int code;
        qint64 blockStart;
        int blocksBefore;                  // the row may name a block this many blocks earlier
        QString sectorText;                // the row's sector column; empty: any sector of the block
        int reselections;
    } cases[] = {
        {"unreadable sector", {{100, 1}}, false, -1, 23, 0, 0, "100", 0},
        {"unreadable runs", {{100, 64}, {300, 1}}, false, -1, 23, 0, 0, "100-163, 300", 0},
        // The FAT32 boot sector shares its block with it: without the rest of
        // the block read again, the partition would come back only from its folders.
        {"unreadable sector beside a boot sector", {{fat.start + 2, 1}}, false, -1, 23, fat.start / 2048 * 2048, 0,
         QString::number(fat.start + 2), 0},
        {"unreadable tail", {{sectors - 100, 1}}, false, -1, 23, (sectors - 100) / 2048 * 2048, 0,
         QString::number(sectors - 100), 0},
        // Gone before the scan opened it: the readers' handles are invalid (6), a drop.
        {"lost disk", {}, true, -1, 6, 0, 0, {}, 1},
        // Gone in the middle: the readers ahead of the worker fail as well, so
        // the row may name a block read a little earlier; every block after it
        // is read again once the disk is back.
        {"disk lost in the middle", {}, false, dropAt, 21, dropAt / 2048 * 2048, 8, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run(Disk().wiped);
        for (const auto& r : c.bad)
            platform::fault::AddUnreadableRange(0, quint64(r.first), quint64(r.second));
        if (c.gone)
            platform::fault::SetDiskGone(0, true);
        if (c.goneAt >= 0)
            platform::fault::SetDiskGoneAtSector(0, quint64(c.goneAt));
        run.scan();
        EXPECT_EQ(run.window.ends, 1);
        EXPECT_EQ(run.window.reselections, c.reselections);
        ASSERT_EQ(run.errors.rowCount(), 1);
        EXPECT_EQ(run.errors.item(0, 0)->text(), QString::number(c.code));
        const QString text = run.errors.item(0, 1)->text();
        if (!c.sectorText.isEmpty()) {
            EXPECT_EQ(text, c.sectorText);
        } else {
            const qint64 sec = text.toLongLong();
            EXPECT_GE(sec, c.blockStart - qint64(c.blocksBefore) * 2048);
            EXPECT_LT(sec, c.blockStart + 2048);
        }
        EXPECT_TRUE(Public::scanMutex.isOpen());
        ExpectPartitions({});
        platform::fault::Clear();
    }
}

#include "FullScanTest.moc"
