// Record numbers kept as runs: the records of an NTFS volume the tree build
// could not read. A failing area of the disk loses records side by side, so
// runs keep them in little room; the list is bounded all the same. Past the
// bound, the two runs with the smallest gap between them become one: the
// list then names more records than failed, never fewer. The copy reads
// only those among them the build has no record of (node flags 255), so a
// record the build did read is never read twice for it. Pure: no disk.
#pragma once

#include <QVector>
#include <QtGlobal>

namespace ntfs {

struct RecordRun {
    qint32 first = 0;
    qint32 count = 0;  // > 0
    qint64 end() const { return qint64(first) + count; }
    bool operator==(const RecordRun& o) const { return first == o.first && count == o.count; }
};

// Runs per volume the list keeps at most.
constexpr int kMaxRecordRuns = 1024;

// Adds records first .. first + count - 1 (negative numbers and empty runs
// are not added), keeping runs sorted, apart and within maxRuns.
void AddRecordRun(QVector<RecordRun>& runs, qint32 first, qint32 count, int maxRuns = kMaxRecordRuns);
bool RecordRunsContain(const QVector<RecordRun>& runs, qint32 record);
qint64 RecordRunsCount(const QVector<RecordRun>& runs);

}  // namespace ntfs
