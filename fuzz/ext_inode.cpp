// Ext inode, its block map and its extent header, and an extent tree node.
#include "fs/ext/ExtParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ExtInode inode;
    if (ParseExtInode(data, size, &inode).ok()) {
        (void)ParseExtBlockMap(inode.iBlock);
        ExtExtentNode root;
        ParseExtExtentNode(inode.iBlock.data(), inode.iBlock.size(), &root);
    }
    // The same bytes as one tree block.
    ExtExtentNode node;
    ParseExtExtentNode(data, size, &node);
    return 0;
}
