/*
 * Helpers for the exFAT tests. They decompress and cache fixture images, parse the tab-separated
 * oracle describing each image's expected entries, and clear the global state a tree build reads.
 * They also fill a partition record straight from a 512-byte-sector boot sector and turn a built
 * record's child lists into paths and file bytes. ResetState clears Public::DbrList_ExFat, so it
 * must run before records from RecordFromImage are appended. DosDate, DosTime and FromDos pack and
 * unpack FAT-style date and time words in UTC, and FoundDirSectors makes the directory-sector list
 * that a full scan would note.
 */
#include "ExFatTestSupport.h"

#include "support/Fixture.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace exfattest {

const QByteArray& Image(const QString& name)
{
    // Each name is decompressed once per process; a failed xz run is cached too, so later calls
    // return the same output without retrying.
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        const QString path = QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.img.xz").arg(name);
        // xz -dc writes the decompressed image to stdout, which is captured in r.out.
        const fixture::ToolResult r = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"), path});
        EXPECT_EQ(r.exitCode, 0) << "xz failed on " << path.toStdString();
        it = cache.insert(name, r.out);
    }
    return it.value();
}

Oracle LoadOracle(const QString& name)
{
    Oracle o;
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // Each non-empty line is one tab-separated row: a meta row is a key with an optional value,
    // and every other row needs six columns: kind (D for a folder, anything else a file), path,
    // size, mtime, deleted flag (1) and hex SHA-256.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QStringList cols = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (cols[0] == QLatin1String("meta")) {
            o.meta.insert(cols[1], cols.value(2));
            continue;
        }
        OracleEntry e;
        e.isDir = cols[0] == QLatin1String("D");
        e.path = cols[1];
        // Folders always get size 0, whatever the column holds.
        e.size = e.isDir ? 0 : cols[2].toLongLong();
        e.mtime = QDateTime::fromString(cols[3], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The text carries no zone, so the parsed time is pinned to UTC to match the field.
        e.mtime.setTimeSpec(Qt::UTC);
        e.deleted = cols[4] == QLatin1String("1");
        e.sha256 = cols[5].toLatin1();
        o.entries.append(e);
    }
    return o;
}

// Records and row references left by an earlier test are dropped here, along with the scan name
// and the tree-build stop state.
void ResetState()
{
    Public::DbrList_ExFat.clear();
    Public::exFatDirSectorList.clear();
    Public::ResetTreeBuildStop();
    Public::scanFileName.clear();
    Public::hiddenRowList.clear();
    Public::deletedRowList.clear();
    Public::ignoreDroppedTips = false;
}

DbrInfoExFat RecordFromImage(const QByteArray& image, qint64 startSector)
{
    // The fixtures are healthy 512-byte-sector volumes: their boot fields are
    // read directly (the production boot-sector parser belongs to the scans).
    const int o = int(startSector * 512);
    // Little-endian 32-bit read at a boot-sector offset: bytes are folded from the highest down,
    // so bytes 01 02 03 04 give 0x04030201.
    auto u32 = [&](int off) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | quint8(image.at(o + off + i));
        return v;
    };
    // Offset 3 holds the EXFAT signature and offset 108 the BytesPerSectorShift, which must be 9
    // for the fixed 512 used below; a mismatch is reported but the record is still built.
    EXPECT_EQ(image.mid(o + 3, 8), QByteArray("EXFAT   "));
    EXPECT_EQ(quint8(image.at(o + 108)), 9);
    DbrInfoExFat p;
    p.partitionStartSector = startSector;
    // VolumeLength is 64-bit, joined from the halves at offsets 72 and 76.
    p.volumeLength = qint64(u32(72)) | (qint64(u32(76)) << 32);
    // SectorsPerClusterShift: a shift of 3 gives 8 sectors per cluster.
    p.secPerCluster = 1 << quint8(image.at(o + 109));
    p.bytesPerSector = 512;
    // FAT and heap offsets count from the volume start, so startSector is added to make them
    // absolute on the disk.
    p.fatStartSec = startSector + u32(80);
    p.fatLength = qint32(u32(84));
    p.heapStartSec = startSector + u32(88);
    p.clusterCount = qint32(u32(92));
    p.rootCluster = qint32(u32(96));
    // Cluster numbering starts at 2, so cluster 0 lies two clusters before the heap: heap 2048
    // with 8 sectors per cluster gives 2032, and cluster n starts at cluster0Sec +
    // n*secPerCluster.
    p.cluster0Sec = p.heapStartSec - 2 * p.secPerCluster;
    return p;
}

