/*
 * Holds the copy-aware placement helpers: a check of a boot sector's place against its record 0,
 * the candidate sectors for an $MFT mirror, and four lookups built once from the found-runs list.
 * PlaceableRuns and RunsByFirstRecord are vectors sorted for lower_bound. RunsByPlace and
 * FoundRunPlaces hash runs by derived keys. Each query takes the caller's indexOf, so runs that
 * have since left the caller's list are passed over.
 */
#include "fs/ntfs/MftCopies.h"

#include "core/BootSectors.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"

#include <algorithm>
#include <limits>

namespace ntfs {

bool BootPlaceBorneOut(const NtfsPartitionInfo& boot, qint64 firstLcn)
{
    if (firstLcn < 0 || !disks::IsValidSecPerCluster(boot.secPerCluster) || boot.partitionStartSector < 0
        || boot.mftStartSec < boot.partitionStartSector)
        return false;
    // This guard keeps firstLcn * secPerCluster from overflowing.
    if (firstLcn > std::numeric_limits<qint64>::max() / boot.secPerCluster)
        return false;
    // For example, a volume at sector 2048 with 8 sectors a cluster and firstLcn 4 needs
    // mftStartSec 2080.
    return boot.mftStartSec - boot.partitionStartSector == firstLcn * boot.secPerCluster;
}

QList<qint64> MirrorPairSectors(qint64 mftSec, qint64 mftLcn, qint64 mirrLcn)
{
    QList<qint64> sectors;
    if (mftLcn < 0 || mirrLcn < 0 || mftSec < 0)
        return sectors;
    const qint64 delta = mirrLcn - mftLcn;
    // Cluster sizes 1 to 128 are tried as powers of two. A size whose spc * delta could overflow
    // is skipped, and a sector is kept only when MirrorPairClusterSize names that same size.
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        if (delta > (std::numeric_limits<qint64>::max() / 2) / spc || -delta > (std::numeric_limits<qint64>::max() / 2) / spc)
            continue;
        const qint64 at = mftSec + spc * delta;
        if (at >= 0 && MirrorPairClusterSize(mftSec, at, mftLcn, mirrLcn) == spc)
            sectors.append(at);
    }
    return sectors;
}

PlaceableRuns::PlaceableRuns(const QList<MftFragment>& found, qint32 minSpan)
{
    for (const MftFragment& g : found)
        if (qint64(g.lastMftIndex) - g.firstMftIndex > minSpan && g.firstMftIndex > 0)
            m_bySector.push_back(g);
    // The stable sort by first sector lets placedBy find, with lower_bound, the runs that begin
    // inside a fragment's sectors.
    std::stable_sort(m_bySector.begin(), m_bySector.end(),
                     [](const MftFragment& a, const MftFragment& b) { return a.firstSec < b.firstSec; });
}

int PlaceableRuns::placedBy(const QList<DataRun>& runs, const MftFragment& zero,
                            const std::function<int(const MftFragment& run)>& indexOf, qint32* secPerCluster) const
{
    if (zero.firstMftIndex != 0 || m_bySector.empty())
        return -1;
    // Cluster sizes are tried smallest first, and the first size that places any run returns, so
    // secPerCluster is the smallest that works.
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        const QList<MftFragment> byRuns = FragmentsFromMftRuns(runs, zero.firstSec, spc);
        // A size is skipped when the laid-out runs do not begin at zero's own sector or
        // FirstRunBorneOutByZero rejects them.
        if (byRuns.isEmpty() || byRuns.first().firstSec != zero.firstSec || !FirstRunBorneOutByZero(byRuns, zero))
            continue;
        int best = -1;
        for (const MftFragment& f : byRuns) {
            // A found run whose first record f places begins in f's sectors.
            const qint64 last = IsStraddlingFragment(f) ? f.firstSec : f.lastSec;
            auto it = std::lower_bound(m_bySector.begin(), m_bySector.end(), f.firstSec,
                                       [](const MftFragment& g, qint64 s) { return g.firstSec < s; });
            for (; it != m_bySector.end() && it->firstSec <= last; ++it) {
                const MftFragment& g = *it;
                // Runs that overlap record 0's own sectors are skipped.
                if (!(g.lastSec < zero.firstSec || g.firstSec > zero.lastSec))
                    continue;
                // A run counts only when both its first and its last record land exactly on its
                // first and last sectors.
                if (RecordSectorFromFragments(byRuns, g.firstMftIndex) != g.firstSec
                    || RecordSectorFromFragments(byRuns, g.lastMftIndex) != g.lastSec)
                    continue;
                const int at = indexOf(g);
                // Over all of byRuns' fragments, the lowest index in the caller's list is kept.
                if (at >= 0 && (best < 0 || at < best))
                    best = at;
            }
        }
        if (best >= 0) {
            if (secPerCluster)
                *secPerCluster = spc;
            return best;
        }
    }
    return -1;
}

