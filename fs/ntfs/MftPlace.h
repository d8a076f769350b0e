// Where MFT records lie on the disk: the $MFT's data runs mapped to fragments
// by bytes, and the read of a record that straddles two runs. Every road that
// maps or reads records by their fragments goes through here.
#pragma once

#include "core/SectorReader.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QList>

#include <functional>

namespace ntfs {

// The fragments of the $MFT named by its data runs, run 0 beginning at
// mftStartSec. Records are 1 KiB (two sectors) counted by bytes through the
// runs, so a run of an odd number of sectors leaves its last record with one
// sector in this run and one in the next. Such a record is a fragment of its
// own: one record (first == last) whose lastSec is the sector of its second
// half, not its first. A record whose second half lies in no run is left out.
// Stops at a sparse or empty run and at one that makes no sense.
QList<MftFragment> FragmentsFromMftRuns(const QList<DataRun>& runs, qint64 mftStartSec, qint32 secPerCluster);

// How many of record 0's fragments (byRuns), from the first on, the disk
// bears out: a fragment counts when a run the scan found lies where it
// places that run's records, or, where none does, when one of its first
// records read from its place is that record (holdsRecord). A record that
// straddles two runs counts with the fragment after it. The rest of the runs
// is not trusted: a damaged run list would place records where none lie.
int AgreeingFragments(const QList<MftFragment>& byRuns, const QList<MftFragment>& found,
                      const std::function<bool(qint32 record, qint64 sector)>& holdsRecord);

// Whether record 0's runs, laid from record 0's sector, place one of the
// found runs of more than minSpan record numbers exactly where the scan found
// it, for some cluster size.
bool RunsPlaceALongFoundRun(const QList<DataRun>& runs, qint64 recordZeroSec, const QList<MftFragment>& found,
                            qint32 minSpan);

// True for the one-record fragment of a record that straddles two runs.
inline bool IsStraddlingFragment(const MftFragment& f)
{
    return f.firstMftIndex == f.lastMftIndex && f.lastSec != f.firstSec;
}

// Record 0 of a $MFT whose first run is one 512-byte cluster straddles that
// run and the next, so the sector after its first half is no part of it.
// From the first half alone (head, one sector at headSec): the sector its
// own runs put its second half in, when its header and attributes end in
// that half and say so; -1 otherwise. Only the first half's update sequence
// can be checked here: IsRecordZero checks both once the second is read.
qint64 StraddlingRecordZeroTail(const quint8* head, qint64 headSec);

// Whether the two halves (one sector each) make the $MFT's own record 0,
// the update sequence checked in both.
bool IsRecordZero(const quint8* head, const quint8* tail);

// The found run that goes on from straddling record 0 (f): the one of
// more than minSpan record numbers beginning with record 1 right after the
// sector of record 0's second half. Its index in found, or -1.
int RunAfterStraddlingRecordZero(const QList<MftFragment>& found, const MftFragment& f, qint32 minSpan);

// The sector of the second half of the record whose first half is at sector:
// the next sector, unless a straddling fragment says otherwise.
qint64 RecordTailSector(const QList<MftFragment>& fragments, qint64 sector);

// buffer holds `records` records read as consecutive sectors from firstSec.
// Reads again the second half of each straddling record among them from the
// sector it really lies in. A failed read leaves that half zero-filled (the
// record then fails its check); the result is the first failure, or ok.
SectorReadResult MendStraddlingRecords(SectorReader& reader, const QList<MftFragment>& fragments, qint64 firstSec,
                                       int records, void* buffer);

}  // namespace ntfs
