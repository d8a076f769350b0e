// What one pass (core/ReadPass.h) learned reading a volume's descriptor
// table where the scan left a group to a copy or unread: each unit of the
// table is asked at most once in the pass, and what it gave (the table's
// own descriptors, or the copies' when it failed) serves every inode of its
// groups for the rest of the pass; a volume whose layout a record line left
// unknown has its superblock read once a pass. The next pass asks again, so
// a sector that comes back is read, and the table beats its copies there.
// Shared by the file map (each file's inode) and the folder walk (a folder
// read again), through the record (DbrInfoExt::tableTries).
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <vector>

class SectorReader;

class ExtTableTries {
public:
    // Group's descriptor from the table's own place (ExtReadOwnTableDesc).
    ExtGroupDesc own(SectorReader& reader, const DbrInfoExt& record, qint64 group);
    // Group's descriptor read again, table first (ExtReadGroupDescAgain).
    ExtGroupDesc again(SectorReader& reader, const DbrInfoExt& record, qint64 group);
    // The record with its layout read from the volume: itself when known;
    // null while no superblock copy reads and describes it.
    std::shared_ptr<const DbrInfoExt> withLayout(SectorReader& reader, const DbrInfoExt& record);
    // Forgets everything: the next ask reads.
    void forget();

private:
    struct Unit {
        bool tableTried = false;
        bool tableRead = false;
        std::vector<ExtGroupDesc> table;  // the table's own, when it read
        bool againTried = false;
        std::vector<ExtGroupDesc> again;  // table or copies, read again
    };
    Unit unitNow(qint64 tableByte);
    void keep(qint64 tableByte, const Unit& unit);
    // Forgets an earlier pass's reads; m_lock held.
    void turnToCurrentPass();

    std::mutex m_lock;
    quint64 m_pass = 0;
    // By the unit's first byte in the table.
    QHash<qint64, Unit> m_units;
    bool m_layoutTried = false;
    std::shared_ptr<const DbrInfoExt> m_layout;
};

// The tries of record's volume in the pass under way: the ones its copies
// share; null outside a pass or for a record without them.
ExtTableTries* ExtTableTriesThisPass(const DbrInfoExt& record);
