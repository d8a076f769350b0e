/*
 * Decodes an LZNT1 stream one chunk at a time. Lznt1Decompress reads each two-byte chunk header
 * and either copies a stored chunk or hands a compressed one to DecodeChunk. Either way it then
 * moves the output on by a full 4 KiB slot. Because the whole output is zeroed first, short chunks
 * and everything after a stop read as zeros.
 */
#include "fs/ntfs/Lznt1.h"

#include <cstring>

namespace ntfs {

namespace {

// A header's low 12 bits hold the chunk's size less one. For example, 0xB123 gives 0x123 + 1 = 292
// bytes, and its 0x8000 bit marks the chunk as compressed.
constexpr quint16 kChunkSizeMask = 0x0FFF;
constexpr quint16 kChunkCompressed = 0x8000;

quint16 Le16(const quint8* p) { return quint16(p[0] | (p[1] << 8)); }

// One compressed chunk into out[0, room): false when a reference is impossible.
bool DecodeChunk(const quint8* in, int inBytes, quint8* out, int room, int& produced)
{
    int ip = 0;
    int op = 0;
    while (ip < inBytes && op < room) {
        // Each flag byte covers the next eight items. A clear bit means one literal byte; a set
        // bit means a two-byte back-reference token.
        const quint8 flags = in[ip++];
        for (int bit = 0; bit < 8 && ip < inBytes && op < room; ++bit) {
            if (!(flags & (1 << bit))) {
                out[op++] = in[ip++];
                continue;
            }
            if (ip + 2 > inBytes)
                return false;
            const quint16 token = Le16(in + ip);
            ip += 2;
            // The offset takes more bits the further into the chunk we are.
            int lengthBits = 12;
            // The length field loses one bit each time op - 1 halves down past 16. For op = 100, i
            // runs 99, 49, 24, so lengthBits is 9 and the offset has 7 bits.
            for (int i = op - 1; i >= 0x10; i >>= 1)
                --lengthBits;
            const int offset = (token >> lengthBits) + 1;
            int length = (token & ((1 << lengthBits) - 1)) + 3;
            if (op == 0 || offset > op)
                return false;
            // The copy is cut at the chunk's room, so a reference cannot write past its 4 KiB slot
            // or past out's end.
            if (length > room - op)
                length = room - op;
            // Byte by byte: a reference may overlap what it writes.
            for (int k = 0; k < length; ++k, ++op)
                out[op] = out[op - offset];
        }
    }
    produced = op;
    return true;
}

}  // namespace

Lznt1Result Lznt1Decompress(const quint8* in, int inBytes, quint8* out, int outBytes)
{
    Lznt1Result result;
    if (!out || outBytes <= 0)
        return result;
    // Zeroing up front makes every early return and break leave the promised zeros.
    std::memset(out, 0, size_t(outBytes));
    if (!in || inBytes <= 0)
        return result;
    int ip = 0;
    int op = 0;
    while (ip + 2 <= inBytes && op < outBytes) {
        const quint16 header = Le16(in + ip);
        // A zero header is the stream's end mark; the rest of out stays zero.
        if (header == 0)
            break;
        const int size = (header & kChunkSizeMask) + 1;
        ip += 2;
        if (size > inBytes - ip) {
            result.status = Lznt1Status::Corrupt;
            break;
        }
        // The last slot may be smaller than 4 KiB when outBytes is not a multiple of it.
        const int room = qMin(kLznt1ChunkBytes, outBytes - op);
        if (header & kChunkCompressed) {
            int produced = 0;
            if (!DecodeChunk(in + ip, size, out + op, room, produced)) {
                // The partly decoded corrupt chunk is wiped, so only the earlier chunks keep their
                // bytes.
                std::memset(out + op, 0, size_t(room));
                result.status = Lznt1Status::Corrupt;
                break;
            }
            // decoded counts only stream bytes, not the zero padding that op += room adds after
            // them.
            result.decoded = op + produced;
        } else {
            const int n = qMin(size, room);
            std::memcpy(out + op, in + ip, size_t(n));
            result.decoded = op + n;
        }
        // Every chunk stands for 4 KiB; a short one ends in zeros.
        op += room;
        ip += size;
    }
    return result;
}

}  // namespace ntfs
