// The dropped-disk protocol seen from the window: a disk made by the real
// tools vanishes in the middle of a full scan (and of a tree build), the
// re-selection window lists the disks, and only the same disk lets the job
// go on; closing the window stops the job instead.
#include "core/DiskDrop.h"
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/DiskTable.h"
#include "scan/FastScan.h"
#include "scan/ResultScope.h"
#include "scan/ScanDiskThread.h"
#include "support/Fixture.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DiskTreeRows.h"
#include "ui/MainWindow.h"
#include "ui/ScanRange.h"
#include "ui/SelectionDisk.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 kFatStart = 2048;
constexpr qint64 kFatSectors = 131072;
constexpr qint64 kExtStart = kFatStart + kFatSectors;
constexpr qint64 kExtSectors = 65536;
constexpr qint64 kDiskSectors = kExtStart + kExtSectors + 4096;
// An empty stretch of the FAT32 partition: only the block loop reads it.
constexpr qint64 kDropSector = 100000;

QByteArray Content(int n, int size)
{
    QByteArray b;
    while (b.size() < size)
        b += QByteArray::number(n) + " line of the test file\n";
    return b.left(size);
}

bool Place(const QString& part, const QString& disk, qint64 startSector)
{
    return fixture::RunOk("dd", {"if=" + part, "of=" + disk, "bs=512", QStringLiteral("seek=%1").arg(startSector),
                                 "conv=notrunc,sparse", "status=none"});
}

// Disk A: an MBR with a FAT32 partition (sub-folders, a photo) and an Ext4
// partition. Disk B: another disk under the same file name, so its model
// text is the same, but of another size.
struct Disks {
    fixture::TempDir dir;
    QString a;
    QString b;
    qint64 subDirSector = -1;  // the sector of the FAT32 folder "SUB"
    bool ok = false;

    Disks()
    {
        QDir(dir.path()).mkpath("a");
        QDir(dir.path()).mkpath("b");
        a = dir.file("a/disk.img");
        b = dir.file("b/disk.img");
        const QString src = dir.file("src");
        QDir().mkpath(src + "/docs/deep");
        const QString fat = dir.file("fat.img");
        const QString ext = dir.file("ext.img");
        const QStringList mt = {"MTOOLS_SKIP_CHECK=1"};
        ok = fixture::WriteWholeFile(src + "/top.txt", Content(1, 3000))
            && fixture::WriteWholeFile(src + "/docs/a.txt", Content(2, 70000))
            && fixture::WriteWholeFile(src + "/docs/deep/b.bin", Content(3, 5000))
            && fixture::WriteWholeFile(dir.file("photo.jpg"), images::JpegBytes(Qt::darkCyan))
            && fixture::MakeSparseImage(fat, kFatSectors * 512)
            && fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-n", "DROPFAT", fat})
            && fixture::RunOk("mmd", {"-i", fat, "::/SUB", "::/SUB/INNER"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/top.txt", "::/TOP.TXT"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/docs/a.txt", "::/SUB/A.TXT"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, src + "/docs/deep/b.bin", "::/SUB/INNER/B.BIN"}, mt)
            && fixture::RunOk("mcopy", {"-i", fat, dir.file("photo.jpg"), "::/SUB/PHOTO.JPG"}, mt)
            && fixture::MakeSparseImage(ext, kExtSectors * 512)
            && fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-g", "2048", "-d", src, ext})
            && fixture::MakeSparseImage(a, kDiskSectors * 512)
            && fixture::RunOk("sfdisk", {"--no-reread", "-q", a}, {},
                              QStringLiteral("label: dos\nstart=%1, size=%2, type=c\nstart=%3, size=%4, type=83\n")
                                  .arg(kFatStart).arg(kFatSectors).arg(kExtStart).arg(kExtSectors).toLatin1())
            && Place(fat, a, kFatStart) && Place(ext, a, kExtStart)
            && fixture::MakeSparseImage(b, 60000 * 512)
            && fixture::RunOk("sfdisk", {"--no-reread", "-q", b}, {}, QByteArray("label: dos\nstart=2048, type=c\n"));
        if (ok)
            subDirSector = FindSubDir(fat);
        ok = ok && subDirSector > 0 && subDirSector < kDropSector;
    }

