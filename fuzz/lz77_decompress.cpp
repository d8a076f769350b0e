// The LZ77 decoder over hostile streams, and the codec's round trip.
// Input: two bytes of output length (little-endian), then the stream.
#include "core/Lz77.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CCompressLZ77* codec = new CCompressLZ77;  // 512 KiB of tables: made once
    if (size < 2)
        return 0;
    const int outLen = (data[0] | (data[1] << 8)) + 1;  // 1..65536
    const std::uint8_t* stream = data + 2;
    const int streamLen = static_cast<int>(size - 2);

    // Exactly sized heap buffers, so ASan sees any byte read or written outside them.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[outLen]);
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[streamLen > 0 ? streamLen : 1]);
    if (streamLen > 0)
        std::memcpy(in.get(), stream, static_cast<size_t>(streamLen));
    if (codec->Decompress(out.get(), outLen, in.get(), streamLen) == 0) {
        for (int i = 0; i < outLen; ++i)
            if (out[i] != 0)
                std::abort();  // a rejected stream leaves no decoded bytes behind
    }

    // Round trip of the stream bytes themselves.
    if (streamLen > 0 && streamLen <= CCompressLZ77::kMaxBuffer) {
        std::vector<std::uint8_t> packed(static_cast<size_t>(streamLen) + 6);
        const int n = codec->Compress(in.get(), streamLen, packed.data());
        if (n < 0 || n >= streamLen)
            std::abort();
        if (n > 0) {
            std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[streamLen]);
            std::unique_ptr<std::uint8_t[]> packedExact(new std::uint8_t[n]);
            std::memcpy(packedExact.get(), packed.data(), static_cast<size_t>(n));
            if (codec->Decompress(back.get(), streamLen, packedExact.get(), n) != 1
                || std::memcmp(back.get(), in.get(), static_cast<size_t>(streamLen)) != 0)
                std::abort();
        }
    }
    return 0;
}
