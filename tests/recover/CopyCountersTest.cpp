// The counters of the copy page ("files copied/files to copy", "bytes
// copied/bytes to copy") against what a copy meets beyond the totals walk: a
// folder the scan read only in part, read again whole by the copy. The rule
// (recover/CopyTotals.h) case by case, then through the real main window: a
// FAT32 and an Ext3 folder failing during the scan and readable at the copy,
// the counters' texts sampled while the copy runs never show more copied than
// to copy, and end equal; every file written once with what went in.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "recover/CopyTotals.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"
#include "support/CopyWindow.h"
#include "support/ExFatWriter.h"
#include "support/NtfsRecordSector.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "support/WindowScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadTrackList.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTableWidget>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <memory>

#include <sys/stat.h>

using namespace copytest;

namespace {

using copytotals::Change;

TEST(CopyTotals, WhatAFileMetByTheCopyAddsToTheTotals)
{
    struct Case {
        const char* what;
        bool counted;
        qint64 countedSize;
        qint64 sizeNow;
        Change change;
    };
    const Case cases[] = {
        {"never counted: itself", false, 0, 5000, {1, 5000}},
        {"never counted, size unknown: one file, no bytes", false, 0, -1, {1, 0}},
        {"counted at its size: nothing", true, 5000, 5000, {0, 0}},
        {"counted before its size was known", true, -1, 7000, {0, 7000}},
        {"counted larger than it is", true, 9000, 4000, {0, -5000}},
        {"counted, size lost since", true, 4000, -1, {0, -4000}},
    };
    for (const Case& c : cases) {
        const Change got = copytotals::ForFile(c.counted, c.countedSize, c.sizeNow);
        EXPECT_EQ(got.files, c.change.files) << c.what;
        EXPECT_EQ(got.bytes, c.change.bytes) << c.what;
    }
    EXPECT_EQ(copytotals::ForFilesNotMet({}), Change());
    EXPECT_EQ(copytotals::ForFilesNotMet({{"a\\x.txt", 100}, {"a\\y.txt", 23}, {"z.txt", -1}}), (Change{-3, -123}));
}

TEST(CopyTotals, AChangeKeepsTheSizeTextWithTheTotal)
{
    Public::ResetCopyTotals();
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.copyFileNum = 2;
    totals.fileTotalByte = 1000;
    totals.sizeText.set(Public::FileSizeText(1000));
    copytotals::Add(totals, {1, 3000});
    EXPECT_EQ(totals.copyFileNum.load(), 3);
    EXPECT_EQ(totals.fileTotalByte.load(), 4000);
    EXPECT_EQ(totals.sizeText.get(), Public::FileSizeText(4000));
    copytotals::Add(totals, {-1, -500});
    EXPECT_EQ(totals.copyFileNum.load(), 2);
    EXPECT_EQ(totals.sizeText.get(), Public::FileSizeText(3500));
    Public::ResetCopyTotals();
}

// The files below a ticked folder as the totals walk counts them: keyed by
// their place in the output, deleted ones only while shown, each folder once
// though the lists loop.
TEST(CopyTotals, TheFilesCountedBelowAFolderByTheirPlace)
{
    auto entry = [](const QString& name, bool dir, quint32 size, QList<int> children = {}, bool deleted = false) {
        Fat32FileInfo f;
        f.fileName = name;
        f.isDir = dir ? 1 : 0;
        f.fileSize = size;
        f.deleted = deleted ? 1 : 0;
        f.childFileIndexList = children;
        return f;
    };
    // 0 root > 1 photos > {2 a.jpg, 3 inner > {4 deep.bin, 1 (loop back)}, 5 old.jpg (deleted), 6 odd/name}
    const QList<Fat32FileInfo> list{
        entry("", true, 0, {1}),
        entry("photos", true, 0, {2, 3, 5, 6}),
        entry("a.jpg", false, 1000),
        entry("inner", true, 0, {4, 1}),
        entry("deep.bin", false, 20000),
        entry("old.jpg", false, 300, {}, true),
        entry("odd/name", false, 7),
    };
    struct Case {
        const char* what;
        int index;
        bool showDeleted;
        QHash<QString, qint64> want;
    };
    const Case cases[] = {
        {"deleted left out", 1, false,
         {{"p\\a.jpg", 1000}, {"p\\inner\\deep.bin", 20000}, {"p\\odd_name", 7}}},
        {"deleted shown", 1, true,
         {{"p\\a.jpg", 1000}, {"p\\inner\\deep.bin", 20000}, {"p\\old.jpg", 300}, {"p\\odd_name", 7}}},
        {"a folder below", 3, false, {{"p\\deep.bin", 20000}, {"p\\photos\\a.jpg", 1000},
                                       {"p\\photos\\odd_name", 7}}},
        {"a file: nothing below", 2, false, {}},
        {"out of the list", 99, false, {}},
    };
    for (const Case& c : cases) {
        const QHash<QString, qint64> got = copytotals::CountedBelow(list, c.index, "p\\", c.showDeleted);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// ---- Through the main window ----------------------------------------------

// What went in, by path below the partition.
using Tree = QMap<QString, QByteArray>;

struct Disk {
    QString image;
    qint64 partSectors = 0;
    Tree files;
    // The sectors to fail during the scan: part of the folder's directory.
    QList<qint64> failing;
    // A committed volume whose oracle gives hashes only: path -> SHA-256.
    QMap<QString, QString> oracle;
    // The file in the partition's root that tells where the copy put the root.
    QString anchor = QStringLiteral("top.txt");
};

// Every file that went in, path -> SHA-256.
QMap<QString, QString> OracleOf(const Disk& d)
{
    QMap<QString, QString> out = d.oracle;
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
        out.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

Tree FolderTree(const QString& folder, int many)
{
    Tree t{{"top.txt", images::PatternBytes(1500, 1)},
           {folder + "/big.bin", images::PatternBytes(300 * 1024 + 17, 2)},
           {folder + "/inner/deep.bin", images::PatternBytes(20000, 4)}};
    for (int i = 0; i < many; ++i)
        t.insert(QStringLiteral("%1/a-file-with-a-rather-long-name-%2.txt").arg(folder).arg(i, 2, 10, QLatin1Char('0')),
                 images::PatternBytes(100 + 50 * i, 10 + i));
    return t;
}

// FAT32 with 512-byte clusters: photos/ spans several clusters, and both FAT
// copies' sector that names its second cluster fails: the scan reads the
// first cluster only and marks the folder.
bool MakeFat32(const fixture::TempDir& dir, Disk& d)
{
    d.files = FolderTree("photos", 30);
    const QString src = dir.file("src");
    if (!images::WriteTree(src, d.files))
        return false;
    d.partSectors = kFatSectors;
    d.image = images::MakeFilledDisk(dir, "fat32", src, d.partSectors, {"-s", "1"});
    if (d.image.isEmpty())
        return false;
    // Its first cluster and the FAT's layout from the boot sector and the root.
    QFile disk(d.image);
    if (!disk.open(QIODevice::ReadOnly))
        return false;
    const qint64 part = images::kPartStart * 512;
    disk.seek(part);
    const QByteArray boot = disk.read(512);
    auto le = [](const QByteArray& b, int at, int n) {
        quint64 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | quint8(b[at + i]);
        return qint64(v);
    };
    const qint64 reserved = le(boot, 14, 2);
    const qint64 fats = le(boot, 16, 1);
    const qint64 fatSize = le(boot, 36, 4);
    const qint64 rootCluster = le(boot, 44, 4);
    const qint64 dataStart = reserved + fats * fatSize;
    // photos' entry in the root directory (one cluster of one sector here).
    disk.seek(part + (dataStart + rootCluster - 2) * 512);
    const QByteArray root = disk.read(512);
    qint64 cluster = -1;
    for (int at = 0; at + 32 <= root.size(); at += 32)
        if (root.mid(at, 11) == "PHOTOS     ")
            cluster = (le(root, at + 20, 2) << 16) | le(root, at + 26, 2);
    if (cluster < 2 || fats != 2)
        return false;
    for (int copy = 0; copy < 2; ++copy)
        d.failing << images::kPartStart + reserved + copy * fatSize + cluster / 128;
    return true;
}

// Ext3 with 1 KiB blocks and plain directory lists: dir1/ spans several
// blocks, and its last fails: the scan lists what the others hold.
bool MakeExt3(const fixture::TempDir& dir, Disk& d)
{
    d.files = FolderTree("dir1", 60);
    const QString src = dir.file("src");
    if (!images::WriteTree(src, d.files))
        return false;
    d.partSectors = kPartSectors;
    const QString part = dir.file("part.img");
    if (!fixture::MakeSparseImage(part, d.partSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext3", "-b", "1024", "-O", "^dir_index", "-d", src, part}))
        return false;
    const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /dir1", part}).out);
    const QStringList list = blocks.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (list.size() < 2 || list.last().toLongLong() <= 0) {
        ADD_FAILURE() << "dir1 holds one block only: " << blocks.toStdString();
        return false;
    }
    d.failing << images::kPartStart + list.last().toLongLong() * 2 << images::kPartStart + list.last().toLongLong() * 2 + 1;
    d.image = images::MakeDisk(dir, part, d.partSectors, "83");
    return !d.image.isEmpty();
}

// exFAT with 4 KiB clusters (our writer): photos/ lies on two directory
// clusters with one between them, and the second fails: the scan lists the
// sets of the first and marks the folder.
bool MakeExFat(const fixture::TempDir& dir, Disk& d)
{
    constexpr qint64 kFirst = 100;
    constexpr qint64 kSecond = 102;
    d.files = FolderTree("photos", 30);
    d.partSectors = kPartSectors;
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, d.partSectors * 512, "4K") || w.clusterBytes() != 4096)
        return false;
    const int photos = w.addFolder(0, "photos", {kFirst, kSecond});
    const int inner = photos < 0 ? -1 : w.addFolder(photos, "inner", {kSecond + 2});
    if (inner < 0)
        return false;
    int photosEntries = 0;
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
        const QStringList parts = it.key().split('/');
        const int parent = parts.size() == 1 ? 0 : parts.size() == 2 ? photos : inner;
        if (!w.addFile(parent, parts.last(), it.value()))
            return false;
        if (parent == photos)
            photosEntries = qMax(photosEntries, w.lastSetEntry() + w.lastSetEntries());
    }
    // The fixture relies on sets on the second cluster.
    if (photosEntries * 32 <= 4096 + 32 * 5 || !w.save() || !w.fsckClean())
        return false;
    for (qint64 s = 0; s < 8; ++s)
        d.failing << images::kPartStart + w.clusterSector(kSecond) + s;
    d.image = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.image.isEmpty();
}

// The committed NTFS volume (tests/fixtures/ntfs): the record of 资料 fails,
// so the scan finds what lies below it without its folder. Its oracle: the
// live files, each under its first name; the file of nine names (链接/) is
// left out of it, as the copy writes it under more names than the totals count.
bool MakeNtfs(const fixture::TempDir& dir, Disk& d)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    const QString part = dir.file(QStringLiteral("part.img"));
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(part, xz.out))
        return false;
    d.partSectors = xz.out.size() / 512;
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return false;
    qint32 folderRecord = -1;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonArray links = e.value("links").toArray();
        const QString path = links.isEmpty() ? QString() : links.first().toObject().value("path").toString();
        if (path == QStringLiteral("资料"))
            folderRecord = e.value("record").toInt();
        if (!e.value("dir").toBool() && !e.value("deleted").toBool() && links.size() == 1)
            d.oracle.insert(path, e.value("sha256").toString());
    }
    const qint64 sector = folderRecord < 16 ? -1 : fixture::NtfsRecordSector(part, folderRecord);
    if (sector < 0 || !d.oracle.contains(QStringLiteral("稀疏文件.bin")))
        return false;
    d.failing << images::kPartStart + sector << images::kPartStart + sector + 1;
    d.anchor = QStringLiteral("稀疏文件.bin");
    d.image = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.image.isEmpty();
}

