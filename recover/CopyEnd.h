// What the step label says when a copy ends. A copy that leaves entries on
// the list of files on unreadable sectors says how many, so a failure never
// reads as success; a stopped copy says it was stopped.
#pragma once

#include "core/CopyTypes.h"

#include <QList>
#include <QString>

namespace copyend {

// Listed entries not copied whole yet, from entry `from` on: a copy counts
// only the entries it listed itself (it only ever appends to the list), so a
// copy of the chosen row that left nothing is no failure because an earlier
// copy's entries are still kept. 0 counts the whole list.
int LeftNotCopied(const QList<BadFileInfo>& listed, int from = 0);

// The end of a copy of ticked rows (or of the chosen row).
QString FirstCopyText(bool stopped, int left);
// The end of a second copy of listed entries.
QString SecondPassText(bool stopped, int left);

}  // namespace copyend
