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

// Where record 0's runs, borne out by the disk for their first `agreed`
// fragments (AgreeingFragments), go on with a record straddling two runs
// whose second run the disk does not bear out, the records found take that
// run's place: the found run with the lowest first record after the
// straddling one, at most kMaxFoundGap records on (the longest of equals),
// that leaves room for the records between. Its index in found, or -1.
int FoundRunAfterStraddlingRecord(const QList<MftFragment>& byRuns, int agreed, const QList<MftFragment>& found);

// The straddling record's fragment, its second half in the sector before
// the records that lead up to found run g, and g reaching back to the
// record after it: where the found records place them.
QList<MftFragment> PlacedByFoundRun(const MftFragment& straddling, const MftFragment& g);

// Whether found run f, record 0's own and longer than a stray find (or the
// $MFT's mirror), is where record 0's first run (its runs laid from f with
// 512-byte clusters) puts it, and that run ends in a record straddling into
// a second run that a found run of more than minSpan records goes on from
// (FoundRunAfterStraddlingRecord): a $MFT too short to start a volume by
// its first run alone.
bool FoundRunGoesOnAfterFirstRun(const QList<DataRun>& runs, const MftFragment& f, const QList<MftFragment>& found,
                                 qint32 minSpan);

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

// Record 0 that also reads whole from its first half's sector and the next:
// that next sector is a second half its runs no longer name (left behind
// when the $MFT was moved) when its own second half (tail, where its runs
// put it) makes record 0 too and the two sectors after the first half
// (next) are not record 1. Then record 0 straddles two runs as its runs say.
bool StaleSecondHalf(const quint8* head, const quint8* tail, const quint8* next);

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