// "a/b" of a counter: both numbers, sizes in bytes (to two decimals of
// their unit, as shown); false when the text is no counter.
bool Counter(const QString& text, double& done, double& total)
{
    const QStringList parts = text.split('/');
    if (parts.size() != 2)
        return false;
    auto value = [](const QString& t, double& v) {
        const QRegularExpressionMatch m = QRegularExpression("^([0-9.]+)(B|KB|MB|GB|TB)?$").match(t);
        if (!m.hasMatch())
            return false;
        const QStringList units{"B", "KB", "MB", "GB", "TB"};
        v = m.captured(1).toDouble();
        for (int u = units.indexOf(m.captured(2).isEmpty() ? "B" : m.captured(2)); u > 0; --u)
            v *= 1024;
        return true;
    };
    return value(parts[0], done) && value(parts[1], total);
}

// The copy page of the window: its counters and bar, sampled while a job
// runs, never show more copied than to copy.
struct CopyPage {
    QLabel* files;
    QLabel* sizes;
    QProgressBar* bar;
    int samples = 0;
    explicit CopyPage(MainWindow& w)
        : files(w.findChild<QLabel*>("label_FileProgress")),
          sizes(w.findChild<QLabel*>("label_copyFileSize")),
          bar(w.findChild<QProgressBar*>("progressBar_CopyFileTatalPro"))
    {
    }
    void sample()
    {
        double done = 0;
        double total = 0;
        if (Counter(files->text(), done, total)) {
            ++samples;
            EXPECT_LE(done, total) << files->text().toStdString();
        }
        if (Counter(sizes->text(), done, total))
            EXPECT_LE(done, total) << sizes->text().toStdString();
        EXPECT_LE(bar->value(), bar->maximum());
    }
    // The page as it stands once a job has ended: the counters say what the
    // totals hold, the bar stands at what was copied over the totals.
    void expectTotalsShown(const char* when) const
    {
        const CheckListFileInfo& t = Public::checkListFileInfo;
        EXPECT_EQ(files->text(), QStringLiteral("%1/%2").arg(t.copiedFileNum.load()).arg(t.copyFileNum.load())) << when;
        EXPECT_EQ(sizes->text(), QStringLiteral("%1/%2").arg(Public::FileSizeText(t.copiedByte),
                                                             Public::FileSizeText(t.fileTotalByte)))
            << when;
        EXPECT_LE(t.copiedFileNum.load(), t.copyFileNum.load()) << when;
        EXPECT_LE(t.copiedByte.load(), t.fileTotalByte.load()) << when;
        // Never an empty range: that would show a busy bar.
        EXPECT_EQ(bar->maximum(), qMax<qint64>(t.fileTotalByte, 1)) << when << ": the range follows the totals";
        // Full only when the counters are: a unit short while anything is left.
        const qint64 left = t.copyFileNum.load() - t.copiedFileNum.load();
        const qint64 value = left > 0 ? qMin<qint64>(t.copiedByte, bar->maximum() - 1) : t.copiedByte.load();
        EXPECT_EQ(bar->value(), value) << when;
    }
};

