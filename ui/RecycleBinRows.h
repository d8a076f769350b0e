// The names a recycle-bin account folder gives back: each "$R" row takes the
// former name its "$I" companion row records. Pure over the rows' texts, so
// a test walks it without a disk or a window. The companions are found
// through an index of the texts (case ignored), kept up to date as rows are
// renamed, so a folder of n rows costs n look-ups, not n * n comparisons.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ui {

// Renames in `names`, over the rows as they stand at each step and in row
// order: for each row whose text begins with "$R" (case ignored) and is
// longer than two characters, the rows whose text is "$I" + the rest (case
// ignored) are tried in row order; the first for which formerName(row)
// gives a name renames the "$R" row to it and its companion to that name +
// "_配置文件". keepGoing is asked before each formerName call; when it says
// no, the renames stop and false is returned (what was renamed stays).
bool RenameRecycleBinRows(QStringList& names, const std::function<QString(int infoRow)>& formerName,
                          const std::function<bool()>& keepGoing = {});

}  // namespace ui
