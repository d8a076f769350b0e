// A folder chosen alone ("复制选中的文件" of its row) whose sub-folder could
// not be read in the scan (its directory cluster or block, its MFT record):
// written whole by the first copy when it reads there; otherwise listed and
// never counted copied while it fails, through any number of passes, with
// no second folder of its name, and once it reads a pass writes everything
// below it whole at its own path. The whole volume ticked is the control:
// the same files at the same paths. FAT32 and exFAT (mkfs.fat + mcopy,
// mkfs.exfat), ext3 and ext4 (mke2fs -d), and two committed NTFS volumes
// made by ntfs-3g: a sub-folder with a file, and a sub-folder below a
// sub-folder holding five levels of folders. Through the real fast scan,
// the copies and the second passes; every file by name and SHA-256.
#include "CopyFixture.h"

#include "fs/ntfs/NtfsTypes.h"
#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "support/NtfsRecordSector.h"
#include "support/WindowScope.h"
#include "ui/BadTrackList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTreeView>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

struct Built {
    QString disk;
    qint64 partSectors = 0;
    VolumeCount volumes = nullptr;
    QString chosen;                // the chosen folder's path in the volume
    QString sub;                   // the path of its sub-folder that fails
    // The chosen-row copy of an NTFS folder makes the folder; the others put
    // what it holds straight into the save folder.
    bool chosenMakesItsFolder = false;
    QMap<QString, QString> files;  // volume path -> SHA-256 (hex), what went in below chosen
    // The sub-folder's sectors that fail (absolute), found after a healthy scan.
    std::function<bool(qint64*, qint64*)> lost;
};

// The tree the FAT32, exFAT and Ext volumes get: dir1 with files, a larger
// file and sub/b.txt, sub/deep/c.txt; a file beside dir1.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree;
    tree.insert("small.txt", images::PatternBytes(900, 1));
    for (int i = 1; i <= 6; ++i)
        tree.insert(QStringLiteral("dir1/p%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                    images::PatternBytes(200 + 31 * i, 10 + i));
    tree.insert("dir1/a.txt", images::PatternBytes(40 * 1024 + 5, 2));
    tree.insert("dir1/sub/b.txt", images::PatternBytes(5000, 3));
    tree.insert("dir1/sub/deep/c.txt", images::PatternBytes(7000, 4));
    return tree;
}

void TakeBelow(Built& b, const QMap<QString, QByteArray>& tree)
{
    b.chosen = "dir1";
    b.sub = "dir1/sub";
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.key().startsWith(b.chosen + "/"))
            b.files.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
}

bool MakeFat32(const fixture::TempDir& dir, Built& b)
{
    const QMap<QString, QByteArray> tree = Tree();
    TakeBelow(b, tree);
    const QString src = dir.file("src");
    if (!images::WriteTree(src, tree))
        return false;
    b.partSectors = kFatSectors;
    b.disk = images::MakeFilledDisk(dir, "fat32", src, b.partSectors);
    b.volumes = FatVolumes;
    b.lost = [](qint64* first, qint64* count) {
        if (Public::DbrList_FAT32.size() != 1)
            return false;
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        for (const auto& e : p.fileInfoList)
            if (QString(e.fileName).compare("sub", Qt::CaseInsensitive) == 0 && e.firstCluster >= 2) {
                *first = p.ClusterSector(e.firstCluster);
                *count = p.secPerCluster;
                return true;
            }
        return false;
    };
    return !b.disk.isEmpty();
}