    // The folder's first cluster from the root directory the tools wrote.
    static qint64 FindSubDir(const QString& fat)
    {
        const QByteArray boot = fixture::ReadFileRange(fat, 0, 512);
        const auto le16 = [&](int o) { return qint64(quint8(boot[o])) | qint64(quint8(boot[o + 1])) << 8; };
        const auto le32 = [&](int o) { return le16(o) | le16(o + 2) << 16; };
        const qint64 perCluster = quint8(boot[13]);
        const qint64 dataStart = le16(14) + quint8(boot[16]) * le32(36);
        const qint64 rootSector = dataStart + (le32(44) - 2) * perCluster;
        const QByteArray root = fixture::ReadFileRange(fat, rootSector * 512, perCluster * 512);
        for (int o = 0; o + 32 <= root.size(); o += 32) {
            if (root.mid(o, 11) != QByteArray("SUB        "))
                continue;
            const QByteArray e = root.mid(o, 32);
            const qint64 cluster = (qint64(quint8(e[20])) | qint64(quint8(e[21])) << 8) << 16
                | qint64(quint8(e[26])) | qint64(quint8(e[27])) << 8;
            return kFatStart + dataStart + (cluster - 2) * perCluster;
        }
        return -1;
    }
};

Disks& TestDisks()
{
    static Disks disks;
    return disks;
}

bool HaveTools()
{
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mke2fs", "sfdisk"})
        if (!fixture::HaveTool(QString::fromLatin1(tool)))
            return false;
    return true;
}

// The main window as a job meets it: the real window's disk list, the real
// re-selection slot, and a count of the ends of the jobs (that slot belongs
// to the end of a job, which these tests leave out).
class MainStandIn : public QObject {
    Q_OBJECT
public:
    MainStandIn() : real(new MainWindow) { Public::mainWindow = this; }
    ~MainStandIn() override
    {
        SelectionDisk::Dismiss();
        real.reset();
        Public::mainWindow = nullptr;
    }
    std::unique_ptr<MainWindow> real;
    int reselections = 0;
    int ends = 0;
public slots:
    void PartitionInforToTree(bool enumerate)
    {
        if (real)
            real->PartitionInforToTree(enumerate);
    }
    void ShowSelectionDisk()
    {
        ++reselections;
        if (real)
            real->ShowSelectionDisk();
    }
    void Scan()
    {
        if (real)
            real->Scan();
    }
    void ScanThreadEnd() { ++ends; }
    void SaveRecordEnd() {}
};

// The target as a press on disk 0's row (or one of its partitions) leaves it.
void ChooseDisk0(qint64 partitionStart = -1, qint64 partitionSectors = 0)
{
    RefreshDisk().GetDiskPartitionInfo();
    ASSERT_FALSE(Public::diskInfoList.isEmpty());
    const DiskInfo disk = Public::diskInfoList.first();
    ASSERT_EQ(disk.diskNum, 0);
    ScanObject& so = Public::scanObject;
    so.diskNum = 0;
    so.diskName = reselect::Listed(disk).text;
    EXPECT_EQ(so.diskName, disktree::DiskRowText(disk).trimmed());
    so.diskTotalSec = disk.totalSec;
    so.partitionStartSector = partitionStart;
    so.driveLetter = partitionStart >= 0 ? QStringLiteral("DROPFAT(:)") : QString();
    so.totalSec = partitionStart >= 0 ? partitionSectors : kDiskSectors;
    so.scanStartSec = partitionStart >= 0 ? partitionStart : 0;
    so.scanEndSec = so.scanStartSec + so.totalSec;
    so.scanState = 1;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
}

// Everything a job needs around it, and the state it leaves, put back.
struct JobScope {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    testmodel::ResultScope results;
    fixture::DiskTableScope table;
    MainStandIn main;
    QTableWidget errors{0, 3};

