#include "scan/ExtBorneOut.h"

#include "core/ByteView.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtParse.h"

#include <vector>

namespace scan {

namespace {

constexpr int kGroupNumber = 90;
constexpr int kBackupGroups = 0x24C;  // two 32-bit group numbers (sparse_super2)
constexpr quint32 kCompatSparseSuper2 = 0x0200;
constexpr quint32 kRoCompatSparseSuper = 0x0001;
constexpr qint64 kSuperblockSectors = kExtSuperblockBytes / 512;

bool Validated(const unsigned char* superblock, int size, ExtSuperblock* sb)
{
    return superblock && size >= kExtSuperblockBytes
        && ValidateExtSuperblock(superblock, std::size_t(size), 0, sb).ok();
}

}  // namespace

QVector<ExtSuperblockPlace> ExtOtherSuperblockPlaces(const unsigned char* superblock, int size, qint64 start,
                                                     qint64 diskSectors)
{
    QVector<ExtSuperblockPlace> places;
    ExtSuperblock sb;
    if (start < 0 || !Validated(superblock, size, &sb))
        return places;
    const bytes::ByteView v = bytes::ByteView::Of(superblock, size);
    const qint64 own = v.le16(kGroupNumber);
    std::vector<qint64> groups;
    if (sb.featureCompat & kCompatSparseSuper2)
        groups = {v.le32(kBackupGroups), v.le32(kBackupGroups + 4)};
    else if (sb.featureRoCompat & kRoCompatSparseSuper)
        groups = {1, 3, 5, 7, 9};
    else
        groups = {1, 2, 3};
    const auto add = [&](qint64 sector, int group) {
        if (diskSectors <= 0 || sector + kSuperblockSectors <= diskSectors)
            places.append({sector, group});
    };
    if (own != 0)
        add(start + kSuperblockSectors, 0);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const qint64 g = groups[i];
        if (g < 1 || g == own || g >= sb.groupCount || (i > 0 && g == groups[i - 1]))
            continue;
        // Group numbers stay below 2^31 and a group below 2^19 blocks of at most 128 sectors.
        add(start + (qint64(sb.firstDataBlock) + g * sb.blocksPerGroup) * sb.secPerBlock, int(g));
    }
    return places;
}

bool ExtSuperblockAgrees(const unsigned char* copy, const unsigned char* other, int size, int group)
{
    ExtSuperblock a, b;
    if (!Validated(copy, size, &a) || !Validated(other, size, &b))
        return false;
    if (bytes::ByteView::Of(other, size).le16(kGroupNumber) != group)
        return false;
    const bool sameLayout = a.logBlockSize == b.logBlockSize && a.blocksPerGroup == b.blocksPerGroup
        && a.inodesPerGroup == b.inodesPerGroup && a.firstDataBlock == b.firstDataBlock
        && a.inodeSize == b.inodeSize;
    static const std::array<std::uint8_t, 16> kUnknown{};
    const bool named = a.uuid != kUnknown;
    return sameLayout && a.uuid == b.uuid && (named || a.blockCount == b.blockCount);
}

bool ExtGroupZeroTableFits(const DbrInfoExt& candidate, const unsigned char* table, int size, ExtGroupDesc* out,
                           bool fromCopy)
{
    if (!table || size <= 0)
        return false;
    std::vector<ExtGroupDesc> descs;
    const ExtParseResult r =
        ParseExtGroupDescs(table, std::size_t(size), candidate.descSize, 1, ExtGeometryOf(candidate), &descs);
    if (!r.ok() || descs.size() != 1 || !descs.front().valid)
        return false;
    if (fromCopy && !ExtCopyDescriptorHolds(table, std::size_t(size), candidate, 0))
        return false;
    if (out)
        *out = descs.front();
    return true;
}

bool ExtGroupZeroBitmapMarksItsStart(const unsigned char* bitmap, int size)
{
    return bitmap && size > 0 && (bitmap[0] & 0x03) == 0x03;
}

qint64 ExtTableAfterSuperblockSector(const DbrInfoExt& candidate, int group)
{
    if (group < 0 || group >= candidate.groupCount || candidate.secPerBlock <= 0)
        return -1;
    // Group numbers stay below 2^31 and a group below 2^19 blocks of at most 128 sectors.
    const qint64 block = qint64(candidate.firstDataBlock) + qint64(group) * candidate.blocksPerGroup + 1;
    return candidate.partitionStartSector + block * candidate.secPerBlock;
}

namespace {

// A table (1 KiB read at its place) bears candidate out: its group-0
// descriptor fits (a copy's valid for group 0) and names a block bitmap that
// marks the volume's first blocks.
bool TableBearsOut(const DbrInfoExt& candidate, const unsigned char* table, bool fromCopy, const ExtSectorsRead& read)
{
    ExtGroupDesc desc;
    unsigned char bitmap[512];
    return ExtGroupZeroTableFits(candidate, table, kExtSuperblockBytes, &desc, fromCopy)
        && read(desc.blockBitmapSec, 1, bitmap) && ExtGroupZeroBitmapMarksItsStart(bitmap, sizeof bitmap);
}

}  // namespace

bool ExtSuperblockBorneOut(const unsigned char* superblock, int size, const DbrInfoExt& candidate,
                           qint64 diskSectors, const ExtSectorsRead& read)
{
    ExtSuperblock sb;
    if (!read || !Validated(superblock, size, &sb))
        return false;
    // Another superblock of the volume, where the find's own fields put it.
    unsigned char other[kExtSuperblockBytes];
    for (const ExtSuperblockPlace& place :
         ExtOtherSuperblockPlaces(superblock, size, candidate.partitionStartSector, diskSectors)) {
        if (read(place.sector, int(kSuperblockSectors), other)
            && ExtSuperblockAgrees(superblock, other, kExtSuperblockBytes, place.group))
            return true;
    }
    // Or the descriptor table after the find, and group 0's block bitmap it names.
    const int group = bytes::ByteView::Of(superblock, size).le16(kGroupNumber);
    const qint64 at = ExtTableAfterSuperblockSector(candidate, group);
    if (at < 0 || (diskSectors > 0 && at + kSuperblockSectors > diskSectors))
        return false;
    unsigned char table[kExtSuperblockBytes];
    if (read(at, int(kSuperblockSectors), table))
        return TableBearsOut(candidate, table, group != 0, read);
    // That table fails to read: the table's own place or another copy
    // bears the volume out instead. Where none of them reads either, nothing
    // gainsays the find: the volume is placed, and the groups no table
    // gives are marked unread, to be read again by the copy.
    int failures = 0;
    bool anyRead = false;
    for (qint64 block : ExtDescriptorBlockCopies(candidate, 0)) {
        const qint64 sector = candidate.partitionStartSector + block * candidate.secPerBlock;
        if (sector == at || (diskSectors > 0 && sector + kSuperblockSectors > diskSectors))
            continue;
        if (!read(sector, int(kSuperblockSectors), table)) {
            if (++failures >= kExtCopyFailuresInARow)
                break;
            continue;
        }
        failures = 0;
        anyRead = true;
        if (TableBearsOut(candidate, table, block != ExtDescriptorOwnBlock(candidate, 0), read))
            return true;
    }
    return !anyRead;
}

}  // namespace scan
