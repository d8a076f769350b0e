// The LZNT1 decoder of NTFS compressed files over hostile streams.
// Input: two bytes of output length (little-endian), then the stream.
#include "fs/ntfs/Lznt1.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int outLen = (data[0] | (data[1] << 8)) + 1;  // 1..65536, a compression unit at most
    const int streamLen = static_cast<int>(size - 2);
    // Exactly sized heap buffers, so ASan sees any byte read or written outside them.
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[streamLen > 0 ? streamLen : 1]);
    if (streamLen > 0)
        std::memcpy(in.get(), data + 2, static_cast<size_t>(streamLen));
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[outLen]);
    std::memset(out.get(), 0xA5, static_cast<size_t>(outLen));
    const ntfs::Lznt1Result r = ntfs::Lznt1Decompress(in.get(), streamLen, out.get(), outLen);
    if (r.decoded < 0 || r.decoded > outLen)
        std::abort();
    for (int i = r.decoded; i < outLen; ++i)
        if (out[i] != 0)
            std::abort();  // nothing past the decoded bytes but zeros
    return 0;
}