    explicit JobScope(const QStringList& disks) : table(disks)
    {
        images::ClearScanFinds();
        Public::tableWidget_scan = &errors;
        Public::saveScanRecord = false;
        Public::ignoreDroppedTips = false;
        Public::ResetTreeBuildStop();
        Public::stopCopy = 0;
        Public::scanRunning = true;
        Public::waitingWorker = 0;
    }
    ~JobScope()
    {
        SelectionDisk::Dismiss();
        Public::tableWidget_scan = nullptr;
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::waitingWorker = 0;
        Public::diskDropped = false;
        Public::scanRunning = false;
        Public::ResetTreeBuildStop();
        Public::scanObject.diskNum = -1;
    }
};

// Serves the GUI thread until the job ends or the re-selection window shows.
SelectionDisk* RunUntilWindow(QThread& job)
{
    while (!job.isFinished() && !SelectionDisk::Current())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return SelectionDisk::Current();
}

void RunToEnd(QThread& job)
{
    while (!job.wait(5))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A tick of the window's timer, then the enumeration it asked for.
void Tick(QPointer<SelectionDisk> window)
{
    if (!window)
        return;
    window->RefreshDisk();
    QCoreApplication::processEvents();
}

// What a job found, as comparable text: partitions, their files, carved files.
QStringList ResultText()
{
    QStringList out;
    for (const DbrInfoFat32& p : Public::DbrList_FAT32) {
        out << QStringLiteral("FAT32 %1 %2").arg(p.partitionStartSector).arg(p.totalSec);
        QStringList files;
        for (const Fat32FileInfo& f : p.fileInfoList)
            files << QStringLiteral("  %1 %2 %3").arg(f.fileName).arg(f.fileSize).arg(f.deleted);
        files.sort();
        out << files;
    }
    for (const DbrInfoExt& p : Public::DbrList_Ext4) {
        out << QStringLiteral("Ext4 %1 %2").arg(p.partitionStartSector).arg(p.totalSec);
        QStringList files;
        for (const ExtFileInfo& f : p.fileInfoList)
            files << QStringLiteral("  %1 %2 %3").arg(f.fileName).arg(f.fileSize).arg(f.deleted);
        files.sort();
        out << files;
    }
    QStringList carved;
    for (auto it = Public::fileTypeHash.cbegin(); it != Public::fileTypeHash.cend(); ++it)
        for (const CarvedFileInfo& f : it.value())
            carved << QStringLiteral("%1 %2 %3").arg(it.key()).arg(f.startByte).arg(f.byteSize);
    carved.sort();
    return out << carved;
}

QStringList FullScanResult(const QString& disk)
{
    JobScope job({disk});
    ChooseDisk0();
    ScanDiskThread scan;
    scan.start();
    RunToEnd(scan);
    EXPECT_EQ(job.main.reselections, 0);
    return ResultText();
}

}  // namespace