bool MakeExFat(const fixture::TempDir& dir, Built& b)
{
    constexpr qint64 kBytes = 32LL * 1024 * 1024;
    const QMap<QString, QByteArray> tree = Tree();
    TakeBelow(b, tree);
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, kBytes, "4K") || !w.addFile(0, "small.txt", tree.value("small.txt")))
        return false;
    const int dir1 = w.addFolder(0, "dir1", {200});
    const int sub = dir1 < 0 ? -1 : w.addFolder(dir1, "sub", {210});
    const int deep = sub < 0 ? -1 : w.addFolder(sub, "deep", {220});
    if (deep < 0)
        return false;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString folder = it.key().section('/', 0, -2);
        const int parent = folder == "dir1" ? dir1 : folder == "dir1/sub" ? sub : folder == "dir1/sub/deep" ? deep : -1;
        if (parent >= 0 && !w.addFile(parent, it.key().section('/', -1), it.value()))
            return false;
    }
    if (!w.save() || !w.fsckClean())
        return false;
    b.partSectors = kBytes / 512;
    const qint64 first = images::kPartStart + w.clusterSector(210);
    const qint64 count = w.clusterBytes() / 512;
    b.lost = [first, count](qint64* f, qint64* c) {
        *f = first;
        *c = count;
        return true;
    };
    b.volumes = FatVolumes;
    b.disk = images::MakeDisk(dir, part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

bool MakeExt(const fixture::TempDir& dir, const QString& fs, Built& b)
{
    const QMap<QString, QByteArray> tree = Tree();
    TakeBelow(b, tree);
    const QString src = dir.file("src");
    if (!images::WriteTree(src, tree))
        return false;
    b.partSectors = kPartSectors;
    b.disk = images::MakeFilledDisk(dir, fs, src, b.partSectors);
    const QString blocks =
        QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /dir1/sub", dir.file("part.img")}).out).trimmed();
    const qint64 block = blocks.section(QRegularExpression("\\s+"), 0, 0).toLongLong();
    if (block <= 0)
        return false;
    // 4 KiB blocks (MakeFilledDisk).
    b.lost = [block](qint64* first, qint64* count) {
        *first = images::kPartStart + block * 8;
        *count = 8;
        return true;
    };
    b.volumes = ExtVolumes;
    return !b.disk.isEmpty();
}

bool MakeExt3(const fixture::TempDir& dir, Built& b) { return MakeExt(dir, "ext3", b); }
bool MakeExt4(const fixture::TempDir& dir, Built& b) { return MakeExt(dir, "ext4", b); }

// An NTFS partition image: the entries of its oracle, and the disk holding
// it as its one partition.
bool MakeNtfs(const fixture::TempDir& dir, const QString& part, const QJsonArray& entries, Built& b)
{
    qint32 subRecord = -1;
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        for (const QJsonValue& l : e.value("links").toArray()) {
            const QString path = l.toObject().value("path").toString();
            if (path == b.sub)
                subRecord = e.value("record").toInt();
            if (!e.value("dir").toBool() && !e.value("deleted").toBool() && path.startsWith(b.chosen + "/"))
                b.files.insert(path, e.value("sha256").toString());
        }
    }
    const qint64 sector = subRecord < 16 ? -1 : fixture::NtfsRecordSector(part, subRecord);
    if (sector < 0 || b.files.isEmpty())
        return false;
    b.lost = [sector](qint64* first, qint64* count) {
        *first = images::kPartStart + sector;
        *count = 2;
        return true;
    };
    b.chosenMakesItsFolder = true;
    b.volumes = NtfsVolumes;
    b.partSectors = QFileInfo(part).size() / 512;
    b.disk = images::MakeDisk(dir, part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

QJsonObject Json(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// ntfs4k: 资料 holds two files and 子目录, which holds one file.
bool MakeNtfs4k(const fixture::TempDir& dir, Built& b)
{
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz"});
    const QString part = dir.file("part.img");
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(part, xz.out))
        return false;
    b.chosen = QStringLiteral("资料");
    b.sub = QStringLiteral("资料/子目录");
    return MakeNtfs(dir, part, Json(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json").value("entries").toArray(), b);
}

// The tree fixture's first partition: 深 holds 层, which holds 目, below
// which lie five levels of folders and a file at the bottom.
bool MakeNtfsDeep(const fixture::TempDir& dir, Built& b)
{
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img.xz"});
    const QJsonObject p1 =
        Json(RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img.json").value("partitions").toArray().at(0).toObject();
    const QString part = dir.file("part.img");
    const qint64 start = p1.value("start").toInt() * 512LL;
    if (xz.exitCode != 0 || start <= 0 || xz.out.size() < start + 131072LL * 512
        || !fixture::WriteWholeFile(part, xz.out.mid(int(start), 131072 * 512)))
        return false;
    b.chosen = QStringLiteral("深");
    b.sub = QStringLiteral("深/层/目");
    if (!MakeNtfs(dir, part, p1.value("entries").toArray(), b) || b.files.size() != 1)
        return false;
    // Its oracle gives no hashes: the one file holds what fill.py wrote.
    b.files.first() = QString::fromLatin1(fixture::Sha256("deep\n"));
    return true;
}

// Every file written below root, by its path -> SHA-256.
QMap<QString, QString> Written(const QString& root)
{
    QMap<QString, QString> out;
    for (const QString& p : Listing(root))
        if (!p.endsWith('/'))
            out.insert(p, QString::fromLatin1(fixture::Sha256File(root + "/" + p)));
    return out;
}

// What written holds below outPrefix (paths relative to the save folder),
// keyed by volume path: outPrefix there stands for volumePrefix.
QMap<QString, QString> ByVolumePath(const QMap<QString, QString>& written, const QString& outPrefix,
                                    const QString& volumePrefix)
{
    QMap<QString, QString> out;
    for (auto it = written.begin(); it != written.end(); ++it)
        if (it.key().startsWith(outPrefix))
            out.insert(volumePrefix + it.key().mid(outPrefix.size()), it.value());
    return out;
}

// The folders below root that no wanted file lies in: a second folder of a
// name (sub_1), a stand-in, a lost-path folder.
QStringList FoldersNotWanted(const QString& root, const QString& outPrefix, const QStringList& wantedPaths)
{
    QStringList out;
    for (const QString& p : Listing(root)) {
        if (!p.endsWith('/') || !p.startsWith(outPrefix))
            continue;
        bool holds = false;
        for (const QString& w : wantedPaths)
            holds = holds || w.startsWith(p);
        if (!holds)
            out << p;
    }
    return out;
}

int ListedNotCopied()
{
    int n = 0;
    for (const BadFileInfo& r : Public::badFileList)
        n += r.copied ? 0 : 1;
    return n;
}

enum class Road { ChosenReadsAtCopy, ChosenClears, ChosenNeverClears, WholeVolume };

}  // namespace

TEST(ChosenFolderSubFolderAgain, EverythingBelowTheChosenFolderComesBackOnceItsSubFolderReads)
{
    struct Fs {
        const char* name;
        std::function<bool(const fixture::TempDir&, Built&)> make;
    };
    const QList<Fs> systems{{"FAT32", MakeFat32}, {"exFAT", MakeExFat},   {"ext3", MakeExt3},
                            {"ext4", MakeExt4},   {"NTFS", MakeNtfs4k}, {"NTFS, deep", MakeNtfsDeep}};
    const QList<QPair<Road, const char*>> roads{{Road::ChosenReadsAtCopy, "the chosen folder, readable at the copy"},
                                               {Road::ChosenClears, "the chosen folder, readable at the pass"},
                                               {Road::ChosenNeverClears, "the chosen folder, never readable"},
                                               {Road::WholeVolume, "the whole volume"}};
    for (const Fs& fs : systems) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(fs.name) + ", " + road.second);
            fixture::TempDir dir;
            Built b;
            ASSERT_TRUE(fs.make(dir, b));
            const QString save = dir.file("save");
            ASSERT_TRUE(QDir().mkpath(save));
            qint64 first = -1;
            qint64 count = 0;
            {
                CopyScene healthy(b.disk, b.partSectors, save, b.volumes);
                ASSERT_TRUE(healthy.scan());
                ASSERT_TRUE(b.lost(&first, &count));
            }
            ASSERT_GT(first, images::kPartStart);

            CopyScene scene(b.disk, b.partSectors, save, b.volumes);
            platform::fault::AddUnreadableRange(0, quint64(first), quint64(count));
            ASSERT_TRUE(scene.scan());
            testmodel::CopyWindow window;
            const CheckListFileInfo& totals = Public::checkListFileInfo;
            // Where the chosen folder's files land: below its own folder for
            // NTFS, straight in the save folder otherwise; the whole volume's
            // root goes straight into the save folder.
            const bool whole = road.first == Road::WholeVolume;
            const QString chosenName = b.chosen.section('/', -1);
            const QString outPrefix = whole ? b.chosen + "/" : b.chosenMakesItsFolder ? chosenName + "/" : QString();
            const QString volumePrefix = b.chosen + "/";
            if (road.first == Road::ChosenReadsAtCopy)
                platform::fault::Clear();
            if (whole) {
                ASSERT_TRUE(RunCopy(window));
            } else {
                QStandardItem* row = FindRow(scene.model.model->item(0, 0), b.chosen);
                ASSERT_NE(row, nullptr);
                ASSERT_TRUE(RunOneItemCopy(window, row));
            }

            QMap<QString, QString> below;  // what lies below the failing sub-folder
            for (auto it = b.files.begin(); it != b.files.end(); ++it)
                if (it.key().startsWith(b.sub + "/"))
                    below.insert(it.key(), it.value());
            ASSERT_FALSE(below.isEmpty());
            QMap<QString, QString> readable = b.files;
            for (const QString& p : below.keys())
                readable.remove(p);
            QStringList wantedOut;
            for (const QString& p : b.files.keys())
                wantedOut << outPrefix + p.mid(volumePrefix.size());

            if (road.first == Road::ChosenReadsAtCopy) {
                // The first copy reads it: all whole, nothing listed, once.
                EXPECT_EQ(WrittenDifference(ByVolumePath(Written(save), outPrefix, volumePrefix), b.files), "");
                EXPECT_EQ(Written(save).size(), b.files.size());
                EXPECT_EQ(ListedNotCopied(), 0);
                EXPECT_EQ(FoldersNotWanted(save, outPrefix, wantedOut), QStringList());
                EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load());
                continue;
            }
            // While it fails: the rest whole, the sub-folder listed and not
            // counted copied, nothing of it written.
            for (int pass = 0; pass <= (road.first == Road::ChosenNeverClears ? 3 : 1); ++pass) {
                SCOPED_TRACE(pass == 0 ? "the first copy" : "a pass while it fails");
                if (pass > 0)
                    ASSERT_TRUE(testmodel::RunSecondPass(window));
                EXPECT_EQ(WrittenDifference(ByVolumePath(Written(save), outPrefix, volumePrefix), readable), "");
                EXPECT_GE(ListedNotCopied(), 1);
                EXPECT_LT(totals.copiedFileNum.load(), totals.copyFileNum.load());
                EXPECT_EQ(FoldersNotWanted(save, outPrefix, wantedOut).filter(QRegularExpression("_\\d+/$")),
                          QStringList());
            }
            if (road.first == Road::ChosenNeverClears)
                continue;

            platform::fault::Clear();
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass == 0 ? "the pass once it reads" : "one more pass");
                ASSERT_TRUE(testmodel::RunSecondPass(window));
                EXPECT_EQ(WrittenDifference(ByVolumePath(Written(save), outPrefix, volumePrefix), b.files), "");
                EXPECT_EQ(ListedNotCopied(), 0);
                EXPECT_EQ(FoldersNotWanted(save, outPrefix, wantedOut), QStringList());
                // Each file below the sub-folder once: nothing left in a stand-in.
                const QMap<QString, QString> all = Written(save);
                for (const QString& sha : below)
                    EXPECT_EQ(all.keys(sha).size(), 1) << sha.toStdString();
                if (!whole) {
                    for (const QString& p : Listing(save))
                        EXPECT_FALSE(p.contains(ntfs::LostNodeName()) || p.contains(QStringLiteral("MFT记录")))
                            << p.toStdString();
                    // The chosen folder alone, every file of it counted copied.
                    EXPECT_EQ(Written(save).size(), b.files.size());
                    EXPECT_EQ(totals.copiedFileNum.load(), totals.copyFileNum.load());
                }
            }
        }
    }
}

