// What the main window does when a second copy of the listed files has
// ended: the list of files on unreadable sectors closes only when nothing is
// left in it to copy; while entries still fail (or were not chosen) it shows
// again with them, so a failure never passes for success. The choice is a
// pure function a test walks case by case.
#pragma once

#include "core/CopyTypes.h"

#include <QList>

namespace badpassend {

struct Decision {
    bool showList = false;  // show the list again, refreshed
    int left = 0;           // listed entries not copied whole yet
};

Decision Decide(const QList<BadFileInfo>& listed);

}  // namespace badpassend
