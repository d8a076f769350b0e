// The totals of a copy (files and bytes to copy) against what the copy then
// meets: a folder read again, a record read again or a size learnt only at
// the copy. What the totals walk counted is counted once, what it never saw
// is added as it is met, so the copied counters never run past their totals
// and end equal to them when everything came out.
#pragma once

#include "fs/EntryRules.h"
#include "fs/FolderAgain.h"
#include "core/CopyTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace copytotals {

struct Change {
    qint32 files = 0;
    qint64 bytes = 0;
    bool operator==(const Change& o) const { return files == o.files && bytes == o.bytes; }
    Change operator-() const { return {-files, -bytes}; }
};

// A file the copy is about to write: one the totals counted (at
// countedSize) changes them only by what its size turned out to be; one
// they never counted adds itself. Sizes below 0 (not known) count as 0.
Change ForFile(bool counted, qint64 countedSize, qint64 sizeNow);

// The files the totals counted below a folder read again that its reading
// never met: they will not be copied, so they leave the totals.
Change ForFilesNotMet(const QHash<QString, qint64>& notMet);

// The files of a folder read again that a copy will write below place: all
// but those done by entry or lying below a folder done (done holds
// FolderEntryKey and ChildFolderPlace keys), each counted as a file the
// totals never saw. Added when the folder is read, before any of them is
// written, so the bar stays below full while one of them is left.
Change ForFilesAhead(const QVector<CopyItem>& files, const QSet<QString>& done, const QString& place);

// A listed folder (a folder, a root or a group of records that did not read
// whole) stands in the totals as one entry left, with no bytes, since what
// it holds is not known: the copy that lists it adds it, and the pass that
// reads it whole takes it out again, counting the files it writes in its
// place. So a folder is never counted as a file copied.
Change ForFolderEntry();

// Adds a change to the totals, the size text with them.
void Add(CheckListFileInfo& totals, const Change& change);

// The files the totals walk counted below entry index of a scanned list (a
// ticked folder: every file below it, deleted ones only while shown, less
// what the user unticked: the files and folders in unticked, as
// FolderEntryKey and ChildFolderPlace give them), by their entry's key
// (FolderEntryKey below place), with the size counted.
template <template <typename> class Seq, typename Info>
QHash<QString, qint64> CountedBelow(const Seq<Info>& list, int index, const QString& place, bool showDeleted,
                                    const QSet<QString>& unticked = {})
{
    const FolderContents scanned = ListedFolderContents(
        list, index, place, showDeleted, [] { return false; },
        [](const Info& info, const QString&) {
            CopyItem item;
            item.size = entryrules::SizeOf(info);
            return item;
        });
    QHash<QString, qint64> out;
    for (const CopyItem& item : scanned.files)
        if (!EntryDone(unticked, item) && !BelowEntryDone(unticked, place, item.relFolder))
            out.insert(FolderEntryKey(item.relFolder, item.name, item.entryPos), qMax<qint64>(item.size, 0));
    return out;
}

}  // namespace copytotals