int LeftOnTheList()
{
    int left = 0;
    for (const BadFileInfo& r : Public::badFileList)
        left += r.copied ? 0 : 1;
    return left;
}

// One case: its disk, save folder and window, the disk scanned in the
// window while its sectors fail (until the test clears them).
struct FailingScene {
    fixture::TempDir dir;
    Disk d;
    QString save = dir.file("save");
    WindowScope f;
    std::unique_ptr<images::DiskScope> scope;
    bool start(const std::function<bool(const fixture::TempDir&, Disk&)>& make)
    {
        if (!make(dir, d) || !QDir().mkpath(save))
            return false;
        scope = std::make_unique<images::DiskScope>(d.image, d.partSectors);
        Public::scanObject.diskTotalSec = d.partSectors + 2 * images::kPartStart;
        for (qint64 sector : d.failing)
            platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        if (!Scan(Public::resultModel))
            return false;
        f.w.BuildFileTypeTree();
        return true;
    }
};

// A copy started by start() into save, the copy page sampled until its end.
void CopyInto(WindowScope& f, CopyPage& page, const QString& save, const std::function<void()>& start)
{
    f.desk.choices.enqueue(0);
    f.desk.paths.enqueue(save);
    const int sounds = f.desk.sounds.size();
    start();
    QElapsedTimer t;
    t.start();
    while (f.desk.sounds.size() == sounds && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        page.sample();
        QThread::msleep(1);
    }
    ASSERT_GT(f.desk.sounds.size(), sounds) << "the copy did not end";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The save button into save.
void CopyEverything(WindowScope& f, CopyPage& page, const QString& save)
{
    CopyInto(f, page, save, [&] { f.w.findChild<QPushButton*>("pushButton_SaveFile")->click(); });
}

// The row named name below the volume's row alone (复制选中的文件) into save.
void CopyRowAlone(WindowScope& f, CopyPage& page, const QString& name, const QString& save)
{
    QStandardItem* row = FindRow(Public::resultModel->item(0, 0), name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    f.w.findChild<QTreeView*>("treeView_DirFile")->setCurrentIndex(row->index());
    CopyInto(f, page, save, [&] { f.w.SaveOneFile(); });
}

// A second pass of every listed entry, the copy page sampled until its end.
void CopyAllListed(BadTrackList& list, CopyPage& page)
{
    list.show();
    list.refreshBadFileTable();
    list.findChild<QPushButton*>("pushButton_All")->click();
    ASSERT_TRUE(testmodel::WaitForSecondPass(list, [&page] { page.sample(); })) << "the second pass did not end";
}

TEST(CopyCounters, AFolderReadAgainByTheCopyIsCountedOnceAndTheCountersEndEqual)
{
    struct Case {
        const char* fs;
        std::function<bool(const fixture::TempDir&, Disk&)> make;
        const char* folder;
    };
    const Case cases[] = {{"FAT32", MakeFat32, "photos"}, {"Ext3", MakeExt3, "dir1"}, {"exFAT", MakeExFat, "photos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        FailingScene scene;
        ASSERT_TRUE(scene.start(c.make));
        platform::fault::Clear();
        const Disk& d = scene.d;
        const QString& save = scene.save;
        WindowScope& f = scene.f;

        // The fixture holds what the case needs: the scan listed the folder
        // in part only and marked it, so the copy reads it again.
        qint64 bytes = 0;
        for (const QByteArray& b : d.files)
            bytes += b.size();
        int listedBelow = 0;
        bool marked = false;
        auto look = [&](const auto& parts) {
            for (const auto& p : parts)
                for (const auto& e : p.fileInfoList)
                    if (QString(e.fileName) == QLatin1String(c.folder)) {
                        marked = e.contentsUnread != 0;
                        listedBelow = e.childFileIndexList.size();
                    }
        };
        look(Public::DbrList_FAT32);
        look(Public::DbrList_Ext3);
        look(Public::DbrList_ExFat);
        ASSERT_TRUE(marked);
        ASSERT_GT(listedBelow, 0) << "part of the folder is listed, and counted by the totals";

        CopyPage page(f.w);
        ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, save));
        EXPECT_GT(page.samples, 0);

        // Every file once, whole, where it belongs; the counters end equal.
        const QMap<QString, QString> written = WrittenBelow(save, "top.txt");
        ASSERT_EQ(written.size(), d.files.size());
        for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
            EXPECT_EQ(written.value(it.key()), QString::fromLatin1(fixture::Sha256(it.value()))) << it.key().toStdString();
        EXPECT_TRUE(Public::badFileList.isEmpty());
        EXPECT_EQ(page.files->text(), QStringLiteral("%1/%1").arg(d.files.size()));
        EXPECT_EQ(page.sizes->text(), QStringLiteral("%1/%1").arg(Public::FileSizeText(bytes)));
        EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), bytes);
    }
}

