/*
 * Rewrites the copies of an Ext descriptor table, apart from its own place, by trading the
 * block-number fields of adjacent groups. This is done either on a byte array or in place in an
 * image file. ForEachCopyBlock lists each copy block with its table block number, SwapPairsInBlock
 * edits one such block, and SetChecksum recomputes each edited descriptor for its own group. The
 * file version reads and writes one block at a time.
 */
#include "support/ExtSwappedCopies.h"

#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorCopies.h"

#include <QFile>

#include <functional>

namespace extcraft {

namespace {

// Block bitmap, inode bitmap and inode table, low words then (64-byte
// descriptors) high words.
constexpr int kBlockFields[] = {0x00, 0x04, 0x08};
constexpr int kHighBlockFields[] = {0x20, 0x24, 0x28};
// The 16-bit checksum is stored little-endian at this offset.
constexpr int kChecksum = 0x1E;

void Swap(char* a, char* b, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::swap(a[i], b[i]);
}

void SetChecksum(char* desc, const DbrInfoExt& r, int group)
{
    // With no checksum kind, the edited descriptors are left without one.
    if (r.descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::None)
        return;
    const quint16 sum = ExtDescriptorChecksumFor(reinterpret_cast<const std::uint8_t*>(desc), r.descSize, group,
                                                 r.descriptorLayout.checksum);
    desc[kChecksum] = char(sum & 0xFF);
    desc[kChecksum + 1] = char(sum >> 8);
}

// Descriptor block nr of the table (one copy's bytes at block) edited.
void SwapPairsInBlock(char* block, const DbrInfoExt& r, qint64 nr, int fromGroup)
{
    // Pairs are formed within one block: 4096 / 64 = 64 descriptors give pairs (0,1), (2,3) and so
    // on, numbered from nr × perBlock.
    const int perBlock = r.blockSize / r.descSize;
    for (int i = 0; i + 1 < perBlock; i += 2) {
        const qint64 g = nr * perBlock + i;
        // A pair is skipped when its first group lies below fromGroup. A last group without a
        // partner, when groupCount is odd, is left alone.
        if (g < fromGroup || g + 1 >= r.groupCount)
            continue;
        char* a = block + i * r.descSize;
        char* b = a + r.descSize;
        // Only the bitmap and inode-table fields move; every other field stays with its slot.
        for (int off : kBlockFields)
            Swap(a + off, b + off, 4);
        if (r.descSize >= 64)
            for (int off : kHighBlockFields)
                Swap(a + off, b + off, 4);
        // Checksums are computed after the swap, each for the group that now owns the slot.
        SetChecksum(a, r, int(g));
        SetChecksum(b, r, int(g + 1));
    }
}

// Each copy's descriptor block (volume byte, block number of the table).
void ForEachCopyBlock(const DbrInfoExt& r, const std::function<void(qint64, qint64)>& each)
{
    // Rounded up, as in DescriptorBlocks.
    const qint64 blocks = (qint64(r.groupCount) * r.descSize + r.blockSize - 1) / r.blockSize;
    for (qint64 nr = 0; nr < blocks; ++nr) {
        const qint64 own = ExtDescriptorOwnBlock(r, nr);
        for (qint64 b : ExtDescriptorBlockCopies(r, nr))
            if (b != own)
                each(b * r.blockSize, nr);
    }
}

}  // namespace

QByteArray PairsSwapped(const QByteArray& image, const DbrInfoExt& r, int fromGroup)
{
    QByteArray out = image;
    ForEachCopyBlock(r, [&](qint64 byte, qint64 nr) {
        // A copy block ending past the array is skipped, so a short image is edited only as far as
        // it reaches.
        if (byte + r.blockSize <= out.size())
            SwapPairsInBlock(out.data() + byte, r, nr, fromGroup);
    });
    return out;
}

bool PairsSwappedInFile(const QString& path, const DbrInfoExt& r, int fromGroup)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    bool ok = true;
    ForEachCopyBlock(r, [&](qint64 byte, qint64 nr) {
        QByteArray block(r.blockSize, '\0');
        // Once a step fails, ok stays false and every later block is skipped; a short read counts
        // as a failure.
        ok = ok && f.seek(byte) && f.read(block.data(), r.blockSize) == r.blockSize;
        if (!ok)
            return;
        SwapPairsInBlock(block.data(), r, nr, fromGroup);
        // The edited block is written back at the byte it was read from.
        ok = f.seek(byte) && f.write(block) == r.blockSize;
    });
    return ok;
}

}  // namespace extcraft
