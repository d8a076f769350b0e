// The user's four steps in the main window, over an MBR disk image with a
// FAT32 partition (mkfs.fat + mtools) and an ext4 partition (mke2fs -d):
// choose the disk row, full scan, nothing ticked, copy. Every file that went
// in, in both partitions, comes out byte-equal to what went in and to what
// tsk_recover -e extracts from the same partition.
#include "core/Public.h"
#include "support/Fixture.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/SaveButtonCopy.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QDirIterator>
#include <QMap>
#include <QPointer>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// The test image in 512-byte sectors: FAT32 from 2048 for 81920 sectors, ext4 right after it from
// 83968 for 24576, and 2048 spare sectors at the end, 110592 in all.
constexpr qint64 kFatStart = 2048;
constexpr qint64 kFatSectors = 81920;  // 40 MiB: FAT32 with 512-byte clusters
constexpr qint64 kExtStart = kFatStart + kFatSectors;
constexpr qint64 kExtSectors = 24576;
constexpr qint64 kDiskSectors = kExtStart + kExtSectors + 2048;

// Builds file contents from the index and a seed, so the same call always gives the same bytes.
// Because 131 is odd, i * 131 alone repeats every 256 bytes, so every 512-byte sector would be
// equal. The i / 511 term shifts the bytes as the file goes on, so a sector copied from the wrong
// place shows as a mismatch. The seed keeps files apart.
QByteArray Pattern(int n, int seed)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 131 + seed * 7 + i / 511) & 0xFF);
    return out;
}

// The built image path and, per file system, the expected bytes keyed by path inside the volume,
// with '/' between folders.
struct RoadDisk {
    QString image;
    QMap<QString, QByteArray> fat;  // path in the volume -> bytes
    QMap<QString, QByteArray> ext;
};

// Copies a volume image into the disk image at a sector offset. seek counts 512-byte blocks,
// notrunc keeps the rest of the disk, and sparse skips writing zero blocks.
bool Place(const QString& disk, const QString& volume, qint64 start)
{
    return fixture::RunOk("dd", {"if=" + volume, "of=" + disk, "bs=512", QStringLiteral("seek=%1").arg(start),
                                 "conv=notrunc,sparse", "status=none"});
}

