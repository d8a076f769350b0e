// Found exFAT folders of several heaps on one disk, made by mkfs.exfat and
// filled by the writer: a partition formatted with 4 KiB clusters and given
// folders, formatted again with 32 KiB and given a tree, then its head lost;
// a healthy 4 KiB volume holding a 32 KiB volume's image as a file; folders
// made one after another, evenly apart, with the head lost. Through the real
// full scan and the copy of every row, each heap's folders are read through
// their own layout: every file written is whole by SHA-256 and counted
// copied only then, and every file of a sub-folder comes back whole.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExFatDisks.h"
#include "support/ExFatWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

constexpr qint64 kPartBytes = 64LL << 20;

struct Disk {
    QString path;
    qint64 partSectors = kPartBytes / 512;
    // Files that must come back whole somewhere: name (unique) -> bytes.
    QMap<QString, QByteArray> wanted;
    QSet<qint64> rebuiltSizes;  // sectors a cluster of each heap rebuilt from found folders
};

QByteArray Bytes(int size, int seed) { return images::PatternBytes(size, seed); }

// Zeroes the partition from its start to the end of the root's first
// cluster: boot regions, FAT, bitmap, up-case table and root.
void LoseHead(QByteArray& part, const exfatfix::Writer& w)
{
    const qint64 root = w.folderClusters(0).first();
    const qint64 end = (w.clusterSector(root) + w.clusterBytes() / 512) * 512;
    part.replace(0, int(end), QByteArray(int(end), '\0'));
}

// A small tree on adjacent clusters after the root, as a driver lays it out;
// the root's own file is wanted only when the root stays.
bool FillTree(exfatfix::Writer& w, const QString& prefix, bool rootStays, Disk& d)
{
    QList<int> folders{0};
    const QList<QPair<int, QString>> made = {{0, "docs"},  {1, "reports"}, {0, "photos"},
                                             {3, "2024"},  {0, "music"},   {5, "live"}};
    for (const auto& f : made) {
        const int id = w.addFolder(folders[f.first], prefix + f.second, {w.folderClusters(folders.last()).last() + 1});
        if (id < 0)
            return false;
        folders.append(id);
    }
    const QList<QPair<int, QString>> files = {{0, "top.txt"}, {1, "spec.pdf"}, {1, "notes.txt"}, {2, "annual.pdf"},
                                              {3, "a.jpg"},   {4, "b.jpg"},    {5, "c.wav"},     {6, "d.wav"}};
    for (int k = 0; k < files.size(); ++k) {
        const QString name = prefix + files[k].second;
        const QByteArray bytes = Bytes(3000 + 7919 * k, 100 + k);
        if (!w.addFile(folders[files[k].first], name, bytes))
            return false;
        if (files[k].first != 0 || rootStays)
            d.wanted.insert(name, bytes);
    }
    return true;
}

// Folders made one after another from cluster at: each a folder with a
// sub-folder and two files, four clusters a step; named by no found folder
// (their parent went with the head).
bool FillSteps(exfatfix::Writer& w, qint64 at, int count, const QString& prefix, Disk& d)
{
    for (int k = 0; k < count; ++k) {
        const qint64 c = at + 4 * k;
        const int folder = w.addFolder(0, QStringLiteral("%1dir%2").arg(prefix).arg(k), {c});
        const int sub = folder < 0 ? -1 : w.addFolder(folder, QStringLiteral("%1sub%2").arg(prefix).arg(k), {c + 1});
        if (sub < 0)
            return false;
        const QString a = QStringLiteral("%1of%2.txt").arg(prefix).arg(k);
        const QString b = QStringLiteral("%1deep%2.txt").arg(prefix).arg(k);
        const QByteArray ab = Bytes(1500, 300 + k), bb = Bytes(900 + k, 400 + k);
        if (!w.addFile(folder, a, ab, c + 2) || !w.addFile(sub, b, bb, c + 3))
            return false;
        d.wanted.insert(a, ab);
        d.wanted.insert(b, bb);
    }
    return true;
}

