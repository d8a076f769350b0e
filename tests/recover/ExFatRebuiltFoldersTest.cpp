// The folders a full scan rebuilds from the exFAT directories it found (the
// row "Exfat", folders 目录_N), on disks holding one volume made by
// mkfs.exfat (4 to 128 KiB clusters, MBR or GPT by sfdisk) and filled
// by the writer, its folders on adjacent clusters as a driver lays them out,
// one of them fragmented. Through the real full scan and the copy of every
// row: each file written is whole by SHA-256, and counted copied only then;
// with both boot regions wiped, every file of a sub-folder comes back whole
// through the rebuilt folders.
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
        {QStringLiteral("small.txt"), images::PatternBytes(300, 1)},
        {QStringLiteral("docs/spec.pdf"), images::PatternBytes(140000, 2)},
        {QStringLiteral("docs/notes.txt"), images::PatternBytes(9000, 3)},
        {QStringLiteral("docs/reports/annual.pdf"), images::PatternBytes(260000, 4)},
        {QStringLiteral("photos/cover.jpg"), images::PatternBytes(120000, 5)},
        {QStringLiteral("photos/2024/img1.jpg"), images::PatternBytes(200000, 6)},
        {QStringLiteral("photos/2024/img2.jpg"), images::PatternBytes(90000, 7)},
        {QStringLiteral("music/a.wav"), images::PatternBytes(50000, 8)},
    };
    for (int i = 0; i < 6; ++i)
        tree.insert(QStringLiteral("many/m%1.txt").arg(i), images::PatternBytes(700 + 97 * i, 20 + i));
    return tree;
}

struct Case {
    const char* name;
    const char* cluster;  // mkfs.exfat -c
    qint64 clusterBytes;
    qint64 mib;
    const char* label;  // sfdisk label: dos or gpt
    bool wiped;         // both boot regions zeroed
};

struct Disk {
    QString path;
    qint64 partSectors = 0;
    qint64 secPerCluster = 0;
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
    d.files = Tree();
    // Folders on adjacent clusters after the root, as a driver makes them;
    // many/ on three clusters apart, so its chain is fragmented.
    const qint64 first = w.folderClusters(0).last() + 1;
    QMap<QString, int> folders{{QString(), 0}};
    qint64 next = first;
    for (const QString& folder : {"docs", "docs/reports", "photos", "photos/2024", "music", "many"}) {
        const int slash = folder.lastIndexOf('/');
        const QString parent = slash < 0 ? QString() : folder.left(slash);
        const QList<qint64> clusters = folder == QLatin1String("many") ? QList<qint64>{next, next + 3, next + 6}
                                                                       : QList<qint64>{next};
        const int id = w.addFolder(folders.value(parent), folder.mid(slash + 1), clusters);
        if (id < 0)
            return false;
        folders.insert(folder, id);
        ++next;
    }
    for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
        const int slash = it.key().lastIndexOf('/');
        const QString folder = slash < 0 ? QString() : it.key().left(slash);
        if (!w.addFile(folders.value(folder), it.key().mid(slash + 1), it.value(), -1))
            return false;
    }
    if (!w.save() || !w.fsckClean())
        return false;
    if (c.wiped) {
        QFile f(part);
        if (!f.open(QIODevice::ReadWrite) || f.write(QByteArray(24 * 512, '\0')) != 24 * 512)
            return false;
    }
    d.path = exfatdisk::PlaceOnDisk(dir, part, d.partSectors, QString::fromLatin1(c.label));
    return !d.path.isEmpty();
}

}  // namespace

TEST(ExFatRebuiltFolders, EveryFileIsWholeOrNotWrittenAndAWipedVolumeComesBackThroughThem)
{
    if (!fixture::HaveTool("mkfs.exfat") || !fixture::HaveTool("sfdisk"))
        GTEST_SKIP() << "mkfs.exfat and sfdisk are needed";
    const Case cases[] = {
        {"4 KiB clusters, MBR", "4K", 4096, 32, "dos", false},
        {"4 KiB clusters, GPT", "4K", 4096, 32, "gpt", false},
        {"32 KiB clusters, MBR", "32K", 32768, 32, "dos", false},
        {"128 KiB clusters, GPT", "128K", 131072, 64, "gpt", false},
        {"4 KiB clusters, MBR, both boot regions wiped", "4K", 4096, 32, "dos", true},
        {"4 KiB clusters, GPT, both boot regions wiped", "4K", 4096, 32, "gpt", true},
        {"32 KiB clusters, MBR, both boot regions wiped", "32K", 32768, 32, "dos", true},
        {"128 KiB clusters, GPT, both boot regions wiped", "128K", 131072, 64, "gpt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Disk d;
        ASSERT_TRUE(Make(dir, c, d));
        QMap<QString, QString> byName;  // file name -> SHA-256 of what went in
        for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it)
            byName.insert(QFileInfo(it.key()).fileName(), QString::fromLatin1(fixture::Sha256(it.value())));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        CopyScene scene(d.path, d.partSectors, save, FatVolumes);
        ASSERT_TRUE(scene.fullScan(QFileInfo(d.path).size() / 512));
        // The scan's tree: the rebuilt layout is the volume's own, or none.
        int rebuilt = -1;
        for (int i = 0; i < Public::DbrList_ExFat.size(); ++i) {
            const DbrInfoExFat& p = Public::DbrList_ExFat[i];
            if (p.rootCluster != -1)
                continue;
            rebuilt = i;
            EXPECT_EQ(p.secPerCluster, d.secPerCluster);
        }
        if (c.wiped)
            ASSERT_GE(rebuilt, 0) << "the found folders rebuild the volume";

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));

        const QMap<QString, QString> written = exfatdisk::WrittenFiles(save);
        ASSERT_FALSE(written.isEmpty());
        QSet<QString> wholeNames;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            EXPECT_EQ(it.value(), byName.value(name)) << "other bytes: " << it.key().toStdString();
            if (it.value() == byName.value(name))
                wholeNames.insert(name);
        }
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), written.size())
            << "counted copied: the files written, each whole";
        // Every file of a sub-folder comes back whole: at its path in the
        // placed volume, and through the rebuilt folders when its boot
        // regions are gone.
        for (auto it = d.files.constBegin(); it != d.files.constEnd(); ++it) {
            if (!it.key().contains('/'))
                continue;
            EXPECT_TRUE(wholeNames.contains(QFileInfo(it.key()).fileName())) << "missing " << it.key().toStdString();
        }
    }
}