TEST(SelectionDisk, SameDiskRule)
{
    DiskInfo disk;
    disk.diskNum = 1;
    disk.totalSec = 212780;
    disk.diskModel = QStringLiteral("Image disk.img  ");
    const reselect::DiskIdentity listed = reselect::Listed(disk);
    EXPECT_EQ(listed.text, QStringLiteral("磁盘1: Image disk.img"));

    ScanObject target;
    target.diskNum = 1;
    target.diskName = QStringLiteral("磁盘1: Image disk.img");
    target.diskTotalSec = 999;
    // The size comes from the list when the list still holds the disk.
    EXPECT_EQ(reselect::LostDisk(target, {disk}).totalSec, 212780);
    EXPECT_EQ(reselect::LostDisk(target, {}).totalSec, 999);
    const reselect::DiskIdentity lost = reselect::LostDisk(target, {disk});

    const struct {
        const char* name;
        reselect::DiskIdentity found;
        bool same;
    } cases[] = {
        {"itself", listed, true},
        {"another size", {1, listed.text, 212781}, false},
        {"another number", {2, QStringLiteral("磁盘2: Image disk.img"), 212780}, false},
        {"a model ending alike", {1, QStringLiteral("磁盘1: Big Image disk.img"), 212780}, false},
        {"the number only", {1, QStringLiteral("磁盘1: Other"), 212780}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reselect::SameDisk(lost, c.found), c.same) << c.name;
    // No disk chosen: nothing is the same.
    EXPECT_FALSE(reselect::SameDisk(reselect::DiskIdentity{}, reselect::DiskIdentity{}));
    // A size nobody knows is not compared.
    EXPECT_TRUE(reselect::SameDisk({1, listed.text, 0}, {1, listed.text, 5}));
}

// The disk drops at a sector in the middle of a full scan and comes back:
// the scan pauses, the window finds the same disk by itself at the second
// tick after it is back, and the scan ends with what an undisturbed scan finds.
TEST(SelectionDisk, FullScanResumesOnTheSameDisk)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    const QStringList undisturbed = FullScanResult(TestDisks().a);
    ASSERT_TRUE(undisturbed.join('\n').contains("A.TXT 70000")) << undisturbed.join('\n').toStdString();
    ASSERT_TRUE(undisturbed.join('\n').contains("Ext4 133120"));

    JobScope job({TestDisks().a});
    ChooseDisk0();
    QTreeView* mainList = Public::treeView;
    platform::fault::SetDiskGoneAtSector(0, quint64(kDropSector));
    ScanDiskThread scan;
    scan.start();
    QPointer<SelectionDisk> window = RunUntilWindow(scan);
    ASSERT_TRUE(window) << "the scan ended without waiting for its disk";
    QCoreApplication::processEvents();

    EXPECT_EQ(Public::scanObject.scanState, 2);
    EXPECT_TRUE(Public::diskDropped.load());
    EXPECT_EQ(Public::waitingWorker.load(), diskdrop::SectorScan);
    EXPECT_TRUE(Public::scanMutex.hasWaiter());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowModal));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint) << "a way out";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(window->windowTitle(), Public::softName);
    EXPECT_EQ(window->refreshTimer()->interval(), SelectionDisk::kRefreshMs);
    EXPECT_TRUE(window->refreshTimer()->isActive());
    // Its own list is the disk view now, filled by a fresh enumeration without the lost disk.
    auto* ownList = window->findChild<QTreeView*>(QStringLiteral("treeView"));
    EXPECT_EQ(Public::treeView, ownList);
    ASSERT_NE(ownList->model(), nullptr);
    EXPECT_EQ(ownList->model()->rowCount(), 0);
    // The timer's own ticks are left out of the test: it ticks by hand.
    window->refreshTimer()->setInterval(24 * 3600 * 1000);

    // Still gone: ticks change nothing; a second announcement shows no second window.
    Tick(window);
    Tick(window);
    ASSERT_TRUE(window);
    EXPECT_TRUE(Public::scanMutex.hasWaiter());
    QMetaObject::invokeMethod(&job.main, "ShowSelectionDisk", Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(SelectionDisk::Current(), window.data());

    // Listed again, but gone once more when it is opened: the window stays.
    platform::fault::SetDiskGone(0, false);
    Tick(window);
    ASSERT_EQ(ownList->model()->rowCount(), 1);
    platform::fault::SetDiskGone(0, true);
    Tick(window);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->refreshTimer()->isActive());
    EXPECT_TRUE(Public::scanMutex.hasWaiter());

    // Back for good: the tick that lists it, then the one that resumes.
    platform::fault::SetDiskGone(0, false);
    Tick(window);
    ASSERT_TRUE(window && window->isVisible());
    Tick(window);
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_EQ(Public::treeView, mainList) << "the disk view points back to the main list";
    RunToEnd(scan);
    EXPECT_TRUE(window.isNull()) << "the window goes once closed";
    EXPECT_EQ(Public::scanObject.scanState, 1);
    EXPECT_EQ(job.main.ends, 1);
    EXPECT_TRUE(Public::scanMutex.isOpen());
    EXPECT_FALSE(Public::scanMutex.hasWaiter());
    ASSERT_EQ(job.errors.rowCount(), 1);
    EXPECT_EQ(job.errors.item(0, 0)->text(), QStringLiteral("21"));
    EXPECT_EQ(ResultText(), undisturbed);
    // The main list was rebuilt into a model of its own, with the disk again.
    ASSERT_NE(mainList->model(), nullptr);
    EXPECT_EQ(mainList->model()->parent(), mainList);
    EXPECT_EQ(mainList->model()->rowCount(), 1);
}

