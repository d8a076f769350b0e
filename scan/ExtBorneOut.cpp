#include "scan/ExtBorneOut.h"

#include "core/ByteView.h"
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
    std::vector<qint64> groups;
    if (sb.featureCompat & kCompatSparseSuper2)
        groups = {v.le32(kBackupGroups), v.le32(kBackupGroups + 4)};
    else if (sb.featureRoCompat & kRoCompatSparseSuper)
        groups = {3, 5, 7, 9};
    else
        groups = {2, 3};
    const auto add = [&](qint64 sector, int group) {
        if (diskSectors <= 0 || sector + kSuperblockSectors <= diskSectors)
            places.append({sector, group});
    };
    add(start + kSuperblockSectors, 0);
    for (const qint64 g : groups) {
        if (g < 2 || g >= sb.groupCount)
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

bool ExtGroupZeroTableFits(const DbrInfoExt& candidate, const unsigned char* table, int size, ExtGroupDesc* out)
{
    if (!table || size <= 0)
        return false;
    std::vector<ExtGroupDesc> descs;
    const ExtParseResult r =
        ParseExtGroupDescs(table, std::size_t(size), candidate.descSize, 1, ExtGeometryOf(candidate), &descs);
    if (!r.ok() || descs.size() != 1 || !descs.front().valid)
        return false;
    if (out)
        *out = descs.front();
    return true;
}

bool ExtGroupZeroBitmapMarksItsStart(const unsigned char* bitmap, int size)
{
    return bitmap && size > 0 && (bitmap[0] & 0x03) == 0x03;
}

}  // namespace scan
