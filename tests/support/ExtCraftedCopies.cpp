/*
 * Builds damaged copies of an Ext group descriptor table in a volume image held in memory, and
 * names the sectors that tests make unreadable. Crafted and Renamed read every source descriptor
 * from the table's own place (ExtDescriptorOwnBlock) and write only to the other blocks that
 * ExtDescriptorBlockCopies returns, so the table's own blocks keep their bytes. The sector helpers
 * give sectors from the volume's start (block × secPerBlock), and FailSectors adds the partition
 * start before it injects faults. TableOnDisk then reads the table back from the whole disk file.
 */
#include "support/ExtCraftedCopies.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtParse.h"
#include "platform/DiskTable.h"
#include "support/Fixture.h"

#include <vector>

namespace extcraft {

namespace {

// Byte of group g's slot inside the descriptor block at block: with 4096-byte blocks and 64-byte
// descriptors, g = 70 lies 70 × 64 % 4096 = 384 bytes into that block.
qint64 SlotByte(const DbrInfoExt& r, qint64 block, int g)
{
    return block * r.blockSize + (qint64(g) * r.descSize) % r.blockSize;
}

// Which descriptor block of the table holds group g: with the same sizes, g = 70 gives 4480 / 4096
// = 1.
qint64 BlockNr(const DbrInfoExt& r, int g) { return qint64(g) * r.descSize / r.blockSize; }

}  // namespace

const char* Named(Craft c)
{
    switch (c) {
    case Craft::OneInodeTable: return "every copy names group 0's inode table";
    case Craft::Zeros: return "zeros";
    case Craft::Ones: return "0xFF";
    case Craft::Reversed: return "reversed";
    case Craft::PastTheVolume: return "past the volume";
    }
    // Returned only for a value outside the enumeration.
    return "";
}

QList<Craft> Crafts()
{
    return {Craft::OneInodeTable, Craft::Zeros, Craft::Ones, Craft::Reversed, Craft::PastTheVolume};
}

bool RecordOf(const QByteArray& image, DbrInfoExt* out)
{
    ExtSuperblock sb;
    // The primary superblock occupies bytes 1024 to 2047, so a shorter image is rejected before it
    // is parsed.
    if (image.size() < 2048
        || !ValidateExtSuperblock(reinterpret_cast<const std::uint8_t*>(image.constData()) + 1024, 1024, 0, &sb).ok())
        return false;
    *out = MakeExtRecord(sb, 0);
    return true;
}

int DescriptorBlocks(const DbrInfoExt& r)
{
    // Rounds up: 100 groups × 64 bytes = 6400 bytes, which needs 2 blocks of 4096.
    return int((qint64(r.groupCount) * r.descSize + r.blockSize - 1) / r.blockSize);
}

QByteArray Crafted(const QByteArray& image, const DbrInfoExt& r, Craft craft)
{
    QByteArray out = image;
    // Reads from the untouched input image, so a crafted value never comes from a copy that this
    // loop has already rewritten.
    const auto own = [&](int g) {
        return image.mid(int(SlotByte(r, ExtDescriptorOwnBlock(r, BlockNr(r, g)), g)), r.descSize);
    };
    for (int g = 0; g < r.groupCount; ++g) {
        QByteArray desc;
        switch (craft) {
        case Craft::OneInodeTable: desc = own(0); break;
        case Craft::Zeros: desc = QByteArray(r.descSize, '\0'); break;
        case Craft::Ones: desc = QByteArray(r.descSize, char(0xFF)); break;
        // Copy slot g receives the own descriptor of group groupCount − 1 − g, so the middle group
        // of an odd count keeps its own.
        case Craft::Reversed: desc = own(r.groupCount - 1 - g); break;
        case Craft::PastTheVolume:
            desc = own(g);
            // The low words at 0, 4 and 8 become blockCount + 7, + 11 and + 15, each past the last
            // block, stored little-endian; the high words and the checksum are left as read.
            for (int off : {0, 4, 8}) {
                const quint32 past = quint32(r.blockCount + 7 + off);
                for (int k = 0; k < 4; ++k)
                    desc[off + k] = char((past >> (8 * k)) & 0xFF);
            }
            break;
        }
        const qint64 nr = BlockNr(r, g);
        // Every block holding a copy of descriptor block nr gets desc at g's slot, except the
        // table's own block.
        for (qint64 b : ExtDescriptorBlockCopies(r, nr))
            if (b != ExtDescriptorOwnBlock(r, nr))
                out.replace(int(SlotByte(r, b, g)), r.descSize, desc);
    }
    return out;
}

QByteArray Renamed(const QByteArray& image, const DbrInfoExt& r, const QList<qint64>& copyGroups,
                   const std::function<int(int)>& source)
{
    QByteArray out = image;
    // The block numbers' low and high words.
    QList<int> fields{0, 4, 8};
    // 64-byte descriptors also carry the high words at 0x20, 0x24 and 0x28; 32-byte ones have only
    // the low words.
    if (r.descSize >= 64)
        fields << 0x20 << 0x24 << 0x28;
    for (int g = 0; g < r.groupCount; ++g) {
        const int from = source(g);
        // When source(g) is g or outside 0..groupCount−1, group g stays as it is in every copy.
        if (from == g || from < 0 || from >= r.groupCount)
            continue;
        const QByteArray named = image.mid(int(SlotByte(r, ExtDescriptorOwnBlock(r, BlockNr(r, from)), from)), r.descSize);
        const qint64 nr = BlockNr(r, g);
        for (qint64 b : ExtDescriptorBlockCopies(r, nr)) {
            // The group whose superblock the copy sits beside: with firstDataBlock 1 and 8192
            // blocks per group, block 8193 gives group 1.
            const qint64 group = (b - r.firstDataBlock) / r.blocksPerGroup;
            if (b == ExtDescriptorOwnBlock(r, nr) || (!copyGroups.isEmpty() && !copyGroups.contains(group)))
                continue;
            const int at = int(SlotByte(r, b, g));
            // Only the block-number fields come from the descriptor of from; counts, flags and the
            // other fields stay g's.
            for (int f : fields)
                out.replace(at + f, 4, named.mid(f, 4));
            if (r.descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::None)
                continue;
            // The checksum is taken over the already edited bytes in out and for group g, so the
            // copy verifies as g's own; it is stored little-endian at 0x1E.
            const quint16 sum = ExtDescriptorChecksumFor(reinterpret_cast<const std::uint8_t*>(out.constData()) + at,
                                                         r.descSize, g, r.descriptorLayout.checksum);
            out[at + 0x1E] = char(sum & 0xFF);
            out[at + 0x1F] = char(sum >> 8);
        }
    }
    return out;
}

QList<QPair<qint64, qint64>> OwnTableSectors(const DbrInfoExt& r)
{
    QList<QPair<qint64, qint64>> out;
    // One range per descriptor block, each one whole block long.
    for (int nr = 0; nr < DescriptorBlocks(r); ++nr)
        out.append({ExtDescriptorOwnBlock(r, nr) * r.secPerBlock, r.secPerBlock});
    return out;
}

QList<qint64> CopyGroups(const DbrInfoExt& r)
{
    QList<qint64> out;
    // Groups are found from the copies of descriptor block 0 alone.
    for (qint64 b : ExtDescriptorBlockCopies(r, 0))
        if (b != ExtDescriptorOwnBlock(r, 0))
            out.append((b - r.firstDataBlock) / r.blocksPerGroup);
    return out;
}

QList<QPair<qint64, qint64>> CopySectors(const DbrInfoExt& r, qint64 group)
{
    QList<QPair<qint64, qint64>> out;
    for (int nr = 0; nr < DescriptorBlocks(r); ++nr)
        for (qint64 b : ExtDescriptorBlockCopies(r, nr))
            if (b != ExtDescriptorOwnBlock(r, nr) && (b - r.firstDataBlock) / r.blocksPerGroup == group)
                out.append({b * r.secPerBlock, r.secPerBlock});
    return out;
}

void FailSectors(const QList<QPair<qint64, qint64>>& ranges, qint64 start)
{
    for (const auto& range : ranges)
        platform::fault::AddUnreadableRange(0, quint64(start + range.first), quint64(range.second));
}

QList<ExtGroupDesc> TableOnDisk(const QString& disk, DbrInfoExt r, qint64 start)
{
    // r is taken by value, so setting the start here leaves the caller's record unchanged.
    r.partitionStartSector = start;
    MemorySectorReader healthy(fixture::ReadWholeFile(disk));
    return ExtReadGroupDescriptors(healthy, r);
}

bool SameBlocks(const ExtGroupDesc& a, const ExtGroupDesc& b)
{
    // An unread or invalid descriptor never matches, not even one in the same state.
    return a.valid && b.valid && !a.unread && a.inodeTableSec == b.inodeTableSec
        && a.blockBitmapSec == b.blockBitmapSec && a.inodeBitmapSec == b.inodeBitmapSec;
}

}  // namespace extcraft
