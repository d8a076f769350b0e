/*
 * Builds the partition-search disk once per process. fixture::MakeOnce gives the script's folder,
 * and disk.img gives the path and sector count. layout.tsv and files.tsv are read line by line,
 * and ok is set only when the expected number of partitions and NTFS files arrived.
 */
#include "support/SearchDisk.h"

#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace searchdisk {

namespace {

// Never freed; every call after the first returns this Disk, failed or not.
Disk* g_disk = nullptr;

}  // namespace

const Disk& TheDisk()
{
    if (g_disk)
        return *g_disk;
    g_disk = new Disk;
    Disk& d = *g_disk;
    const QString folder = fixture::MakeOnce(QStringLiteral(RECOVER_FIXTURE_DIR "/partition-search/make-disk.sh"),
                                             QStringLiteral("velmora-partition-search-"), &d.error);
    if (folder.isEmpty())
        return d;
    const QDir dir(folder);
    d.image = dir.filePath(QStringLiteral("disk.img"));
    d.sectors = QFileInfo(d.image).size() / 512;
    QFile layout(dir.filePath(QStringLiteral("layout.tsv")));
    QFile files(dir.filePath(QStringLiteral("files.tsv")));
    // Either list missing sets error and leaves ok false.
    if (!layout.open(QIODevice::ReadOnly) || !files.open(QIODevice::ReadOnly)) {
        d.error = QStringLiteral("no layout");
        return d;
    }
    for (const QByteArray& line : layout.readAll().split('\n')) {
        const QList<QByteArray> c = line.split('\t');
        // Lines with other than four tab-separated fields are skipped, such as the empty one after
        // a trailing newline. A repeated name replaces the earlier entry.
        if (c.size() == 4)
            d.layout.insert(QString::fromUtf8(c[0]), {QString::fromUtf8(c[1]), c[2].toLongLong(), c[3].toLongLong()});
    }
    for (const QByteArray& line : files.readAll().split('\n')) {
        const QList<QByteArray> c = line.split('\t');
        if (c.size() == 4)
            d.files[QString::fromUtf8(c[0])].insert(QString::fromUtf8(c[1]), c[2].toLongLong());
    }
    // Needs all eleven layout names and exactly 320 entries under "ntfs".
    d.ok = d.layout.size() == 11 && d.files.value(QStringLiteral("ntfs")).size() == 320;
    return d;
}

}  // namespace searchdisk