bool MakeRoadDisk(const fixture::TempDir& dir, RoadDisk& d)
{
    // The set has names with spaces, a long name, nested folders and sizes that are not sector
    // multiples (65539, 4097).
    d.fat["README.TXT"] = QByteArray("read me first\n").repeated(30);
    d.fat["Quarterly report 2024.txt"] = Pattern(7000, 1);
    d.fat["DOCS/REPORT.BIN"] = Pattern(200000, 2);
    d.fat["DOCS/Photos/holiday picture.jpg"] = Pattern(65536 + 3, 3);
    d.ext["hello.txt"] = QByteArray("hello from ext4\n");
    d.ext["sub/data.bin"] = Pattern(300000, 4);
    d.ext["sub/deeper/z e d.txt"] = Pattern(4097, 5);

    const QString disk = dir.file("road.img");
    // An sfdisk script for a DOS table: partition 1 of type c for the FAT32 volume and partition 2
    // of type 83 for ext4, at the constants above.
    const QByteArray table = QStringLiteral("label: dos\nstart=%1, size=%2, type=c\nstart=%3, size=%4, type=83\n")
                                 .arg(kFatStart).arg(kFatSectors).arg(kExtStart).arg(kExtSectors).toLatin1();
    if (!fixture::MakeSparseImage(disk, kDiskSectors * 512)
        || !fixture::RunOk("sfdisk", {"-q", "--no-reread", "--no-tell-kernel", disk}, {}, table))
        return false;
    const QString fat = dir.file("fat.img");
    // The FAT32 volume is built on its own and placed later; -h sets its hidden-sector count to
    // its start on the disk. The folders are made with mmd before any file is copied in.
    if (!fixture::MakeSparseImage(fat, kFatSectors * 512)
        || !fixture::RunOk("mkfs.fat", {"-F", "32", "-n", "ROADFAT", "-h", QString::number(kFatStart), fat})
        || !fixture::RunOk("mmd", {"-i", fat, "::/DOCS", "::/DOCS/Photos"}))
        return false;
    int n = 0;
    for (auto it = d.fat.cbegin(); it != d.fat.cend(); ++it) {
        // Each file is first written to a numbered local file, since its key holds folder
        // separators and spaces, then copied to its path in the volume.
        const QString local = dir.file(QStringLiteral("fat_src_%1").arg(++n));
        if (!fixture::WriteWholeFile(local, it.value()) || !fixture::RunOk("mcopy", {"-i", fat, local, "::/" + it.key()}))
            return false;
    }
    // ext4 is filled at creation by mke2fs -d from this folder tree, which mirrors the keys.
    const QString src = dir.file("ext_src");
    for (auto it = d.ext.cbegin(); it != d.ext.cend(); ++it) {
        const QString path = src + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()) || !fixture::WriteWholeFile(path, it.value()))
            return false;
    }
    const QString ext = dir.file("ext.img");
    if (!fixture::MakeSparseImage(ext, kExtSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-d", src, ext}))
        return false;
    // Both volumes go into the disk only once complete; any failing step returns false and leaves
    // image unset.
    if (!Place(disk, fat, kFatStart) || !Place(disk, ext, kExtStart))
        return false;
    d.image = disk;
    return true;
}

// Every file below root, by its path relative to root.
QMap<QString, QByteArray> Files(const QString& root)
{
    // Keys are paths relative to root with '/' between folders, so they compare directly to the
    // keys of RoadDisk; hidden files are included.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), fixture::ReadWholeFile(path));
    }
    return out;
}

// The folder under save whose files hold every expected file byte for byte.
QString RootHolding(const QString& save, const QMap<QString, QByteArray>& expected)
{
    for (const QString& root : QDir(save).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QMap<QString, QByteArray> got = Files(save + "/" + root);
        bool all = true;
        for (auto it = expected.cbegin(); it != expected.cend() && all; ++it)
            all = got.value(it.key()) == it.value() && got.contains(it.key());
        if (all)
            return save + "/" + root;
    }
    // Empty when no folder holds them all; the caller reads that as the files not coming out
    // whole.
    return QString();
}

