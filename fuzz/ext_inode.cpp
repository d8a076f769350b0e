// Ext inode, its block map and its extent header, and an extent tree node;
// the checks of an inode read through a copied descriptor.
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtParse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ExtInode inode;
    if (ParseExtInode(data, size, &inode).ok()) {
        (void)ParseExtBlockMap(inode.iBlock);
        ExtExtentNode root;
        ParseExtExtentNode(inode.iBlock.data(), inode.iBlock.size(), &root);
        DbrInfoExt record;
        record.inodeSize = size >= 256 ? 256 : 128;
        record.descriptorLayout.checksum.kind = ExtDescriptorChecksum::Kind::Crc32c;
        (void)ExtCopiedInodeHolds(data, size, record, 12, inode, {2, false});
    }
    // Inode sizes the superblock allows, larger than the bytes or not.
    for (int inodeSize : {128, 256, 1024})
        (void)ExtInodeChecksumHolds(data, size, inodeSize, 12, {ExtDescriptorChecksum::Kind::Crc32c, 0x1234});
    // The same bytes as one tree block.
    ExtExtentNode node;
    ParseExtExtentNode(data, size, &node);
    return 0;
}
