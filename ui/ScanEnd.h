// What the main window does when a job that fills the result tree has ended:
// show the result, or, when a quick job found too little, start a full sector
// scan of the same target by itself. The choice is a pure function, so a test
// can walk through every case without a window.
#pragma once

#include <QString>
#include <QtGlobal>

namespace scanend {

// Quick jobs below these totals are followed by a full scan.
constexpr qint64 kSmallNtfsBytes = 209715199;  // 200 MiB - 1
constexpr qint64 kSmallFatBytes = 5242879;     // 5 MiB - 1

struct Input {
    bool filesByType = false;  // files found by type are listed
    int rows = 0;              // top-level rows of the result
    int hidden = 0;            // of them hidden by the partition filter
    qint32 operationKind = 0;  // the job that ended
    bool stopped = false;      // the user (or the closing window) stopped it
    bool row0HasTotal = false; // row 0 has its column-1 total
    qint64 row0Total = 0;
    QString row0Fs;            // column 8 of row 0
};

enum class Road { Result, FollowUp1, FollowUp2, FollowUp3 };

struct Decision {
    Road road = Road::Result;
    bool expandRow0 = false;
    // Switch the partition filter off and filter again; stored in
    // "config.ini" too, or for this run only.
    bool filterOffStored = false;
    bool filterOffForRun = false;
    bool sorrySound = false;
};

// The step text of the result page.
QString ResultStepText();

// Quick jobs: fast scan (1), tree build (3), partition search from the menu (5).
bool IsQuick(qint32 operationKind);
Decision Decide(const Input& in);

}  // namespace scanend
