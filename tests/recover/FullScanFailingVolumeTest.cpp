// The full scan of a disk that fails where a volume's find is confirmed: a
// FAT32 volume (512-byte clusters, two FATs) whose FATs' first sectors or
// root cluster fail, an exFAT volume (128 KiB clusters) whose root cluster
// fails; and the FAT32 root failing under the fast scan. The
// volume is still placed where another structure of its own bears it out
// (the backup boot sector, the root directory, the FAT), its root marked
// unread, and the copy reads it again: through the real full scan, the first
// copy and two second passes, names and SHA-256 against what went in. With
// nothing to bear it out the find is refused, as for a chance match. A
// small exFAT volume near the disk's end whose boot sector fails is placed
// from its backup boot sector; an exFAT volume whose main boot code was
// overwritten (its boot region fails its checksum) and whose root fails is
// placed where its backup region bears out the main boot sector's layout. A FAT32 folder the full scan found without
// its entry comes out under its own name once that entry reads.
#include "CopyFixture.h"

#include "recover/FileTypeTree.h"
#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "fs/exfat/ExFatParse.h"
#include "ui/BadTrackList.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

constexpr qint64 kExFatSectors = 64LL * 1024 * 1024 / 512;
// Small enough that the whole disk lies in its last 15 MiB.
constexpr qint64 kSmallExFatSectors = 12LL * 1024 * 1024 / 512;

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
    Fat32RootCluster,        // the root's one cluster
    Fat32NothingBearsOut,    // those, the root cluster, and the backup boot sector wiped
    ExFatRootCluster,        // the whole root cluster
    ExFatNothingBearsOut,    // that, and the FAT's mark wiped
    ExFatBootSector,         // a small volume's main boot sector
    ExFatMainBootCode,       // the root cluster; and 61 bytes of the main boot code overwritten
};

struct Disk {
    QString path;
    qint64 partSectors = 0;
    QString fs;                 // "FAT32" or "ExFat"
    QMap<QString, QString> files;
    QList<qint64> unreadable;   // disk sectors
};

bool IsFat32(Damage d)
{
    return d == Damage::None || d == Damage::Fat32FatStarts || d == Damage::Fat32RootCluster
        || d == Damage::Fat32NothingBearsOut;
}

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
    if (damage == Damage::Fat32RootCluster || damage == Damage::Fat32NothingBearsOut)
        d.unreadable << fat + 2 * fatSize + (rootCluster - 2);
    if (damage == Damage::Fat32NothingBearsOut) {
        if (!Overwrite(d.path, (images::kPartStart + 6) * 512, QByteArray(512, '\0')))
            return false;
    }
    return true;
}

