// The one rule for names that come from a disk or a record before they become
// part of a path, and the check that a finished path stays in its folder.
#pragma once

#include <QString>

// "/", "\", NUL and other control characters become "_"; "", "." and ".."
// become "_"; a broken UTF-16 pair becomes U+FFFD; the result is cut to at
// most 255 UTF-8 bytes, keeping the extension when there is room for it.
QString safeComponent(const QString& name);

// True when path lies strictly under folder once both are made absolute,
// cleaned of "." and "..", and their existing parts resolved through symlinks.
bool isPathUnder(const QString& folder, const QString& path);
