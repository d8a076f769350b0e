#include "fs/ntfs/RecordRuns.h"

#include <algorithm>
#include <limits>

namespace ntfs {

void AddRecordRun(QVector<RecordRun>& runs, qint32 first, qint32 count, int maxRuns)
{
    if (first < 0 || count <= 0)
        return;
    const qint64 end = qMin<qint64>(qint64(first) + count, std::numeric_limits<qint32>::max());
    if (end <= first)
        return;
    // Where it goes: after every run that ends before it starts.
    auto at = std::lower_bound(runs.begin(), runs.end(), first,
                               [](const RecordRun& r, qint32 f) { return r.end() < f; });
    int i = int(at - runs.begin());
    qint64 lo = first;
    qint64 hi = end;
    // Every run it touches or overlaps becomes part of it.
    int j = i;
    while (j < runs.size() && runs[j].first <= hi) {
        lo = qMin<qint64>(lo, runs[j].first);
        hi = qMax<qint64>(hi, runs[j].end());
        ++j;
    }
    runs.erase(runs.begin() + i, runs.begin() + j);
    runs.insert(i, RecordRun{qint32(lo), qint32(hi - lo)});
    // Over the bound: the closest neighbours become one run.
    const int bound = qMax(1, maxRuns);
    while (runs.size() > bound) {
        int best = 0;
        qint64 bestGap = std::numeric_limits<qint64>::max();
        for (int k = 0; k + 1 < runs.size(); ++k) {
            const qint64 gap = runs[k + 1].first - runs[k].end();
            if (gap < bestGap) {
                bestGap = gap;
                best = k;
            }
        }
        runs[best].count = qint32(runs[best + 1].end() - runs[best].first);
        runs.remove(best + 1);
    }
}

bool RecordRunsContain(const QVector<RecordRun>& runs, qint32 record)
{
    auto at = std::upper_bound(runs.begin(), runs.end(), record,
                               [](qint32 r, const RecordRun& run) { return r < run.first; });
    if (at == runs.begin())
        return false;
    --at;
    return record < at->end();
}

qint64 RecordRunsCount(const QVector<RecordRun>& runs)
{
    qint64 n = 0;
    for (const RecordRun& r : runs)
        n += r.count;
    return n;
}

}  // namespace ntfs
