/*
 * Joins a fixed file or folder name onto the working directory. The directory is read again at
 * each call, so changing it changes every later path.
 */
#include "core/AppPaths.h"

#include <QDir>

namespace paths {

QString BaseDir()
{
    return QDir::currentPath();
}

QString ConfigFile()
{
    return QDir(BaseDir()).filePath(QStringLiteral("config.ini"));
}

QString AutoRecordFile()
{
    return QDir(BaseDir()).filePath(QStringLiteral("Record.scan"));
}

QString DataDir()
{
    return QDir(BaseDir()).filePath(QStringLiteral("data"));
}

}  // namespace paths
