/*
 * Sets up and replays a later re-read of a FAT32 or exFAT file's cluster chain. The two builders
 * act only on entries marked chainUnread. They copy the volume's geometry, the first cluster and
 * the sizes into a FatChainAgain, so the scan's lists are not needed later. ReadFatChainAgain then
 * walks the chain through the given reader. Its lookup answers kFatLinkUnread for a link whose FAT
 * sector failed, and the result is whole only when no such link was met.
 */
#include "fs/FatChainAgain.h"

#include "fs/exfat/ExFatChainRules.h"
#include "fs/exfat/ExFatFolderAgain.h"
#include "fs/exfat/ExFatFolderRead.h"
#include "fs/fat32/Fat32FatRead.h"
#include "fs/fat32/Fat32FolderAgain.h"
#include "fs/fat32/Fat32Parse.h"

FatChainAgain Fat32ChainAgain(const DbrInfoFat32& partition, const Fat32FileInfo& entry)
{
    FatChainAgain out;
    if (!entry.chainUnread)
        return out;
    out.fat32 = std::make_shared<const DbrInfoFat32>(Fat32GeometryOnly(partition));
    out.firstCluster = entry.firstCluster;
    out.fileSize = entry.fileSize;
    // Sectors are taken as 512 bytes here: 2,000,000 sectors give 1,024,000,000 partition bytes.
    out.partitionBytes = partition.totalSec * 512;
    return out;
}

FatChainAgain ExFatChainAgain(const DbrInfoExFat& partition, const ExFatFileInfo& entry)
{
    FatChainAgain out;
    if (!entry.chainUnread)
        return out;
    out.exfat = std::make_shared<const DbrInfoExFat>(ExFatGeometryOnly(partition));
    out.firstCluster = entry.firstCluster;
    out.fileSize = entry.fileSize;
    // Only exFAT sets validBytes; a FAT32 chain keeps -1, so its written bytes end at the size.
    out.validBytes = entry.validLength;
    out.partitionBytes = ExFatPartitionBytes(partition);
    return out;
}

FatChainRead ReadFatChainAgain(SectorReader& reader, const FatChainAgain& again)
{
    FatChainRead out;
    bool unread = false;
    if (again.fat32) {
        const DbrInfoFat32& p = *again.fat32;
        // Values outside FAT32's 32-bit size or a positive qint32 cluster are refused before the
        // narrowing casts below.
        if (again.fileSize < 0 || again.fileSize > UINT32_MAX || again.firstCluster > INT32_MAX)
            return out;
        const Fat32Geometry geo{p.cluster0Sec, p.secPerCluster, p.clusterCount};
        Fat32FatReader fat;
        // The rule of the tree build: either FAT copy, and a link no copy reads is not known.
        const auto next = [&](qint32 c) -> qint64 {
            const Fat32FatReader::Entry e = fat.entry(reader, p, c);
            if (e.status == Fat32FatReader::Status::Unread)
                return kFatLinkUnread;
            if (e.status != Fat32FatReader::Status::Ok)
                return -1;
            const qint64 n = Fat32LinkTarget(e.value, p.clusterCount);
            // A negative link target goes on with the adjacent cluster: cluster 100 continues at
            // 101.
            return n < 0 ? c + 1 : n;
        };
        out.fragments = Fat32FragmentsFor(quint32(again.fileSize), qint32(again.firstCluster), geo, next, {},
                                          nullptr, &unread);
    } else if (again.exfat) {
        const DbrInfoExFat& p = *again.exfat;
        exfat::Geometry g;
        g.cluster0Sec = p.cluster0Sec;
        g.secPerCluster = p.secPerCluster;
        g.clusterCount = p.clusterCount;
        exfat::FatView fat(reader, p);
        // A rebuilt volume has no FAT to read: its links stay unknown, never
        // the adjacent clusters (only a live file's chain is read again).
        const bool notKnown = exfat::FatNotKnown(p);
        const auto next = [&](qint64 c) -> qint64 {
            quint32 v = 0;
            bool failed = false;
            if (fat.entry(c, &v, &failed))
                return qint64(v);
            // A failed FAT read, or a volume whose FAT is not known, marks the link unread; any
            // other miss answers -1.
            return failed || notKnown ? kFatLinkUnread : -1;
        };
        out.fragments = exfat::FatChainRuns(g, again.firstCluster, again.fileSize, next, &unread);
    } else {
        // Neither geometry is set (needed() false): empty fragments, and whole stays false.
        return out;
    }
    // Whole only when the walk met no unread link.
    out.whole = !unread;
    return out;
}