// The files below root by their inode and bytes (a file written anew is a
// new file there; a file moved keeps both; a freed inode given to another
// file comes with other bytes) -> size.
using FileKeys = QMap<QPair<quint64, QByteArray>, qint64>;
FileKeys FilesByInode(const QString& root)
{
    FileKeys out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            out.insert({quint64(st.st_ino), fixture::Sha256File(path)}, qint64(st.st_size));
    }
    return out;
}

// The files a pass wrote: below root now, not there before it: how many, and their bytes.
QPair<int, qint64> WrittenSince(const FileKeys& before, const QString& root)
{
    QPair<int, qint64> out{0, 0};
    const FileKeys now = FilesByInode(root);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (!before.contains(it.key())) {
            ++out.first;
            out.second += it.value();
        }
    return out;
}

// The same folders failing through the scan, the first copy and a second
// pass, then readable at a last pass, on each file system that lists a
// folder. Each entry a copy leaves on the list keeps the file counter short
// of full by one, and the text says how many; a second pass that fails again
// says so too and counts no byte of what did not come out whole; the pass
// that brings a listed folder back counts the files it writes, not the
// folder: its counters end at n/n files and x/x bytes for exactly the files
// and bytes it wrote, and the bar, whose range followed the totals as the
// folder added its files, stands full.
TEST(CopyCounters, TheWindowSaysWhatWasReallyCopiedWhileAFolderFails)
{
    struct Case {
        const char* fs;
        std::function<bool(const fixture::TempDir&, Disk&)> make;
        const char* tool;
    };
    const Case cases[] = {{"FAT32", MakeFat32, "mkfs.fat"},
                          {"Ext3", MakeExt3, "mke2fs"},
                          {"exFAT", MakeExFat, "mkfs.exfat"},
                          {"NTFS", MakeNtfs, "xz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        if (!fixture::HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is needed";
            continue;
        }
        FailingScene scene;
        ASSERT_TRUE(scene.start(c.make));
        const Disk& d = scene.d;
        const QString& save = scene.save;
        WindowScope& f = scene.f;
        const CheckListFileInfo& totals = Public::checkListFileInfo;

        // The first copy, the sectors still failing.
        CopyPage page(f.w);
        ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, save));
        ASSERT_FALSE(Public::badFileList.isEmpty()) << "the folder that fails is listed";
        bool folderListed = false;
        for (const BadFileInfo& r : Public::badFileList)
            folderListed = folderListed || r.folder;
        EXPECT_TRUE(folderListed);
        EXPECT_EQ(Public::label_Tips->text(),
                  QStringLiteral("文件复制结束，有%1项没有完整复制出来，请在坏道文件列表中再复制。")
                      .arg(Public::badFileList.size()));
        page.expectTotalsShown("first copy");
        EXPECT_EQ(totals.copyFileNum - totals.copiedFileNum, LeftOnTheList())
            << "short of full by the entries left, each counted once";
        BadTrackList* list = f.w.badTrackList();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());

        // Second passes: one while the sectors fail, one once they read.
        for (bool failing : {true, false}) {
            SCOPED_TRACE(failing ? "second pass, still failing" : "second pass, readable");
            if (!failing)
                platform::fault::Clear();
            const FileKeys before = FilesByInode(save);
            ASSERT_NO_FATAL_FAILURE(CopyAllListed(*list, page));
            const int left = LeftOnTheList();
            page.expectTotalsShown(failing ? "failing" : "readable");
            const QPair<int, qint64> written = WrittenSince(before, save);
            if (failing) {
                ASSERT_GT(left, 0);
                EXPECT_EQ(Public::label_Tips->text(),
                          QStringLiteral("坏道上的文件还有%1项没有复制出来，本次数据保存在原来的路径。").arg(left));
                EXPECT_EQ(totals.copyFileNum - totals.copiedFileNum, left) << "short of full by what is left";
                EXPECT_NE(page.files->text(), QStringLiteral("%1/%1").arg(totals.copyFileNum.load()));
                EXPECT_LT(page.bar->value(), page.bar->maximum());
                EXPECT_TRUE(list->isVisible());
                continue;
            }
            EXPECT_EQ(left, 0);
            EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
            // What it wrote, no more: the folder itself is no file.
            ASSERT_GT(written.first, 0) << "the folder read again held files the first copy did not write";
            EXPECT_EQ(totals.copiedFileNum.load(), written.first);
            EXPECT_EQ(totals.copyFileNum.load(), written.first);
            EXPECT_EQ(totals.copiedByte.load(), written.second);
            EXPECT_EQ(totals.fileTotalByte.load(), written.second);
            EXPECT_EQ(page.files->text(), QStringLiteral("%1/%1").arg(written.first));
            EXPECT_EQ(page.sizes->text(), QStringLiteral("%1/%1").arg(Public::FileSizeText(written.second)));
            EXPECT_GT(page.bar->maximum(), 1) << "the files the folder added are in the range";
            EXPECT_EQ(page.bar->value(), page.bar->maximum());
        }
        EXPECT_GT(page.samples, 0);
        // Every file whole where it belongs.
        const QMap<QString, QString> written = WrittenBelow(save, d.anchor);
        const QMap<QString, QString> oracle = OracleOf(d);
        for (auto it = oracle.constBegin(); it != oracle.constEnd(); ++it)
            EXPECT_EQ(written.value(it.key()), it.value()) << it.key().toStdString();
    }
}

