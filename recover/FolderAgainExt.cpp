// What reads an Ext folder again at the copy (fs/FolderAgain.h).
#include "fs/ext/ExtFileMap.h"
#include "fs/ext/ExtFolderAgain.h"
#include "recover/SaveFile.h"

std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const ExtFileInfo& info, int)
{
    if (!m_extRecord || info.inode == 0)
        return nullptr;
    if (!m_extGeometry)
        m_extGeometry = ExtMapGeometry(*m_extRecord);
    return std::make_shared<const ExtFolderAgain>(m_extGeometry, info.inode);
}
