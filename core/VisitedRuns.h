// The clusters a chain walk has met, kept as runs (first -> last) so a long
// contiguous file costs one entry: a chain that comes back onto a cluster it
// already holds is a loop, and the walk ends there.
#pragma once

#include <QMap>
#include <QtGlobal>

class VisitedRuns {
public:
    bool contains(qint64 c) const
    {
        auto it = m_runs.upperBound(c);
        if (it == m_runs.constBegin())
            return false;
        --it;
        return c <= it.value();
    }
    // Adds the run first..last (inclusive); the caller adds runs that do not overlap.
    void add(qint64 first, qint64 last) { m_runs.insert(first, last); }

private:
    QMap<qint64, qint64> m_runs;
};
