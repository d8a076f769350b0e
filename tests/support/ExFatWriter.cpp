/*
 * Builds exFAT test images by hand. mkfs.exfat formats a sparse file, the whole image is read into
 * memory, and entry sets, FAT chains and bitmap bits are patched into it directly. format must
 * succeed first: it reads the geometry and the root folder (index 0). addFolder returns new folder
 * indices that serve as parents. Files are placed in one run or along a given chain. save writes
 * the image back, and fsckClean checks it.
 */
#include "support/ExFatWriter.h"

#include "support/Fixture.h"

#include <cstring>

namespace exfatfix {

namespace {

quint32 Le32(const QByteArray& b, qint64 at)
{
    // Little-endian: bytes 01 02 03 04 read as 0x04030201.
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[int(at + i)]);
    return v;
}

void PutLe(QByteArray& b, qint64 at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[int(at + i)] = char((v >> (8 * i)) & 0xFF);
}

quint16 NameHash(const QString& name)
{
    quint16 h = 0;
    for (QChar c : name) {
        // Each upcased UTF-16 unit is hashed low byte first, then high byte, with
        // rotate-right-and-add.
        const quint16 u = c.toUpper().unicode();
        for (quint8 byte : {quint8(u & 0xFF), quint8(u >> 8)})
            h = quint16(((h & 1) ? 0x8000 : 0) + (h >> 1) + byte);
    }
    return h;
}

// File, Stream Extension and File Name entries of one item, its checksum set.
QByteArray MakeSet(const QString& name, quint16 attributes, quint8 flags, quint32 firstCluster, quint64 length)
{
    // 15 name characters per entry: a 5-character name needs 1 name entry (n = 3), and a
    // 16-character name needs 2 (n = 4).
    const int nameEntries = (name.size() + 14) / 15;
    const int n = 2 + nameEntries;
    QByteArray s(n * 32, '\0');
    s[0] = char(0x85);
    // The secondary count covers every entry after the first.
    s[1] = char(n - 1);
    PutLe(s, 4, attributes, 2);
    const quint32 stamp = (quint32((2020 - 1980) << 9 | 6 << 5 | 15) << 16) | quint32(12 << 11);
    for (int at : {8, 12, 16})
        PutLe(s, at, stamp, 4);
    s[32] = char(0xC0);
    s[33] = char(flags);
    s[35] = char(name.size());
    PutLe(s, 36, NameHash(name), 2);
    PutLe(s, 40, length, 8);
    PutLe(s, 52, firstCluster, 4);
    PutLe(s, 56, length, 8);
    for (int k = 0; k < nameEntries; ++k) {
        const int e = (2 + k) * 32;
        s[e] = char(0xC1);
        for (int c = 0; c < 15 && k * 15 + c < name.size(); ++c)
            PutLe(s, e + 2 + 2 * c, name[k * 15 + c].unicode(), 2);
    }
    quint16 sum = 0;
    // Bytes 2 and 3 are skipped because they hold the checksum itself.
    for (int i = 0; i < s.size(); ++i) {
        if (i == 2 || i == 3)
            continue;
        sum = quint16(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + quint8(s[i]));
    }
    PutLe(s, 2, sum, 2);
    return s;
}

}  // namespace

bool Writer::format(const QString& path, qint64 bytes, const QString& cluster)
{
    m_path = path;
    if (!fixture::MakeSparseImage(path, bytes) || !fixture::RunOk("mkfs.exfat", {"-c", cluster, path}))
        return false;
    m_image = fixture::ReadWholeFile(path);
    if (m_image.size() != bytes || quint8(m_image[108]) != 9)
        return false;  // 512-byte sectors only
    m_fatSector = Le32(m_image, 80);
    m_heapSector = Le32(m_image, 88);
    m_clusterCount = Le32(m_image, 92);
    m_clusterBytes = qint64(512) << quint8(m_image[109]);
    const qint64 root = Le32(m_image, 96);
    // The root's chain and the entries mkfs.exfat put in it.
    Dir dir;
    // The root's chain is followed through the FAT; an end marker or free value leaves the cluster
    // range and stops the walk, and 64 clusters is the cap.
    for (qint64 c = root; c >= 2 && c < m_clusterCount + 2 && dir.clusters.size() < 64;
         c = Le32(m_image, m_fatSector * 512 + c * 4))
        dir.clusters << c;
    if (dir.clusters.isEmpty())
        return false;
    const qint64 rootAt = clusterSector(root) * 512;
    // Only the root's first cluster is scanned; a zero type byte ends the directory, and the
    // entries before it stay in place.
    while (dir.used * 32 < m_clusterBytes && m_image.at(int(rootAt + dir.used * 32)) != '\0') {
        if (quint8(m_image[int(rootAt + dir.used * 32)]) == 0x81)
            m_bitmapCluster = Le32(m_image, rootAt + dir.used * 32 + 20);
        ++dir.used;
    }
    m_dirs = {dir};
    return m_bitmapCluster >= 2;
}

bool Writer::take(qint64 cluster)
{
    if (cluster < 2 || cluster >= m_clusterCount + 2)
        return false;
    // Cluster c is bit (c − 2) % 8 of byte (c − 2) / 8; for example, cluster 13 is bit 3 of byte
    // 1.
    const qint64 at = clusterSector(m_bitmapCluster) * 512 + (cluster - 2) / 8;
    const char bit = char(1 << ((cluster - 2) % 8));
    // A cluster already taken fails, so duplicate or overlapping clusters make the caller fail.
    if (m_image[int(at)] & bit)
        return false;
    m_image[int(at)] = char(m_image[int(at)] | bit);
    return true;
}

