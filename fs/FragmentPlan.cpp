/*
 * Turns inclusive sector fragments into the writer's byte runs. A map of the sector ranges taken
 * so far stops the list at the first fragment that overlaps one. ZerosPastValidData then trims the
 * runs at the valid length and adds a zero hole. PlaceListedRuns chains both and cuts the size to
 * the partition.
 */
#include "fs/FragmentPlan.h"

#include <algorithm>

#include <QMap>

namespace {
constexpr qint64 kSector = 512;
}

FragmentPlan PlanFragmentCopy(const QList<FileFragment>& fragments)
{
    FragmentPlan plan;
    plan.runs.reserve(fragments.size());
    QMap<qint64, qint64> taken;  // start sector -> end sector of the runs so far
    for (const FileFragment& f : fragments) {
        if (f.isHole()) {
            // A hole's length is endSec sectors; a count whose byte value would overflow ends the
            // plan.
            if (f.endSec >= INT64_MAX / kSector) {
                plan.cutShort = true;
                break;
            }
            plan.runs.append(CopyRun::Hole(f.endSec * kSector));
            continue;
        }
        if (f.startSec < 0 || f.endSec < f.startSec || f.endSec >= INT64_MAX / kSector - 1) {
            plan.cutShort = true;
            break;
        }
        // The nearest earlier run starting at or before this end must end before this start.
        auto it = taken.upperBound(f.endSec);
        // With taken {100→199}, fragment 150–160 finds 100→199 and 199 >= 150, so the plan stops;
        // fragment 200–210 passes.
        if (it != taken.begin() && std::prev(it).value() >= f.startSec) {
            plan.cutShort = true;
            break;
        }
        taken.insert(f.startSec, f.endSec);
        plan.runs.append(CopyRun::Data(f.startSec * kSector, (f.endSec - f.startSec + 1) * kSector));
    }
    return plan;
}

void ZerosPastValidData(FragmentPlan& plan, qint64 validBytes, qint64 size)
{
    if (validBytes < 0 || validBytes >= size)
        return;
    qint64 taken = 0;
    int kept = 0;
    // Runs 4096 and 4096, validBytes 6000, size 8192: the second is cut to 1904, kept is 2, and a
    // 2192-byte hole follows.
    while (kept < plan.runs.size() && taken < validBytes) {
        CopyRun& r = plan.runs[kept++];
        if (r.byteCount > validBytes - taken)
            r.byteCount = validBytes - taken;
        taken += r.byteCount;
    }
    // The runs end before validBytes: the plan is left as it was.
    if (taken < validBytes)
        return;
    plan.runs.resize(kept);
    plan.runs.append(CopyRun::Hole(size - validBytes));
}

void PlaceListedRuns(CopyItem& item, const QList<FileFragment>& fragments, qint64 validBytes, qint64 partitionBytes)
{
    FragmentPlan plan = PlanFragmentCopy(fragments);
    ZerosPastValidData(plan, validBytes, item.size);
    // Any hole makes the file sparse for SizeWithinPartition.
    const bool sparse = std::any_of(plan.runs.begin(), plan.runs.end(), [](const CopyRun& r) { return r.hole; });
    item.size = SizeWithinPartition(item.size, partitionBytes, sparse, &item.cutShort);
    item.runs = plan.runs;
    // Either cut, by the partition or by the plan, marks the item cut short.
    item.cutShort = item.cutShort || plan.cutShort;
}
