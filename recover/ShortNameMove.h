// A file written under the 8.3 name that stood for a long name the copy
// could not read, moved to its long name once a later reading gives it.
#pragma once

#include "fs/CopyItem.h"
#include "fs/TakenFolders.h"

#include <QSet>
#include <QString>

// Moves the file written at writtenPath (a full path) to name (made safe,
// and given a counter when its folder holds that name already) in the same
// folder, never over anything. True when it is there now: moved, or its
// name already was that one. movedTo (may be null): the name it has then.
bool MoveToLongName(const QString& writtenPath, const QString& name, QString* movedTo = nullptr);

// For an item of a folder read again whose entry an earlier copy wrote
// (its FolderEntryKey in done): when written holds the entry under an 8.3
// name and this reading names it for sure, the file moves to that name and
// leaves written. Nothing else changes. True when the item was handled so.
// movedTo (may be null): the name the file has once moved.
bool MoveWrittenUnderShortName(ShortNamedFiles& written, const CopyItem& item, QString* movedTo = nullptr);

// Keeps where the copy wrote item (full path) while its name is unsure.
void NoteShortNamed(ShortNamedFiles& written, const CopyItem& item, const QString& writtenPath);
