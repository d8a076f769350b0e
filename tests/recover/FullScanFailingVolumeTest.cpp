// The full scan of a disk that fails where a volume's find is confirmed: a
// FAT32 volume (512-byte clusters, two FATs) whose FATs' first sectors both
// fail, an exFAT volume (128 KiB clusters) whose root cluster fails. The
// volume is still placed where another structure of its own bears it out
// (the backup boot sector, the root directory, the FAT), its root marked
// unread, and the copy reads it again: through the real full scan, the first
// copy and two second passes, names and SHA-256 against what went in. With
// nothing to bear it out the find is refused, as for a chance match.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

constexpr qint64 kExFatSectors = 64LL * 1024 * 1024 / 512;

// What goes in: the root's own files, and a folder tree below dir1.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{
        {QStringLiteral("small.txt"), images::PatternBytes(900, 1)},
        {QStringLiteral("notes.txt"), images::PatternBytes(2345, 2)},
        {QStringLiteral("dir1/a.txt"), images::PatternBytes(300 * 1024 + 17, 3)},
        {QStringLiteral("dir1/sub/b.txt"), images::PatternBytes(40 * 1024 + 5, 4)},
        {QStringLiteral("dir1/sub/deep/c.txt"), images::PatternBytes(5000, 5)},
    };
    for (int i = 1; i <= 30; ++i)
        tree.insert(QStringLiteral("dir1/p%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                    images::PatternBytes(100 + 61 * i, 10 + i));
    return tree;
}

QMap<QString, QString> Hashes(const QMap<QString, QByteArray>& tree)
{
    QMap<QString, QString> out;
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it)
        out.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

// What a case makes unreadable or changes on the disk.
enum class Damage {
    None,
    Fat32FatStarts,          // the first sector of each FAT
    Fat32NothingBearsOut,    // those, the root cluster, and the backup boot sector wiped
    ExFatRootCluster,        // the whole root cluster
    ExFatNothingBearsOut,    // that, and the FAT's mark wiped
};

struct Disk {
    QString path;
    qint64 partSectors = 0;
    QString fs;                 // "FAT32" or "ExFat"
    QMap<QString, QString> files;
    QList<qint64> unreadable;   // disk sectors
};

bool IsFat32(Damage d) { return d == Damage::None || d == Damage::Fat32FatStarts || d == Damage::Fat32NothingBearsOut; }

quint32 Le(const QByteArray& b, qint64 at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(int(at + i)));
    return v;
}

bool Overwrite(const QString& path, qint64 byte, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(byte) && f.write(bytes) == bytes.size();
}

// FAT32 by mkfs.fat (-s 1 -f 2) and mcopy.
bool MakeFat32(const fixture::TempDir& dir, Damage damage, Disk& d)
{
    const QString src = dir.file("src");
    if (!images::WriteTree(src, Tree()))
        return false;
    d.fs = QStringLiteral("FAT32");
    d.files = Hashes(Tree());
    d.partSectors = kFatSectors;
    d.path = images::MakeFilledDisk(dir, "fat32", src, d.partSectors, {"-s", "1", "-f", "2"});
    if (d.path.isEmpty())
        return false;
    QFile f(d.path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(images::kPartStart * 512))
        return false;
    const QByteArray boot = f.read(512);
    f.close();
    const qint64 reserved = Le(boot, 14, 2);
    const qint64 fatSize = Le(boot, 36, 4);
    const qint64 rootCluster = Le(boot, 44, 4);
    // The fixture relies on two FATs, one sector a cluster and a backup boot sector 6 sectors in.
    if (boot.at(13) != 1 || boot.at(16) != 2 || Le(boot, 50, 2) != 6 || reserved <= 6 || fatSize <= 0)
        return false;
    const qint64 fat = images::kPartStart + reserved;
    if (damage == Damage::Fat32FatStarts || damage == Damage::Fat32NothingBearsOut)
        d.unreadable = {fat, fat + fatSize};
    if (damage == Damage::Fat32NothingBearsOut) {
        d.unreadable << fat + 2 * fatSize + (rootCluster - 2);
        if (!Overwrite(d.path, (images::kPartStart + 6) * 512, QByteArray(512, '\0')))
            return false;
    }
    return true;
}