// A file whose data fails to read during the first copy only (the scan read
// every structure): big.bin in the root of each kind of volume, with a note
// and top.txt beside it.
const QString kFailingFile = QStringLiteral("big.bin");

Tree FlatTree()
{
    return {{"top.txt", images::PatternBytes(1500, 1)},
            {kFailingFile, images::PatternBytes(300 * 1024 + 17, 2)},
            {"note.txt", images::PatternBytes(7000, 3)}};
}

// The disk's sector holding the 512 bytes of big.bin from 64 KiB on fails.
bool FailItsData(Disk& d)
{
    const qint64 sector = images::SectorHolding(d.image, d.files.value(kFailingFile).mid(64 * 1024, 512));
    if (sector < 0)
        return false;
    d.failing << sector;
    return true;
}

// fs ("fat32" or "ext4") of partSectors filled by the tools from the flat tree.
bool MakeFilledFlat(const fixture::TempDir& dir, Disk& d, const QString& fs, qint64 partSectors)
{
    d.files = FlatTree();
    const QString src = dir.file("src");
    d.partSectors = partSectors;
    if (!images::WriteTree(src, d.files))
        return false;
    d.image = images::MakeFilledDisk(dir, fs, src, d.partSectors);
    return !d.image.isEmpty();
}

bool MakeFat32Flat(const fixture::TempDir& dir, Disk& d) { return MakeFilledFlat(dir, d, "fat32", kFatSectors); }
bool MakeExt4Flat(const fixture::TempDir& dir, Disk& d) { return MakeFilledFlat(dir, d, "ext4", kPartSectors); }

