/*
 * Opens a folder named by a table text only when it and the save folder both exist as directories
 * and the folder's canonical path equals the save folder's or lies under it.
 */
#include "ui/OpenSavedFolder.h"

#include "core/SafeName.h"
#include "platform/Paths.h"
#include "ui/Desktop.h"

#include <QFileInfo>

namespace ui {

bool OpenSavedFolder(const QString& folderText, const QString& saveFolderText)
{
    if (folderText.isEmpty() || saveFolderText.isEmpty())
        return false;
    const QFileInfo folder(platform::OsPath(folderText));
    const QFileInfo saveFolder(platform::OsPath(saveFolderText));
    if (!folder.isDir() || !saveFolder.isDir())
        return false;
    // Canonical paths resolve links and "..", so the check follows where the text really leads.
    const QString path = folder.canonicalFilePath();
    const QString root = saveFolder.canonicalFilePath();
    if (path != root && !isPathUnder(root, path))
        return false;
    Desktop().openFolder(path);
    return true;
}

bool OpenSaveFolder(const QString& saveFolder)
{
    return OpenSavedFolder(saveFolder, saveFolder);
}

}  // namespace ui
