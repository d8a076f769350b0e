#include "scan/PartitionQuality.h"

#include "core/Public.h"

const QStringList& QualitySampleSuffixes()
{
    static const QStringList list = {
        QStringLiteral("jpg"), QStringLiteral("bmp"), QStringLiteral("ico"),
        QStringLiteral("png"), QStringLiteral("rar"), QStringLiteral("zip"),
        QStringLiteral("xls"), QStringLiteral("doc"), QStringLiteral("gif")};
    return list;
}

PartitionQuality CheckSampleQuality(const QualitySample& sample, qint64 cluster0Sec,
                                    qint32 secPerCluster, SectorReader& reader)
{
    if (!sample.found)
        return PartitionQuality::Unchecked;
    if (secPerCluster < 1 || secPerCluster > 128 || cluster0Sec < 0)
        return PartitionQuality::Bad;
    const qint64 sector = cluster0Sec + qint64(sample.firstCluster) * secPerCluster;
    unsigned char buffer[512];
    if (!reader.read(sector, buffer, 512).ok())
        return PartitionQuality::Bad;
    Public pub;
    return pub.CheckFileSignature(sector, sample.suffix) ? PartitionQuality::Ok
                                                          : PartitionQuality::Bad;
}

PartitionQuality CheckNtfsQuality(int index, SectorReader& reader)
{
    Q_UNUSED(index);
    Q_UNUSED(reader);
    return PartitionQuality::Unchecked;
}

QColor ToColor(PartitionQuality quality)
{
    switch (quality) {
    case PartitionQuality::Ok: return Public::partitionOkColor;
    case PartitionQuality::Bad: return Public::partitionBadColor;
    default: return Public::partitionUncheckedColor;
    }
}
