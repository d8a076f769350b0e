// The scan target as the disk list gives it, and the choice of the job a
// double-click starts on it. Pure: cell texts and numbers in, a record out.
#pragma once

#include "core/DiskTypes.h"

#include <QChar>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace target {

// Columns of the disk list.
enum Column { kColText = 0, kColSize = 1, kColDiskNum = 2, kColStart = 3, kColSectors = 4 };

// What a row of the disk list makes the target. Cell lists hold the texts of
// columns 0 to 4 (missing cells read as empty, empty cells as 0).
struct RowTarget {
    bool diskRow = false;
    qint16 diskNum = -1;
    QString diskName;
    QString driveLetter;
    qint64 partitionStartSector = -1;
    qint64 totalSec = 0;
    qint64 diskTotalSec = 0;
    qint64 scanStartSec = 0;
    qint64 scanEndSec = 0;
    QString rowText;
};

// A row whose column 2 is not empty is a disk row; any other row takes its
// disk from `diskRow`, the cells of its parent.
RowTarget FromCells(const QStringList& row, const QStringList& diskRow);
// The same from a row of the disk list's model.
RowTarget FromIndex(const QModelIndex& index);

// Writes the row's target into the record; the scan state and the two
// after-scan flags are left alone.
void Apply(const RowTarget& row, ScanObject& object);
// True when the record already holds the row's target.
bool Holds(const ScanObject& object, const RowTarget& row);

// The drive letter at the end of a row text ("本地磁盘(C:)" gives 'C'); null
// when the text is too short to end in a drive text or ends in none.
QChar RowDriveLetter(const QString& rowText);

// The jobs a double-click can start.
enum class Job { PartitionSearch, BitLockerListing, FullScan, FastScan };

// Disk minus partition below this (11 GiB) marks a system disk's main volume.
constexpr qint64 kSystemVolumeRoom = 0x1600000;

struct JobInput {
    bool diskRow = false;
    int bitLockerStatus = -1;  // 1 protected; anything else not
    qint64 diskTotalSec = 0;
    qint64 totalSec = 0;
    int driveLetterLength = 0;
    bool systemFolders = false;  // the letter's drive holds "windows" and "boot"
};

// A disk row searches for lost partitions; a protected volume is listed
// through the file system; a system volume filling nearly all of its disk
// gets a full sector scan; anything else a fast scan.
Job DecideJob(const JobInput& in);

}  // namespace target