// exFAT of 128 KiB clusters, filled by the writer.
bool MakeExFat(const fixture::TempDir& dir, Damage damage, Disk& d)
{
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, kExFatSectors * 512, "128K") || w.clusterBytes() != 128 * 1024)
        return false;
    const QMap<QString, QByteArray> tree = Tree();
    QMap<QString, int> folders{{QString(), 0}};
    qint64 nextDirCluster = 400;
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        const QStringList parts = it.key().split('/');
        QString path;
        for (int k = 0; k + 1 < parts.size(); ++k) {
            const QString parent = path;
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + parts[k];
            if (!folders.contains(path)) {
                const int id = w.addFolder(folders.value(parent), parts[k], {nextDirCluster++});
                if (id < 0)
                    return false;
                folders.insert(path, id);
            }
        }
        if (!w.addFile(folders.value(path), parts.last(), it.value()))
            return false;
    }
    if (!w.save() || !w.fsckClean())
        return false;
    d.fs = QStringLiteral("ExFat");
    d.files = Hashes(tree);
    d.partSectors = kExFatSectors;
    const QList<qint64> root = w.folderClusters(0);
    if (root.size() != 1)
        return false;  // the fixture relies on a root of one cluster
    const qint64 rootSector = images::kPartStart + w.clusterSector(root.first());
    for (qint64 s = 0; s < w.clusterBytes() / 512; ++s)
        d.unreadable << rootSector + s;
    if (damage == Damage::ExFatNothingBearsOut
        && !Overwrite(part, w.fatSector(0) * 512, QByteArray(4, '\0')))
        return false;
    d.path = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.path.isEmpty();
}

bool Make(const fixture::TempDir& dir, Damage damage, Disk& d)
{
    return IsFat32(damage) ? MakeFat32(dir, damage, d) : MakeExFat(dir, damage, d);
}

void Fail(const QList<qint64>& sectors)
{
    for (qint64 s : sectors)
        platform::fault::AddUnreadableRange(0, quint64(s), 1);
}

// The copy's surroundings, the disk scanned whole by the full scan.
struct Scene : CopyScene {
    Scene(const Disk& d, const QString& save) : CopyScene(d.path, d.partSectors, save, FatVolumes), fs(d.fs)
    {
        Public::tableWidget_scan = &scanTable;
        m_saveRecord = Public::saveScanRecord;
        Public::saveScanRecord = false;
    }
    ~Scene()
    {
        Public::tableWidget_scan = nullptr;
        Public::saveScanRecord = m_saveRecord;
    }

    // The volume its boot sector placed at the partition's start: its index
    // in its list, or -1.
    int placed() const
    {
        int found = -1;
        if (fs == QLatin1String("FAT32")) {
            for (int i = 0; i < Public::DbrList_FAT32.size(); ++i)
                if (Public::DbrList_FAT32[i].partitionStartSector == images::kPartStart
                    && Public::DbrList_FAT32[i].minDirCount == 1)
                    found = i;
        } else {
            for (int i = 0; i < Public::DbrList_ExFat.size(); ++i)
                if (Public::DbrList_ExFat[i].partitionStartSector == images::kPartStart
                    && Public::DbrList_ExFat[i].rootCluster != -1)
                    found = i;
        }
        return found;
    }

    // The folders of that volume marked unread, by path ("" for the root).
    QStringList markedFolders(int index) const
    {
        QStringList out;
        auto walk = [&out](const auto& list) {
            if (list.isEmpty())
                return;
            if (list[0].contentsUnread)
                out << QString();
            QList<QPair<QString, int>> stack{{QString(), 0}};
            QSet<int> seen{0};
            while (!stack.isEmpty()) {
                const QPair<QString, int> top = stack.takeLast();
                for (int c : list.value(top.second).childFileIndexList) {
                    if (c <= 0 || c >= list.size() || seen.contains(c) || !list[c].isDir)
                        continue;
                    seen.insert(c);
                    const QString path = top.first + QString(list[c].fileName);
                    if (list[c].contentsUnread)
                        out << path;
                    stack.append({path + "/", c});
                }
            }
        };
        if (fs == QLatin1String("FAT32"))
            walk(Public::DbrList_FAT32.at(index).fileInfoList);
        else
            walk(Public::DbrList_ExFat.at(index).fileInfoList);
        out.sort();
        return out;
    }

    // The files the scan listed in that volume, by path.
    QStringList scannedFiles(int index) const
    {
        QStringList out;
        auto walk = [&out](const auto& list) {
            QList<QPair<QString, int>> stack{{QString(), 0}};
            QSet<int> seen{0};
            while (!stack.isEmpty()) {
                const QPair<QString, int> top = stack.takeLast();
                for (int c : list.value(top.second).childFileIndexList) {
                    if (c <= 0 || c >= list.size() || seen.contains(c))
                        continue;
                    seen.insert(c);
                    const QString path = top.first + QString(list[c].fileName);
                    if (list[c].isDir)
                        stack.append({path + "/", c});
                    else
                        out << path;
                }
            }
        };
        if (fs == QLatin1String("FAT32"))
            walk(Public::DbrList_FAT32.at(index).fileInfoList);
        else
            walk(Public::DbrList_ExFat.at(index).fileInfoList);
        out.sort();
        return out;
    }

