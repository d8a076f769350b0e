// Fuzzes the layout taken from a root whose boot sector is gone: the first
// 16 bytes give the distance and the room around the up-case table, the
// next 512 the root, and the rest the sectors the bitmap check reads.
#include "fs/exfat/ExFatRootLayout.h"

#include "core/ByteView.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 16)
        return 0;
    const bytes::ByteView head(data, 16);
    const qint64 distance = qint64(head.le32(0) & 0xFFFFF);
    const exfat::UpcaseRoom room{qint64(head.le32(4)), qint64(head.le64(8) & 0xFFFFFFFFFFFFULL)};
    const std::uint8_t* root = data + 16;
    const std::size_t rootBytes = size - 16 < 512 ? size - 16 : 512;
    const std::uint8_t* rest = root + rootBytes;
    const std::size_t restBytes = size - 16 - rootBytes;
    const exfat::SectorFromUpcase read = [rest, restBytes](qint64 offset) {
        if (restBytes == 0)
            return QByteArray();
        const std::size_t at = std::size_t(quint64(offset) % restBytes);
        return QByteArray(reinterpret_cast<const char*>(rest + at), int(restBytes - at < 512 ? restBytes - at : 512));
    };
    const exfat::RootLayout l = exfat::ChooseRootLayout(root, rootBytes, distance, room, read);
    if (l.found()) {
        // The layout puts the root where it was found.
        if (l.cluster0Sec + qint64(l.rootCluster) * l.secPerCluster != distance)
            __builtin_trap();
        if (room.before + l.heapStartSec() < 0)
            __builtin_trap();
    }
    return 0;
}
