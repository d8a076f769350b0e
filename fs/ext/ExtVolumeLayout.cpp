/*
 * Fills a record's descriptor layout from the first superblock copy that reads, validates and
 * matches the record's geometry; ExtTakeLayout copies only descSize, uuid and descriptorLayout,
 * and a miss leaves the record unchanged.
 */
#include "fs/ext/ExtVolumeLayout.h"

#include "core/SectorReader.h"
#include "fs/ext/ExtDescriptorCopies.h"

bool ExtSuperblockDescribes(const ExtSuperblock& sb, const DbrInfoExt& r)
{
    // The record's group count may be cut to the disk; never more than the volume's.
    return sb.blockSize == r.blockSize && sb.secPerBlock == r.secPerBlock
        && qint64(sb.blocksPerGroup) == r.blocksPerGroup && qint64(sb.inodesPerGroup) == r.inodesPerGroup
        && qint64(sb.firstDataBlock) == r.firstDataBlock && sb.inodeSize == r.inodeSize
        && qint64(sb.blockCount) == r.blockCount && sb.groupCount >= r.groupCount && r.groupCount > 0;
}

void ExtTakeLayout(const ExtSuperblock& sb, DbrInfoExt* record)
{
    // The record is built at the same start only to derive the layout fields; its geometry is not
    // taken.
    ExtTakeLayout(MakeExtRecord(sb, record->partitionStartSector), record);
}

void ExtTakeLayout(const DbrInfoExt& from, DbrInfoExt* record)
{
    record->descSize = from.descSize;
    record->uuid = from.uuid;
    record->descriptorLayout = from.descriptorLayout;
}

std::vector<qint64> ExtSuperblockSectors(const DbrInfoExt& r)
{
    // Sector 2 is byte 1024, the primary superblock, listed even when the geometry is zero.
    std::vector<qint64> sectors{r.partitionStartSector + 2};
    if (r.blocksPerGroup <= 0 || r.secPerBlock <= 0)
        return sectors;
    // Groups that keep a superblock with or without sparse_super.
    const ExtDescriptorLayout sparse;
    // E.g. blocksPerGroup 32768, secPerBlock 8, firstDataBlock 0: group 1's copy lies at start +
    // 262144.
    for (qint64 g = 1; g < r.groupCount && int(sectors.size()) < kExtLayoutSuperblocksTried; ++g)
        if (ExtGroupHasSuperblock(sparse, g))
            sectors.push_back(r.partitionStartSector + (qint64(r.firstDataBlock) + g * r.blocksPerGroup) * r.secPerBlock);
    return sectors;
}

bool ExtReadVolumeLayout(SectorReader& reader, DbrInfoExt* record)
{
    std::vector<std::uint8_t> bytes(kExtSuperblockBytes);
    for (qint64 sector : ExtSuperblockSectors(*record)) {
        ExtSuperblock sb;
        // A failed read or a mismatched copy moves on to the next sector.
        if (reader.read(sector, bytes.data(), kExtSuperblockBytes).ok()
            && ValidateExtSuperblock(bytes.data(), bytes.size(), 0, &sb).ok() && ExtSuperblockDescribes(sb, *record)) {
            ExtTakeLayout(sb, record);
            return true;
        }
    }
    return false;
}
