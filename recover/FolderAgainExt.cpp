// What reads an Ext folder again at the copy (fs/FolderAgain.h).
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtFileMap.h"
#include "fs/ext/ExtFolderAgain.h"
#include "recover/SaveFile.h"

std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const ExtFileInfo& info, int)
{
    if (!m_extRecord || info.inode == 0)
        return nullptr;
    if (!m_extGeometry)
        m_extGeometry = ExtMapGeometry(*m_extRecord);
    // A list cut at the build's cap may hold part of a block.
    const bool cut = m_extRecord->fileInfoList.size() >= ExtTreeBuilder<ExtKind::Ext4>::kMaxEntries;
    return std::make_shared<const ExtFolderAgain>(m_extGeometry, info.inode, cut);
}
