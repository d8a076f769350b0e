// Records of the disks, partitions and scan target, shared by every part.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPersistentModelIndex>
#include <QString>
#include <QtGlobal>

// One contiguous run of a file on the disk: first and last sector, both
// inclusive. Or a hole of a sparse file: sectors of the file that lie on no
// sector of the disk and read as zeros (startSec -1, endSec its length in
// sectors); make and test one with Hole and isHole.
struct FileFragment {
    qint64 startSec = 0;
    qint64 endSec = 0;

    static FileFragment Hole(qint64 sectors) { return {-1, sectors}; }
    bool isHole() const { return startSec == -1 && endSec > 0; }
};

// The current scan target.
struct ScanObject {
    QString diskName;          // identity text of the disk
    QString driveLetter;       // "(C:)" or empty
    qint16 diskNum = 0;        // -1 when none
    qint64 partitionStartSector = 0;  // -1 for a whole disk
    qint64 totalSec = 0;       // sectors of the scan target, the progress maximum
    qint64 diskTotalSec = 0;   // the disk's total sectors
    quint8 scanState = 0;      // 0 stopped, 1 running, 2 disk lost
    qint64 scanStartSec = 0;
    qint64 scanEndSec = 0;     // exclusive end of the range
    quint8 afterScanState = 0; // 2 after a scan has ended
    quint8 imageSource = 0;
};

// One physical disk that could be opened.
struct DiskInfo {
    qint32 diskNum = 0;
    qint64 totalSec = 0;
    QString sizeText;
    QString diskModel;
};

// One partition found in a partition table.
struct PartitionInfo {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 partitionSizeSec = 0;
    QString driveLetter;
    QString volumeLabel;
    QByteArray partitionId;
};

// A result-tree row hidden for the show-deleted or show-hidden option: the
// persistent index of the row's own column-0 item. It follows its row through
// a sort or a header click, where a row number would name another row.
struct HiddenRowRef {
    QPersistentModelIndex index;
};
