// The lost groups of folders whose own record the tree build could not
// read: the build knows what lies below such a folder, not where the folder
// lies. A copy that takes the lost-path folder writes them there; a copy of
// a chosen folder does not, and owes them to its folder should the record,
// read again, place the folder inside it. Pure: nodes in, records out.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QHash>
#include <QVector>

namespace ntfs {

// By the record of each such folder (a user record the build has no record
// of, on its list of unread records, whose group holds something): the
// records the build linked below it, its group's first, each folder's
// children after the folder, each record once over all groups. Only what a
// copy takes: deleted records while shown.
QHash<qint32, QVector<qint32>> UnreadFolderGroups(const NtfsPartitionInfo& partition, bool showDeleted);

}  // namespace ntfs