// While the scan waits, another disk takes the lost one's place (same file
// name, so the same model text, but another size), and the lost one comes
// back under another number: neither is taken. Closing the window stops the
// scan, and nothing waits again.
TEST(SelectionDisk, AnotherDiskIsRefusedAndClosingEndsTheJob)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    JobScope job({TestDisks().a});
    ChooseDisk0();
    const QString lostName = Public::scanObject.diskName;
    QTreeView* mainList = Public::treeView;
    platform::fault::SetDiskGoneAtSector(0, quint64(kDropSector));
    ScanDiskThread scan;
    scan.start();
    QPointer<SelectionDisk> window = RunUntilWindow(scan);
    ASSERT_TRUE(window);
    window->refreshTimer()->setInterval(24 * 3600 * 1000);
    auto* ownList = window->findChild<QTreeView*>(QStringLiteral("treeView"));
    QCoreApplication::processEvents();
    platform::fault::SetDiskGone(0, false);
    platform::SetDiskTable({TestDisks().b.toStdString(), TestDisks().a.toStdString()});

    Tick(window);
    QPointer<QAbstractItemModel> earlier = ownList->model();
    Tick(window);
    Tick(window);
    ASSERT_TRUE(window && window->isVisible()) << "no other disk resumes by itself";
    // The listings a later one replaced do not pile up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(earlier.isNull());
    ASSERT_NE(ownList->model(), nullptr);
    QAbstractItemModel* list = ownList->model();
    ASSERT_EQ(list->rowCount(), 2);
    const QString other = list->index(0, 0).data().toString().trimmed();
    EXPECT_EQ(other, lostName) << "the other disk carries the same text";
    EXPECT_NE(list->index(0, 4).data().toString(), list->index(1, 4).data().toString());

    const QString refusal = QStringLiteral("当前选中的盘和之前扫描的盘不一样，请重新选择\n%1。").arg(lostName);
    const QModelIndex otherDisk = list->index(0, 0);
    const QModelIndex otherPartition = list->index(0, 0, otherDisk);
    const QModelIndex lostUnderNumber1 = list->index(1, 0);
    ASSERT_TRUE(otherPartition.isValid());
    for (const QModelIndex& index : {otherDisk, otherPartition, lostUnderNumber1}) {
        job.desk.choices.enqueue(0);
        window->on_treeView_doubleClicked(index);
    }
    ASSERT_EQ(job.desk.messages.size(), 3);
    for (const testdesk::Message& m : job.desk.messages) {
        EXPECT_EQ(m.title, QStringLiteral("提示"));
        EXPECT_EQ(m.text, refusal);
        EXPECT_EQ(m.buttons, QStringList{QStringLiteral("好的")});
    }
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_TRUE(Public::scanMutex.hasWaiter());
    EXPECT_EQ(Public::scanObject.diskNum, 0);

    // The way out: the wait ends, the scan stops and ends once, no second window.
    window->close();
    EXPECT_EQ(Public::treeView, mainList);
    RunToEnd(scan);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(SelectionDisk::Current());
    EXPECT_EQ(job.main.reselections, 1);
    EXPECT_EQ(job.main.ends, 1);
    EXPECT_FALSE(Public::scanRunning.load());
    EXPECT_TRUE(Public::TreeBuildStopRequested());
    EXPECT_TRUE(Public::scanMutex.isOpen());
    EXPECT_FALSE(Public::scanMutex.hasWaiter());
}

// With the option "忽略掉线提示" a full scan whose disk drops shows no
// window and does not pause: it ends with what it could read.
TEST(SelectionDisk, IgnoredDropShowsNoWindow)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    JobScope job({TestDisks().a});
    ChooseDisk0();
    Public::ignoreDroppedTips = true;
    platform::fault::SetDiskGoneAtSector(0, quint64(kDropSector));
    ScanDiskThread scan;
    scan.start();
    RunToEnd(scan);
    Public::ignoreDroppedTips = false;
    EXPECT_EQ(job.main.reselections, 0);
    EXPECT_FALSE(SelectionDisk::Current());
    EXPECT_EQ(job.main.ends, 1);
    EXPECT_FALSE(Public::diskDropped.load());
    EXPECT_NE(Public::scanObject.scanState, 2);
    EXPECT_TRUE(Public::scanMutex.isOpen());
    EXPECT_GT(job.errors.rowCount(), 0);
    EXPECT_EQ(job.errors.item(job.errors.rowCount() - 1, 0)->text(), QStringLiteral("21"));
}

