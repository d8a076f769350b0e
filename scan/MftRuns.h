// Gathering the MFT records met by the full scan into runs of consecutive
// records in consecutive sectors, with a few sample files per run. Pure.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QList>
#include <QString>

namespace scan {

// The type tag a record gives as a sample file: the extension of a file
// in use whose extension begins with a known type, or "LogFile"/"UpCase" for
// those system files; empty otherwise.
QString MftSampleTag(const QString& fileName, qint32 mftIndex, quint16 recordFlags);

// Where a record met at sector s lies when it continues the last run (at
// most the gap a run may jump): the number a record with the short header,
// which carries none, takes. -1 when it continues no run.
qint64 FoundRecordPlace(const QList<MftFragment>& runs, qint64 s);

// Adds record r found at sector s (its name for the record-0 rule; its
// first data run's cluster when it has one) to the runs.
void AddFoundMftRecord(QList<MftFragment>& runs, qint32 r, qint64 s, const QString& fileName,
                       const QString& tag, bool hasDataRun, qint64 firstLcn);

// Adds record 0 found straddling two runs (its first half at headSec, its
// second at tailSec) as a one-record run of its own, which the next
// record's run never replaces: record 1 on begins right after tailSec.
void AddStraddlingRecordZero(QList<MftFragment>& runs, qint64 headSec, qint64 tailSec);

// Adds a record the scan parsed (info, its sector in recordSec) to the runs.
// A compressed or encrypted record lies in the $MFT like any other and
// extends the runs (with volume compression on, every file made later is
// one), but gives no sample: its first cluster holds no readable signature.
void AddScannedMftRecord(QList<MftFragment>& runs, const MftRecordInfo& info);

}  // namespace scan
