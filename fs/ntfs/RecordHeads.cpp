#include "fs/ntfs/RecordHeads.h"

namespace ntfs {

uint qHash(const RecordHeadKey& key, uint seed)
{
    // Mixed in turn: a plain xor would cancel the sector against the run's
    // first sector for every record 0.
    uint h = seed;
    for (const qint64 v : {key.sector, key.firstSec, key.lastSec, qint64(key.firstMftIndex), qint64(key.lastMftIndex)})
        h ^= ::qHash(v) + 0x9e3779b9u + (h << 6) + (h >> 2);
    return h;
}

bool RecordHeads::find(const RecordHeadKey& key, RecordHead* head) const
{
    const auto it = m_kept.constFind(key);
    if (it == m_kept.cend())
        return false;
    head->mftIndex = it->mftIndex;
    head->fileName = m_names.at(it->name);
    head->dataRunList.clear();
    head->dataRunList.reserve(it->runs);
    for (qint32 i = 0; i < it->runs; ++i)
        head->dataRunList.append(m_runs.at(it->firstRun + i));
    return true;
}

void RecordHeads::keep(const RecordHeadKey& key, const RecordHead& head)
{
    if (m_kept.contains(key) || m_kept.size() >= kMaxKept || head.dataRunList.size() > kMaxRuns - m_runs.size())
        return;
    Kept kept;
    kept.mftIndex = head.mftIndex;
    auto name = m_nameAt.constFind(head.fileName);
    if (name == m_nameAt.cend()) {
        name = m_nameAt.insert(head.fileName, m_names.size());
        m_names.append(head.fileName);
    }
    kept.name = *name;
    kept.firstRun = m_runs.size();
    kept.runs = head.dataRunList.size();
    for (const DataRun& run : head.dataRunList)
        m_runs.append(run);
    m_kept.insert(key, kept);
}

}  // namespace ntfs