// A tree build that loses its disk waits at the tree gate; a double-click on
// a partition row of the same disk lets it go on, and the tree is whole.
TEST(SelectionDisk, TreeBuildResumesByDoubleClick)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    auto fastScan = [](qint64 dropSector, int& reselections) {
        JobScope job({TestDisks().a});
        ChooseDisk0(kFatStart, kFatSectors);
        if (dropSector >= 0)
            platform::fault::SetDiskGoneAtSector(0, quint64(dropSector));
        FastScan scan;
        scan.start();
        QPointer<SelectionDisk> window = RunUntilWindow(scan);
        if (window) {
            window->refreshTimer()->setInterval(24 * 3600 * 1000);
            EXPECT_EQ(Public::waitingWorker.load(), diskdrop::TreeBuild);
            EXPECT_TRUE(Public::buildTreeMutex.hasWaiter());
            platform::fault::SetDiskGone(0, false);
            Tick(window);
            auto* ownList = window->findChild<QTreeView*>(QStringLiteral("treeView"));
            const QModelIndex disk = ownList->model()->index(0, 0);
            const QModelIndex partition = ownList->model()->index(0, 0, disk);
            EXPECT_TRUE(partition.isValid());
            window->on_treeView_doubleClicked(partition.sibling(partition.row(), 1));
            EXPECT_TRUE(!window || !window->isVisible());
            EXPECT_TRUE(job.desk.messages.isEmpty());
        }
        RunToEnd(scan);
        reselections = job.main.reselections;
        EXPECT_TRUE(Public::buildTreeMutex.isOpen());
        EXPECT_FALSE(Public::buildTreeMutex.hasWaiter());
        EXPECT_EQ(job.main.ends, 1);
        return ResultText();
    };
    int reselections = -1;
    const QStringList undisturbed = fastScan(-1, reselections);
    EXPECT_EQ(reselections, 0);
    ASSERT_TRUE(undisturbed.join('\n').contains("B.BIN 5000")) << undisturbed.join('\n').toStdString();
    const QStringList resumed = fastScan(TestDisks().subDirSector, reselections);
    EXPECT_EQ(reselections, 1);
    EXPECT_EQ(resumed, undisturbed);
}

// The scan-range window on the same disk: the range confirmed there is what
// the full scan reads. Only the Ext4 partition lies in it, so only it is found.
TEST(ScanRangeRun, TheFullScanReadsTheConfirmedRange)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    JobScope job({TestDisks().a});
    ChooseDisk0();
    job.desk.startJobsForReal = true;
    job.main.real->SetScanRange();
    ScanRange* range = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<ScanRange*>(top))
            if (r->isVisible())
                range = r;
    ASSERT_NE(range, nullptr);
    // 65 MB and 97 MB: the first and the end sector of the Ext4 partition.
    range->findChild<QComboBox*>(QStringLiteral("comboBox_Start"))->setCurrentIndex(2);
    range->findChild<QLineEdit*>(QStringLiteral("lineEdit_Start"))->setText(QStringLiteral("65"));
    range->findChild<QComboBox*>(QStringLiteral("comboBox_End"))->setCurrentIndex(2);
    range->findChild<QLineEdit*>(QStringLiteral("lineEdit_End"))->setText(QStringLiteral("97"));
    range->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(job.desk.messages.isEmpty());
    EXPECT_EQ(Public::scanObject.scanStartSec, kExtStart);
    EXPECT_EQ(Public::scanObject.scanEndSec, kExtStart + kExtSectors);
    ASSERT_EQ(job.desk.jobs.size(), 1);
    QPointer<QThread> scan = job.desk.jobs[0];
    ASSERT_TRUE(dynamic_cast<ScanDiskThread*>(scan.data()));
    while (scan && !scan->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(job.main.ends, 1);
    EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
    ASSERT_EQ(Public::DbrList_Ext4.size(), 1);
    EXPECT_EQ(Public::DbrList_Ext4[0].partitionStartSector, kExtStart);
    EXPECT_TRUE(ResultText().join('\n').contains(QStringLiteral("a.txt 70000")));
}

