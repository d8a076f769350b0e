// The copy progress bar over the totals as they now stand: its range
// follows the total as a folder or record read again makes it grow, and its
// value is what was copied. Shared by every copy (the copy of ticked rows,
// of the chosen row and the second pass) and by the copy page's set-up.
#pragma once

#include <QtGlobal>

namespace copybar {

// The bar counts bytes while the total stays below 2^31, MiB from there on;
// the range and the value follow the same rule.
inline qint64 ProgressUnits(qint64 bytes, qint64 totalBytes)
{
    return totalBytes <= 0x7FFFFFFF ? bytes : (bytes >> 20);
}

// Never an empty range, which would show a busy bar; nothing to copy reads
// as done once a copy has ended with nothing left to copy (allDone), and as
// not begun otherwise. The bar is full only when the counters are: while
// filesLeft files (or listed folders, which stand in the totals with no
// bytes) are still to do it stays a unit below full, even with every byte
// counted in.
struct Bar {
    int maximum = 1;
    int value = 0;
    bool operator==(const Bar& o) const { return maximum == o.maximum && value == o.value; }
};
Bar BarOf(qint64 copiedBytes, qint64 totalBytes, qint64 filesLeft, bool allDone);

}  // namespace copybar
