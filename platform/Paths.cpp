/*
 * Hands program paths straight to LocalPath and returns its result unchanged.
 */
#include "platform/Paths.h"

#include "platform/FilePaths.h"

namespace platform {

QString OsPath(const QString& programPath)
{
    return LocalPath(programPath);
}

}  // namespace platform
