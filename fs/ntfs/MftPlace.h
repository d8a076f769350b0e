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
// The same, foundThere telling whether a run found lies where a fragment
// places its records (SamePlace), as a lookup may tell it.
int AgreeingFragments(const QList<MftFragment>& byRuns, const std::function<bool(const MftFragment& f)>& foundThere,
                      const std::function<bool(qint32 record, qint64 sector)>& holdsRecord);

// What one record read from the place a fragment gives it shows.
enum class RecordAtPlace { Holds, Other, Unread };

// The same, where a read may fail: a fragment whose first records all fail
// to read is neither borne out nor refuted. It counts as record 0 places it
// when an earlier fragment was borne out and no later one is refuted (the
// first later one that reads is borne out, or none follows): its records
// are then read by the build, which keeps those that still fail as unread
// for the copy, never left out without a word.
int AgreeingFragments(const QList<MftFragment>& byRuns, const std::function<bool(const MftFragment& f)>& foundThere,
                      const std::function<RecordAtPlace(qint32 record, qint64 sector)>& atPlace);

// Whether found run g lies where fragment f places the records both hold
// (they share a record number).
bool SamePlace(const MftFragment& f, const MftFragment& g);

// Where record 0's runs, borne out by the disk for their first `agreed`
// fragments (AgreeingFragments), go wrong from fragment `agreed` on, the
// records found take its place: the found run with the lowest first record
// from that fragment's first (past it, when that record straddles two runs),
// at most kMaxFoundGap records on (the longest of equals), whose records and
// the ones it reaches back to lie clear of the agreed fragments. Its index in
// found, or -1.
int FoundRunAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed, const QList<MftFragment>& found);

// The records between a straddling record and the found run after it that
// may be missing from the scan (never used, so never written), as the scan
// lets a run jump.
constexpr qint64 kMaxFoundGap = 1023;

// The first record a found run may begin with to take fragment `agreed`'s
// place (past a straddling record, the one after it); -1 when agreed names
// no fragment past the first.
qint64 FirstRecordAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed);

// Whether found run g may take fragment `agreed`'s place at all: it begins
// less than kMaxFoundGap records past FirstRecordAfterAgreedRuns, and its
// records and the ones it reaches back to lie clear of the agreed fragments.
// FoundRunAfterAgreedRuns picks among those.
bool FoundRunFollowsAgreedRuns(const QList<MftFragment>& byRuns, int agreed, const MftFragment& g);

// The same, only where fragment `agreed` is a record straddling two runs.
int FoundRunAfterStraddlingRecord(const QList<MftFragment>& byRuns, int agreed, const QList<MftFragment>& found);

// The fragments that take the place of `wrong` (the first fragment the runs
// place wrongly) from found run g: g reaching back to wrong's first record;
// a straddling record first, its second half in the sector before them.
QList<MftFragment> PlacedByFoundRun(const MftFragment& wrong, const MftFragment& g);

// The found run that goes on from found run f, record 0's own and not of
// the $MFT mirror's four records, when f is where record 0's first
// run (its runs laid from f with 512-byte clusters) puts it and the records
// found go on past that run (FoundRunAfterAgreedRuns) with a run of more than
// minSpan records: a $MFT too short to start a volume by its first run alone.
// Its index in found, or -1.
int FoundRunAfterFirstRun(const QList<DataRun>& runs, const MftFragment& f, const QList<MftFragment>& found,
                          qint32 minSpan);
// The fragments record 0's runs place from found run f (512-byte clusters)
// when FoundRunAfterFirstRun would look past the first of them; none
// otherwise. The found run it gives is the one that takes fragment 1's place.
QList<MftFragment> FragmentsPastFirstRun(const QList<DataRun>& runs, const MftFragment& f);
bool FoundRunGoesOnAfterFirstRun(const QList<DataRun>& runs, const MftFragment& f, const QList<MftFragment>& found,
                                 qint32 minSpan);

// Whether the runs record 0 names, laid from its found run `zero` (byRuns),
// leave that run where it lies: a first run holding record 1 too is borne out
// only where the scan found record 1 right after record 0, since a copy of
// record 0 left elsewhere names the same runs from a place of its own.
bool FirstRunBorneOutByZero(const QList<MftFragment>& byRuns, const MftFragment& zero);

// The found run of more than minSpan records, beginning past record 0 and
// apart from record 0's own found run `zero`, that record 0's runs, laid from
// zero's first sector, place exactly where the scan found it, for the
// smallest cluster size that does. Where that size's first run holds
// record 1 too, zero must hold it as well. Its index in found (the cluster
// size in secPerCluster), or -1.
int FoundRunPlacedByRuns(const QList<DataRun>& runs, const MftFragment& zero, const QList<MftFragment>& found,
                         qint32 minSpan, qint32* secPerCluster = nullptr);

// Whether the fragments record 0's runs place (byRuns, laid from found run
// f) begin with a first run that holds f's records from f's first sector on,
// and more runs follow it; f holds record 0 whole and more records than the
// mirror's four. Records a fresh volume never wrote (16 to 23) may end f
// short of that run, and of the span that starts a volume on its own.
bool FirstRunCovers(const QList<MftFragment>& byRuns, const MftFragment& f);

// Whether the fragments byRuns places past the first, as far as `agreed`
// (AgreeingFragments), hold a whole record (one that does not straddle).
bool AgreedPastFirstRun(const QList<MftFragment>& byRuns, int agreed);

// Two found runs of records 0-3 (mftSec, mirrSec): the $MFT's own first
// run and its mirror, when the mirror lies as far past the first as record
// 1's first cluster (mirrLcn) lies past record 0's (mftLcn), for a cluster
// size. That cluster size; 0 when none fits or the volume would start before
// sector 0.
qint32 MirrorPairClusterSize(qint64 mftSec, qint64 mirrSec, qint64 mftLcn, qint64 mirrLcn);

// A boot sector found at its own place (boot) read as the backup a volume
// keeps at its start plus its total sectors: the same record moved back by
// that count, $MFT start with it. partitionSizeSec is 0 when it cannot be a
// backup (no size, or the volume would start before sector 0).
NtfsPartitionInfo PlacedAsBackup(const NtfsPartitionInfo& boot);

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

// The first cluster of the $MFT named by record 0 (record: two sectors as
// read), from the whole record, or from its first half alone when its
// header and attributes end there (a second half lost or misnamed); -1 when
// neither is the $MFT's own record 0 with a first data run.
qint64 RecordZeroFirstLcn(const quint8* record);
// Its data runs, read the same way; empty when neither reads as record 0.
QList<DataRun> RecordZeroRuns(const quint8* record);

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