// Formatted with 4 KiB clusters and given folders far into the heap, then
// formatted again with 32 KiB clusters and given a tree; the head lost.
bool Reformatted(const fixture::TempDir& dir, Disk& d)
{
    exfatfix::Writer old;
    const QString oldPart = dir.file("old.img");
    if (!old.format(oldPart, kPartBytes, "4K") || !FillSteps(old, 8192, 12, "old_", d) || !old.save())
        return false;
    exfatfix::Writer now;
    const QString part = dir.file("part.img");
    if (!now.format(part, kPartBytes, "32K") || !FillTree(now, "new_", false, d) || !now.save() || !now.fsckClean())
        return false;
    // A quick format leaves the earlier folders where they were.
    const QByteArray was = fixture::ReadWholeFile(oldPart);
    QByteArray image = fixture::ReadWholeFile(part);
    const qint64 from = old.clusterSector(8192) * 512, to = old.clusterSector(8192 + 4 * 12) * 512;
    if (now.clusterSector(now.folderClusters(0).last() + 64) * 512 >= from)
        return false;  // the new tree would overlap the earlier folders
    image.replace(int(from), int(to - from), was.mid(int(from), int(to - from)));
    LoseHead(image, now);
    d.rebuiltSizes = {8, 64};
    return fixture::WriteWholeFile(part, image) && !(d.path = images::MakeDisk(dir, part, d.partSectors, "7")).isEmpty();
}

// A healthy 4 KiB volume holding a 32 KiB volume's image as a file.
bool ImageInside(const fixture::TempDir& dir, Disk& d)
{
    exfatfix::Writer inner;
    const QString innerPart = dir.file("inner.img");
    if (!inner.format(innerPart, 24LL << 20, "32K") || !FillSteps(inner, 40, 10, "in_", d) || !inner.save())
        return false;
    exfatfix::Writer outer;
    const QString part = dir.file("part.img");
    if (!outer.format(part, kPartBytes, "4K") || !FillTree(outer, "out_", true, d)
        || !outer.addFile(0, "old_disk.img", fixture::ReadWholeFile(innerPart)) || !outer.save() || !outer.fsckClean())
        return false;
    d.rebuiltSizes = {8, 64};
    return !(d.path = images::MakeDisk(dir, part, d.partSectors, "7")).isEmpty();
}

// Folders evenly apart, the head lost: layouts shifted by whole steps tie
// on a sample of them.
bool EvenlyApart(const fixture::TempDir& dir, Disk& d)
{
    exfatfix::Writer w;
    const QString part = dir.file("part.img");
    if (!w.format(part, kPartBytes, "4K") || !FillSteps(w, w.folderClusters(0).last() + 1, 40, "", d) || !w.save()
        || !w.fsckClean())
        return false;
    QByteArray image = fixture::ReadWholeFile(part);
    LoseHead(image, w);
    d.rebuiltSizes = {8};
    return fixture::WriteWholeFile(part, image) && !(d.path = images::MakeDisk(dir, part, d.partSectors, "7")).isEmpty();
}

}  // namespace

TEST(ExFatHeaps, EachHeapsFoldersAreReadThroughTheirOwnLayout)
{
    if (!fixture::HaveTool("mkfs.exfat") || !fixture::HaveTool("sfdisk"))
        GTEST_SKIP() << "mkfs.exfat and sfdisk are needed";
    const QList<QPair<const char*, std::function<bool(const fixture::TempDir&, Disk&)>>> cases = {
        {"reformatted with larger clusters, head lost", Reformatted},
        {"an image of another volume stored as a file", ImageInside},
        {"folders evenly apart, head lost", EvenlyApart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(c.second(dir, d));
        QMap<QString, QString> byName;  // what went in, by name
        for (auto it = d.wanted.constBegin(); it != d.wanted.constEnd(); ++it)
            byName.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        CopyScene scene(d.path, d.partSectors, save, FatVolumes);
        ASSERT_TRUE(scene.fullScan(QFileInfo(d.path).size() / 512));
        QSet<qint64> rebuilt;
        for (const DbrInfoExFat& p : Public::DbrList_ExFat)
            if (p.rootCluster == -1)
                rebuilt.insert(p.secPerCluster);
        EXPECT_EQ(rebuilt, d.rebuiltSizes) << "one rebuilt volume for each heap";

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));

        const QMap<QString, QString> written = exfatdisk::WrittenFiles(save);
        QSet<QString> whole;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            if (!byName.contains(name))
                continue;  // a root file, or the stored image
            EXPECT_EQ(it.value(), byName.value(name)) << "other bytes: " << it.key().toStdString();
            if (it.value() == byName.value(name))
                whole.insert(name);
        }
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), written.size())
            << "counted copied: the files written, each whole";
        for (auto it = byName.constBegin(); it != byName.constEnd(); ++it)
            EXPECT_TRUE(whole.contains(it.key())) << "missing " << it.key().toStdString();
    }
}
