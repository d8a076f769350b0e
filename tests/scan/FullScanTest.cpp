// The full sector scan over a disk whose partition table is gone: FAT32 with
// subfolders, Ext4 and Ext3 made by the real tools and placed at known starts.
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "scan/ScanDiskThread.h"
#include "support/Fixture.h"
#include "support/ResultModel.h"
#include "record/SaveOrOpenRecord.h"
#include "ImageFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr qint64 kFat32Start = 2048;
constexpr qint64 kFat32Sectors = 131072;
constexpr qint64 kExt4Start = kFat32Start + kFat32Sectors;
constexpr qint64 kExt4Sectors = 65536;
constexpr qint64 kExt3Start = kExt4Start + kExt4Sectors;
constexpr qint64 kExt3Sectors = 65536;
constexpr qint64 kDiskSectors = kExt3Start + kExt3Sectors + 2048;

QByteArray Content(int n, int size)
{
    QByteArray b;
    while (b.size() < size)
        b += QByteArray::number(n) + " line of the test file\n";
    return b.left(size);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool Place(const QString& part, const QString& disk, qint64 startSector)
{
    return fixture::RunOk("dd", {"if=" + part, "of=" + disk, "bs=512", QStringLiteral("seek=%1").arg(startSector),
                                 "conv=notrunc,sparse", "status=none"});
}

// The disk, made once for the whole suite.
struct WipedDisk {
    fixture::TempDir dir;
    QString path;
    bool ok = false;

    WipedDisk()
    {
        path = dir.file("disk.img");
        const QString src = dir.file("src");
        QDir().mkpath(src + "/docs/deep");
        bool good = fixture::MakeSparseImage(path, kDiskSectors * 512)
            && WriteFile(src + "/top.txt", Content(1, 3000)) && WriteFile(src + "/docs/a.txt", Content(2, 70000))
            && WriteFile(src + "/docs/deep/b.bin", Content(3, 5000));
        const QString fat = dir.file("fat.img");
        const QStringList mt = {"MTOOLS_SKIP_CHECK=1"};
        good = good && fixture::MakeSparseImage(fat, kFat32Sectors * 512)
            && fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-n", "SCANFAT", fat})
            && fixture::RunOk("mmd", {"-i", fat, "::/SUB", "::/SUB/INNER"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/top.txt", "::/TOP.TXT"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/docs/a.txt", "::/SUB/A.TXT"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/docs/deep/b.bin", "::/SUB/INNER/B.BIN"}, mt)
            && WriteFile(dir.file("photo.jpg"), images::JpegBytes(Qt::darkCyan))
            && fixture::RunOk("mcopy", {"-i", fat, dir.file("photo.jpg"), "::/SUB/PHOTO.JPG"}, mt)
            && Place(fat, path, kFat32Start);
        const QString e4 = dir.file("e4.img");
        good = good && fixture::MakeSparseImage(e4, kExt4Sectors * 512)
            && fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-g", "2048", "-d", src, e4})
            && Place(e4, path, kExt4Start);
        const QString e3 = dir.file("e3.img");
        good = good && fixture::MakeSparseImage(e3, kExt3Sectors * 512)
            && fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext3", "-b", "1024", "-I", "128", "-d", src, e3})
            && Place(e3, path, kExt3Start);
        ok = good;
    }
};

WipedDisk& Disk()
{
    static WipedDisk disk;
    return disk;
}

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

    explicit ScanRun(const QString& disk) : table({disk})
    {
        Public::ClearScanResults();
        Public::mftFragmentList.clear();
        Public::tempDbrList.clear();
        Public::foundFat32DirList.clear();
        Public::exFatDirSectorList.clear();
        Public::tableWidget_scan = &errors;
        Public::resultModel = nullptr;
        Public::saveScanRecord = false;
        Public::ignoreDroppedTips = false;
        Public::stopBuildTree = false;
        ScanObject& so = Public::scanObject;
        so.diskNum = 0;
        so.partitionStartSector = -1;
        so.scanStartSec = 0;
        so.totalSec = kDiskSectors;
        so.diskTotalSec = kDiskSectors;
        so.scanEndSec = kDiskSectors;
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

template <typename List>
QSet<QString> Names(const List& files)
{
    QSet<QString> names;
    for (const auto& f : files)
        if (!f.deleted && !f.fileName.isEmpty())
            names.insert(f.fileName);
    return names;
}

void ExpectFound()
{
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    const DbrInfoFat32& fat = Public::DbrList_FAT32[0];
    EXPECT_EQ(fat.partitionStartSector, kFat32Start);
    EXPECT_EQ(fat.totalSec, kFat32Sectors);
    const QSet<QString> fatNames = Names(fat.fileInfoList);
    for (const char* n : {"TOP.TXT", "SUB", "A.TXT", "INNER", "B.BIN"})
        EXPECT_TRUE(fatNames.contains(QString::fromLatin1(n))) << n;
    for (const Fat32FileInfo& f : fat.fileInfoList) {
        if (f.fileName == "A.TXT") {
            EXPECT_EQ(f.fileSize, 70000u);
        }
    }
    const struct {
        const QList<DbrInfoExt>* list;
        qint64 start;
        qint64 sectors;
    } exts[] = {{&Public::DbrList_Ext4, kExt4Start, kExt4Sectors}, {&Public::DbrList_Ext3, kExt3Start, kExt3Sectors}};
    for (const auto& e : exts) {
        ASSERT_EQ(e.list->size(), 1) << e.start;
        const DbrInfoExt& p = e.list->first();
        EXPECT_EQ(p.partitionStartSector, e.start);
        EXPECT_EQ(p.totalSec, e.sectors);
        const QSet<QString> names = Names(p.fileInfoList);
        for (const char* n : {"top.txt", "docs", "a.txt", "deep", "b.bin"})
            EXPECT_TRUE(names.contains(QString::fromLatin1(n))) << e.start << " " << n;
        for (const ExtFileInfo& f : p.fileInfoList) {
            if (f.fileName == "a.txt") {
                EXPECT_EQ(f.fileSize, 70000);
            }
        }
    }
}

}  // namespace

TEST(FullScan, FindsEveryPartitionOfAWipedTable)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mke2fs"))
        GTEST_SKIP() << "mkfs.fat and mke2fs are needed";
    ASSERT_TRUE(Disk().ok);
    ScanRun run(Disk().path);
    run.scan();
    EXPECT_EQ(run.window.ends, 1);
    EXPECT_EQ(run.errors.rowCount(), 0);
    EXPECT_EQ(Public::scanCurrentSec.load(), kDiskSectors);
    EXPECT_TRUE(Public::scanMutex.isOpen());
    ExpectFound();
    // The photo was carved from its blocks as well.
    const QByteArray jpeg = images::JpegBytes(Qt::darkCyan);
    bool carved = false;
    for (const CarvedFileInfo& f : Public::fileTypeHash.value(QStringLiteral("jpg")))
        carved = carved || (f.byteSize == jpeg.size()
                            && fixture::ReadFileRange(Disk().path, f.startByte, f.byteSize) == jpeg);
    EXPECT_TRUE(carved);
}

// The automatic record: written where the program keeps its files, then
// opened again after a reset, it gives the same partitions and files.
TEST(FullScan, AutomaticRecordRoundTrip)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mke2fs"))
        GTEST_SKIP() << "mkfs.fat and mke2fs are needed";
    ASSERT_TRUE(Disk().ok);
    fixture::TempDir cwd;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    ScanRun run(Disk().path);
    Public::saveScanRecord = true;
    run.scan();
    Public::saveScanRecord = false;
    QDir::setCurrent(before);
    const QString record = cwd.file("Record.scan");
    ASSERT_TRUE(QFile::exists(record));
    ExpectFound();
    const QSet<QString> fat = Names(Public::DbrList_FAT32.value(0).fileInfoList);

    Public::ClearScanResults();
    Public::mftFragmentList.clear();
    Public::tempDbrList.clear();
    SaveOrOpenRecord opener(record, QStringLiteral("open"), 0);
    std::unique_ptr<QThread> t(QThread::create([&] { opener.run(); }));
    t->start();
    while (!t->wait(5))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    EXPECT_EQ(Public::DbrList_FAT32[0].partitionStartSector, kFat32Start);
    EXPECT_EQ(Names(Public::DbrList_FAT32[0].fileInfoList), fat);
    ASSERT_EQ(Public::DbrList_Ext4.size(), 1);
    EXPECT_EQ(Public::DbrList_Ext4[0].partitionStartSector, kExt4Start);
}

// Faults of the disk: an unreadable block gives a row and the scan goes on;
// an error in the last 29,999 sectors gives its row and ends the scan; a lost
// disk pauses the scan until it is back, and the failed block is read again.
TEST(FullScan, ReadFaults)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mke2fs"))
        GTEST_SKIP() << "mkfs.fat and mke2fs are needed";
    ASSERT_TRUE(Disk().ok);
    const struct {
        const char* name;
        qint64 badSector;  // -1: none
        bool gone;
        int code;
        qint64 blockStart;
        int reselections;
    } cases[] = {
        {"unreadable block", 100, false, 23, 0, 0},
        {"unreadable tail", kDiskSectors - 100, false, 23, (kDiskSectors - 100) / 2048 * 2048, 0},
        // Gone before the scan opened it: the reader's handle is invalid (6), a drop.
        {"lost disk", -1, true, 6, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run(Disk().path);
        if (c.badSector >= 0)
            platform::fault::AddUnreadableRange(0, quint64(c.badSector), 1);
        if (c.gone)
            platform::fault::SetDiskGone(0, true);
        run.scan();
        EXPECT_EQ(run.window.ends, 1);
        EXPECT_EQ(run.window.reselections, c.reselections);
        ASSERT_EQ(run.errors.rowCount(), 1);
        EXPECT_EQ(run.errors.item(0, 0)->text(), QString::number(c.code));
        const qint64 sec = run.errors.item(0, 1)->text().toLongLong();
        EXPECT_GE(sec, c.blockStart);
        EXPECT_LT(sec, c.blockStart + 2048);
        EXPECT_TRUE(Public::scanMutex.isOpen());
        ExpectFound();
        platform::fault::Clear();
    }
}

#include "FullScanTest.moc"
