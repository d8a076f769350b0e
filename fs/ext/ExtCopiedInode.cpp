/*
 * Guards inode reads made through descriptors taken from table copies, and reads a group's
 * descriptor from the table's own location only. ExtCopiedInodeHolds and ExtDotNamesItself inspect
 * bytes the caller has already read. ExtReadOwnTableDesc locates the group's unit with
 * ExtDescriptorUnitOf, and ExtOwnUnitSector maps that unit to a sector. ExtReadOwnTableUnit then
 * reads and parses the unit, and ExtOwnDescOfUnit picks out the group's entry.
 */
#include "fs/ext/ExtCopiedInode.h"

#include "core/ByteView.h"
#include "core/SectorReader.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorCopies.h"

#include <vector>

namespace {

// Offsets within a directory record: a 32-bit inode number, a 16-bit record length, an 8-bit name
// length, then the name.
constexpr std::size_t kDirInode = 0;
constexpr std::size_t kDirRecLen = 4;
constexpr std::size_t kDirNameLen = 6;
constexpr std::size_t kDirName = 8;

}  // namespace

bool ExtCopiedInodeHolds(const std::uint8_t* raw, std::size_t size, const DbrInfoExt& r, quint32 n,
                         const ExtInode& inode, const ExtEntrySays& entry)
{
    // The checksum is tested first, so an inode from another group fails even for a deleted entry.
    if (!ExtInodeChecksumHolds(raw, size, r.inodeSize, n, r.descriptorLayout.checksum))
        return false;
    if (entry.deleted)
        return true;
    // Zero type bits in mode mean no file type at all, which a live entry's inode cannot have.
    if (!inode.inUse() || (inode.mode & 0xF000) == 0)
        return false;
    // An entry type of 0 carries no type, so any mode matches it.
    return entry.fileType == 0 || ExtDirTypeFromMode(inode.mode) == entry.fileType;
}

bool ExtDotNamesItself(const std::uint8_t* block, std::size_t size, quint32 n)
{
    const bytes::ByteView v(block, size);
    // Nine bytes are needed to reach the first name byte.
    if (!v.has(0, kDirName + 1))
        return false;
    const std::size_t recLen = v.le16(kDirRecLen);
    // The record must be at least 12 bytes (the 8-byte header plus a 4-byte name slot) and no
    // longer than the block.
    return v.le32(kDirInode) == n && recLen >= kDirName + 4 && recLen <= size && v.u8(kDirNameLen) == 1
        && v.u8(kDirName) == '.';
}

qint64 ExtOwnUnitSector(const DbrInfoExt& r, const ExtDescriptorUnit& unit)
{
    if (r.blockSize <= 0 || r.secPerBlock <= 0 || unit.tableByte < 0)
        return -1;
    // tableByte / blockSize is the descriptor block number; ExtDescriptorOwnBlock gives where the
    // primary table keeps it.
    const qint64 block = ExtDescriptorOwnBlock(r, unit.tableByte / r.blockSize);
    if (block < 0 || block >= r.blockCount)
        return -1;
    // Example: blockSize 4096 and tableByte 4608 give block nr 1 and a 512-byte offset, so the
    // sector is one past the block's first.
    return r.partitionStartSector + block * r.secPerBlock + (unit.tableByte % r.blockSize) / 512;
}

std::vector<ExtGroupDesc> ExtReadOwnTableUnit(SectorReader& reader, const DbrInfoExt& r, const ExtDescriptorUnit& unit)
{
    std::vector<ExtGroupDesc> descs;
    const qint64 sector = ExtOwnUnitSector(r, unit);
    if (sector < 0 || unit.count <= 0 || r.descSize <= 0)
        return descs;
    const int bytesPerUnit = ExtDescriptorUnitBytes(r);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bytesPerUnit));
    if (!reader.read(sector, bytes.data(), bytesPerUnit).ok())
        return descs;
    ParseExtGroupDescs(bytes.data(), bytes.size(), r.descSize, unit.count, ExtGeometryOf(r), &descs,
                       unit.firstGroup);
    // Keeps the vector exactly unit.count long, so ExtOwnDescOfUnit can index it by unit.index.
    descs.resize(std::size_t(unit.count));
    for (ExtGroupDesc& d : descs) {
        // Marked as read from the table itself, whatever the parse set.
        d.fromCopy = false;
        d.unread = false;
    }
    return descs;
}

ExtGroupDesc ExtOwnDescOfUnit(const ExtDescriptorUnit& unit, const std::vector<ExtGroupDesc>& descs)
{
    // An out-of-range index, including any index into the empty vector from a failed read, yields
    // an unread descriptor.
    if (unit.index < 0 || std::size_t(unit.index) >= descs.size())
        return ExtUnreadDesc();
    return descs[std::size_t(unit.index)];
}

ExtGroupDesc ExtReadOwnTableDesc(SectorReader& reader, const DbrInfoExt& r, qint64 group)
{
    ExtDescriptorUnit unit;
    if (!ExtDescriptorUnitOf(r, group, &unit))
        return ExtUnreadDesc();
    return ExtOwnDescOfUnit(unit, ExtReadOwnTableUnit(reader, r, unit));
}