    // Only the volume's partition row ticked, whole.
    bool tickVolume(int index)
    {
        QStandardItemModel* m = model.model.get();
        QStandardItem* row = nullptr;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QStandardItem* kind = m->item(r, 8);
            const QStandardItem* at = m->item(r, 9);
            if (kind && at && kind->text() == fs && at->text().toInt() == index)
                row = m->item(r, 0);
        }
        if (!row)
            return false;
        Public::treeUpdateEnabled = false;
        QList<QPair<QStandardItem*, bool>> stack;
        for (int r = 0; r < m->rowCount(); ++r)
            stack.append({m->item(r, 0), m->item(r, 0) == row});
        while (!stack.isEmpty()) {
            const QPair<QStandardItem*, bool> top = stack.takeLast();
            if (!top.first)
                continue;
            if (top.first->isCheckable())
                top.first->setCheckState(top.second ? Qt::Checked : Qt::Unchecked);
            for (int r = 0; r < top.first->rowCount(); ++r)
                stack.append({top.first->child(r, 0), top.second});
        }
        Public::treeUpdateEnabled = true;
        return true;
    }

    QString fs;
    QTableWidget scanTable{0, 3};

private:
    bool m_saveRecord = false;
};

// Every file written below save, relative to the volume's folder -> SHA-256.
QMap<QString, QString> Written(const QString& save)
{
    return WrittenBelow(save, QStringLiteral("small.txt"));
}

QList<BadFileInfo> FolderRecords()
{
    QList<BadFileInfo> out;
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder)
            out << r;
    return out;
}

}  // namespace

TEST(FullScanFailingVolume, AVolumeWhoseFatOrRootFailsIsPlacedAndItsFilesComeBackWhole)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy") || !fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.fat, mtools and mkfs.exfat are needed";
    struct Case {
        const char* name;
        Damage damage;
        bool throughFirstCopy;  // the sectors fail in the first copy and the first second pass too
    };
    const QList<Case> cases{
        {"FAT32, nothing fails", Damage::None, false},
        {"FAT32, both FATs' first sectors fail during the scan", Damage::Fat32FatStarts, false},
        {"exFAT, the root cluster fails during the scan", Damage::ExFatRootCluster, false},
        {"exFAT, the root cluster fails through the first copy", Damage::ExFatRootCluster, true},
        {"FAT32, nothing bears the find out", Damage::Fat32NothingBearsOut, false},
        {"exFAT, nothing bears the find out", Damage::ExFatNothingBearsOut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(Make(dir, c.damage, d));
        const qint64 diskSectors = QFileInfo(d.path).size() / 512;
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        Scene scene(d, save);
        Fail(d.unreadable);
        ASSERT_TRUE(scene.fullScan(diskSectors));
        const int index = scene.placed();
        if (c.damage == Damage::Fat32NothingBearsOut || c.damage == Damage::ExFatNothingBearsOut) {
            EXPECT_EQ(index, -1) << "a find nothing bears out is refused";
            continue;
        }
        ASSERT_GE(index, 0) << "the volume is placed at its start";
        const bool failed = !d.unreadable.isEmpty();
        // What the failed sectors hid is marked: the folder whose chain the
        // FAT's first sector holds (the root's one cluster needs no link),
        // or the exFAT root itself.
        const QString lost = IsFat32(c.damage) ? QStringLiteral("dir1") : QString();
        EXPECT_EQ(scene.markedFolders(index), failed ? QStringList{lost} : QStringList());
        const QStringList scanned = scene.scannedFiles(index);
        if (!failed) {
            EXPECT_EQ(scanned, QStringList(d.files.keys()));
        }

        platform::fault::Clear();
        if (c.throughFirstCopy)
            Fail(d.unreadable);
        ASSERT_TRUE(scene.tickVolume(index));
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (!c.throughFirstCopy) {
            EXPECT_EQ(WrittenDifference(Written(save), d.files), "");
            EXPECT_TRUE(Public::badFileList.isEmpty()) << "nothing is lost, so nothing is listed";
            continue;
        }
        // The copy writes what the scan read, whole, and lists the root.
        QMap<QString, QString> first;
        for (const QString& f : scanned)
            first.insert(f, d.files.value(f));
        EXPECT_LT(first.size(), d.files.size());
        EXPECT_EQ(WrittenDifference(Written(save), first), "");
        ASSERT_EQ(FolderRecords().size(), 1);
        if (!lost.isEmpty()) {
            EXPECT_EQ(FolderRecords()[0].fileName, lost);
        }
        EXPECT_FALSE(FolderRecords()[0].copied);

        // A second pass while it still fails: still listed, nothing new.
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_FALSE(FolderRecords()[0].copied);
        EXPECT_EQ(WrittenDifference(Written(save), first), "");

        // Once it reads: every file, each once, at its path.
        platform::fault::Clear();
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        EXPECT_EQ(WrittenDifference(Written(save), d.files), "");
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_TRUE(FolderRecords()[0].copied);
        EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
    }
}
