/*
 * Pure progress rules: a slowing build tick that stops at a ceiling, with an atomic form, and the
 * sector counter of a scan.
 */
#include "ui/ProgressRules.h"

namespace progress {

namespace {
constexpr qint32 kBuildCeiling = 99998;
}

qint32 NextBuildProgress(qint32 value)
{
    if (value >= kBuildCeiling)
        return value;
    qint32 step = 1;
    if (value <= 13999)
        step = 15;
    else if (value <= 57999)
        step = 5;
    else if (value <= 86999)
        step = 3;
    // Clamps to the ceiling: 13999 steps by 15 to 14014, and 99997 steps by 1 to 99998.
    return value > kBuildCeiling - step ? kBuildCeiling : value + step;
}

void AdvanceBuildProgress(std::atomic<qint32>& value)
{
    qint32 seen = value.load();
    // On failure compare_exchange_weak reloads seen, so a value written meanwhile at or above the
    // ceiling ends the loop untouched.
    while (seen < kBuildCeiling && !value.compare_exchange_weak(seen, NextBuildProgress(seen))) {
    }
}

SectorCounter ScanCounter(qint64 currentSec, qint64 totalSec, qint64 rangeStart, bool building)
{
    const qint64 done = building ? totalSec : currentSec - rangeStart;
    // done * 0.001 truncates to thousands: 2500000 sectors gives a bar value of 2500.
    return {QStringLiteral("%1/%2").arg(done).arg(totalSec), static_cast<int>(done * 0.001)};
}

}  // namespace progress
