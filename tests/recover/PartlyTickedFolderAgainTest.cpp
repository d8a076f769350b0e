// A folder the scan could read only in part (its last FAT32 cluster, the
// second 64 KiB of its 128 KiB exFAT cluster, its last Ext directory block),
// opened in the tree and one visible file unticked: the folder is partly
// ticked. The copy still reads it again: what the scan never listed comes
// out (nobody could untick it), the file the user unticked stays out, the
// rest as ticked. While it still fails the folder is listed and the second
// pass brings the rest back once it reads, still without the unticked file.
// Through the real scan, the first copy and two second passes; names and
// SHA-256 against what went in.
#include "CopyFixture.h"

#include "fs/exfat/ExFatRow.h"
#include "fs/ext/ExtRow.h"
#include "fs/fat32/Fat32Row.h"
#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

const QString kFolder = QStringLiteral("dir1");

struct Built {
    QString disk;
    qint64 partSectors = 0;
    VolumeCount volumes = nullptr;
    QString fsText;                 // column 8 of the partition row
    QMap<QString, QString> files;   // path -> SHA-256 (hex)
    // The part of the folder's directory that fails, found after a healthy scan.
    std::function<bool(qint64*, qint64*)> lost;
};

void Add(Built& b, QMap<QString, QByteArray>& tree, const QString& path, const QByteArray& bytes)
{
    tree.insert(path, bytes);
    b.files.insert(path, QString::fromLatin1(fixture::Sha256(bytes)));
}

// FAT32 of 512-byte clusters: dir1 holds 40 files, its directory several
// clusters; the last one fails.
bool MakeFat32(const fixture::TempDir& dir, Built& b)
{
    QMap<QString, QByteArray> tree;
    Add(b, tree, "top.txt", images::PatternBytes(700, 1));
    for (int i = 0; i < 40; ++i)
        Add(b, tree, QStringLiteral("dir1/file number %1.txt").arg(i, 2, 10, QLatin1Char('0')),
            images::PatternBytes(100 + 37 * i, 10 + i));
    const QString src = dir.file("src");
    if (!images::WriteTree(src, tree))
        return false;
    b.partSectors = kFatSectors;
    b.disk = images::MakeFilledDisk(dir, "fat32", src, b.partSectors, {"-s", "1"});
    b.volumes = FatVolumes;
    b.fsText = "FAT32";
    const QString disk = b.disk;
    b.lost = [disk](qint64* first, qint64* count) {
        if (Public::DbrList_FAT32.size() != 1)
            return false;
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        qint64 cluster = -1;
        for (int c : p.fileInfoList.value(0).childFileIndexList)
            if (p.fileInfoList[c].fileName == kFolder)
                cluster = p.fileInfoList[c].firstCluster;
        QFile f(disk);
        if (cluster < 2 || !f.open(QIODevice::ReadOnly))
            return false;
        // The chain's last cluster, by the first FAT.
        int length = 1;
        for (; length < 100; ++length) {
            quint32 next = 0;
            if (!f.seek(p.fatStartSec * 512 + cluster * 4) || f.read(reinterpret_cast<char*>(&next), 4) != 4)
                return false;
            next &= 0x0FFFFFFF;
            if (next >= 0x0FFFFFF8)
                break;
            cluster = next;
        }
        *first = p.ClusterSector(cluster);
        *count = 1;
        return length >= 3;
    };
    return !b.disk.isEmpty();
}

QString LongName(int i)
{
    QString name = QStringLiteral("%1-").arg(i, 4, 10, QLatin1Char('0'));
    while (name.size() < 250)
        name.append(QChar('a' + (name.size() * 7 + i) % 26));
    return name;
}

