// What reads a FAT32 folder again at the copy (fs/FolderAgain.h).
#include "fs/fat32/Fat32FolderAgain.h"
#include "recover/SaveFile.h"

std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const Fat32FileInfo& info, int index)
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_FAT32.size())
        return nullptr;
    const DbrInfoFat32& part = Public::DbrList_FAT32.at(partitionIndex);
    Fat32FileInfo folder = info;
    // The root's entry names no cluster: its directory begins at the root cluster.
    if (index == 0) {
        if (part.rootCluster < 2)
            return nullptr;
        folder.firstCluster = part.rootCluster;
    }
    return std::make_shared<const Fat32FolderAgain>(part, folder, m_standIns);
}
