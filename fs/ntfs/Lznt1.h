// LZNT1, the compression of NTFS compressed files: a compression unit (16
// clusters) is stored as a series of chunks, each standing for 4 KiB of the
// file. Pure: bytes in, bytes out.
#pragma once

#include <QtGlobal>

namespace ntfs {

constexpr int kLznt1ChunkBytes = 4096;

enum class Lznt1Status { Ok, Corrupt };

struct Lznt1Result {
    Lznt1Status status = Lznt1Status::Ok;
    int decoded = 0;  // bytes of out that came from the stream; the rest are zeros
    bool ok() const { return status == Lznt1Status::Ok; }
};

// Decodes in[0, inBytes) into exactly outBytes bytes. A chunk that decodes to
// less than 4 KiB, and everything after the end mark or the input's end, is
// zeros, as NTFS reads it. A back-reference before its chunk's start or a
// chunk that runs past the input is corrupt: what came before stays, the rest
// is zeros.
Lznt1Result Lznt1Decompress(const quint8* in, int inBytes, quint8* out, int outBytes);

}  // namespace ntfs
