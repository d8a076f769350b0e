// The moves a second pass makes of what an earlier copy wrote under a
// stand-in name ("目录_N") or a name the whole record no longer gives: each
// (from, to), relative to the save path, a folder's ending with "\\". Done
// in one defined order, each robust to those done before it, so the result
// never hangs on the order a hash handed them over in.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

using FolderMove = QPair<QString, QString>;

// The moves, each once, in the order they are made: a target above another
// before it (by the depth of the target, then its text, then the source),
// so a folder is in its place before anything moves into it.
QList<FolderMove> FolderMovesInOrder(QList<FolderMove> moves);

// Where place (relative to the save path) is once `done` moved its source:
// below that source, the same below its target; anything else as it was.
QString PlaceAfterMove(const QString& place, const FolderMove& done);

// Moves the folder `source` into `target` (full local paths) when target is
// a folder already: each entry goes in under its own name while that is
// free, a folder of a name there is merged the same way, and a file of a
// name there gets the copies' counter (as a second file of one name is
// written beside the first); nothing is replaced. Folders left empty go.
// Bounded by maxEntries entries met (the tree is the program's own output,
// bounded all the same). True when nothing is left at source.
bool MergeFolderInto(const QString& source, const QString& target, int maxEntries = 1 << 20);