// exFAT of 128 KiB clusters (the small volume: 4 KiB), filled by the writer.
bool MakeExFat(const fixture::TempDir& dir, Damage damage, Disk& d, const QMap<QString, QByteArray>& extra = {})
{
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    const bool small = damage == Damage::ExFatBootSector;
    const qint64 sectors = small ? kSmallExFatSectors : kExFatSectors;
    if (!w.format(part, sectors * 512, small ? "4K" : "128K") || w.clusterBytes() != (small ? 4 : 128) * 1024)
        return false;
    QMap<QString, QByteArray> tree = Tree();
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        tree.insert(it.key(), it.value());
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
    d.partSectors = sectors;
    const QList<qint64> root = w.folderClusters(0);
    if (root.size() != 1)
        return false;  // the fixture relies on a root of one cluster
    const qint64 rootSector = images::kPartStart + w.clusterSector(root.first());
    for (qint64 s = 0; !small && s < w.clusterBytes() / 512; ++s)
        d.unreadable << rootSector + s;
    if (small)
        d.unreadable << images::kPartStart;
    if (damage == Damage::ExFatNothingBearsOut
        && !Overwrite(part, w.fatSector(0) * 512, QByteArray(4, '\0')))
        return false;
    if (damage == Damage::ExFatMainBootCode) {
        // As a boot loader's install leaves it: the boot code changed, the
        // checksum sector not, so the main region fails its checksum while
        // the backup holds its own.
        QByteArray code(61, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char(0xCC ^ i);
        if (!Overwrite(part, 120, code))
            return false;
        QFile f(part);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray regions = f.read(24 * 512);
        const auto* r = reinterpret_cast<const std::uint8_t*>(regions.constData());
        if (regions.size() != 24 * 512 || exfat::BootRegionChecksumHolds(r, 12 * 512, 512)
            || !exfat::BootRegionChecksumHolds(r + 12 * 512, 12 * 512, 512))
            return false;
    }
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

    // The whole disk scanned (or the fast scan) while d's sectors fail.
    bool scanFailing(const Disk& d, bool fast)
    {
        Fail(d.unreadable);
        return fullScan(QFileInfo(d.path).size() / 512, fast);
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
        bool fast = false;      // found by the fast scan instead
        bool neverReads = false;  // the sectors fail through every pass
    };
    const QList<Case> cases{
        {"FAT32, nothing fails", Damage::None, false},
        {"FAT32, both FATs' first sectors fail during the scan", Damage::Fat32FatStarts, false},
        {"exFAT, the root cluster fails during the scan", Damage::ExFatRootCluster, false},
        {"exFAT, the root cluster fails through the first copy", Damage::ExFatRootCluster, true},
        {"FAT32, the root cluster fails during the scan", Damage::Fat32RootCluster, false},
        {"FAT32 by the fast scan, the root cluster fails during the scan", Damage::Fat32RootCluster, false, true},
        {"FAT32 by the fast scan, the root cluster fails through the first copy", Damage::Fat32RootCluster, true,
         true},
        {"FAT32, nothing bears the find out", Damage::Fat32NothingBearsOut, false},
        {"exFAT, nothing bears the find out", Damage::ExFatNothingBearsOut, false},
        {"exFAT near the disk's end, its boot sector fails", Damage::ExFatBootSector, false},
        {"exFAT whose main boot code is overwritten, the root fails through the first copy",
         Damage::ExFatMainBootCode, true},
        {"exFAT whose main boot code is overwritten, the root never reads", Damage::ExFatMainBootCode, true, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(Make(dir, c.damage, d));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        Scene scene(d, save);
        ASSERT_TRUE(scene.scanFailing(d, c.fast));
        const int index = scene.placed();
        if (c.damage == Damage::Fat32NothingBearsOut || c.damage == Damage::ExFatNothingBearsOut) {
            EXPECT_EQ(index, -1) << "a find nothing bears out is refused";
            continue;
        }
        ASSERT_GE(index, 0) << "the volume is placed at its start";
        // A failed boot sector hides nothing its backup does not tell.
        const bool failed = !d.unreadable.isEmpty() && c.damage != Damage::ExFatBootSector;
        // What the failed sectors hid is marked: the folder whose chain the
        // FAT's first sector holds (the root's one cluster needs no link),
        // or the exFAT root itself.
        const QString lost = c.damage == Damage::Fat32FatStarts ? QStringLiteral("dir1") : QString();
        EXPECT_EQ(scene.markedFolders(index), failed ? QStringList{lost} : QStringList());
        // A root that could not be read shows as a folder row under the
        // partition row, ticked with it; any other tree is as it was. The
        // full scan hangs the FAT32 folders it found on the root: those show
        // instead, and the partition's tick reads the root again all the same.
        QStandardItem* partRow = PartitionRow(scene.model.model.get(), d.fs, index);
        ASSERT_NE(partRow, nullptr);
        const bool rootUnread = failed && lost.isEmpty();
        if (rootUnread && (c.fast || !IsFat32(c.damage))) {
            ASSERT_TRUE(ShowsUnreadRoot(partRow));
            ClickTick(partRow);
            EXPECT_EQ(partRow->child(0, 0)->checkState(), Qt::Checked);
        } else {
            for (int r = 0; r < partRow->rowCount(); ++r)
                EXPECT_NE(partRow->child(r, 4)->text(), QStringLiteral("0"));
        }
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
        // Named as in the tree: the root as its row.
        EXPECT_EQ(FolderRecords()[0].fileName, rootUnread ? rows::RootFolderName() : lost);
        EXPECT_FALSE(FolderRecords()[0].copied);

        // A second pass while it still fails: still listed, nothing new.
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_FALSE(FolderRecords()[0].copied);
        EXPECT_EQ(WrittenDifference(Written(save), first), "");
        if (c.neverReads)
            continue;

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

namespace {

// A disk of lookalikes: boot sectors with nothing of a volume behind them
// but what each check reads, laid side by side, their FAT and root sectors
// failing. Every one claims a volume that runs over the next ones.
constexpr qint64 kLookalikeDisk = 65536;  // the failing sectors lie well before the disk's end
constexpr int kLookalikes = 100;
constexpr qint64 kFatBoots = 2048, kFatStride = 8, kFatReserved = 2048, kFatSize = 2048;
constexpr qint64 kExFatBoots = 12288, kExFatStride = 24, kExFatFatOffset = 4096, kExFatHeapOffset = 8192;

enum class Lookalike {
    Fat32,           // a boot sector and its backup 6 on, a folder sector of cluster 3
    Fat32FsInfo,     // those, each boot sector followed by a FSInfo sector
    ExFat,           // a boot sector and its FAT's mark
    ExFatChecksums,  // those, in a boot region and its backup each ending in its checksum
    ExFatBackupCopy, // a boot sector, its copy 12 on, and its FAT's mark: no checksum
};

bool IsExFat(Lookalike kind) { return kind != Lookalike::Fat32 && kind != Lookalike::Fat32FsInfo; }

void Put(QByteArray& disk, qint64 sector, int at, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        disk[int(sector * 512 + at + i)] = char(quint8(value >> (8 * i)));
}

// The exFAT boot region's checksum over its first 11 sectors (of 512 bytes).
quint32 BootRegionChecksum(const char* region)
{
    quint32 sum = 0;
    for (int i = 0; i < 11 * 512; ++i)
        if (i != 106 && i != 107 && i != 112)
            sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + quint8(region[i]);
    return sum;
}

// The image, and the sectors that fail: each lookalike's FAT sectors and root.
QByteArray Lookalikes(Lookalike kind, QList<qint64>& unreadable)
{
    QByteArray disk(int(kLookalikeDisk * 512), '\0');
    for (int i = 0; i < kLookalikes; ++i) {
        if (kind == Lookalike::Fat32 || kind == Lookalike::Fat32FsInfo) {
            const qint64 b = kFatBoots + i * kFatStride;
            disk.replace(int(b * 512), 3, QByteArray("\xEB\x58\x90", 3));
            Put(disk, b, 0x0B, 512, 2);
            Put(disk, b, 0x0D, 1, 1);              // sectors per cluster
            Put(disk, b, 0x0E, kFatReserved, 2);
            Put(disk, b, 0x10, 2, 1);              // FATs
            Put(disk, b, 0x15, 0xF8, 1);
            Put(disk, b, 0x20, 16384, 4);          // total sectors
            Put(disk, b, 0x24, kFatSize, 4);
            Put(disk, b, 0x2C, 2, 4);              // root cluster
            Put(disk, b, 0x30, 1, 2);              // FSInfo sector
            Put(disk, b, 0x32, 6, 2);              // backup boot sector
            disk.replace(int(b * 512 + 0x52), 8, QByteArray("FAT32   "));
            Put(disk, b, 510, 0xAA55, 2);
            disk.replace(int((b + 6) * 512), 512, disk.mid(int(b * 512), 512));
            for (qint64 info : {b + 1, b + 7}) {
                if (kind != Lookalike::Fat32FsInfo)
                    break;
                Put(disk, info, 0, 0x41615252u, 4);
                Put(disk, info, 484, 0x61417272u, 4);
                Put(disk, info, 508, 0xAA550000u, 4);
            }
            const qint64 firstFat = b + kFatReserved, root = firstFat + 2 * kFatSize;
            // Cluster 3, one sector on: a folder whose parent is the root.
            disk.replace(int((root + 1) * 512), 11, QByteArray(".          "));
            Put(disk, root + 1, 11, 0x10, 1);
            Put(disk, root + 1, 26, 3, 2);
            disk.replace(int((root + 1) * 512 + 32), 11, QByteArray("..         "));
            Put(disk, root + 1, 43, 0x10, 1);
            unreadable << firstFat << firstFat + kFatSize << root;
        } else {
            const qint64 b = kExFatBoots + i * kExFatStride;
            disk.replace(int(b * 512), 11, QByteArray("\xEB\x76\x90" "EXFAT   ", 11));
            Put(disk, b, 0x48, 10240, 8);           // volume length
            Put(disk, b, 0x50, kExFatFatOffset, 4);
            Put(disk, b, 0x54, 64, 4);              // FAT length
            Put(disk, b, 0x58, kExFatHeapOffset, 4);
            Put(disk, b, 0x5C, 1000, 4);            // clusters
            Put(disk, b, 0x60, 2, 4);               // root cluster
            Put(disk, b, 0x6C, 9, 1);               // 512-byte sectors
            Put(disk, b, 0x6D, 0, 1);               // one a cluster
            Put(disk, b, 0x6E, 1, 1);
            Put(disk, b, 510, 0xAA55, 2);
            if (kind == Lookalike::ExFatChecksums) {
                for (qint64 s = b + 1; s < b + 9; ++s)
                    Put(disk, s, 510, 0xAA55, 2);   // the extended boot sectors
                const quint32 sum = BootRegionChecksum(disk.constData() + b * 512);
                for (int at = 0; at < 512; at += 4)
                    Put(disk, b + 11, at, sum, 4);
                disk.replace(int((b + 12) * 512), 12 * 512, disk.mid(int(b * 512), 12 * 512));
            }
            if (kind == Lookalike::ExFatBackupCopy)
                disk.replace(int((b + 12) * 512), 512, disk.mid(int(b * 512), 512));
            disk.replace(int((b + kExFatFatOffset) * 512), 4, QByteArray("\xF8\xFF\xFF\xFF", 4));
            unreadable << b + kExFatHeapOffset;
        }
    }
    return disk;
}

// The volumes the full scan placed by a boot sector.
int BootFinds()
{
    int n = 0;
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        n += p.minDirCount == 1 ? 1 : 0;
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        n += p.volumeLength > 0 ? 1 : 0;
    return n;
}

}  // namespace

// A failed read never confirms a find: a boot sector whose FAT and root
// fail stands only where a structure of its volume bears it out that a
// lookalike does not carry by chance (the FSInfo sectors of a boot sector
// pair, a boot region and its backup that hold their checksums, or a backup
// that holds its own and names the main boot sector's layout), and only
// clear of every volume placed before. The disk read whole lists what it
// lists while those sectors fail: here nothing, or the first of a pile.
TEST(FullScanFailingVolume, LookalikesWhoseFatOrRootFailsPlaceNothing)
{
    const struct {
        const char* name;
        Lookalike kind;
        bool failing;
        int want;
    } cases[] = {
        {"FAT32 boot sector pairs, their FATs and root failing", Lookalike::Fat32, true, 0},
        {"FAT32 boot sector pairs, read whole", Lookalike::Fat32, false, 0},
        {"FAT32 pairs with FSInfo, laid over one another", Lookalike::Fat32FsInfo, true, 1},
        {"exFAT boot sectors with a FAT mark, their root failing", Lookalike::ExFat, true, 0},
        {"exFAT boot sectors with a FAT mark, read whole", Lookalike::ExFat, false, 0},
        {"exFAT boot regions with checksums, laid over one another", Lookalike::ExFatChecksums, true, 1},
        {"exFAT boot sectors with a copy 12 on, their root failing", Lookalike::ExFatBackupCopy, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QList<qint64> unreadable;
        const QByteArray bytes = Lookalikes(c.kind, unreadable);
        Disk d;
        d.path = dir.file("lookalikes.img");
        d.partSectors = kLookalikeDisk - 2 * images::kPartStart;
        d.fs = IsExFat(c.kind) ? QStringLiteral("ExFat") : QStringLiteral("FAT32");
        {
            QFile f(d.path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(d, save);
        if (c.failing)
            Fail(unreadable);
        ASSERT_TRUE(scene.fullScan(kLookalikeDisk));
        EXPECT_EQ(BootFinds(), c.want);
        if (c.want == 1) {
            const qint64 first = d.fs == QLatin1String("ExFat") ? kExFatBoots : kFatBoots;
            const qint64 start = d.fs == QLatin1String("ExFat") ? Public::DbrList_ExFat.value(0).partitionStartSector
                                                                : Public::DbrList_FAT32.value(0).partitionStartSector;
            EXPECT_EQ(start, first) << "the first of the pile";
        }
    }
}

namespace {

// The disk sector of the FAT32 fixture's directory cluster that holds the
// short entry name (11 bytes) of the folder that begins at cluster
// parent; -1 when none does. Its one cluster (mkfs -s 1) is one sector.
qint64 EntrySector(const QString& disk, qint64 parent, const QByteArray& name, qint64* firstCluster)
{
    QFile f(disk);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(images::kPartStart * 512))
        return -1;
    const QByteArray boot = f.read(512);
    const qint64 fat = images::kPartStart + Le(boot, 14, 2);
    const qint64 data = fat + 2 * qint64(Le(boot, 36, 4));
    if (parent == 0)
        parent = Le(boot, 44, 4);
    QSet<qint64> seen;
    for (qint64 c = parent; c >= 2 && c < 0x0FFFFFF7 && !seen.contains(c);) {
        seen.insert(c);
        if (!f.seek((data + c - 2) * 512))
            return -1;
        const QByteArray dir = f.read(512);
        for (int at = 0; at + 32 <= dir.size(); at += 32)
            if (dir.mid(at, 11) == name) {
                *firstCluster = (qint64(Le(dir, at + 20, 2)) << 16) | Le(dir, at + 26, 2);
                return data + c - 2;
            }
        if (!f.seek(fat * 512 + c * 4))
            return -1;
        c = Le(f.read(4), 0, 4) & 0x0FFFFFFF;
    }
    return -1;
}

// Below save: every file -> SHA-256, and every folder (ending with "/"), by path.
QMap<QString, QString> WrittenTree(const QString& save)
{
    QMap<QString, QString> out;
    for (const QString& p : Listing(save))
        out.insert(p, p.endsWith('/') ? QString() : QString::fromLatin1(fixture::Sha256File(save + "/" + p)));
    return out;
}

// The folders and files of files (path -> SHA-256), as WrittenTree gives them.
QMap<QString, QString> TreeOf(const QMap<QString, QString>& files)
{
    QMap<QString, QString> out = files;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        for (int i = it.key().indexOf('/'); i >= 0; i = it.key().indexOf('/', i + 1))
            out.insert(it.key().left(i + 1), QString());
    return out;
}

}  // namespace

// A FAT32 folder whose own entry lies on a sector that fails (dir1/sub/,
// named in dir1's second cluster or later; or dir1/, named in the root's one
// cluster): the full scan finds its directory and hangs it below its parent
// under a stand-in, "目录_<cluster>". The fault clears at the first copy, at
// the second pass, or never. Once the entry reads, the folder's files come
// out at their own path, and neither the stand-in nor an empty folder of the
// real name is left; while it fails, they stay under the stand-in and the
// parent is listed. The fast scan finds no such folder: its parent's second
// reading brings it back.
TEST(FullScanFailingVolume, AFolderFoundWithoutItsEntryComesOutUnderItsOwnNameOnceTheEntryReads)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    enum class Clears { AtFirstCopy, AtSecondPass, Never };
    struct Case {
        const char* name;
        bool rootFails;  // else the dir1 cluster that names sub
        Clears clears;
        bool fast = false;
    };
    const QList<Case> cases{
        {"sub's entry fails during the scan", false, Clears::AtFirstCopy},
        {"sub's entry fails through the first copy", false, Clears::AtSecondPass},
        {"sub's entry never reads", false, Clears::Never},
        {"the root fails during the scan", true, Clears::AtFirstCopy},
        {"the root fails through the first copy", true, Clears::AtSecondPass},
        {"the root never reads", true, Clears::Never},
        {"fast scan, sub's entry fails through the first copy", false, Clears::AtSecondPass, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(MakeFat32(dir, Damage::None, d));
        qint64 dir1 = -1, sub = -1;
        const qint64 dir1Entry = EntrySector(d.path, 0, "DIR1       ", &dir1);
        const qint64 subEntry = EntrySector(d.path, dir1, "SUB        ", &sub);
        ASSERT_GT(dir1Entry, 0);
        ASSERT_GT(subEntry, 0);
        ASSERT_NE(subEntry, EntrySector(d.path, dir1, ".          ", &dir1)) << "sub is named past dir1's first cluster";
        d.unreadable = {c.rootFails ? dir1Entry : subEntry};
        // The folder whose entry fails, its stand-in, and the folder marked.
        const QString real = c.rootFails ? QStringLiteral("dir1/") : QStringLiteral("dir1/sub/");
        const QString standIn = (c.rootFails ? QString() : QStringLiteral("dir1/"))
            + QStringLiteral("目录_%1/").arg(c.rootFails ? dir1 : sub);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        Scene scene(d, save);
        ASSERT_TRUE(scene.scanFailing(d, c.fast));
        const int index = scene.placed();
        ASSERT_GE(index, 0);
        EXPECT_EQ(scene.markedFolders(index), QStringList{c.rootFails ? QString() : QStringLiteral("dir1")});
        // What the scan listed, by the path it would have had.
        QMap<QString, QString> scanned;
        for (QString f : scene.scannedFiles(index)) {
            if (f.startsWith(standIn)) {
                EXPECT_FALSE(c.fast) << "the fast scan finds no folders";
                f = real + f.mid(standIn.size());
            }
            EXPECT_TRUE(d.files.contains(f)) << f.toStdString();
            scanned.insert(f, d.files.value(f));
        }
        EXPECT_EQ(scanned.contains("dir1/sub/b.txt"), !c.fast) << "the scan found the folder below its parent";
        platform::fault::Clear();
        if (c.clears != Clears::AtFirstCopy)
            Fail(d.unreadable);
        QStandardItem* partRow = PartitionRow(scene.model.model.get(), d.fs, index);
        ASSERT_NE(partRow, nullptr);
        ClickTick(partRow);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        // While the entry fails, what the scan read comes out, the found
        // folder under its stand-in; the parent is listed.
        QMap<QString, QString> failing;
        for (auto it = scanned.constBegin(); it != scanned.constEnd(); ++it)
            failing.insert(it.key().startsWith(real) && !c.fast ? standIn + it.key().mid(real.size()) : it.key(),
                           it.value());
        const QString listed = c.rootFails ? rows::RootFolderName() : QStringLiteral("dir1");
        for (int pass = 0; pass < 2 && c.clears != Clears::AtFirstCopy; ++pass) {
            EXPECT_EQ(WrittenDifference(WrittenTree(save), TreeOf(failing)), "") << "pass " << pass;
            ASSERT_EQ(FolderRecords().size(), 1);
            EXPECT_EQ(FolderRecords()[0].fileName, listed);
            EXPECT_FALSE(FolderRecords()[0].copied);
            if (pass == 0) {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
        }
        if (c.clears == Clears::Never)
            continue;
        if (c.clears == Clears::AtSecondPass) {
            platform::fault::Clear();
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(FolderRecords().size(), 1);
            EXPECT_TRUE(FolderRecords()[0].copied);
        } else {
            EXPECT_TRUE(Public::badFileList.isEmpty());
        }
        // Every file at its own path, no stand-in, no empty folder.
        EXPECT_EQ(WrittenDifference(WrittenTree(save), TreeOf(d.files)), "");
    }
}

// The exFAT root fails through the first copy of a full scan that also
// found files by type: the copy holds the volume beside them, in a folder
// of its own, and the root is listed by the one name its row has, never by
// its volume's folder. Once it reads, the volume's files come out there.
TEST(FullScanFailingVolume, TheUnreadRootKeepsItsNameBesideFilesFoundByType)
{
    if (!fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.exfat is needed";
    fixture::TempDir dir;
    Disk d;
    const QMap<QString, QByteArray> photo{{QStringLiteral("photo.jpg"), images::JpegBytes(QColor(200, 20, 20))}};
    ASSERT_TRUE(MakeExFat(dir, Damage::ExFatRootCluster, d, photo));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    Scene scene(d, save);
    ASSERT_TRUE(scene.scanFailing(d, false));
    const int index = scene.placed();
    ASSERT_GE(index, 0);
    EXPECT_EQ(scene.markedFolders(index), QStringList{QString()});
    // The photo found by its content too, shown as the main window shows it.
    ASSERT_FALSE(Public::fileTypeHash.value(QStringLiteral("jpg")).isEmpty())
        << "the case needs files found by type in the same copy";
    QStandardItemModel* m = scene.model.model.get();
    AddTypeBranch(m, {{typetree::CategoryOf(QStringLiteral("jpg")), {QStringLiteral("jpg")}}});
    testmodel::TickAllRows(m);

    platform::fault::Clear();
    Fail(d.unreadable);
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    ASSERT_EQ(FolderRecords().size(), 1);
    const BadFileInfo root = FolderRecords()[0];
    EXPECT_EQ(root.fileName, rows::RootFolderName());
    EXPECT_TRUE(root.dirPath.endsWith(QLatin1Char('\\'))) << "listed in its volume's folder: "
                                                          << root.dirPath.toStdString();
    EXPECT_FALSE(root.copied);
    {
        BadTrackList list;
        list.refreshBadFileTable();
        bool shown = false;
        for (const QTableWidgetItem* item : list.findChildren<QTableWidget*>().value(0)->findItems(
                 rows::RootFolderName(), Qt::MatchExactly))
            shown = shown || item->column() == 1;
        EXPECT_TRUE(shown) << "the list window names the root as its row";
    }

    // Once it reads: the volume's files, whole, in the folder the entry names.
    platform::fault::Clear();
    {
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
    }
    ASSERT_EQ(FolderRecords().size(), 1);
    EXPECT_TRUE(FolderRecords()[0].copied);
    EXPECT_EQ(FolderRecords()[0].fileName, rows::RootFolderName());
    const QString volume = save + QLatin1Char('/') + QString(root.dirPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
        EXPECT_EQ(QString::fromLatin1(fixture::Sha256File(volume + it.key())), it.value()) << it.key().toStdString();
}
