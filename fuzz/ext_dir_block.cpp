// Ext directory block: live records, their slack and the deleted records in it.
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The inode count ranges from 16 to 16336 (16 + 255 × 64), and is 16 on empty input.
    const quint32 inodes = size > 0 ? 16u + data[0] * 64u : 16u;
    ExtDirBlock block;
    ParseExtDirBlock(data, size, inodes, &block);
    for (const ExtDirSlack& s : block.slacks) {
        // Each slack range must lie inside the input before its bytes are parsed again for deleted
        // records.
        if (s.offset < 0 || s.length < 0 || static_cast<std::size_t>(s.offset) + static_cast<std::size_t>(s.length) > size)
            __builtin_trap();
        ParseExtDeletedEntries(data + s.offset, static_cast<std::size_t>(s.length), inodes);
    }
    // The whole block is also parsed as deleted entries, live records included.
    ParseExtDeletedEntries(data, size, inodes);
    (void)ExtDotNamesItself(data, size, inodes);
    return 0;
}
