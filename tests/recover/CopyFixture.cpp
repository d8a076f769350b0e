/*
 * Builds small disk images with files at known places and drives the program's scan, record and
 * copy threads against them for the copy tests, all through the shared Public state. A test opens
 * the disk with DiskOpen, scans it into a model with Scan or FullScan, ticks rows, then runs a
 * copy with RunCopy or RunOneItemCopy. Each runner installs a temporary QTreeView as
 * Public::treeView_DirFile and restores that view and Public::mainWindow when it returns. Each
 * runner reports success only when its thread finished in time, and most also require exactly one
 * reported end.
 */
#include "CopyFixture.h"

#include "core/ResultRows.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/SaveFile.h"
#include "recover/SaveOneFileOrDir.h"
#include "record/SaveOrOpenRecord.h"
#include "scan/FastScan.h"
#include "scan/ImageFixtures.h"
#include "scan/ScanDiskThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTreeView>
#include <gtest/gtest.h>

namespace copytest {

namespace {

// Byte i is (i * 31 + i / 1000) & 0xFF; for example, i = 1000 gives 31001 & 255 = 25. The i / 1000
// term shifts the pattern every 1000 bytes, so it does not simply repeat every 256 bytes.
QByteArray PatternBytes(int n)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 31 + i / 1000) & 0xFF);
    return out;
}

// A solid 40 by 30 image encoded as PNG in memory; if saving fails, the array stays empty.
QByteArray PngBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Each file is written into src and packed into an ext4 image with 1 KiB blocks. Its start on the
// whole disk then comes from debugfs's block list, and the result is checked by reading it back.
// Returns false on any failure; layout mismatches also add a test failure.
bool MakeCarveDisk(const fixture::TempDir& dir, CarveDisk& out)
{
    const QString src = dir.file("src");
    QDir().mkpath(src);
    out.files["a.jpg"].bytes = images::JpegBytes(QColor(200, 20, 20));
    out.files["b.jpg"].bytes = images::JpegBytes(QColor(20, 20, 200));
    out.files["c.png"].bytes = PngBytes();
    out.files["d.pdf"].bytes = PatternBytes(70000);
    for (auto it = out.files.begin(); it != out.files.end(); ++it) {
        QFile f(src + "/" + it.key());
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value().bytes) != it.value().bytes.size())
            return false;
    }
    const QString part = dir.file("part.img");
    // The sparse image spans kPartSectors sectors of 512 bytes, and mke2fs fills it from src.
    if (!fixture::MakeSparseImage(part, kPartSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "1024", "-d", src, part}))
        return false;
    for (auto it = out.files.begin(); it != out.files.end(); ++it) {
        const fixture::ToolResult r = fixture::Run("debugfs", {"-R", "blocks /" + it.key(), part});
        QList<qint64> blocks;
        for (const QString& b : QString::fromUtf8(r.out).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            blocks.append(b.toLongLong());
        // Rounds up to whole 1 KiB blocks; for d.pdf, (70000 + 1023) / 1024 = 69.
        const qint64 need = (it.value().bytes.size() + 1023) / 1024;
        if (blocks.size() != need) {
            ADD_FAILURE() << "debugfs lists " << blocks.size() << " blocks for " << it.key().toStdString();
            return false;
        }
        // A start byte and a size only describe the file's bytes when its blocks form one run.
        for (int i = 1; i < blocks.size(); ++i) {
            if (blocks[i] != blocks[0] + i) {
                ADD_FAILURE() << it.key().toStdString() << " is not in one run: the test needs it so";
                return false;
            }
        }
        // The partition's own offset (kPartStart sectors) plus the first block's offset inside it.
        it.value().startByte = kPartStart * 512 + blocks[0] * 1024;
    }
    out.disk = images::MakeDisk(dir, part, kPartSectors, "83");
    if (out.disk.isEmpty())
        return false;
    // What the tests will read must be where debugfs said.
    for (auto it = out.files.constBegin(); it != out.files.constEnd(); ++it) {
        if (fixture::ReadFileRange(out.disk, it.value().startByte, it.value().bytes.size()) != it.value().bytes) {
            ADD_FAILURE() << it.key().toStdString() << " is not at the place debugfs named";
            return false;
        }
    }
    return true;
}

// Opens the handle for disk 0 through the shared scan object, and the test fails if it cannot be
// opened.
DiskOpen::DiskOpen(const QString& disk) : m_table({disk})
{
    Public::scanObject.diskNum = 0;
    EXPECT_TRUE(Public::OpenDiskHandle(0));
}

