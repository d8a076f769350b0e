// Records the root never reaches once every link is made: folders that name
// each other or themselves as parent, files named as a parent, and what lies
// below them. The tree lists them under the lost-path folder, as it lists
// records whose parent is missing. Pure: nodes in, records to attach out.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QHash>
#include <QList>

namespace ntfs {

// A record to put in the lost group of `parent`, with everything below it.
struct LostTop {
    qint32 record = -1;
    qint32 parent = -1;
    bool operator==(const LostTop& o) const { return record == o.record && parent == o.parent; }
};

// The records to attach so that every linked record is listed once more at
// most: per set of records the root, the meta node and the lost groups do
// not reach, the one at its top (where the parents close a loop or end),
// in ascending order of the first record of each set. `unplaced` maps a
// record that found no place under a parent it named to that parent.
// Records linked nowhere that no unplaced or linked record leads to (every
// parent a metadata file, or none) stay out, as before.
QList<LostTop> UnreachedTops(const NtfsPartitionInfo& partition, const QHash<qint32, qint32>& unplaced);

}  // namespace ntfs
