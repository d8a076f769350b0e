#include "recover/CopyTotals.h"

#include "core/Public.h"

#include <climits>

namespace copytotals {

Change ForFile(bool counted, qint64 countedSize, qint64 sizeNow)
{
    const qint64 now = qMax<qint64>(sizeNow, 0);
    if (!counted)
        return {1, now};
    return {0, now - qMax<qint64>(countedSize, 0)};
}

Change ForFilesNotMet(const QHash<QString, qint64>& notMet)
{
    Change out;
    for (auto it = notMet.constBegin(); it != notMet.constEnd(); ++it) {
        out.files -= 1;
        out.bytes -= qMax<qint64>(it.value(), 0);
    }
    return out;
}

void Add(CheckListFileInfo& totals, const Change& change)
{
    if (change.files != 0)
        totals.copyFileNum += change.files;
    if (change.bytes != 0) {
        totals.fileTotalByte += change.bytes;
        totals.sizeText.set(Public::FileSizeText(totals.fileTotalByte));
    }
}

Bar BarOf(qint64 copiedBytes, qint64 totalBytes, bool allDone)
{
    const qint64 total = qMax<qint64>(totalBytes, 0);
    Bar bar;
    bar.maximum = int(qBound<qint64>(1, CopyProgressUnits(total, total), INT_MAX));
    if (total == 0) {
        bar.value = allDone ? bar.maximum : 0;
        return bar;
    }
    bar.value = int(qBound<qint64>(0, CopyProgressUnits(copiedBytes, total), bar.maximum));
    return bar;
}

}  // namespace copytotals
