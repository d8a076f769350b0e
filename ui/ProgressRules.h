// What the progress timers show, as pure rules over the shared values.
#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

namespace progress {

// The build progress one tick later: +15 up to 13999, +5 up to 57999, +3 up
// to 86999, +1 above, never past 99998. 99998 and above (99999 is the stop
// request) stay as they are.
qint32 NextBuildProgress(qint32 value);
// The same advance as one atomic step, so a stop request written by another
// thread between the read and the write is never overwritten.
void AdvanceBuildProgress(std::atomic<qint32>& value);

struct SectorCounter {
    QString text;   // "done/total"
    int barValue;   // in thousands of sectors
};
// The sector counter of a scan. Sectors are counted from the first sector of
// the scanned range; once the trees are being built the scan reads as done.
SectorCounter ScanCounter(qint64 currentSec, qint64 totalSec, qint64 rangeStart, bool building);

// The longest file name the file-name label shows.
constexpr int kMaxShownNameLength = 49;

}  // namespace progress
