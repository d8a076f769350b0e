// Links parsed MFT records into a partition's node array: each record under
// its parent folders, the metadata files under the meta node, records whose
// parent is not usable into lost groups. Pure: no disk, no Public.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QHash>
#include <QList>

#include <functional>

namespace ntfs {

// A link that waits for a parent with a higher record number to be read.
struct DeferredLink {
    qint32 record = 0;
    quint8 flags = 0;
    qint32 parent = 0;
};

class NodeLinker {
public:
    // The partition's nodes must be laid out already (InitNodeArray); its
    // lost groups are rebuilt from empty.
    explicit NodeLinker(NtfsPartitionInfo& partition);

    qint32 lastRecord() const { return m_last; }
    // Stores record r in its node and links it under its parents. Records
    // outside 0..L, the root, extension records and records of another
    // number are left alone. False when the record was not stored.
    bool addRecord(qint32 r, const MftRecordInfo& info);
    // Links the deferred records, then puts what the root never reaches
    // (parents that loop, end in a file or are missing) into lost groups;
    // call once after the last record. `stop` is asked before each link;
    // false when it ended the work early.
    bool finish(const std::function<bool()>& stop = {});
    const QList<DeferredLink>& deferred() const { return m_deferred; }

private:
    void link(qint32 r, const MftRecordInfo& info, qint32 parent);
    void group(qint32 r, qint32 parent);
    void append(qint32 node, qint32 r);
    // True when target lies in the subtree under node `from` (cycle guard).
    bool reaches(qint32 from, qint32 target) const;

    NtfsPartitionInfo& m_p;
    qint32 m_last = -1;
    QList<DeferredLink> m_deferred;
    QHash<qint32, int> m_groupIndex;  // parent number -> position in lostDirList
    // Records that found no place under a parent they name (themselves, a
    // file, a folder below them, a record missing): record -> that parent.
    QHash<qint32, qint32> m_unplaced;
};

// Every record reachable from a node, each once, breadth first (cycle-safe).
QList<qint32> Descendants(const NtfsPartitionInfo& partition, qint32 node);

}  // namespace ntfs
