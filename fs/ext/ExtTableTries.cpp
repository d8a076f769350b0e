/*
 * Caches, per read pass and behind m_lock, what each descriptor-table unit gave when read from its
 * own place or read again, plus one learned volume layout. own and again share one Unit keyed by
 * the unit's first table byte, so a read done by either spares the other, and everything is
 * dropped when readpass::Current() changes.
 */
#include "fs/ext/ExtTableTries.h"

#include "core/ReadPass.h"
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtVolumeLayout.h"

namespace {

// Whether what a unit read again gave is the table's own (it read).
bool FromTable(const std::vector<ExtGroupDesc>& descs)
{
    // Only the first descriptor is checked: a copy or an unread marker there means the table's own
    // place gave nothing.
    return !descs.empty() && !descs.front().fromCopy && !descs.front().unread;
}

}  // namespace

void ExtTableTries::turnToCurrentPass()
{
    const quint64 pass = readpass::Current();
    if (pass == m_pass)
        return;
    m_pass = pass;
    // A new pass drops every unit and the layout, so sectors that failed before are read again.
    m_units.clear();
    m_layoutTried = false;
    m_layout.reset();
}

void ExtTableTries::forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_units.clear();
    m_layoutTried = false;
    m_layout.reset();
}

ExtTableTries::Unit ExtTableTries::unitNow(qint64 tableByte)
{
    std::lock_guard<std::mutex> lock(m_lock);
    turnToCurrentPass();
    return m_units.value(tableByte);
}

void ExtTableTries::keep(qint64 tableByte, const Unit& unit)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_units.insert(tableByte, unit);
}

ExtGroupDesc ExtTableTries::own(SectorReader& reader, const DbrInfoExt& record, qint64 group)
{
    ExtDescriptorUnit where;
    if (!ExtDescriptorUnitOf(record, group, &where))
        return ExtUnreadDesc();
    // The lock is not held across the read: the unit is copied out, filled, then stored back with
    // keep.
    Unit unit = unitNow(where.tableByte);
    if (!unit.tableTried) {
        unit.table = ExtReadOwnTableUnit(reader, record, where);
        unit.tableTried = true;
        // An empty table counts as a failed read, remembered so this pass does not try it again.
        unit.tableRead = !unit.table.empty();
        keep(where.tableByte, unit);
    }
    return unit.tableRead ? ExtOwnDescOfUnit(where, unit.table) : ExtUnreadDesc();
}

ExtGroupDesc ExtTableTries::again(SectorReader& reader, const DbrInfoExt& record, qint64 group)
{
    ExtDescriptorUnit where;
    if (!ExtDescriptorUnitOf(record, group, &where))
        return ExtUnreadDesc();
    Unit unit = unitNow(where.tableByte);
    if (!unit.againTried) {
        // The table's own place failed once in this pass: only its copies now.
        const qint64 tried = unit.tableTried && !unit.tableRead ? ExtOwnUnitSector(record, where) : -1;
        unit.again = ExtReadUnitAgain(reader, record, where, tried);
        unit.againTried = true;
        // An again that ran first also settles own: a result from the table proper fills table, so
        // a later own needs no read.
        if (!unit.tableTried) {
            unit.tableTried = true;
            unit.tableRead = FromTable(unit.again);
            if (unit.tableRead)
                unit.table = unit.again;
        }
        keep(where.tableByte, unit);
    }
    return ExtGroupDescFromUnitAgain(record, group, where, unit.again);
}

std::shared_ptr<const DbrInfoExt> ExtTableTries::withLayout(SectorReader& reader, const DbrInfoExt& record)
{
    if (record.descriptorLayout.known)
        return std::shared_ptr<const DbrInfoExt>(std::shared_ptr<const DbrInfoExt>(), &record);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        turnToCurrentPass();
        if (m_layoutTried)
            return m_layout;
    }
    auto learned = std::make_shared<DbrInfoExt>(record);
    learned->fileInfoList = QVector<ExtFileInfo>();
    learned->names.reset();
    learned->tableTries.reset();  // kept by these tries: no cycle back to them
    std::shared_ptr<const DbrInfoExt> layout;
    if (ExtReadVolumeLayout(reader, learned.get()))
        layout = learned;
    std::lock_guard<std::mutex> lock(m_lock);
    m_layoutTried = true;
    m_layout = layout;
    return layout;
}

ExtTableTries* ExtTableTriesThisPass(const DbrInfoExt& record)
{
    return readpass::Current() != 0 ? record.tableTries.get() : nullptr;
}
