// Where an NTFS file's bytes are, as the copy's byte runs: clusters of its
// data runs, holes of a sparse file, compressed units to be decoded, and
// zeros past the bytes written so far. Pure: a parsed record in, runs out.
#pragma once

#include "fs/ntfs/NtfsTypes.h"
#include "fs/CopyItem.h"

#include <QVector>
#include <QtGlobal>

struct NtfsDataPlan {
    QVector<CopyRun> runs;
    qint64 size = 0;        // bytes of the file to write
    bool cutShort = false;  // the record claims more than maxBytes
};

// The non-resident $DATA of record as byte runs on the disk, for a partition
// starting at partitionStartSector with secPerCluster. maxBytes caps what a
// record may claim (sparse files may be larger than their partition, but
// not without bound).
NtfsDataPlan PlanNtfsData(const MftRecordInfo& record, qint64 partitionStartSector, qint32 secPerCluster,
                          qint64 maxBytes);
