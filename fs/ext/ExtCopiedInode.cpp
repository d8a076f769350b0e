#include "fs/ext/ExtCopiedInode.h"

#include "core/ByteView.h"
#include "core/SectorReader.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorCopies.h"

#include <vector>

namespace {

constexpr std::size_t kDirInode = 0;
constexpr std::size_t kDirRecLen = 4;
constexpr std::size_t kDirNameLen = 6;
constexpr std::size_t kDirName = 8;

}  // namespace

bool ExtCopiedInodeHolds(const std::uint8_t* raw, std::size_t size, const DbrInfoExt& r, quint32 n,
                         const ExtInode& inode, const ExtEntrySays& entry)
{
    if (!ExtInodeChecksumHolds(raw, size, r.inodeSize, n, r.descriptorLayout.checksum))
        return false;
    if (entry.deleted)
        return true;
    if (!inode.inUse() || (inode.mode & 0xF000) == 0)
        return false;
    return entry.fileType == 0 || ExtDirTypeFromMode(inode.mode) == entry.fileType;
}

bool ExtDotNamesItself(const std::uint8_t* block, std::size_t size, quint32 n)
{
    const bytes::ByteView v(block, size);
    if (!v.has(0, kDirName + 1))
        return false;
    const std::size_t recLen = v.le16(kDirRecLen);
    return v.le32(kDirInode) == n && recLen >= kDirName + 4 && recLen <= size && v.u8(kDirNameLen) == 1
        && v.u8(kDirName) == '.';
}

ExtGroupDesc ExtReadOwnTableDesc(SectorReader& reader, const DbrInfoExt& r, qint64 group)
{
    ExtGroupDesc unread;
    unread.unread = true;
    if (group < 0 || group >= r.groupCount || r.descSize <= 0 || r.blockSize <= 0 || r.secPerBlock <= 0)
        return unread;
    const int unit = ExtDescriptorUnitBytes(r);
    const qint64 byte = group * r.descSize;
    const qint64 unitByte = byte - byte % unit;
    const qint64 block = ExtDescriptorOwnBlock(r, unitByte / r.blockSize);
    if (block < 0 || block >= r.blockCount)
        return unread;
    const qint64 sector = r.partitionStartSector + block * r.secPerBlock + (unitByte % r.blockSize) / 512;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(unit));
    if (!reader.read(sector, bytes.data(), unit).ok())
        return unread;
    const int index = int((byte - unitByte) / r.descSize);
    std::vector<ExtGroupDesc> descs;
    ParseExtGroupDescs(bytes.data(), bytes.size(), r.descSize, index + 1, ExtGeometryOf(r), &descs,
                       unitByte / r.descSize);
    ExtGroupDesc d;
    if (std::size_t(index) < descs.size())
        d = descs[std::size_t(index)];
    d.fromCopy = false;
    d.unread = false;
    return d;
}
