/*
 * Helpers behind the FAT32 tests: a sector reader over an image file, an image built with mkfs.fat
 * (after sfdisk when a partition start is set) and filled with mtools, raw byte views and edits,
 * and small lookups over a built tree. Make must come first, since it stores the spec and the
 * mtools target that Mtool, ResetNextFreeHint and Record read. Record parses the boot sector
 * afresh on each call, and the FAT and cluster helpers go through it, so they follow the image as
 * it is on disk now.
 */
#include "Fat32Fixture.h"

#include "fs/fat32/Fat32Parse.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace fat32test {

FileSectorReader::FileSectorReader(const QString& path) : m_file(path)
{
    m_file.open(QIODevice::ReadOnly);
}

SectorReadResult FileSectorReader::read(qint64 lba, void* buffer, int bytes)
{
    ++reads;
    largestRead = qMax(largestRead, bytes);
    SectorReadResult r;
    // The buffer is zeroed first, so a short read leaves zeros rather than old bytes.
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    if (lba < 0 || !m_file.isOpen()) {
        r.error = 27;
        return r;
    }
    // Reads at or past the end, or a failed seek, give zeros and still report no error.
    if (lba * 512 < m_file.size() && m_file.seek(lba * 512))
        m_file.read(static_cast<char*>(buffer), bytes);
    return r;
}

Fat32Image::Fat32Image(const fixture::TempDir& dir, const QString& name)
    : m_dir(dir.path()), m_path(dir.file(name))
{
}

bool Fat32Image::Make(const ImageSpec& spec)
{
    m_spec = spec;
    if (!fixture::MakeSparseImage(m_path, spec.bytes))
        return false;
    QStringList args{"-F", "32", "-s", QString::number(spec.secPerCluster), "-f", QString::number(spec.fats)};
    if (!spec.label.isEmpty())
        args << "-n" << spec.label;
    if (spec.partitionStart > 0) {
        const QByteArray script = QStringLiteral("label: dos\nstart=%1, type=c\n").arg(spec.partitionStart).toUtf8();
        if (!fixture::RunOk("sfdisk", {"--no-reread", "--no-tell-kernel", m_path}, {}, script))
            return false;
        args << "--offset" << QString::number(spec.partitionStart);
        // mkfs.fat counts in 1 KiB blocks, so the sectors after the partition start are halved: 40
        // MiB with start 2048 gives (81920 - 2048) / 2 = 39936.
        args << m_path << QString::number((spec.bytes / 512 - spec.partitionStart) / 2);
        // The "@@" suffix gives mtools the partition's byte offset, here 2048 * 512 = 1048576.
        m_mtoolsTarget = m_path + "@@" + QString::number(spec.partitionStart * 512);
    } else {
        args << m_path;
        m_mtoolsTarget = m_path;
    }
    return fixture::RunOk("mkfs.fat", args);
}

bool Fat32Image::Mtool(const QString& tool, const QStringList& args)
{
    // TZ=UTC makes mtools store times as UTC, the same zone DosTime and DosDate convert to.
    return fixture::RunOk(tool, QStringList{"-i", m_mtoolsTarget} + args, {"TZ=UTC"});
}

bool Fat32Image::Put(const QString& path, const QByteArray& data, const QDateTime& mtime)
{
    // The counter gives each source a new name, so earlier sources are never overwritten.
    const QString local = QDir(m_dir).filePath(QStringLiteral("src_%1").arg(++m_counter));
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    // The time is set only after the bytes are written and the file closed, so the write cannot
    // change it; mcopy's -m then keeps it.
    if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(mtime, QFileDevice::FileModificationTime))
        return false;
    f.close();
    return Mtool("mcopy", {"-m", local, "::" + path});
}

bool Fat32Image::PutMany(const QString& dir, const QList<QPair<QString, QByteArray>>& files, const QDateTime& mtime)
{
    const QString stage = QDir(m_dir).filePath(QStringLiteral("stage_%1").arg(++m_counter));
    if (!QDir().mkpath(stage))
        return false;
    QStringList args{"-m"};
    for (const auto& entry : files) {
        const QString local = QDir(stage).filePath(entry.first);
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(entry.second) != entry.second.size())
            return false;
        f.close();
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(mtime, QFileDevice::FileModificationTime))
            return false;
        f.close();
        args << local;
    }
    // The trailing slash makes mcopy treat the target as a folder for all the files.
    args << "::" + dir + "/";
    return Mtool("mcopy", args);
}

bool Fat32Image::ResetNextFreeHint()
{
    const qint64 base = m_spec.partitionStart * 512;
    // FSInfo sits at the sector the boot sector names (offset 0x30).
    const QByteArray boot = ReadBytes(base, 512);
    // Little-endian sector number of FSInfo, counted from the partition start.
    const int fsInfo = static_cast<uchar>(boot[0x30]) | (static_cast<uchar>(boot[0x31]) << 8);
    // Offset 492 of FSInfo holds the next-free-cluster hint; all ones means no hint.
    return WriteBytes(base + fsInfo * 512 + 492, QByteArray("\xff\xff\xff\xff", 4));
}

DbrInfoFat32 Fat32Image::Record() const
{
    const QByteArray boot = ReadBytes(m_spec.partitionStart * 512, 512);
    const Fat32BootParse r = ParseFat32BootSector(reinterpret_cast<const uchar*>(boot.constData()), boot.size(),
                                                  m_spec.partitionStart, m_spec.bytes / 512);
    // A failed parse is recorded as a test failure, and the record is returned anyway.
    EXPECT_EQ(r.status, Fat32Status::Ok) << r.reason.toStdString();
    return r.record;
}