TEST(FourStepRoad, AFullScanOfTheDiskRowAndACopyOfEverything)
{
    testmodel::PublishedTargets published;
    uitest::WorkingDirScope cwd;
    fixture::TempDir dir;
    RoadDisk road;
    ASSERT_TRUE(MakeRoadDisk(dir, road));
    fixture::DiskTableScope disks({road.image});
    testdesk::ScriptedDesktop desk;
    desk.startJobsForReal = true;
    Public::showDelFile = 1;
    Public::showHideFile = 1;
    {
        MainWindow w;
        w.show();
        // Step 1: the disk row.
        auto* list = w.findChild<QTreeView*>("treeView");
        const QModelIndex diskRow = list->model()->index(0, 0);
        ASSERT_TRUE(diskRow.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(diskRow).center());
        ASSERT_EQ(Public::scanObject.diskNum, 0);
        // A start sector of -1 marks the whole disk, not a partition, as the target.
        ASSERT_EQ(Public::scanObject.partitionStartSector, -1);

        // Step 2: the full scan of the whole disk.
        w.Scan();
        ASSERT_FALSE(desk.jobs.isEmpty());
        // QPointer, because the thread object may be deleted when it ends. The loop pumps events
        // in 10 ms slices so queued results reach the window, and gives up after 120 seconds.
        QPointer<QThread> scan(desk.jobs.last());
        QElapsedTimer t;
        t.start();
        while (scan && !scan->isFinished() && t.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        ASSERT_TRUE(!scan || scan->isFinished()) << "the full scan did not end";
        QCoreApplication::processEvents();
        QStandardItemModel* model = Public::resultModel;
        // Column 8 of each top row holds the file-system name.
        ASSERT_GE(model->rowCount(), 2) << "both partitions are listed";
        QStringList systems;
        for (int r = 0; r < model->rowCount(); ++r)
            systems << model->item(r, 8)->text();
        EXPECT_TRUE(systems.contains("FAT32")) << systems.join(',').toStdString();
        EXPECT_TRUE(systems.contains("Ext4")) << systems.join(',').toStdString();
        for (int r = 0; r < model->rowCount(); ++r)
            ASSERT_EQ(model->item(r, 0)->checkState(), Qt::Unchecked);

        // Steps 3 and 4: nothing ticked, the save button, a folder elsewhere.
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        // Nothing is ticked, so the copy takes every row; the helper returns false when the copy
        // did not end.
        ASSERT_TRUE(uitest::CopyEverythingInto(w, desk, save)) << "the copy did not end";
        EXPECT_TRUE(Public::badFileList.isEmpty());
        const int written = Files(save).size();
        // The progress label reads done/total; both equal to the number of files written shows
        // every counted file was copied.
        EXPECT_EQ(w.findChild<QLabel*>("label_FileProgress")->text(), QStringLiteral("%1/%1").arg(written))
            << "every counted file was copied";
        // The last row copied is the files-by-type branch: the page names it
        // as the tree does, never by the program's own tag.
        ASSERT_EQ(model->item(model->rowCount() - 1, 8)->text(), Public::fileTypeTag);
        EXPECT_EQ(w.findChild<QLabel*>("label_fileSystem")->text(), QStringLiteral("按类型恢复的文件"));

        const QString fatRoot = RootHolding(save, road.fat);
        const QString extRoot = RootHolding(save, road.ext);
        EXPECT_FALSE(fatRoot.isEmpty()) << "the FAT32 files came out whole";
        EXPECT_FALSE(extRoot.isEmpty()) << "the ext4 files came out whole";

        // The oracle reads the same partitions on its own.
        struct Part {
            qint64 start;
            QString root;
        };
        // Each partition is compared with tsk_recover run on the same image at the partition's
        // sector offset. A partition whose files did not come out whole is skipped here, since its
        // failure was already reported above.
        for (const Part& p : {Part{kFatStart, fatRoot}, Part{kExtStart, extRoot}}) {
            if (p.root.isEmpty())
                continue;
            const QString tsk = dir.file(QStringLiteral("tsk%1").arg(p.start));
            ASSERT_TRUE(fixture::RunOk("tsk_recover", {"-e", "-o", QString::number(p.start), road.image, tsk}));
            const QMap<QString, QByteArray> theirs = Files(tsk);
            const QMap<QString, QByteArray> ours = Files(p.root);
            int compared = 0;
            for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
                // Names with '$' and the lost+found folder are left out; every other extracted
                // file must be in our copy with the same bytes.
                if (it.key().contains('$') || it.key().startsWith("lost+found"))
                    continue;
                EXPECT_TRUE(ours.contains(it.key())) << it.key().toStdString();
                EXPECT_EQ(ours.value(it.key()), it.value()) << it.key().toStdString();
                ++compared;
            }
            // At least three files must be compared, so an empty tsk output cannot pass.
            EXPECT_GE(compared, 3) << "tsk_recover found the files too";
        }
    }
    // The window is gone by here. The shared globals that it and the jobs set are put back to
    // their starting values, so later tests in the same process start from the same state.
    Public::badFileList.clear();
    Public::fileSavePath.clear();
    Public::ResetTreeBuildStop();
    Public::unsavedScanResult = false;
    Public::stopCopy = 0;
    Public::ignoreDroppedTips = false;
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
    // The disk handle is closed only when one is held, then cleared.
    if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
        CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

}  // namespace