namespace {

// Serves the window until done() holds (at most two minutes).
bool ServeUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return done();
}

// 全部复制 in the window's list, served to its end.
bool Pass(MainWindow& w)
{
    BadTrackList* list = w.badTrackList();
    list->show();
    list->refreshBadFileTable();
    list->findChild<QPushButton*>("pushButton_All")->click();
    return ServeUntil([list] { return list->worker() == nullptr; });
}

}  // namespace

// Through the main window on the NTFS volume: 复制选中的文件 on the folder's
// row, then 全部复制 in the list while the sub-folder's record fails and once
// it reads. Each end says what is left; the last says nothing is, and then
// every file is whole at its path.
TEST(ChosenFolderSubFolderAgain, TheWindowSaysWhatIsLeftUntilTheSubFolderComesBack)
{
    fixture::TempDir dir;
    Built b;
    ASSERT_TRUE(MakeNtfs4k(dir, b));
    qint64 first = -1;
    qint64 count = 0;
    ASSERT_TRUE(b.lost(&first, &count));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));

    WindowScope s;
    images::DiskScope disk(b.disk, b.partSectors);
    Public::scanObject.diskTotalSec = b.partSectors + 2 * images::kPartStart;
    platform::fault::AddUnreadableRange(0, quint64(first), quint64(count));
    ASSERT_TRUE(Scan(Public::resultModel));
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    s.w.BuildFileTypeTree();

    QStandardItem* row = FindRow(Public::resultModel->item(0, 0), b.chosen);
    ASSERT_NE(row, nullptr);
    s.w.findChild<QTreeView*>("treeView_DirFile")->setCurrentIndex(row->index());
    const int sounds = int(s.desk.sounds.size());
    s.desk.choices.enqueue(0);
    s.desk.paths.enqueue(save);
    s.w.SaveOneFile();
    ASSERT_TRUE(ServeUntil([&] { return int(s.desk.sounds.size()) > sounds; })) << "the copy did not end";
    const int inFolder = b.files.size() - 1;  // 子目录's file is what is left
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
    EXPECT_EQ(s.w.findChild<QLabel*>("label_FileProgress")->text(),
              QStringLiteral("%1/%2").arg(inFolder).arg(inFolder + 1));

    ASSERT_TRUE(Pass(s.w)) << "the pass while it fails did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。"));
    EXPECT_EQ(s.w.findChild<QLabel*>("label_FileProgress")->text(), QStringLiteral("0/1"));
    EXPECT_EQ(WrittenDifference(ByVolumePath(Written(save), b.chosen + "/", b.chosen + "/"),
                                [&] {
                                    QMap<QString, QString> readable = b.files;
                                    for (const QString& p : b.files.keys())
                                        if (p.startsWith(b.sub + "/"))
                                            readable.remove(p);
                                    return readable;
                                }()),
              "");

    platform::fault::Clear();
    ASSERT_TRUE(Pass(s.w)) << "the pass once it reads did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
    EXPECT_EQ(s.w.findChild<QLabel*>("label_FileProgress")->text(), QStringLiteral("1/1"));
    EXPECT_EQ(WrittenDifference(ByVolumePath(Written(save), b.chosen + "/", b.chosen + "/"), b.files), "");
    EXPECT_EQ(Written(save).size(), b.files.size());
    EXPECT_FALSE(s.w.badTrackList()->isVisible());
}
