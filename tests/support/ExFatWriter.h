// Fills an exFAT volume made by mkfs.exfat with folders and files of our own,
// written straight into its structures: entry sets with their checksums and
// name hashes, the allocation bitmap and the FAT chains. Unlike a mounted
// driver it lets a test choose where each directory cluster lies (a folder
// fragmented on purpose) and tells where each entry set was put, so a test
// can make exactly the piece it wants unreadable. fsck.exfat checks the
// result. Names are ASCII.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

namespace exfatfix {

class Writer {
public:
    // Formats a partition image of bytes at path with mkfs.exfat -c cluster
    // ("128K") and loads it; false when a tool fails.
    bool format(const QString& path, qint64 bytes, const QString& cluster);

    qint64 clusterBytes() const { return m_clusterBytes; }
    qint64 clusterCount() const { return m_clusterCount; }
    // The first sector of cluster, counted from the partition's start.
    qint64 clusterSector(qint64 cluster) const { return m_heapSector + (cluster - 2) * (m_clusterBytes / 512); }
    // The FAT sector holding the entry of cluster, from the partition's start.
    qint64 fatSector(qint64 cluster) const { return m_fatSector + cluster / 128; }

    // A folder below parent (0 is the root) on the given directory clusters,
    // in chain order; -1 when a cluster is taken or out of the heap. oneRun:
    // the folder says NoFatChain (its clusters must then be adjacent).
    int addFolder(int parent, const QString& name, const QList<qint64>& clusters, bool oneRun = false);
    // A file below parent, in one run: from cluster at, or on the first free
    // clusters after the last ones taken; false when they are taken, the heap
    // is full or the folder has no room.
    bool addFile(int parent, const QString& name, const QByteArray& bytes, qint64 at = -1);
    // A file below parent on exactly the given clusters, in chain order,
    // linked through the FAT (NoFatChain clear); false when the clusters do
    // not fit its size or one is taken.
    bool addChainedFile(int parent, const QString& name, const QByteArray& bytes, const QList<qint64>& clusters);
    // Where the last set added lies in its folder: entries counted from the
    // start of the folder's first cluster, in chain order.
    int lastSetEntry() const { return m_lastSetEntry; }
    int lastSetEntries() const { return m_lastSetCount; }
    // The folder's directory clusters.
    QList<qint64> folderClusters(int folder) const { return m_dirs.value(folder).clusters; }

    // Writes the image back to path; then fsck.exfat -n must pass.
    bool save() const;
    bool fsckClean() const;

private:
    struct Dir {
        QList<qint64> clusters;
        int used = 0;  // entries taken
    };
    bool take(qint64 cluster);
    bool writeSet(int parent, const QByteArray& set);
    void chain(const QList<qint64>& clusters);

    QString m_path;
    QByteArray m_image;
    qint64 m_clusterBytes = 0;
    qint64 m_clusterCount = 0;
    qint64 m_heapSector = 0;
    qint64 m_fatSector = 0;
    qint64 m_bitmapCluster = 0;
    qint64 m_nextFree = 2;
    QVector<Dir> m_dirs;
    int m_lastSetEntry = -1;
    int m_lastSetCount = 0;
};

}  // namespace exfatfix
