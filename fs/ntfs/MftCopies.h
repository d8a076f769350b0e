// Disks that hold many copies of one volume's structures (boot sectors, a
// record 0, runs of records): which boot sector places a record 0, and the
// lookups that keep placing linear in the copies instead of copies x copies.
// Pure: values in, values out.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <functional>
#include <vector>

namespace ntfs {

// Whether a boot sector's place is the one the record 0 at its $MFT start
// bears out: that start lies as many clusters past the volume's start as
// record 0's first run begins at (firstLcn). The main boot sector and the
// backup in the volume's last sector agree; a copy moved to another sector
// that names the same record 0 does not.
bool BootPlaceBorneOut(const NtfsPartitionInfo& boot, qint64 firstLcn);

// Where a found run of records 0-3 must begin to be the $MFT mirror of the
// $MFT's first run at mftSec (MirrorPairClusterSize): one sector for each
// cluster size that fits, the smallest size first.
QList<qint64> MirrorPairSectors(qint64 mftSec, qint64 mftLcn, qint64 mirrLcn);

// The found runs that record 0's runs may place on their own (more than
// minSpan records, beginning past record 0), ordered by first sector, so a
// lookup passes over the few a run's sectors hold instead of every run found.
class PlaceableRuns {
public:
    PlaceableRuns() = default;
    PlaceableRuns(const QList<MftFragment>& found, qint32 minSpan);

    // The found run that record 0's runs, laid from zero's first sector, put
    // exactly where it lies (its first and last record), clear of zero's own
    // sectors, for the smallest cluster size that puts one so; the cluster
    // size in secPerCluster. indexOf gives a run's index in the caller's list
    // (-1 when the run has left the list since); of several runs the lowest
    // index. -1 when none.
    int placedBy(const QList<DataRun>& runs, const MftFragment& zero,
                 const std::function<int(const MftFragment& run)>& indexOf, qint32* secPerCluster = nullptr) const;

private:
    std::vector<MftFragment> m_bySector;
};

// The found runs by first record number, so the run that takes the place of
// the first fragment record 0's runs place wrongly (FoundRunAfterAgreedRuns)
// is looked up among the few that begin within kMaxFoundGap records of it.
class RunsByFirstRecord {
public:
    RunsByFirstRecord() = default;
    explicit RunsByFirstRecord(const QList<MftFragment>& found);

    // What FoundRunAfterAgreedRuns gives over the caller's list, which is
    // the list indexed or has since only lost runs, keeping their order;
    // indexOf gives a run's index in it (-1 when the run has left it).
    int afterAgreedRuns(const QList<MftFragment>& byRuns, int agreed,
                        const std::function<int(const MftFragment& run)>& indexOf) const;

private:
    // The lowest first record first; of equals the longest, then the list's order.
    std::vector<MftFragment> m_byRecord;
};

// The found runs by the sector record 0 would lie in were their records
// where they lie (two sectors a record back from the first), so whether a run
// lies where a fragment places its records (SamePlace) is looked up among the
// runs of that one sector instead of every run found.
class RunsByPlace {
public:
    RunsByPlace() = default;
    explicit RunsByPlace(const QList<MftFragment>& found);

    // Whether a run indexed, still in the caller's list (indexOf >= 0), lies
    // where f places the records both hold.
    bool holds(const MftFragment& f, const std::function<int(const MftFragment& run)>& indexOf) const;

private:
    static qint64 placeOf(const MftFragment& g);
    QMultiHash<qint64, MftFragment> m_byPlace;
};

// Where a run lies in the found list while a search only takes runs out of
// it (their order kept): by bisection over the places they had when the list
// was indexed, instead of a pass over the list for each run looked up. A run
// the list did not hold then, or a list whose runs were not all in it, is
// looked for run by run.
class FoundRunPlaces {
public:
    FoundRunPlaces() = default;
    explicit FoundRunPlaces(const QList<MftFragment>& found);

    // g's index in list (equal in sectors and records), or -1.
    int indexIn(const QList<MftFragment>& list, const MftFragment& g) const;

    // The same, run by run.
    static int indexByPass(const QList<MftFragment>& list, const MftFragment& g);

private:
    using Key = QPair<QPair<qint64, qint64>, QPair<qint32, qint32>>;
    static Key keyOf(const MftFragment& g);
    QHash<Key, int> m_place;
    // False when two runs indexed were equal: then a place names neither.
    bool m_distinct = true;
};

}  // namespace ntfs
