// A volume whose boot regions are both gone, found again from its root by
// the full scan: on disks holding one volume made by mkfs.exfat (512 bytes
// to 32 KiB a cluster, so the up-case table fills one cluster or two, and
// the distance from it to the root alone does not give the cluster size),
// filled by the writer and placed at sector 2048 by sfdisk. The volume
// takes the volume's own cluster size, and after the copy of every row each
// file lies whole by SHA-256 at its own path under the volume's folder,
// the root's files too.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExFatDisks.h"
#include "support/ExFatWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

// Names are unique across folders, so a file written anywhere tells which it is.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{
        // The root of 512-byte clusters holds 16 entries: one file besides the folders.
        {QStringLiteral("readme.txt"), images::PatternBytes(70001, 31)},
        {QStringLiteral("docs/plan.pdf"), images::PatternBytes(140000, 33)},
        {QStringLiteral("docs/note.txt"), images::PatternBytes(9000, 34)},
        {QStringLiteral("docs/old/year.pdf"), images::PatternBytes(260000, 35)},
        {QStringLiteral("pics/cover.jpg"), images::PatternBytes(120000, 36)},
        {QStringLiteral("pics/2023/one.jpg"), images::PatternBytes(33000, 37)},
    };
    for (int i = 0; i < 40; ++i)
        tree.insert(QStringLiteral("lots/entry_%1_with_a_long_name.txt").arg(i), images::PatternBytes(500 + 61 * i, 40 + i));
    return tree;
}

struct Case {
    const char* name;
    const char* cluster;  // mkfs.exfat -c
    qint64 clusterBytes;
    qint64 mib;
};

struct Disk {
    QString path;
    qint64 partSectors = 0;
    qint64 secPerCluster = 0;
    qint64 rootSector = 0;  // from the disk's start
    qint64 heapSector = 0;
    QMap<QString, QByteArray> files;
};

bool Make(const fixture::TempDir& dir, const Case& c, Disk& d)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    d.partSectors = c.mib * 1024 * 1024 / 512;
    exfatfix::Writer w;
    if (!w.format(part, d.partSectors * 512, QString::fromLatin1(c.cluster)) || w.clusterBytes() != c.clusterBytes)
        return false;
    d.secPerCluster = c.clusterBytes / 512;
    d.rootSector = images::kPartStart + w.clusterSector(w.folderClusters(0).first());
    d.heapSector = images::kPartStart + w.clusterSector(2);
    d.files = Tree();
    // Folders on adjacent clusters after the root, as a driver makes them;
    // lots/ on clusters apart, so its chain goes through the FAT.
    qint64 next = w.folderClusters(0).last() + 1;
    QMap<QString, int> folders{{QString(), 0}};
    for (const char* name : {"docs", "docs/old", "pics", "pics/2023", "lots"}) {
        const QString folder = QString::fromLatin1(name);
        const int slash = folder.lastIndexOf('/');
        QList<qint64> clusters{next};
        // Forty long-named sets take 8 KiB: enough clusters for the smallest size.
        if (folder == QLatin1String("lots")) {
            clusters.clear();
            for (qint64 k = 0; k < qMax<qint64>(2, 8192 / c.clusterBytes); ++k)
                clusters.append(next + 2 * k);
        }
        const int id = w.addFolder(folders.value(folder.left(qMax(0, slash))), folder.mid(slash + 1), clusters);
        if (id < 0) {
            ADD_FAILURE() << "folder " << name;
            return false;
        }
        folders.insert(folder, id);
        next = clusters.last() + 1;
    }
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
        const int slash = it.key().lastIndexOf('/');
        const QString folder = slash < 0 ? QString() : it.key().left(slash);
        if (!w.addFile(folders.value(folder), it.key().mid(slash + 1), it.value(), -1)) {
            ADD_FAILURE() << "add " << it.key().toStdString();
            return false;
        }
    }
    if (!w.save() || !w.fsckClean()) {
        ADD_FAILURE() << "save";
        return false;
    }
    // Both boot regions gone.
    QFile f(part);
    if (!f.open(QIODevice::ReadWrite) || f.write(QByteArray(24 * 512, '\0')) != 24 * 512)
        return false;
    f.close();
    d.path = exfatdisk::PlaceOnDisk(dir, part, d.partSectors);
    return !d.path.isEmpty();
}

}  // namespace

TEST(ExFatFoundFromRoot, TakesTheVolumesOwnClusterSizeAndEveryFileComesBackWholeAtItsPath)
{
    if (!fixture::HaveTool("mkfs.exfat") || !fixture::HaveTool("sfdisk"))
        GTEST_SKIP() << "mkfs.exfat and sfdisk are needed";
    const Case cases[] = {
        {"512-byte clusters: a 12-sector up-case table of 12 clusters", "512", 512, 32},
        {"2 KiB clusters: the up-case table in 3 clusters", "2K", 2048, 32},
        {"4 KiB clusters: the up-case table in 2 clusters", "4K", 4096, 32},
        {"4 KiB clusters on a larger volume", "4K", 4096, 128},
        {"8 KiB clusters: the up-case table in 1 cluster of the same 16 sectors", "8K", 8192, 32},
        {"32 KiB clusters", "32K", 32768, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(Make(dir, c, d));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        CopyScene scene(d.path, d.partSectors, save, FatVolumes);
        ASSERT_TRUE(scene.fullScan(QFileInfo(d.path).size() / 512));
        // The volume found from its root: the root where it lies, at the
        // volume's own cluster size.
        int fromRoot = -1;
        for (int i = 0; i < Public::DbrList_ExFat.size(); ++i) {
            const DbrInfoExFat& p = Public::DbrList_ExFat[i];
            if (p.rootCluster > 0 && p.extraFlag == 0
                && p.cluster0Sec + qint64(p.secPerCluster) * p.rootCluster == d.rootSector)
                fromRoot = i;
        }
        ASSERT_GE(fromRoot, 0) << "the volume is found from its root";
        EXPECT_EQ(Public::DbrList_ExFat[fromRoot].secPerCluster, d.secPerCluster);
        EXPECT_EQ(Public::DbrList_ExFat[fromRoot].heapStartSec, d.heapSector);

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));

        const QMap<QString, QString> written = exfatdisk::WrittenFiles(save);
        // The volume's folder: where the root's own file went (the save
        // folder itself when the volume is the only one written).
        QString volume;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it)
            if (QFileInfo(it.key()).fileName() == QLatin1String("readme.txt"))
                volume = it.key().chopped(int(qstrlen("readme.txt")));
        ASSERT_TRUE(written.contains(volume + "readme.txt")) << "the root's files are written";
        const QMap<QString, QString> want = Sha256Each(d.files);
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            EXPECT_EQ(written.value(volume + it.key()).toStdString(), it.value().toStdString())
                << "not whole at " << it.key().toStdString();
        // Whatever else the copy wrote of these names holds the same bytes.
        QMap<QString, QString> byName;
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            byName.insert(QFileInfo(it.key()).fileName(), it.value());
        for (auto it = written.constBegin(); it != written.constEnd(); ++it)
            EXPECT_EQ(it.value().toStdString(), byName.value(QFileInfo(it.key()).fileName()).toStdString())
                << "other bytes: " << it.key().toStdString();
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), written.size());
    }
}