QMultiHash<QString, int> PathIndex(const DbrInfoExFat& p)
{
    QMultiHash<QString, int> out;
    // Depth-first walk with an explicit stack from record 0, the root, which gets no path itself;
    // each child's path is its parent's path, a '/', then its name.
    QList<QPair<int, QString>> todo{{0, QString()}};
    while (!todo.isEmpty()) {
        const auto cur = todo.takeLast();
        for (int c : p.fileInfoList[cur.first].childFileIndexList) {
            const QString path = cur.second.isEmpty() ? p.fileInfoList[c].fileName
                                                      : cur.second + QLatin1Char('/') + p.fileInfoList[c].fileName;
            // The multi-hash keeps every record whose path repeats, such as two entries of one
            // name in a folder.
            out.insert(path, c);
            todo.append({c, path});
        }
    }
    return out;
}

QByteArray FileBytes(const QByteArray& image, const ExFatFileInfo& f)
{
    QByteArray out;
    // Fragments are inclusive absolute sector ranges, so 100..103 adds 4*512 = 2048 bytes; the
    // whole is then cut to fileSize, dropping the last cluster's slack.
    for (const FileFragment& r : f.fragmentList)
        out += image.mid(int(r.startSec * 512), int((r.endSec - r.startSec + 1) * 512));
    out.truncate(int(f.fileSize));
    return out;
}

quint16 DosDate(const QDateTime& t)
{
    const QDate d = t.toUTC().date();
    // The year counts from 1980 in the top seven bits: 2021-03-15 gives (41<<9)|(3<<5)|15 = 21103.
    return quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
}

quint16 DosTime(const QDateTime& t)
{
    const QTime x = t.toUTC().time();
    // Seconds are stored halved, so an odd second is lost: 13:45:31 gives (13<<11)|(45<<5)|15 =
    // 28079.
    return quint16((x.hour() << 11) | (x.minute() << 5) | (x.second() / 2));
}

QDateTime FromDos(quint16 date, quint16 time)
{
    // Inverse of DosDate and DosTime: 21103 and 28079 give 2021-03-15 13:45:30 UTC.
    const QDate d((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return QDateTime(d, t, Qt::UTC);
}

QList<qint64> FoundDirSectors(const QByteArray& image)
{
    QList<qint64> out;
    // Starts well below 0, so the first match always opens a new run.
    qint64 last = -10;
    const auto* b = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (qint64 n = 0; n < image.size() / 512; ++n) {
        const std::uint8_t* s = b + n * 512;
        // A live set opens with File, Stream Extension and File Name entries (0x85, 0xC0, 0xC1); a
        // deleted set has the same types with the in-use bit cleared. Only a set starting at a
        // sector's first byte is seen.
        const bool live = s[0] == 0x85 && s[32] == 0xC0 && s[64] == 0xC1;
        const bool gone = s[0] == 0x05 && s[32] == 0x40 && s[64] == 0x41;
        // The File entry's secondary count at byte 1 must be 2 to 18: one stream entry plus 1 to
        // 17 name entries.
        if ((!live && !gone) || s[1] < 2 || s[1] > 18)
            continue;
        // Only the first sector of a consecutive run is kept: matches at 100, 101, 102 and 110
        // give 100 and 110.
        if (n != last + 1)
            out.append(n);
        last = n;
    }
    return out;
}

}  // namespace exfattest
