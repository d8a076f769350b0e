/*
 * Judges whether a found partition's layout holds by reading data it points to: a sample file's
 * first sector must show its type's signature, or an NTFS directory's index allocation must begin
 * with "INDX". Unchecked means nothing fit to test was found; ToColor turns the verdict into one
 * of three Public colours.
 */
#include "scan/PartitionQuality.h"

#include "core/Public.h"

#include <cstring>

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
    // A sectors-per-cluster outside 1 to 128 or a negative data start makes the layout Bad without
    // any read.
    if (secPerCluster < 1 || secPerCluster > 128 || cluster0Sec < 0)
        return PartitionQuality::Bad;
    // Example: cluster0Sec 2048, first cluster 10 and 8 sectors per cluster give sector 2128.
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
    if (index < 0 || index >= Public::DbrList_NTFS.size())
        return PartitionQuality::Bad;
    const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(index);
    const qint32 nodes = qint32(p.fileNodeList.size());
    // Past the metadata files of a filled volume, else from the first record.
    for (qint32 r = nodes >= 357 ? 256 : 0; r < nodes; ++r) {
        // Only nodes with flags 3 are tried; the first whose MFT record reads with an index
        // allocation decides the result alone.
        if (p.fileNodeList.at(r).flags != 3)
            continue;
        const qint64 sector = Public::MftIndexToSector(index, r);
        if (sector <= 0)
            continue;
        // The record read lands in the shared Public::mftRecord.
        Public::ReadMftRecord(sector, false, &p.mftFragmentList);
        const MftRecordInfo& record = Public::mftRecord;
        if (record.mftIndex < 0 || record.indexAllocLcn < 0)
            continue;
        if (p.secPerCluster < 1 || p.secPerCluster > 128)
            return PartitionQuality::Bad;
        const qint64 indexSector = p.partitionStartSector + record.indexAllocLcn * p.secPerCluster;
        unsigned char buffer[512];
        if (!reader.read(indexSector, buffer, 512).ok())
            return PartitionQuality::Bad;
        return std::memcmp(buffer, "INDX", 4) == 0 ? PartitionQuality::Ok : PartitionQuality::Bad;
    }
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