void Writer::chain(const QList<qint64>& clusters)
{
    // Each FAT slot points to the next cluster, and the last gets the end marker.
    for (int k = 0; k < clusters.size(); ++k)
        PutLe(m_image, m_fatSector * 512 + clusters[k] * 4,
              k + 1 < clusters.size() ? quint64(clusters[k + 1]) : 0xFFFFFFFFu, 4);
}

bool Writer::writeSet(int parent, const QByteArray& set)
{
    if (parent < 0 || parent >= m_dirs.size())
        return false;
    Dir& d = m_dirs[parent];
    const int entries = set.size() / 32;
    const int perCluster = int(m_clusterBytes / 32);
    // Folders never grow: a set that does not fit in the folder's clusters is refused (a 4096-byte
    // cluster holds 128 entries).
    if (d.used + entries > d.clusters.size() * perCluster)
        return false;
    for (int k = 0; k < entries; ++k) {
        const int idx = d.used + k;
        const qint64 at = clusterSector(d.clusters[idx / perCluster]) * 512 + qint64(idx % perCluster) * 32;
        std::memcpy(m_image.data() + at, set.constData() + k * 32, 32);
    }
    // The place and size of the last set are recorded for callers that patch it afterward.
    m_lastSetEntry = d.used;
    m_lastSetCount = entries;
    d.used += entries;
    return true;
}

int Writer::addFolder(int parent, const QString& name, const QList<qint64>& clusters, bool oneRun)
{
    if (clusters.isEmpty())
        return -1;
    // A one-run folder must use consecutive clusters.
    for (int k = 1; oneRun && k < clusters.size(); ++k)
        if (clusters[k] != clusters[k - 1] + 1)
            return -1;
    for (qint64 c : clusters) {
        if (!take(c))
            return -1;
        // Zeroing makes the new folder read as empty, since a zero type byte ends it.
        std::memset(m_image.data() + clusterSector(c) * 512, 0, std::size_t(m_clusterBytes));
    }
    chain(clusters);
    // AllocationPossible only: the folder follows its FAT chain; with
    // NoFatChain as well, it lies in one run.
    if (!writeSet(parent, MakeSet(name, 0x10, oneRun ? 0x03 : 0x01, quint32(clusters[0]),
                                  quint64(clusters.size() * m_clusterBytes))))
        return -1;
    Dir d;
    d.clusters = clusters;
    m_dirs.append(d);
    // The returned index is the parent value for the folder's own entries.
    return m_dirs.size() - 1;
}

bool Writer::addFile(int parent, const QString& name, const QByteArray& bytes, qint64 at)
{
    // An empty file still takes one cluster; 5000 bytes with 4096-byte clusters take 2.
    const qint64 n = qMax<qint64>(1, (bytes.size() + m_clusterBytes - 1) / m_clusterBytes);
    // A given at must be free as a whole run; otherwise the search starts at m_nextFree and moves
    // up one cluster at a time.
    qint64 first = at >= 0 ? at : m_nextFree;
    for (;;) {
        if (first + n > m_clusterCount + 2)
            return false;
        bool free = true;
        for (qint64 c = first; c < first + n && free; ++c) {
            const qint64 at = clusterSector(m_bitmapCluster) * 512 + (c - 2) / 8;
            free = !(m_image[int(at)] & char(1 << ((c - 2) % 8)));
        }
        if (free)
            break;
        if (at >= 0)
            return false;
        ++first;
    }
    for (qint64 c = first; c < first + n; ++c)
        take(c);
    // Only searched placement moves m_nextFree, so fixed placements do not shift later searches.
    if (at < 0)
        m_nextFree = first + n;
    // Bytes past the file's end in its last cluster are left as they were; no FAT chain is
    // written.
    std::memcpy(m_image.data() + clusterSector(first) * 512, bytes.constData(), std::size_t(bytes.size()));
    // One run: NoFatChain, as a driver writes a file it could place whole.
    return writeSet(parent, MakeSet(name, 0x20, 0x03, quint32(first), quint64(bytes.size())));
}

bool Writer::addChainedFile(int parent, const QString& name, const QByteArray& bytes, const QList<qint64>& clusters)
{
    // The cluster list must match the needed count exactly.
    if (clusters.isEmpty() || qint64(clusters.size()) != qMax<qint64>(1, (bytes.size() + m_clusterBytes - 1) / m_clusterBytes))
        return false;
    for (qint64 c : clusters)
        if (!take(c))
            return false;
    for (int k = 0; k < clusters.size(); ++k) {
        const qint64 from = qint64(k) * m_clusterBytes;
        // The last slice is shorter: 5000 bytes at 4096 per cluster copy 4096, then 904.
        const qint64 n = qMin<qint64>(m_clusterBytes, bytes.size() - from);
        std::memcpy(m_image.data() + clusterSector(clusters[k]) * 512, bytes.constData() + from, std::size_t(n));
    }
    chain(clusters);
    return writeSet(parent, MakeSet(name, 0x20, 0x01, quint32(clusters[0]), quint64(bytes.size())));
}

bool Writer::save() const { return fixture::WriteWholeFile(m_path, m_image); }

// -n only checks, so the image is never repaired.
bool Writer::fsckClean() const { return fixture::RunOk("fsck.exfat", {"-n", m_path}); }

}  // namespace exfatfix