RunsByFirstRecord::RunsByFirstRecord(const QList<MftFragment>& found)
{
    // Runs whose last record comes before their first are left out.
    for (const MftFragment& g : found)
        if (g.lastMftIndex >= g.firstMftIndex)
            m_byRecord.push_back(g);
    // FoundRunAfterAgreedRuns's choice, in order: the stable sort keeps the list's order among equals.
    std::stable_sort(m_byRecord.begin(), m_byRecord.end(), [](const MftFragment& a, const MftFragment& b) {
        if (a.firstMftIndex != b.firstMftIndex)
            return a.firstMftIndex < b.firstMftIndex;
        // Of runs with the same first record, the one spanning more records sorts first.
        return qint64(a.lastMftIndex) - a.firstMftIndex > qint64(b.lastMftIndex) - b.firstMftIndex;
    });
}

int RunsByFirstRecord::afterAgreedRuns(const QList<MftFragment>& byRuns, int agreed,
                                       const std::function<int(const MftFragment& run)>& indexOf) const
{
    // This is the record number the next found run must start at; a negative value means the
    // agreed runs leave none.
    const qint64 next = FirstRecordAfterAgreedRuns(byRuns, agreed);
    if (next < 0)
        return -1;
    auto it = std::lower_bound(m_byRecord.begin(), m_byRecord.end(), next,
                               [](const MftFragment& g, qint64 n) { return g.firstMftIndex < n; });
    // The first in that order the runs let follow them and the list still
    // holds: the list keeps its order, so of equals it has the lowest index.
    for (; it != m_byRecord.end() && it->firstMftIndex - next < kMaxFoundGap; ++it) {
        if (!FoundRunFollowsAgreedRuns(byRuns, agreed, *it))
            continue;
        const int at = indexOf(*it);
        if (at >= 0)
            return at;
    }
    return -1;
}

FoundRunPlaces::FoundRunPlaces(const QList<MftFragment>& found)
{
    m_place.reserve(found.size());
    // Indexing stops at the first duplicate key. m_place is then cleared, and every lookup falls
    // back to a pass.
    for (int i = 0; i < found.size() && m_distinct; ++i) {
        const Key key = keyOf(found.at(i));
        m_distinct = !m_place.contains(key);
        m_place.insert(key, i);
    }
    if (!m_distinct)
        m_place.clear();
}

FoundRunPlaces::Key FoundRunPlaces::keyOf(const MftFragment& g)
{
    return {{g.firstSec, g.lastSec}, {g.firstMftIndex, g.lastMftIndex}};
}

int FoundRunPlaces::indexByPass(const QList<MftFragment>& list, const MftFragment& g)
{
    for (int i = 0; i < list.size(); ++i)
        if (keyOf(list.at(i)) == keyOf(g))
            return i;
    return -1;
}

int FoundRunPlaces::indexIn(const QList<MftFragment>& list, const MftFragment& g) const
{
    // An unindexed g, or a list that had duplicates, is looked for run by run.
    const int place = m_distinct ? m_place.value(keyOf(g), -1) : -1;
    if (place < 0)
        return indexByPass(list, g);
    // Runs only taken out: g, if still there, lies at or before its old place,
    // after every run that lay before it.
    int lo = 0;
    // Removals only move runs earlier. For example, a run at old place 7 after two earlier
    // removals sits at 5, so the bisection need not look past index 7.
    int hi = qMin<qint64>(list.size(), qint64(place) + 1);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int at = m_place.value(keyOf(list.at(mid)), -1);
        // A run that was not indexed breaks the order the bisection relies on, so the lookup falls
        // back to a pass.
        if (at < 0)
            return indexByPass(list, g);
        if (at < place)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo is the first run whose old place is at least g's. It is g only if g was not taken out.
    return lo < list.size() && keyOf(list.at(lo)) == keyOf(g) ? lo : -1;
}

RunsByPlace::RunsByPlace(const QList<MftFragment>& found)
{
    m_byPlace.reserve(found.size());
    for (const MftFragment& g : found)
        m_byPlace.insert(placeOf(g), g);
}

qint64 RunsByPlace::placeOf(const MftFragment& g)
{
    // At two sectors a record, firstSec 1000 with first record 100 puts record 0 at sector 800.
    return g.firstSec - 2 * qint64(g.firstMftIndex);
}

bool RunsByPlace::holds(const MftFragment& f, const std::function<int(const MftFragment& run)>& indexOf) const
{
    // Runs that share a record with f lie where f puts it only when both put record 0 in one sector.
    for (auto it = m_byPlace.constFind(placeOf(f)); it != m_byPlace.cend() && it.key() == placeOf(f); ++it)
        if (SamePlace(f, it.value()) && indexOf(it.value()) >= 0)
            return true;
    return false;
}

}  // namespace ntfs
