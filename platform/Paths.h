// Paths built inside the program may use "\" as a separator, as the Windows
// calls they were written for do; this turns them into "/" before any OS,
// QFile or QDir call.
#pragma once

#include <QString>

namespace platform {

QString OsPath(const QString& programPath);

}  // namespace platform
