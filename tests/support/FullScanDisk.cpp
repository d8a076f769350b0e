/*
 * Builds the full-scan disk once per process: fixture::MakeOnce runs the fixture script and gives
 * its folder, the three image paths and the sector count are taken from it, the two tab-separated
 * lists fill layout and files, and ok is set only when their counts match what the tests expect.
 */
#include "support/FullScanDisk.h"

#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fullscan {

// Goes through layout in order and returns the first entry for fs; with no match it returns a
// default Placed with an empty fs and start and sectors 0.
Placed Disk::placed(const QString& fs) const
{
    for (const Placed& p : layout)
        if (p.fs == fs)
            return p;
    return {};
}

const Disk& TheDisk()
{
    // The Disk is never freed, so every later call returns the same one, even one whose building
    // failed.
    static Disk* disk = nullptr;
    if (disk)
        return *disk;
    disk = new Disk;
    Disk& d = *disk;
    const QString script = QStringLiteral(RECOVER_FIXTURE_DIR "/full-scan/make-disk.sh");
    const QString folder = fixture::MakeOnce(script, QStringLiteral("velmora-full-scan-"), &d.error);
    // MakeOnce put its reason in d.error; ok stays false.
    if (folder.isEmpty())
        return d;
    const QDir dir(folder);
    d.wiped = dir.filePath(QStringLiteral("wiped.img"));
    d.backups = dir.filePath(QStringLiteral("backups.img"));
    d.bare = dir.filePath(QStringLiteral("bare.img"));
    // One sector per 512 bytes of wiped.img, so 1 GiB gives 2097152.
    d.sectors = QFileInfo(d.wiped).size() / 512;
    for (const QList<QByteArray>& c : fixture::TabRows(dir.filePath(QStringLiteral("layout.tsv")), 3))
        d.layout.append({QString::fromUtf8(c[0]), c[1].toLongLong(), c[2].toLongLong()});
    for (const QList<QByteArray>& c : fixture::TabRows(dir.filePath(QStringLiteral("files.tsv")), 4))
        d.files[QString::fromUtf8(c[0])].insert(QString::fromUtf8(c[1]), {c[2].toLongLong(), c[3] == "1"});
    // Five partitions, five file systems and at least 300 NTFS entries.
    d.ok = d.layout.size() == 5 && d.files.size() == 5 && d.files.value(QStringLiteral("NTFS")).size() >= 300;
    if (!d.ok)
        d.error = QStringLiteral("the layout or the file list is incomplete");
    return d;
}

}  // namespace fullscan
