/*
 * Turns a row of the disk and partition tree into a scan target. FromIndex reads the row's cells
 * and its parent's, FromCells fills a RowTarget, Apply copies it into a ScanObject and Holds
 * compares the two. A row with a disk number is a whole disk; other rows take their disk fields
 * from the parent row. DecideJob picks the job from the row kind, the BitLocker status and the
 * room left on the disk.
 */
#include "ui/ScanTarget.h"

#include "core/DriveLetters.h"

#include <limits>

namespace target {

namespace {

QString Cell(const QStringList& cells, int column)
{
    // A missing column gives an empty string, so a short row reads as empty text and 0.
    return cells.value(column);
}

qint64 Number(const QStringList& cells, int column)
{
    return Cell(cells, column).toLongLong();
}

qint64 SaturatedEnd(qint64 start, qint64 size)
{
    qint64 end = 0;
    // Example: start 2048 with 1000 sectors ends at 3048. A sum past 64 bits is held at the
    // extreme on the side of size's sign.
    if (__builtin_add_overflow(start, size, &end))
        return size < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return end;
}

QStringList RowCells(const QModelIndex& index)
{
    QStringList cells;
    if (!index.isValid())
        return cells;
    for (int column = kColText; column <= kColSectors; ++column)
        cells << index.sibling(index.row(), column).data().toString();
    return cells;
}

}  // namespace

RowTarget FromIndex(const QModelIndex& index)
{
    // A top-level row's parent index is invalid, so its disk list is empty.
    return FromCells(RowCells(index), RowCells(index.parent()));
}

RowTarget FromCells(const QStringList& row, const QStringList& diskRow)
{
    RowTarget t;
    t.rowText = Cell(row, kColText);
    t.diskRow = !Cell(row, kColDiskNum).isEmpty();
    const QStringList& disk = t.diskRow ? row : diskRow;
    t.diskNum = static_cast<qint16>(Cell(disk, kColDiskNum).toInt());
    t.diskName = Cell(disk, kColText).trimmed();
    t.diskTotalSec = Number(disk, kColSectors);
    t.totalSec = Number(row, kColSectors);
    if (t.diskRow) {
        // -1 marks a whole disk, whose scan starts at sector 0.
        t.partitionStartSector = -1;
        t.scanStartSec = 0;
    } else {
        t.driveLetter = t.rowText;
        t.partitionStartSector = Number(row, kColStart);
        t.scanStartSec = t.partitionStartSector;
    }
    t.scanEndSec = SaturatedEnd(t.scanStartSec, t.totalSec);
    return t;
}

void Apply(const RowTarget& row, ScanObject& object)
{
    object.diskNum = row.diskNum;
    object.diskName = row.diskName;
    object.driveLetter = row.driveLetter;
    object.partitionStartSector = row.partitionStartSector;
    object.totalSec = row.totalSec;
    object.diskTotalSec = row.diskTotalSec;
    object.scanStartSec = row.scanStartSec;
    object.scanEndSec = row.scanEndSec;
}

bool Holds(const ScanObject& object, const RowTarget& row)
{
    // The scan range is not compared, so an object whose range was narrowed still holds the row.
    return object.diskNum == row.diskNum && object.diskName == row.diskName
        && object.driveLetter == row.driveLetter && object.partitionStartSector == row.partitionStartSector
        && object.totalSec == row.totalSec && object.diskTotalSec == row.diskTotalSec;
}

QChar RowDriveLetter(const QString& rowText)
{
    // A drive text is "(X:)": four characters at the end of the row text.
    const QString text = rowText.trimmed();
    if (text.size() < 4 || !text.endsWith(QLatin1String(":)")) || text.at(text.size() - 4) != QLatin1Char('('))
        return QChar();
    return disks::DriveLetterChar(text.right(4));
}

Job DecideJob(const JobInput& in)
{
    if (in.diskRow)
        return Job::PartitionSearch;
    if (in.bitLockerStatus == 1)
        return Job::BitLockerListing;
    qint64 room = 0;
    // If the subtraction overflows, room stays unknown and no full scan is chosen.
    const bool roomKnown = !__builtin_sub_overflow(in.diskTotalSec, in.totalSec, &room);
    if (roomKnown && room < kSystemVolumeRoom && in.driveLetterLength > 2 && in.systemFolders)
        return Job::FullScan;
    return Job::FastScan;
}

}  // namespace target