DiskOpen::~DiskOpen()
{
    // A null or invalid handle is not closed, and the handle is always reset to null afterwards.
    if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
        CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

// Builds a by-type branch of category rows, then type rows, then one unchecked row per carved file
// in Public::fileTypeHash. Each file row is named like "jpg_1.jpg", holds the byte size in column
// 1 and its index in that type's list in column 7. A type with no hash entries gets no file rows.
QStandardItem* AddTypeBranch(QStandardItemModel* model, const QMap<QString, QStringList>& categories)
{
    QStandardItem* branch = testmodel::AddPartition(model, QStringLiteral("按类型恢复的文件"), Public::fileTypeTag, 0);
    // Clears column 9 of the branch row.
    model->setItem(branch->row(), 9, nullptr);
    for (auto c = categories.constBegin(); c != categories.constEnd(); ++c) {
        QStandardItem* category = testmodel::AddChild(branch, c.key(), -1, true, Qt::Unchecked);
        for (const QString& type : c.value()) {
            QStandardItem* typeRow = testmodel::AddChild(category, type, -1, true, Qt::Unchecked);
            const QList<CarvedFileInfo> files = Public::fileTypeHash.value(type);
            for (int i = 0; i < files.size(); ++i) {
                QList<QStandardItem*> row = testmodel::MakeRow(QStringLiteral("%1_%2.%1").arg(type).arg(i + 1), -1,
                                                               false, Qt::Unchecked);
                row[1]->setData(QVariant::fromValue<qint64>(files[i].byteSize), Qt::EditRole);
                row[7]->setText(QString::number(i));
                typeRow->appendRow(row);
            }
        }
    }
    return branch;
}

// A depth-first search over column 0 that returns the first descendant whose text matches exactly,
// or nullptr. With duplicate names, the match is not necessarily the shallowest one.
QStandardItem* FindRow(QStandardItem* parent, const QString& text)
{
    QList<QStandardItem*> stack{parent};
    while (!stack.isEmpty()) {
        QStandardItem* p = stack.takeLast();
        for (int r = 0; r < p->rowCount(); ++r) {
            QStandardItem* c = p->child(r, 0);
            if (!c)
                continue;
            if (c->text() == text)
                return c;
            stack.append(c);
        }
    }
    return nullptr;
}

// The category and the type must exist under branch, because the FindRow results are used without
// a check.
void TickType(QStandardItem* branch, const QString& category, const QString& type)
{
    branch->setCheckState(Qt::Checked);
    FindRow(branch, category)->setCheckState(Qt::Checked);
    FindRow(branch, type)->setCheckState(Qt::Checked);
}

namespace {

// Starts worker and waits (at most a minute) for the end it reports to the window.
bool RunWorker(testmodel::CopyWindow& window, QThread* worker)
{
    // Only an end reported after this point counts, so ends from earlier runs in the same window
    // are ignored.
    const int before = window.ends;
    worker->start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (window.ends != before)
            loop.quit();
    });
    poll.start(10);
    // The loop quits after a minute even if no end arrives.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // Waits for the thread to finish even after a timeout, so the delete never destroys a running
    // thread.
    worker->wait();
    delete worker;
    // Exactly one new end is required.
    return window.ends == before + 1;
}

}  // namespace

bool RunCopy(testmodel::CopyWindow& window) { return RunWorker(window, new SaveFile); }

bool RunOneItemCopy(testmodel::CopyWindow& window, QStandardItem* item)
{
    // A null item yields false without creating a thread.
    return item && RunWorker(window, new SaveOneFileOrDir(item->index()));
}

bool ScanAndTickAll(QStandardItemModel* model)
{
    // Deleted and hidden entries are shown so that they appear in the tree and are ticked too.
    Public::showDelFile = 1;
    Public::showHideFile = 1;
    const bool ended = Scan(model);
    // The metadata files stay out: the copy is of the user's files.
    testmodel::TickAllRows(model, ntfs::MetaNodeName());
    Public::treeUpdateEnabled = false;
    // Top-level rows are set to partly checked while Public::treeUpdateEnabled is off.
    for (int r = 0; r < model->rowCount(); ++r)
        model->item(r, 0)->setCheckState(Qt::PartiallyChecked);
    Public::treeUpdateEnabled = true;
    return ended;
}

// Sets the scan range to the whole disk, from sector 0 to diskSectors, with no scan record saved.
bool FullScan(QStandardItemModel* model, qint64 diskSectors)
{
    QTreeView view;
    view.setModel(model);
    QTreeView* previousView = Public::treeView_DirFile;
    Public::treeView_DirFile = &view;
    Public::showDelFile = 1;
    Public::showHideFile = 1;
    Public::saveScanRecord = false;
    Public::ignoreDroppedTips = true;
    ScanObject& so = Public::scanObject;
    so.diskNum = 0;
    so.partitionStartSector = -1;
    so.scanStartSec = 0;
    so.scanEndSec = diskSectors;
    so.totalSec = diskSectors;
    so.diskTotalSec = diskSectors;
    so.scanState = 1;
    Public::operationKind = 0;
    Public::scanRunning = true;
    Public::ResetTreeBuildStop();
    QObject* previousWindow = Public::mainWindow;
    bool ended = false;
    {
        testmodel::EndReceiver receiver;
        ScanDiskThread scan;
        scan.start();
        QElapsedTimer timer;
        timer.start();
        // Pumps events every 5 ms for up to two minutes so that queued signals from the thread
        // reach the model and the receiver.
        while (!scan.wait(5) && timer.elapsed() < 120000)
            QCoreApplication::processEvents();
        // Allows one more minute after the event loop; ended is false if the thread is still
        // running.
        ended = scan.wait(60000);
        QCoreApplication::processEvents();
        // A finished thread alone is not enough; exactly one end must have been reported.
        ended = ended && receiver.ends == 1;
    }
    Public::mainWindow = previousWindow;
    Public::treeView_DirFile = previousView;
    Public::ignoreDroppedTips = false;
    Public::scanRunning = false;
    return ended;
}

