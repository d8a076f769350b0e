#include "core/CopyBar.h"

#include <climits>

namespace copybar {

Bar BarOf(qint64 copiedBytes, qint64 totalBytes, bool allDone)
{
    const qint64 total = qMax<qint64>(totalBytes, 0);
    Bar bar;
    bar.maximum = int(qBound<qint64>(1, ProgressUnits(total, total), INT_MAX));
    if (total == 0) {
        bar.value = allDone ? bar.maximum : 0;
        return bar;
    }
    bar.value = int(qBound<qint64>(0, ProgressUnits(copiedBytes, total), bar.maximum));
    return bar;
}

}  // namespace copybar
