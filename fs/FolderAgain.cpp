#include "fs/FolderAgain.h"

#include "core/Public.h"

QString ChildFolderPlace(const QString& relFolder, const QString& name)
{
    return relFolder + safeComponent(Public::SanitizeFileName(name)) + QLatin1Char('\\');
}
