// What the step label says when a copy ends. A copy that leaves entries on
// the list of files on unreadable sectors says how many, so a failure never
// reads as success; a stopped copy says it was stopped.
#pragma once

#include "recover/CopyTypes.h"

#include <QList>
#include <QString>

namespace copyend {

// Listed entries not copied whole yet.
int LeftNotCopied(const QList<BadFileInfo>& listed);

// The end of a copy of ticked rows (or of the chosen row).
QString FirstCopyText(bool stopped, int left);
// The end of a second copy of listed entries.
QString SecondPassText(bool stopped, int left);

}  // namespace copyend