// exFAT of 128 KiB clusters: dir1 on one cluster holds 150 files of long
// names, more than 64 KiB of entries; the cluster's second 64 KiB fails.
bool MakeExFat(const fixture::TempDir& dir, Built& b)
{
    constexpr qint64 kBytes = 64LL * 1024 * 1024;
    constexpr qint64 kDirCluster = 300;
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, kBytes, "128K") || w.clusterBytes() != 128 * 1024)
        return false;
    QMap<QString, QByteArray> tree;
    const QByteArray top = images::PatternBytes(700, 1);
    Add(b, tree, "top.txt", top);
    if (!w.addFile(0, "top.txt", top))
        return false;
    const int folder = w.addFolder(0, kFolder, {kDirCluster});
    if (folder < 0)
        return false;
    for (int i = 0; i < 150; ++i) {
        const QByteArray bytes = images::PatternBytes(100 + 37 * i, 10 + i);
        Add(b, tree, kFolder + "/" + LongName(i), bytes);
        if (!w.addFile(folder, LongName(i), bytes))
            return false;
    }
    if (w.lastSetEntry() * 32 < 80 * 1024 || !w.save())
        return false;
    b.partSectors = kBytes / 512;
    const qint64 piece = images::kPartStart + w.clusterSector(kDirCluster) + 128;
    b.lost = [piece](qint64* first, qint64* count) {
        *first = piece;
        *count = 128;
        return true;
    };
    b.volumes = FatVolumes;
    b.fsText = "ExFat";
    b.disk = images::MakeDisk(dir, part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

// Ext of 1 KiB blocks and plain directory lists: dir1 holds 60 files of long
// names and a subfolder, several blocks; the last block fails.
bool MakeExt(const fixture::TempDir& dir, const QString& fs, Built& b)
{
    QMap<QString, QByteArray> tree;
    Add(b, tree, "top.txt", images::PatternBytes(700, 1));
    Add(b, tree, "dir1/sub/inner.txt", images::PatternBytes(3000, 2));
    for (int i = 0; i < 60; ++i)
        Add(b, tree, QStringLiteral("dir1/a-file-with-a-rather-long-name-%1.txt").arg(i),
            images::PatternBytes(100 + i, 30 + i));
    const QString src = dir.file("src");
    const QString part = dir.file("part.img");
    b.partSectors = kPartSectors;
    if (!images::WriteTree(src, tree) || !fixture::MakeSparseImage(part, b.partSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", fs, "-b", "1024", "-O", "^dir_index", "-d", src, part}))
        return false;
    const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /dir1", part}).out);
    const QStringList list = blocks.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (list.size() < 2 || list.last().toLongLong() <= 0)
        return false;
    const qint64 last = images::kPartStart + list.last().toLongLong() * 2;
    b.lost = [last](qint64* first, qint64* count) {
        *first = last;
        *count = 2;
        return true;
    };
    b.volumes = ExtVolumes;
    b.fsText = fs == "ext4" ? "Ext4" : "Ext3";
    b.disk = images::MakeDisk(dir, part, b.partSectors, "83");
    return !b.disk.isEmpty();
}

bool MakeExt3(const fixture::TempDir& dir, Built& b) { return MakeExt(dir, "ext3", b); }
bool MakeExt4(const fixture::TempDir& dir, Built& b) { return MakeExt(dir, "ext4", b); }

// The folder's row under the partition row, opened as an expansion opens
// it: its entry rows from the scanned list, ticked like the folder.
template <typename Part, typename MakeRow>
QStandardItem* OpenFolder(QStandardItem* top, const QList<Part>& parts, MakeRow makeRow)
{
    if (!top || parts.size() != 1)
        return nullptr;
    QStandardItem* folder = nullptr;
    for (int r = 0; r < top->rowCount(); ++r)
        if (top->child(r, 0) && top->child(r, 0)->text() == kFolder)
            folder = top->child(r, 0);
    const int f = folder && top->child(folder->row(), 4) ? top->child(folder->row(), 4)->text().toInt() : -1;
    const Part& part = parts[0];
    if (f <= 0 || f >= part.fileInfoList.size())
        return nullptr;
    top->setChild(folder->row(), 7, new QStandardItem(QStringLiteral("1")));
    folder->removeRows(0, folder->rowCount());
    rows::RowIcons icons;
    for (int c : part.fileInfoList[f].childFileIndexList) {
        QList<QStandardItem*> row = makeRow(part, c, icons);
        row[0]->setCheckState(Qt::Checked);
        folder->appendRow(row);
    }
    return folder;
}

QStandardItem* PartitionRow(QStandardItemModel* model, const QString& fs)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->item(r, 8) && model->item(r, 8)->text() == fs)
            return model->item(r, 0);
    return nullptr;
}

// Opens dir1 and unticks its first file row; gives that file's path.
QString UntickOne(QStandardItemModel* model, const QString& fs)
{
    QStandardItem* top = PartitionRow(model, fs);
    QStandardItem* folder = nullptr;
    if (fs == "FAT32")
        folder = OpenFolder(top, Public::DbrList_FAT32, fat32::EntryRow);
    else if (fs == "ExFat")
        folder = OpenFolder(top, Public::DbrList_ExFat, exfat::EntryRow);
    else
        folder = OpenFolder(top, fs == "Ext4" ? Public::DbrList_Ext4 : Public::DbrList_Ext3, ext::EntryRow);
    if (!folder)
        return {};
    Public::treeUpdateEnabled = false;
    QString path;
    for (int r = 0; r < folder->rowCount() && path.isEmpty(); ++r) {
        QStandardItem* row = folder->child(r, 0);
        if (row && !rows::IsFolderRow(row)) {
            row->setCheckState(Qt::Unchecked);
            path = kFolder + "/" + row->text();
        }
    }
    folder->setCheckState(Qt::PartiallyChecked);
    top->setCheckState(Qt::PartiallyChecked);
    Public::treeUpdateEnabled = true;
    return path;
}

const BadFileInfo* ListedFolder()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == kFolder)
            return &r;
    return nullptr;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

