/*
 * Turns copied and total bytes into a bar range and value, both in the unit ProgressUnits picks
 * from the total.
 */
#include "core/CopyBar.h"

#include <climits>

namespace copybar {

Bar BarOf(qint64 copiedBytes, qint64 totalBytes, qint64 filesLeft, bool allDone)
{
    const qint64 total = qMax<qint64>(totalBytes, 0);
    Bar bar;
    bar.maximum = int(qBound<qint64>(1, ProgressUnits(total, total), INT_MAX));
    // For example, a total of 3 GiB gives a maximum of 3072 (MiB), and with files left the value
    // stops at 3071.
    const int highest = filesLeft > 0 ? bar.maximum - 1 : bar.maximum;
    if (total == 0) {
        bar.value = allDone ? highest : 0;
        return bar;
    }
    bar.value = int(qBound<qint64>(0, ProgressUnits(copiedBytes, total), highest));
    return bar;
}

}  // namespace copybar
