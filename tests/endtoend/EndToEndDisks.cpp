/*
 * Builds, once per process, the disk set that the end-to-end tests share, and offers helpers to
 * hash what those tests produce. TheDisks runs the fixture script once and reads its three TSV
 * tables into Volume records. It then writes the LDM disk while holding the script's lock. It sets
 * ok only when five volumes each have both file lists. FilesBelow and FoldersBelow hash a tree of
 * files by relative path, TskRecover hashes what tsk_recover writes, and ImageDigest hashes a
 * sparse image by its data ranges without reading its holes.
 */
#include "EndToEndDisks.h"

#include "disks/LdmImage.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

namespace {

// The LDM disk: the five volumes as simple dynamic volumes of one disk group,
// written beside the others under the same lock, once.
bool MakeLdmDisk(const QString& folder, const QList<Volume>& volumes, QString* error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("ldm.img"));
    // An existing ldm.img is always complete, because the file appears only through the rename at
    // the end; a process that gets the lock after another has made the disk returns here.
    if (QFileInfo::exists(path))
        return true;
    ldmimage::Disk d;
    qint64 end = 0;
    int n = 0;
    for (const Volume& v : volumes) {
        // Where the MBR and GPT disks hold it too.
        const qint64 rel = v.start - ldmimage::DataStart(d);
        // Volumes are named Volume1, Volume2 and so on and lettered from E, so the third volume
        // gets "Volume3" and 'G'; the start is relative to the LDM data area.
        d.volumes.append({QStringLiteral("Volume%1").arg(++n), QString(QChar('E' + n - 1)), rel, v.sectors, 0});
        // end is the furthest sector any volume reaches past the data start, so the disk ends
        // beyond the last volume however the layout orders them.
        end = qMax(end, rel + v.sectors);
    }
    // The total is the data start, plus the furthest volume end, plus 4096 spare sectors, plus the
    // sectors kept for the LDM configuration.
    d.totalSectors = ldmimage::DataStart(d) + end + 4096 + ldmimage::kConfigSectors;
    // Everything is written into a .part file first, so a run that fails or stops midway never
    // leaves a partial ldm.img for the check above to accept.
    const QString part = path + QStringLiteral(".part");
    if (!ldmimage::Write(part, d)) {
        *error = QStringLiteral("cannot write the LDM disk");
        return false;
    }
    for (const Volume& v : volumes) {
        // v.start is in sectors; oflag=seek_bytes makes dd read seek as bytes rather than 1 MiB
        // blocks. For example, start 2048 gives seek=1048576.
        const qint64 at = v.start * 512;
        const QString vol = QDir(folder).filePath(QStringLiteral("vol-%1.img").arg(v.fs));
        const fixture::ToolResult dd = fixture::Run(
            QStringLiteral("dd"), {QStringLiteral("if=") + vol, QStringLiteral("of=") + part, QStringLiteral("bs=1M"),
                                   QStringLiteral("seek=%1").arg(at), QStringLiteral("oflag=seek_bytes"),
                                   QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")});
        if (dd.exitCode != 0) {
            *error = QString::fromUtf8(dd.err);
            return false;
        }
    }
    return QFile::rename(part, path);
}

}  // namespace

const Disks& TheDisks()
{
    // The object is allocated once and never freed, so the returned reference stays valid; a
    // failed build is kept too, and later calls return it with ok false and its error.
    static Disks* disks = nullptr;
    if (disks)
        return *disks;
    disks = new Disks;
    Disks& d = *disks;
    const QString script = QStringLiteral(RECOVER_FIXTURE_DIR "/end-to-end/make-disks.sh");
    // On failure MakeOnce gives an empty folder and the error is already in d.error.
    const QString folder = fixture::MakeOnce(script, QStringLiteral("velmora-end-to-end-"), &d.error);
    if (folder.isEmpty())
        return d;
    const QDir dir(folder);
    // Each layout row is fs, start and sectors; the row order becomes the volume order.
    for (const QList<QByteArray>& c : fixture::TabRows(dir.filePath(QStringLiteral("layout.tsv")), 3))
        d.volumes.append({QString::fromUtf8(c[0]), c[1].toLongLong(), c[2].toLongLong(), {}, {}});
    for (Volume& v : d.volumes) {
        // want.tsv and tsk.tsv are read again for each volume and filtered on the fs column.
        for (const QList<QByteArray>& c : fixture::TabRows(dir.filePath(QStringLiteral("want.tsv")), 3))
            if (QString::fromUtf8(c[0]) == v.fs)
                v.wanted.insert(QString::fromUtf8(c[1]), c[2]);
        for (const QList<QByteArray>& c : fixture::TabRows(dir.filePath(QStringLiteral("tsk.tsv")), 3))
            if (QString::fromUtf8(c[0]) == v.fs && !c[1].startsWith('$'))
                v.tsk.insert(QString::fromUtf8(c[1]), c[2]);
    }
    d.mbr = dir.filePath(QStringLiteral("mbr.img"));
    d.gpt = dir.filePath(QStringLiteral("gpt.img"));
    d.ldm = dir.filePath(QStringLiteral("ldm.img"));
    {
        // The LDM disk is written here, under the script's lock.
        const int lock = ::open((folder + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDONLY);
        // If the lock file cannot be opened, the disk is still made, just without the lock.
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        const bool made = MakeLdmDisk(folder, d.volumes, &d.error);
        // Closing the descriptor releases the flock.
        if (lock >= 0)
            ::close(lock);
        if (!made)
            return d;
    }
    // ok needs exactly five volumes, each with non-empty wanted and tsk lists.
    d.ok = d.volumes.size() == 5;
    for (const Volume& v : d.volumes)
        d.ok = d.ok && !v.wanted.isEmpty() && !v.tsk.isEmpty();
    if (!d.ok)
        d.error = QStringLiteral("the layout or the file lists are incomplete");
    return d;
}

Files FilesBelow(const QString& root)
{
    Files files;
    const QDir base(root);
    // Only files are listed, hidden ones included, through every subfolder; an empty folder adds
    // nothing.
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        // Keys are paths relative to root, such as "docs/a.txt".
        files.insert(base.relativeFilePath(path), fixture::Sha256File(path));
    }
    return files;
}

QMap<QString, Files> FoldersBelow(const QString& root)
{
    QMap<QString, Files> folders;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        folders.insert(name, FilesBelow(QDir(root).filePath(name)));
    return folders;
}

Files TskRecover(const QString& image, qint64 start)
{
    QTemporaryDir out;
    const fixture::ToolResult r = fixture::Run(
        QStringLiteral("tsk_recover"), {QStringLiteral("-e"), QStringLiteral("-o"), QString::number(start), image, out.path()});
    // A failed run gives an empty map, so callers cannot tell it from a volume with nothing
    // recovered.
    if (r.exitCode != 0)
        return {};
    Files files = FilesBelow(out.path());
    for (auto it = files.begin(); it != files.end();)
        it = it.key().startsWith(QLatin1Char('$')) ? files.erase(it) : std::next(it);
    return files;
}

QByteArray ImageDigest(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The size goes in first, so two images that differ only in a trailing hole still digest
    // differently.
    hash.addData(QByteArray::number(qint64(size)));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    off_t at = 0;
    while (at < size) {
        // SEEK_DATA finds the first data at or after at; it fails once only a hole remains.
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0)
            break;  // only a hole is left
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        // Each range's offset and length are hashed, so the same bytes at another place change the
        // digest.
        hash.addData(QByteArray::number(qint64(data)) + ':' + QByteArray::number(qint64(hole - data)));
        for (off_t p = data; p < hole;) {
            // Each read takes at most 1 MiB; a short read moves p on by what was read and the loop
            // goes on.
            const ssize_t n = ::pread(fd, buffer.data(), size_t(qMin<off_t>(buffer.size(), hole - p)), p);
            // A read error, or end of file inside a data range, gives an empty digest.
            if (n <= 0) {
                ::close(fd);
                return {};
            }
            hash.addData(buffer.constData(), int(n));
            p += n;
        }
        at = hole;
    }
    ::close(fd);
    return hash.result().toHex();
}

}  // namespace e2e
