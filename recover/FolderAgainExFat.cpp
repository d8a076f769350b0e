// What reads an exFAT folder again at the copy (fs/FolderAgain.h).
#include "fs/exfat/ExFatFolderAgain.h"
#include "recover/SaveFile.h"

std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const ExFatFileInfo& info, int index)
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_ExFat.size())
        return nullptr;
    const DbrInfoExFat& part = Public::DbrList_ExFat.at(partitionIndex);
    ExFatFileInfo folder = info;
    // The root's entry names no cluster: its directory begins at the root
    // cluster. A partition known only from found folders has no root to read.
    if (index == 0) {
        if (part.rootCluster == -1)
            return nullptr;
        folder.firstCluster = part.rootCluster;
    }
    // A found folder listed without a cluster of its own (no layout alone
    // bears it out) is never read through this partition's.
    if (folder.firstCluster < 2)
        return nullptr;
    return std::make_shared<const ExFatFolderAgain>(part, folder);
}