// What written lacks or has too many of, in a few words; empty when it is want.
std::string Difference(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    QStringList missing, extra, wrong;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        if (!written.contains(it.key()))
            missing << it.key().left(30);
        else if (written.value(it.key()) != it.value())
            wrong << it.key().left(30);
    }
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        if (!want.contains(it.key()))
            extra << it.key().left(30);
    if (missing.isEmpty() && extra.isEmpty() && wrong.isEmpty())
        return {};
    return QStringLiteral("%1 missing (%2), %3 not wanted (%4), %5 with other bytes (%6)")
        .arg(missing.size()).arg(missing.mid(0, 3).join(", "))
        .arg(extra.size()).arg(extra.mid(0, 3).join(", "))
        .arg(wrong.size()).arg(wrong.mid(0, 3).join(", "))
        .toStdString();
}

}  // namespace

TEST(PartlyTickedFolderAgain, AFolderReadInPartIsReadAgainLeavingOutOnlyWhatWasUnticked)
{
    struct Fs {
        const char* name;
        std::function<bool(const fixture::TempDir&, Built&)> make;
    };
    const QList<Fs> systems{{"FAT32", MakeFat32}, {"exFAT", MakeExFat}, {"ext3", MakeExt3}, {"ext4", MakeExt4}};
    for (const Fs& fs : systems) {
        for (const bool throughFirstCopy : {false, true}) {
            SCOPED_TRACE(std::string(fs.name) + (throughFirstCopy ? ", failing through the first copy" : ", failing at the scan"));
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
            const QString unticked = UntickOne(scene.model.model.get(), b.fsText);
            ASSERT_TRUE(b.files.contains(unticked)) << unticked.toStdString();
            QMap<QString, QString> want = b.files;
            want.remove(unticked);
            // The fault hides part of the folder from the scan, not all of it.
            int listedInFolder = 0;
            {
                QStandardItem* folder = nullptr;
                QStandardItem* top = PartitionRow(scene.model.model.get(), b.fsText);
                for (int r = 0; top && r < top->rowCount(); ++r)
                    if (top->child(r, 0)->text() == kFolder)
                        folder = top->child(r, 0);
                ASSERT_NE(folder, nullptr);
                listedInFolder = folder->rowCount();
            }
            int inFolder = 0;
            for (const QString& path : b.files.keys())
                inFolder += path.startsWith(kFolder + "/") && path.count('/') == 1 ? 1 : 0;
            ASSERT_GT(listedInFolder, 1);
            ASSERT_LT(listedInFolder, inFolder);

            testmodel::CopyWindow window;
            if (!throughFirstCopy) {
                platform::fault::Clear();
                ASSERT_TRUE(RunCopy(window));
                EXPECT_EQ(Difference(Written(save), want), "");
                EXPECT_TRUE(Public::badFileList.isEmpty());
                continue;
            }
            ASSERT_TRUE(RunCopy(window));
            // Still failing: what the scan listed is copied as ticked, the
            // folder listed for the rest.
            ASSERT_NE(ListedFolder(), nullptr) << "a folder that cannot be read must be listed";
            EXPECT_FALSE(ListedFolder()->copied);
            const QMap<QString, QString> firstCopy = Written(save);
            EXPECT_FALSE(firstCopy.contains(unticked));
            for (auto it = firstCopy.constBegin(); it != firstCopy.constEnd(); ++it)
                EXPECT_EQ(it.value(), want.value(it.key())) << it.key().toStdString();
            EXPECT_LT(firstCopy.size(), want.size());

            ASSERT_TRUE(testmodel::RunSecondPass(window));
            ASSERT_NE(ListedFolder(), nullptr);
            EXPECT_FALSE(ListedFolder()->copied);
            EXPECT_EQ(Difference(Written(save), firstCopy), "");

            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(window));
            ASSERT_NE(ListedFolder(), nullptr);
            EXPECT_TRUE(ListedFolder()->copied);
            EXPECT_EQ(Difference(Written(save), want), "");
        }
    }
}