bool Scan(QStandardItemModel* model)
{
    QTreeView view;
    view.setModel(model);
    QTreeView* previousView = Public::treeView_DirFile;
    Public::treeView_DirFile = &view;
    Public::ignoreDroppedTips = true;
    bool ended = false;
    QObject* previousWindow = Public::mainWindow;
    {
        testmodel::EndReceiver receiver;
        // Unlike FullScan, the result only says whether the thread finished; the receiver's end
        // count is not checked.
        FastScan* scan = new FastScan;
        scan->start();
        QElapsedTimer timer;
        timer.start();
        while (!scan->isFinished() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ended = scan->wait(60000);
        delete scan;
        // Delivers any signals still queued before the receiver goes out of scope.
        QCoreApplication::processEvents();
    }
    Public::mainWindow = previousWindow;
    Public::treeView_DirFile = previousView;
    Public::ignoreDroppedTips = false;
    return ended;
}

// Builds a FAT32 partition and removes docs/gone.txt after copying, so the image holds a deleted
// entry among live ones. Returns an empty string if any tool fails.
QString MakeFat32Disk(const fixture::TempDir& dir)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, {{"top.txt", images::PatternBytes(700, 1)},
                                 {"docs/a.txt", images::PatternBytes(5000, 2)},
                                 {"docs/gone.txt", images::PatternBytes(3000, 3)},
                                 {"docs/deep/b.bin", images::PatternBytes(9000, 4)},
                                 {"pics/c.bin", images::PatternBytes(1200, 5)}}))
        return {};
    const QString part = dir.file("part.img");
    // mkfs.fat -C takes its size in 1 KiB blocks, so the sector count is halved.
    if (!fixture::RunOk("mkfs.fat", {"-F", "32", "-n", "SMALL", "-C", part, QString::number(kFatSectors / 2)}))
        return {};
    if (!fixture::RunOk("mcopy", {"-i", part, "-s", src + "/top.txt", src + "/docs", src + "/pics", "::/"}))
        return {};
    if (!fixture::RunOk("mdel", {"-i", part, "::/docs/gone.txt"}))
        return {};
    return images::MakeDisk(dir, part, kFatSectors, "c");
}

// Lists paths relative to root, sorted, including hidden and system entries, with a trailing "/"
// on directories; for example, "docs/" and "docs/a.txt".
QStringList Listing(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QDir(root).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

void ResetCopyState(const QString& savePath)
{
    testmodel::ResetCopyState(savePath);
    images::ClearLists();
}

// The scan's result saved as a full record, cleared as between two jobs,
// and the record opened again (its trees read from the disk as it now reads).
bool ReopenedFromRecord(const fixture::TempDir& dir, int kind)
{
    const QString path = dir.file(QStringLiteral("结果.Scan"));
    SaveOrOpenRecord(path, QStringLiteral("save"), kind).run();
    // The scan object is saved before clearing and put back afterwards, so the reopened record
    // targets the same disk.
    const ScanObject target = Public::scanObject;
    Public::ClearScanResults();
    Public::scanObject = target;
    // Opening the record only proves something if no earlier results remain.
    if (Public::resultModel->rowCount() != 0 || !Public::DbrList_Ext3.isEmpty() || !Public::DbrList_Ext4.isEmpty()
        || !Public::DbrList_FAT32.isEmpty() || !Public::DbrList_ExFat.isEmpty())
        return false;
    QTreeView view;
    view.setModel(Public::resultModel);
    QTreeView* previousView = Public::treeView_DirFile;
    Public::treeView_DirFile = &view;
    QObject* previousWindow = Public::mainWindow;
    Public::ResetTreeBuildStop();
    bool ok = false;
    {
        testmodel::EndReceiver receiver;
        SaveOrOpenRecord* open = new SaveOrOpenRecord(path, QStringLiteral("open"), kind);
        open->start();
        QElapsedTimer timer;
        timer.start();
        while (!open->isFinished() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The thread must finish and the content it read must report ok.
        ok = open->wait(60000) && open->lastContent().ok();
        delete open;
        // Several rounds, so queued end signals arrive before the receiver goes out of scope.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ok = ok && receiver.ends == 1;
    }
    Public::mainWindow = previousWindow;
    Public::treeView_DirFile = previousView;
    return ok;
}

}  // namespace copytest