bool MakeExFatFlat(const fixture::TempDir& dir, Disk& d)
{
    d.files = FlatTree();
    d.partSectors = kPartSectors;
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, d.partSectors * 512, "4K"))
        return false;
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
        if (!w.addFile(0, it.key(), it.value()))
            return false;
    if (!w.save())
        return false;
    d.image = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.image.isEmpty();
}

bool MakeNtfsFlat(const fixture::TempDir& dir, Disk& d)
{
    d.files = FlatTree();
    d.partSectors = kPartSectors;
    const QString part = dir.file("part.img");
    if (!fixture::MakeSparseImage(part, d.partSectors * 512)
        || !fixture::RunOk("mkntfs", {"-q", "-F", "-f", "-c", "4096", "-p", QString::number(images::kPartStart), part}))
        return false;
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
        const QString src = dir.file(it.key());
        if (!fixture::WriteWholeFile(src, it.value()) || !fixture::RunOk("ntfscp", {"-q", part, src, it.key()}))
            return false;
    }
    d.image = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.image.isEmpty();
}

// The first copy of a file whose data sector fails counts neither the file
// nor its bytes, though it wrote what it read: the counters end one file and
// exactly its size below their totals, and the text says one entry is left.
// A second pass (counting the rows it copies) counts nothing while the
// sector still fails; once it reads, it counts the file whole, so first copy
// and pass together reach the first copy's totals, never past them.
TEST(CopyCounters, AFileWhoseDataFailsAtTheFirstCopyIsNotCountedCopied)
{
    struct Case {
        const char* fs;
        std::function<bool(const fixture::TempDir&, Disk&)> make;
        const char* tool;
    };
    const Case cases[] = {{"FAT32", MakeFat32Flat, "mkfs.fat"},
                          {"exFAT", MakeExFatFlat, "mkfs.exfat"},
                          {"Ext4", MakeExt4Flat, "mke2fs"},
                          {"NTFS", MakeNtfsFlat, "mkntfs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        if (!fixture::HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is needed";
            continue;
        }
        FailingScene scene;
        ASSERT_TRUE(scene.start(c.make));
        Disk& d = scene.d;
        WindowScope& f = scene.f;
        // The scan read everything; the file's data fails from the copy on.
        ASSERT_TRUE(FailItsData(d));
        for (qint64 sector : d.failing)
            platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        const qint64 failingBytes = d.files.value(kFailingFile).size();

        CopyPage page(f.w);
        ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, scene.save));
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_EQ(Public::badFileList.at(0).fileName, kFailingFile);
        EXPECT_EQ(Public::label_Tips->text(),
                  QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
        // What went in, and on NTFS the metadata files the copy takes too.
        const CheckListFileInfo& totals = Public::checkListFileInfo;
        const int files = totals.copyFileNum;
        const qint64 bytes = totals.fileTotalByte;
        EXPECT_GE(files, d.files.size());
        EXPECT_GT(bytes, failingBytes);
        EXPECT_EQ(totals.copiedFileNum.load(), files - 1);
        EXPECT_EQ(totals.copiedByte.load(), bytes - failingBytes);
        EXPECT_EQ(page.files->text(), QStringLiteral("%1/%2").arg(files - 1).arg(files));
        page.expectTotalsShown("first copy");
        BadTrackList* list = f.w.badTrackList();
        ASSERT_NE(list, nullptr);

        for (bool failing : {true, false}) {
            SCOPED_TRACE(failing ? "second pass, still failing" : "second pass, readable");
            if (!failing)
                platform::fault::Clear();
            ASSERT_NO_FATAL_FAILURE(CopyAllListed(*list, page));
            page.expectTotalsShown(failing ? "failing" : "readable");
            // A pass counts the rows it copies: what the first copy left, so
            // the two together reach the first copy's totals exactly.
            EXPECT_EQ(totals.copyFileNum.load(), 1);
            EXPECT_EQ(totals.fileTotalByte.load(), failingBytes);
            if (failing) {
                EXPECT_EQ(LeftOnTheList(), 1);
                EXPECT_EQ(Public::label_Tips->text(),
                          QStringLiteral("坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。"));
                EXPECT_EQ(totals.copiedFileNum.load(), 0);
                EXPECT_EQ(totals.copiedByte.load(), 0);
                continue;
            }
            EXPECT_EQ(LeftOnTheList(), 0);
            EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
            EXPECT_EQ(totals.copiedFileNum.load(), 1);
            EXPECT_EQ(totals.copiedByte.load(), failingBytes);
            EXPECT_EQ(page.bar->value(), page.bar->maximum());
        }
        // The file came back whole beside its partial first copy.
        const QMap<QString, QString> written = WrittenBelow(scene.save, "top.txt");
        EXPECT_TRUE(written.values().contains(QString::fromLatin1(fixture::Sha256(d.files.value(kFailingFile)))));
        for (const QString& name : {QStringLiteral("top.txt"), QStringLiteral("note.txt")})
            EXPECT_EQ(written.value(name), QString::fromLatin1(fixture::Sha256(d.files.value(name)))) << name.toStdString();
    }
}

