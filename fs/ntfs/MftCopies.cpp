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
    if (firstLcn > std::numeric_limits<qint64>::max() / boot.secPerCluster)
        return false;
    return boot.mftStartSec - boot.partitionStartSector == firstLcn * boot.secPerCluster;
}

QList<qint64> MirrorPairSectors(qint64 mftSec, qint64 mftLcn, qint64 mirrLcn)
{
    QList<qint64> sectors;
    if (mftLcn < 0 || mirrLcn < 0 || mftSec < 0)
        return sectors;
    const qint64 delta = mirrLcn - mftLcn;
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
    std::stable_sort(m_bySector.begin(), m_bySector.end(),
                     [](const MftFragment& a, const MftFragment& b) { return a.firstSec < b.firstSec; });
}

int PlaceableRuns::placedBy(const QList<DataRun>& runs, const MftFragment& zero,
                            const std::function<int(const MftFragment& run)>& indexOf, qint32* secPerCluster) const
{
    if (zero.firstMftIndex != 0 || m_bySector.empty())
        return -1;
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        const QList<MftFragment> byRuns = FragmentsFromMftRuns(runs, zero.firstSec, spc);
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
                if (!(g.lastSec < zero.firstSec || g.firstSec > zero.lastSec))
                    continue;
                if (RecordSectorFromFragments(byRuns, g.firstMftIndex) != g.firstSec
                    || RecordSectorFromFragments(byRuns, g.lastMftIndex) != g.lastSec)
                    continue;
                const int at = indexOf(g);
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

}  // namespace ntfs
