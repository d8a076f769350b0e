// A real disk for the copy tests: an ext4 partition made by mke2fs -d from
// files whose bytes we know, found again on the disk with debugfs, so a
// hand-set list of files found by type points at real bytes.
#pragma once

#include "core/Public.h"
#include "support/Fixture.h"
#include "support/CopyWindow.h"
#include "support/ResultModel.h"

#include <QEventLoop>
#include <QMap>
#include <QObject>
#include <QTimer>

namespace copytest {

constexpr qint64 kPartStart = 2048;
constexpr qint64 kPartSectors = 16384;  // 8 MiB

struct PlacedFile {
    QByteArray bytes;
    qint64 startByte = -1;  // absolute on the disk
};

struct CarveDisk {
    QString disk;
    QMap<QString, PlacedFile> files;  // by name
};

// Builds the disk in dir: a.jpg, b.jpg, c.png and d.pdf (a 70,000-byte
// pattern), each stored in one run of blocks (checked).
bool MakeCarveDisk(const fixture::TempDir& dir, CarveDisk& out);

// Makes the image disk 0 and opens the shared disk handle.
class DiskOpen {
public:
    explicit DiskOpen(const QString& disk);
    ~DiskOpen();

private:
    fixture::DiskTableScope m_table;
};

// The rows "按类型恢复的文件" > category > type > file rows, as the main window
// builds them from Public::fileTypeHash; returns the branch row.
QStandardItem* AddTypeBranch(QStandardItemModel* model, const QMap<QString, QStringList>& categories);
// The type row with that text below the branch.
QStandardItem* FindRow(QStandardItem* parent, const QString& text);
// Ticks the branch, the category and the type fully.
void TickType(QStandardItem* branch, const QString& category, const QString& type);

// Starts a SaveFile worker and waits (at most a minute) for SaveFileEnd.
bool RunCopy(testmodel::CopyWindow& window);
// The same for the copy of the one row item.
bool RunOneItemCopy(testmodel::CopyWindow& window, QStandardItem* item);

// Runs the real fast scan over the scope the caller set (images::DiskScope)
// into the published result model, with deleted and hidden rows shown, then
// ticks every row but the metadata files. False when the scan did not end.
bool ScanAndTickAll(QStandardItemModel* model);
// The same scan with the show-deleted and show-hidden settings as they
// stand, nothing ticked.
bool Scan(QStandardItemModel* model);
// The full scan of the whole disk 0 (diskSectors) into model, deleted and
// hidden rows shown, no automatic record; false unless it ended once.
bool FullScan(QStandardItemModel* model, qint64 diskSectors);

constexpr qint64 kFatSectors = 80000;  // about 40 MiB: room for FAT32
// A disk whose FAT32 partition (mkfs.fat, mcopy) holds five files in nested
// folders, one of them then deleted with mdel: four live files.
QString MakeFat32Disk(const fixture::TempDir& dir);

// Every path below root, relative, sorted, folders ending with "/".
QStringList Listing(const QString& root);

// Sets the copy state back to a clean start.
void ResetCopyState(const QString& savePath);

// The scan's result saved as a full record (kind 1; 0 a simple one), cleared
// as between two jobs, and the record opened again (its trees read from the
// disk as it now reads).
bool ReopenedFromRecord(const fixture::TempDir& dir, int kind = 1);

}  // namespace copytest
