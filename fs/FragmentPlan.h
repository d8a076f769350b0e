// A FAT32, exFAT or Ext file's fragment list (inclusive sector runs from the tree
// build) turned into the byte runs the one writer copies.
#pragma once

#include "core/DiskTypes.h"
#include "fs/CopyItem.h"

#include <QList>
#include <QVector>

struct FragmentPlan {
    QVector<CopyRun> runs;
    // The list could not be followed to its end (a run ending before it
    // starts, or one that comes back onto sectors already taken: a loop):
    // the runs stop there and the file is listed as not copied whole.
    bool cutShort = false;
};

// Whole inclusive sectors per fragment, in order, and holes as zeros; the
// writer cuts them at the file size. A run that overlaps an earlier one ends
// the list (a chain that loops back).
FragmentPlan PlanFragmentCopy(const QList<FileFragment>& fragments);

// The bytes of a file past validBytes read as zeros whatever its sectors
// hold (exFAT's valid data length): the runs are cut there and a hole makes
// up the rest of size. Nothing changes when validBytes is negative or not
// below size, or when the runs end before it (those bytes are missing).
void ZerosPastValidData(FragmentPlan& plan, qint64 validBytes, qint64 size);

// A listed file's runs and size for the writer: its fragments planned,
// zeros past its valid data, and its size (item.size on entry) cut to what
// the partition holds. Shared by the copy of the scan's lists and of folders
// read again, so both copy the same bytes.
void PlaceListedRuns(CopyItem& item, const QList<FileFragment>& fragments, qint64 validBytes, qint64 partitionBytes);
