// A path as the user reads it, in this platform's own separators. Only for
// labels and messages: the program keeps and passes on its own form, which
// platform::LocalPath turns into the OS form before any file call.
#pragma once

#include "platform/FilePaths.h"

#include <QDir>
#include <QString>

namespace platform {

inline QString ShownPath(const QString& path)
{
    return QDir::toNativeSeparators(LocalPath(path));
}

}  // namespace platform
