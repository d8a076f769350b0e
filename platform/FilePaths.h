// Paths built inside the program may use "\" as a separator; this one
// translator turns them into the "/" of Linux before any file call.
#pragma once

#include <QString>

#include <string>

namespace platform {

inline std::string LocalPath(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

inline QString LocalPath(const QString& path)
{
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

}  // namespace platform
