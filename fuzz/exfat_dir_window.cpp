// Fuzzes the exFAT directory-window parser and the parsers it leads to.
#include "fs/exfat/ExFatParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Byte 0 gives the entry index the parse starts at, 0 to 7, and with its top bit the large
    // flag; the rest of the input is the window.
    const int start = data[0] % 8;
    const bool large = data[0] & 0x80;
    const std::uint8_t* window = data + 1;
    const std::size_t bytes = size - 1;
    const exfat::DirWindowParse w = exfat::ParseDirWindow(window, bytes, start, large);
    for (const exfat::DirItem& item : w.items) {
        // item.index counts entries, so its byte offset is the index times kEntryBytes.
        const std::size_t off = std::size_t(item.index) * exfat::kEntryBytes;
        if (off >= bytes)
            __builtin_trap();  // an item outside the window
        // Each item is parsed again from its offset to the window's end, so these parsers also see
        // whatever bytes follow the item.
        if (item.kind == exfat::DirItemKind::EntrySet)
            (void)exfat::ParseEntrySet(window + off, bytes - off);
        else if (item.kind == exfat::DirItemKind::VolumeLabel)
            (void)exfat::ParseVolumeLabel(window + off, bytes - off);
    }
    return 0;
}
