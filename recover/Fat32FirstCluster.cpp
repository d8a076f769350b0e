/*
 * Helpers for the FAT32 first-cluster search: SearchedSuffix says whether a name's type can be
 * probed, FindClusterBySignature steps the high half through the caller's probe, and
 * ContiguousFat32Run makes one sector run.
 */
#include "recover/Fat32FirstCluster.h"

QString SearchedSuffix(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString suffix = fileName.mid(dot + 1);
    // A prefix match, so docx or JPG pass and the whole suffix comes back.
    for (const char* known : {"jpg", "bmp", "ico", "png", "rar", "zip", "xls", "doc", "gif", "mp4", "avi"})
        if (suffix.startsWith(QLatin1String(known), Qt::CaseInsensitive))
            return suffix;
    return {};
}

qint32 FindClusterBySignature(qint32 cluster, qint32 clusterCount, const std::function<bool(qint32)>& matches,
                              const std::function<bool()>& stop)
{
    if (cluster < 2 || !matches)
        return 0;
    // k is 64-bit, so adding 0x10000 cannot overflow near the top of qint32.
    for (qint64 k = cluster; k < clusterCount; k += 0x10000) {
        if (stop && stop())
            return 0;
        if (matches(qint32(k)))
            return qint32(k);
    }
    return 0;
}

QList<FileFragment> ContiguousFat32Run(qint64 cluster0Sec, qint32 secPerCluster, qint32 cluster, qint64 fileSize)
{
    if (cluster < 2 || secPerCluster <= 0 || fileSize < 0)
        return {};
    const qint64 start = cluster0Sec + qint64(cluster) * secPerCluster;
    return {FileFragment{start, start + fileSize / 512}};
}