// After a copy that left one entry (a file of dir1 whose data sector
// failed) and a second pass that could not copy it either, everything reads
// and the user copies dir1's row on its own into another folder: every file
// of it comes out whole, and the page says so, its counters those of this
// copy alone. The earlier entry stays listed for its own second pass, and
// this copy does not bring the list up.
TEST(CopyCounters, AChosenRowCopiedAfterACopyThatLeftAnEntrySpeaksOfItselfAlone)
{
    FailingScene scene;
    ASSERT_TRUE(scene.start(MakeExt3));
    // dir1 reads whole from the copy on; one of its files' data does not.
    platform::fault::Clear();
    const Disk& d = scene.d;
    WindowScope& f = scene.f;
    const QString failing = QStringLiteral("dir1/big.bin");
    const qint64 sector = images::SectorHolding(d.image, d.files.value(failing).mid(64 * 1024, 512));
    ASSERT_GE(sector, 0);
    platform::fault::AddUnreadableRange(0, quint64(sector), 1);

    CopyPage page(f.w);
    ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, scene.save));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
    BadTrackList* list = f.w.badTrackList();
    ASSERT_NE(list, nullptr);
    ASSERT_NO_FATAL_FAILURE(CopyAllListed(*list, page));
    ASSERT_EQ(LeftOnTheList(), 1) << "the sector still fails";
    auto* errors = f.w.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    ASSERT_NE(errors, nullptr);
    ASSERT_GT(errors->rowCount(), 0) << "the pass's read error is shown";
    list->close();

    platform::fault::Clear();
    const QString save = scene.dir.file("save2");
    ASSERT_TRUE(QDir().mkpath(save));
    ASSERT_NO_FATAL_FAILURE(CopyRowAlone(f, page, QStringLiteral("dir1"), save));

    // Every file of dir1, whole, straight into the save folder.
    QMap<QString, QString> want;
    qint64 bytes = 0;
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
        if (it.key().startsWith(QLatin1String("dir1/"))) {
            want.insert(it.key().mid(5), QString::fromLatin1(fixture::Sha256(it.value())));
            bytes += it.value().size();
        }
    EXPECT_EQ(WrittenDifference(WrittenBelow(save, "big.bin"), want), "");
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
    EXPECT_EQ(page.files->text(), QStringLiteral("%1/%1").arg(want.size()));
    EXPECT_EQ(page.sizes->text(), QStringLiteral("%1/%1").arg(Public::FileSizeText(bytes)));
    EXPECT_EQ(page.bar->value(), page.bar->maximum());
    EXPECT_EQ(errors->rowCount(), 0) << "no read failed in this copy; the earlier copies' rows are gone";
    // The earlier copy's entry is kept, still to copy, and not brought up.
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(LeftOnTheList(), 1);
    EXPECT_FALSE(list->isVisible());
}

