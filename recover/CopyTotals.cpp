/*
 * Builds the Change values a copy applies to its totals as it meets files and folders; Add applies
 * them to CheckListFileInfo and refreshes the size text only when bytes moved.
 */
#include "recover/CopyTotals.h"

#include "core/Public.h"


namespace copytotals {

Change ForFile(bool counted, qint64 countedSize, qint64 sizeNow)
{
    const qint64 now = qMax<qint64>(sizeNow, 0);
    if (!counted)
        return {1, now};
    // A counted file adds no file, only its size difference: counted at 100, now -1 (unknown),
    // gives {0, -100}.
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

Change ForFilesAhead(const QVector<CopyItem>& files, const QSet<QString>& done, const QString& place)
{
    Change out;
    for (const CopyItem& item : files) {
        // Entries done, or below a folder done, are skipped and add nothing.
        if (EntryDone(done, item) || BelowEntryDone(done, place, item.relFolder))
            continue;
        const Change one = ForFile(false, 0, item.size);
        out.files += one.files;
        out.bytes += one.bytes;
    }
    return out;
}

Change ForFolderEntry() { return {1, 0}; }

void Add(CheckListFileInfo& totals, const Change& change)
{
    if (change.files != 0)
        totals.copyFileNum += change.files;
    if (change.bytes != 0) {
        totals.fileTotalByte += change.bytes;
        totals.sizeText.set(Public::FileSizeText(totals.fileTotalByte));
    }
}

}  // namespace copytotals