QByteArray Fat32Image::ReadBytes(qint64 offset, qint64 length) const
{
    return fixture::ReadFileRange(m_path, offset, length);
}

bool Fat32Image::WriteBytes(qint64 offset, const QByteArray& bytes) const
{
    return fixture::PatchFile(m_path, offset, bytes);
}

quint32 Fat32Image::FatEntry(qint64 cluster, int copy) const
{
    const DbrInfoFat32 p = Record();
    // Copy n starts n * fatSize sectors after the first; with fatStartSec 32 and fatSize 100,
    // cluster 5 of copy 1 is at 132 * 512 + 20.
    const QByteArray b = ReadBytes((p.fatStartSec + static_cast<qint64>(copy) * p.fatSize) * 512 + cluster * 4, 4);
    if (b.size() != 4)
        return 0;
    quint32 v = 0;
    std::memcpy(&v, b.constData(), 4);
    // The top four bits of a FAT32 entry are not part of the cluster number and are dropped;
    // SetFatEntry writes all 32 bits as given.
    return v & 0x0FFFFFFFu;
}

bool Fat32Image::SetFatEntry(qint64 cluster, quint32 value, int copy) const
{
    const DbrInfoFat32 p = Record();
    QByteArray b(4, '\0');
    std::memcpy(b.data(), &value, 4);
    return WriteBytes((p.fatStartSec + static_cast<qint64>(copy) * p.fatSize) * 512 + cluster * 4, b);
}

qint64 Fat32Image::ClusterOffset(qint64 cluster) const
{
    return Record().ClusterSector(cluster) * 512;
}

qint64 Fat32Image::FindShortEntry(qint64 dirCluster, const QByteArray& name11) const
{
    const DbrInfoFat32 p = Record();
    const int clusterBytes = p.secPerCluster * 512;
    qint64 c = dirCluster;
    // The guard stops a chain that loops back after 1000 clusters; numbers below 2 or at
    // clusterCount also end the walk.
    for (int guard = 0; guard < 1000 && c >= 2 && c < p.clusterCount; ++guard) {
        const QByteArray data = ReadBytes(ClusterOffset(c), clusterBytes);
        for (int off = 0; off + 32 <= data.size(); off += 32) {
            // Attribute 0x0F marks a long-name entry, skipped even when its first bytes match.
            if (data.mid(off, 11) == name11 && static_cast<uchar>(data[off + 11]) != 0x0F)
                return ClusterOffset(c) + off;
        }
        // The chain is followed through the first FAT copy only.
        const quint32 next = FatEntry(c);
        if (next < 2 || next >= 0x0FFFFFF8u)
            break;
        c = next;
    }
    return -1;
}

qint64 Fat32Image::EntryCluster(qint64 entryOffset) const
{
    const QByteArray e = ReadBytes(entryOffset, 32);
    const quint32 hi = static_cast<uchar>(e[20]) | (static_cast<uchar>(e[21]) << 8);
    const quint32 lo = static_cast<uchar>(e[26]) | (static_cast<uchar>(e[27]) << 8);
    // The high half is stored at byte 20 and the low half at byte 26.
    return (static_cast<qint64>(hi) << 16) | lo;
}

QByteArray ReadByFragments(SectorReader& reader, const Fat32FileInfo& f)
{
    QByteArray out;
    for (int i = 0; i < f.fragmentList.size(); ++i) {
        const FileFragment& run = f.fragmentList[i];
        const bool last = i + 1 == f.fragmentList.size();
        const qint64 whole = run.endSec - run.startSec + 1;
        QByteArray buf(static_cast<int>(whole * 512), '\0');
        reader.read(run.startSec, buf.data(), buf.size());
        // The last run keeps its full sectors but one, plus fileSize % 512 bytes: 1500 bytes in
        // three sectors give 2 * 512 + 476.
        const qint64 take = last ? (run.endSec - run.startSec) * 512 + f.fileSize % 512 : whole * 512;
        out.append(buf.left(static_cast<int>(take)));
    }
    return out;
}

int FindPath(const DbrInfoFat32& p, const QString& path, int wantDeleted)
{
    if (p.fileInfoList.isEmpty())
        return -1;
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    // Index 0 is taken as the root, and for each part the first child with that exact name wins;
    // an empty path returns 0.
    int dir = 0;
    for (int k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        int found = -1;
        for (int c : p.fileInfoList[dir].childFileIndexList) {
            const Fat32FileInfo& f = p.fileInfoList[c];
            if (f.fileName != parts[k])
                continue;
            if (last && wantDeleted >= 0 && f.deleted != wantDeleted)
                continue;
            found = c;
            break;
        }
        if (found < 0)
            return -1;
        dir = found;
    }
    return dir;
}

QByteArray Pattern(int bytes, quint32 seed)
{
    QByteArray out(bytes, '\0');
    // A xorshift generator, so the same seed always gives the same bytes.
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

quint16 DosTime(const QDateTime& t)
{
    const QTime u = t.toUTC().time();
    // Hour in bits 11-15, minute in 5-10, seconds halved in 0-4: 9:05:08 gives 18432 + 160 + 4 =
    // 18596.
    return static_cast<quint16>(u.hour() * 2048 + u.minute() * 32 + u.second() / 2);
}

quint16 DosDate(const QDateTime& t)
{
    const QDate d = t.toUTC().date();
    // Years since 1980 in bits 9-15, month in 5-8, day in 0-4: 2015-03-07 gives 35 * 512 + 96 + 7
    // = 18023.
    return static_cast<quint16>((d.year() - 1980) * 512 + d.month() * 32 + d.day());
}

}  // namespace fat32test