// A second pass that reads a listed folder again (failing through the scan
// and the first copy, readable at the pass): every file the folder holds
// for the pass joins the totals when it is read, so the bar, whose range is
// the pass's byte total, stands below full while any of them is left and
// full at the end.
TEST(CopyCounters, ASecondPassOverAFolderReadAgainKeepsTheBarBelowFullUntilItsEnd)
{
    struct Case {
        const char* fs;
        std::function<bool(const fixture::TempDir&, Disk&)> make;
    };
    const Case cases[] = {{"FAT32", MakeFat32}, {"Ext3", MakeExt3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        FailingScene scene;
        ASSERT_TRUE(scene.start(c.make));
        WindowScope& f = scene.f;
        CopyPage page(f.w);
        ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, scene.save));
        ASSERT_GT(Public::badFileList.size(), 0) << "the folder that fails is listed";
        BadTrackList* list = f.w.badTrackList();
        ASSERT_NE(list, nullptr);

        platform::fault::Clear();
        const FileKeys before = FilesByInode(scene.save);
        // The bar each time its value moves: (value, maximum).
        QList<QPair<int, int>> shown;
        const QMetaObject::Connection watch = QObject::connect(
            page.bar, &QProgressBar::valueChanged, [&](int v) { shown.append({v, page.bar->maximum()}); });
        ASSERT_NO_FATAL_FAILURE(CopyAllListed(*list, page));
        QObject::disconnect(watch);

        EXPECT_EQ(LeftOnTheList(), 0);
        page.expectTotalsShown("readable");
        const CheckListFileInfo& totals = Public::checkListFileInfo;
        EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load());
        // The files the pass wrote, the listed folder not among them.
        const int written = totals.copiedFileNum;
        EXPECT_EQ(written, WrittenSince(before, scene.save).first);
        ASSERT_GE(written, 2) << "the folder read again holds files the first copy did not write";
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.last().first, shown.last().second) << "full at the end";
        int below = 0;
        for (const auto& s : shown)
            below += s.second > 1 && s.first < s.second ? 1 : 0;
        EXPECT_GE(below, written - 1) << "below full while the folder's files were left";
    }
}

}  // namespace

// One folder on the list twice: dir1 (its last block failing) listed by the
// first copy, then again by a copy of its row alone into a second folder.
// The pass writes the first entry's files while the second is still to
// read: every byte counted is in, but a listed folder is left, so the bar
// stays below full until the counters are full too.
TEST(CopyCounters, AFolderListedTwiceKeepsTheBarBelowFullWhileTheSecondIsLeft)
{
    FailingScene scene;
    ASSERT_TRUE(scene.start(MakeExt3));
    const Disk& d = scene.d;
    WindowScope& f = scene.f;
    CopyPage page(f.w);
    ASSERT_NO_FATAL_FAILURE(CopyEverything(f, page, scene.save));
    ASSERT_EQ(Public::badFileList.size(), 1) << "dir1 is listed";

    const QString save2 = scene.dir.file("save2");
    ASSERT_TRUE(QDir().mkpath(save2));
    ASSERT_NO_FATAL_FAILURE(CopyRowAlone(f, page, QStringLiteral("dir1"), save2));
    ASSERT_EQ(Public::badFileList.size(), 2) << "dir1 is listed a second time, for the second folder";
    BadTrackList* list = f.w.badTrackList();
    ASSERT_NE(list, nullptr);

    platform::fault::Clear();
    // The bar and the file counter each time the bar moves.
    QList<std::tuple<int, int, QString>> shown;
    const QMetaObject::Connection watch = QObject::connect(page.bar, &QProgressBar::valueChanged, [&](int v) {
        shown.append(std::make_tuple(v, page.bar->maximum(), page.files->text()));
    });
    ASSERT_NO_FATAL_FAILURE(CopyAllListed(*list, page));
    QObject::disconnect(watch);

    EXPECT_EQ(LeftOnTheList(), 0);
    page.expectTotalsShown("both entries written");
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load());
    ASSERT_FALSE(shown.isEmpty());
    for (const auto& s : shown) {
        if (std::get<0>(s) != std::get<1>(s))
            continue;
        double done = 0, total = 0;
        ASSERT_TRUE(Counter(std::get<2>(s), done, total));
        EXPECT_EQ(done, total) << "the bar full at " << std::get<2>(s).toStdString();
    }
    EXPECT_EQ(std::get<0>(shown.last()), std::get<1>(shown.last())) << "full at the end";
    // Both folders hold every file of dir1, whole.
    const QMap<QString, QString> first = WrittenBelow(scene.save, d.anchor);
    const QMap<QString, QString> second = WrittenBelow(save2, QStringLiteral("big.bin"));
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
        const QString sha = QString::fromLatin1(fixture::Sha256(it.value()));
        EXPECT_EQ(first.value(it.key()), sha) << it.key().toStdString();
        if (it.key().startsWith(QLatin1String("dir1/")))
            EXPECT_EQ(second.value(it.key().mid(5)), sha) << "second folder: " << it.key().toStdString();
    }
}