// The window as the main window shows it: one at a time, a gate given only
// to a worker that waits at it, nothing judged before its own listing, and
// closing it as the way out of a wait.
TEST(SelectionDisk, OneWindowAndItsGates)
{
    if (!HaveTools())
        GTEST_SKIP() << "mkfs.fat, mtools, mke2fs and sfdisk are needed";
    ASSERT_TRUE(TestDisks().ok);
    JobScope job({TestDisks().a});
    std::unique_ptr<MainWindow>& w = job.main.real;
    ChooseDisk0();
    Public::scanObject.scanState = 0;

    // Opened without a waiting worker: the disk is found, no gate is given.
    Public::waitingWorker = diskdrop::SectorScan;
    Public::scanMutex.take();
    w->ShowSelectionDisk();
    QPointer<SelectionDisk> first = SelectionDisk::Current();
    ASSERT_TRUE(first);
    w->ShowSelectionDisk();
    EXPECT_EQ(SelectionDisk::Current(), first.data()) << "one window at a time";
    // The list is still the one from before: nothing is judged on it.
    first->RefreshDisk();
    EXPECT_TRUE(first->isVisible());
    QCoreApplication::processEvents();
    first->RefreshDisk();
    EXPECT_FALSE(first && first->isVisible());
    EXPECT_FALSE(Public::scanMutex.isOpen()) << "no worker waits there";
    EXPECT_EQ(Public::scanObject.scanState, 0);
    Public::scanMutex.give();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // A tree build that waits is let go when its disk is found.
    Public::waitingWorker = diskdrop::TreeBuild;
    Public::buildTreeMutex.take();
    Public::buildTreeMutex.setWaiting(true);
    w->ShowSelectionDisk();
    QPointer<SelectionDisk> second = SelectionDisk::Current();
    ASSERT_TRUE(second);
    QCoreApplication::processEvents();
    second->RefreshDisk();
    EXPECT_TRUE(Public::buildTreeMutex.isOpen());
    Public::buildTreeMutex.setWaiting(false);
    EXPECT_FALSE(Public::TreeBuildStopRequested());

    // A copy that waits, and the window closed: the copy is stopped and let go.
    Public::waitingWorker = diskdrop::Copy;
    Public::copyMutex.take();
    Public::copyMutex.setWaiting(true);
    w->ShowSelectionDisk();
    ASSERT_TRUE(SelectionDisk::Current());
    SelectionDisk::Current()->close();
    EXPECT_TRUE(Public::copyMutex.isOpen());
    EXPECT_EQ(Public::stopCopy.load(), 1);
    Public::copyMutex.setWaiting(false);
    Public::stopCopy = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The slot nothing connects: the current row of the disk view counts as
    // a double-click, then the scan is told to stop.
    Public::waitingWorker = diskdrop::SectorScan;
    Public::scanRunning = true;
    Public::scanMutex.take();
    Public::scanMutex.setWaiting(true);
    w->ShowSelectionDisk();
    QPointer<SelectionDisk> stopping = SelectionDisk::Current();
    ASSERT_TRUE(stopping);
    QCoreApplication::processEvents();
    ASSERT_EQ(Public::treeView->model()->rowCount(), 1);
    Public::treeView->setCurrentIndex(Public::treeView->model()->index(0, 0));
    stopping->StopScan();
    EXPECT_FALSE(stopping && stopping->isVisible());
    EXPECT_TRUE(Public::scanMutex.isOpen());
    EXPECT_EQ(Public::scanObject.scanState, 1);
    EXPECT_FALSE(Public::scanRunning.load());
    Public::scanMutex.setWaiting(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The main window going takes an open re-selection window with it.
    w->ShowSelectionDisk();
    QPointer<SelectionDisk> last = SelectionDisk::Current();
    ASSERT_TRUE(last);
    Public::mainWindow = w.get();
    w.reset();
    EXPECT_TRUE(last.isNull());
}

#include "SelectionDiskTest.moc"
