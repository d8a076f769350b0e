#include "fs/ntfs/NtfsLinker.h"

#include "fs/ntfs/UnreachedRecords.h"

#include <vector>

namespace ntfs {
namespace {
constexpr qint32 kLastMetaRecord = 39;
constexpr quint8 kDirInUse = 3;
constexpr quint8 kDirDeleted = 2;
constexpr quint8 kNotRead = 255;

bool IsDeleted(quint8 flags) { return flags == 0 || flags == 2; }
}  // namespace

NodeLinker::NodeLinker(NtfsPartitionInfo& partition) : m_p(partition)
{
    const int n = m_p.fileNodeList.size();
    m_last = n >= 3 ? n - 3 : -1;
    m_p.lostDirList.clear();
}

bool NodeLinker::addRecord(qint32 r, const MftRecordInfo& info)
{
    if (m_last < 0 || r < 0 || r > m_last || r == kRootRecord || info.mftIndex != r)
        return false;
    // An extension record belongs to its base record, which already holds
    // its names and runs: it is no file of its own.
    if (info.baseMftIndex >= 0)
        return false;
    NtfsFileNode& node = m_p.fileNodeList[r];
    node.flags = info.recordFlags;
    node.fileSize = info.fileSize;
    node.nameLength = static_cast<quint16>(qMin(info.fileName.size(), 0xFFFF));
    node.childIndexList.clear();
    for (qint32 parent : info.parentIndexList)
        link(r, info, parent);
    return true;
}

void NodeLinker::link(qint32 r, const MftRecordInfo& info, qint32 p)
{
    const QString& name = info.fileName;
    const qint32 meta = MetaNodeIndex(m_last);
    if (r <= kLastMetaRecord && p == kRootRecord && name.startsWith(QLatin1Char('$'))) {
        if (name.startsWith(QLatin1String("$Recyc"), Qt::CaseInsensitive))
            append(kRootRecord, r);
        else
            append(meta, r);
        return;
    }
    if (p == kRootRecord && name.startsWith(QLatin1String("system"), Qt::CaseInsensitive)) {
        append(meta, r);
        return;
    }
    // Parents 0..4 are metadata files.
    if (p <= 4)
        return;
    // A record never becomes its own child; unless another parent gives it
    // a place, it is listed as lost.
    if (p == r) {
        if (!m_unplaced.contains(r))
            m_unplaced.insert(r, p);
        return;
    }
    // Past L there is no record to link under: the record is kept in a lost
    // group of that number rather than lost from the tree.
    if (p > m_last) {
        group(r, p);
        return;
    }
    const quint8 pf = m_p.fileNodeList[p].flags;
    const quint8 rf = info.recordFlags;
    if (pf == kDirInUse) {
        append(p, r);
        return;
    }
    if (pf == kDirDeleted) {
        if (IsDeleted(rf) || rf == 7)
            append(p, r);
        else
            group(r, p);
        return;
    }
    if (pf == kNotRead && p > r) {
        DeferredLink d;
        d.record = r;
        d.flags = rf;
        d.parent = p;
        m_deferred.append(d);
        return;
    }
    group(r, p);
}

void NodeLinker::group(qint32 r, qint32 parent)
{
    auto it = m_groupIndex.find(parent);
    if (it == m_groupIndex.end()) {
        NtfsLostDir dir;
        dir.mftIndex = parent;
        m_p.lostDirList.append(dir);
        it = m_groupIndex.insert(parent, m_p.lostDirList.size() - 1);
    }
    m_p.lostDirList[it.value()].childIndexList.append(r);
}

void NodeLinker::append(qint32 node, qint32 r) { m_p.fileNodeList[node].childIndexList.append(r); }

bool NodeLinker::reaches(qint32 from, qint32 target) const
{
    const int n = m_p.fileNodeList.size();
    std::vector<bool> seen(static_cast<size_t>(n), false);
    QList<qint32> queue{from};
    seen[static_cast<size_t>(from)] = true;
    for (int i = 0; i < queue.size(); ++i) {
        for (qint32 c : m_p.fileNodeList[queue[i]].childIndexList) {
            if (c == target)
                return true;
            if (c >= 0 && c < n && !seen[static_cast<size_t>(c)]) {
                seen[static_cast<size_t>(c)] = true;
                queue.append(c);
            }
        }
    }
    return false;
}

bool NodeLinker::finish(const std::function<bool()>& stop)
{
    if (m_last < 0)
        return true;
    for (const DeferredLink& d : m_deferred) {
        // Each link may walk a whole subtree: a stop is heard between links.
        if (stop && stop())
            return false;
        const qint32 p = d.parent;
        if (p < 0 || p > m_last)
            continue;
        const quint8 pf = m_p.fileNodeList[p].flags;
        const bool underParent = pf == kDirInUse || (pf == kDirDeleted && IsDeleted(d.flags));
        // A parent inside the record's own subtree would close a loop.
        if (underParent && !reaches(d.record, p))
            append(p, d.record);
        else if (!m_unplaced.contains(d.record))
            m_unplaced.insert(d.record, p);
    }
    m_deferred.clear();
    // The tree and the copy show the lost groups, not the lost node's own
    // list: what nothing else reaches goes into a group, once per loop or
    // chain; what another parent places stays there alone.
    for (const LostTop& top : UnreachedTops(m_p, m_unplaced))
        group(top.record, top.parent);
    m_unplaced.clear();
    return true;
}

QList<qint32> Descendants(const NtfsPartitionInfo& partition, qint32 node)
{
    const int n = partition.fileNodeList.size();
    QList<qint32> out;
    if (node < 0 || node >= n)
        return out;
    std::vector<bool> seen(static_cast<size_t>(n), false);
    seen[static_cast<size_t>(node)] = true;
    QList<qint32> queue{node};
    for (int i = 0; i < queue.size(); ++i) {
        for (qint32 c : partition.fileNodeList[queue[i]].childIndexList) {
            if (c < 0 || c >= n || seen[static_cast<size_t>(c)])
                continue;
            seen[static_cast<size_t>(c)] = true;
            queue.append(c);
            out.append(c);
        }
    }
    return out;
}

}  // namespace ntfs
