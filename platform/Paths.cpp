#include "platform/Paths.h"

namespace platform {

QString OsPath(const QString& programPath)
{
    QString path = programPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

}  // namespace platform
