// The NTFS tree builder: turns MFT runs found on the disk into partition
// records, reads and links every MFT record of every NTFS partition, and
// builds the first level of each partition's result-tree rows. Never started
// as a thread: the jobs call its steps on their own worker thread.
#pragma once

#include "core/DiskTypes.h"
#include "fs/ntfs/MftCopies.h"
#include "fs/ntfs/NtfsTypes.h"
#include "fs/ntfs/RecordHeads.h"
#include "fs/ntfs/VolumeIdentity.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QVector>

#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class Public;
class SectorReader;

class BuildBirTree : public QThread {
    Q_OBJECT
public:
    BuildBirTree();
    ~BuildBirTree() override;

    // The whole build, as a job that owns the builder runs it on its own
    // thread: fragment search, reading and linking, then the rows.
    void BuildNtfsTree();

    // Fragment search: Public::mftFragmentList -> partitions of DbrList_NTFS.
    void FindMftFragments();
    // moreSamples: those of the run that goes on from a record 0 found apart.
    NtfsPartitionInfo FindPartitionFromMft(NtfsPartitionInfo r, const QList<MftSampleFile>& moreSamples = {});
    // The size of a volume placed from its MFT: its boot sector's, else
    // $Bitmap's, else up to the disk's end.
    qint64 FoundVolumeSize(const NtfsPartitionInfo& r);
    // Replaces the found fragments of r (record 0 first) by those its $MFT
    // record's runs name, as far as they agree with the disk; true when all
    // of them do (nothing is left to search).
    bool placeByMftRuns(NtfsPartitionInfo& r);
    // Appends to r the found fragments that go on from its last one, as far
    // as their samples bear them out.
    void searchFoundRuns(NtfsPartitionInfo& r);
    // A boot sector found by the scan whose $MFT start holds record 0 gives a
    // volume at its place and size when none was placed there: its records
    // where record 0's runs put them as far as the disk bears them out, and
    // the found runs from there. A volume of DbrList_NTFS from firstBuilt on,
    // placed from records alone, whose found runs it takes is dropped.
    void placeFromBootSectors(int firstBuilt);
    // The fragment of the record 0 at boot's $MFT start: whole, or its first
    // half with its second half where its runs put it.
    // Drops the volumes of DbrList_NTFS from firstBuilt on placed from found
    // runs alone, without record 0 (at no boot sector's place), whose first
    // records are byte for byte those another volume, one that holds its
    // record 0, holds at the same numbers: copies of its records, left by a move.
    void dropCopiesOfRecordZeroVolumes(int firstBuilt, const QSet<qint64>& bootStarts);
    bool bootRecordZero(const NtfsPartitionInfo& boot, MftFragment* zero);
    // Drops the volumes of DbrList_NTFS from firstBuilt on whose own records
    // refute their start, keeps one of those that share records past record
    // 0 (the place most of its structures bear out), and cuts each to the
    // disk's end.
    void keepVolumesTheirRecordsBearOut(int firstBuilt);
    // Whether the mirror that record 1 of found run `run` names, read from
    // start with spc sectors a cluster, holds records 0-3.
    bool mirrorBearsOut(qint64 start, qint32 spc, qint64 mftStart, const MftFragment& run);
    ntfs::SectorsRead sectorsRead();
    bool readSectors(qint64 sector, quint8* buffer, int count);
    // The found run that goes on from record 0's found run f when f holds
    // record 0 apart from it: straddling two runs, or record 0's runs (or the
    // records found past its first run) place that run. Its index in
    // Public::mftFragmentList, or -1.
    int runGoingOnFromRecordZero(const MftFragment& f);
    // The cluster size for which record 0 of found run f puts its first run
    // exactly on f and the disk holds its records where its later runs put
    // them; 0 otherwise. Such a run starts a volume however short it is.
    qint32 firstRunGoesOnByRuns(const MftFragment& f);
    // The cluster size for which found run f (records 0-3 or more) is the
    // $MFT's first run and another found run of records 0-3 its mirror,
    // where records 0 and 1 put them apart; 0 otherwise.
    qint32 mirrorPairClusterSize(const MftFragment& f);
    // Whether the samples, but a $LogFile's, all miss their signatures where
    // cluster size spc and record 0's first cluster lcn0 put r's start.
    bool samplesRefute(NtfsPartitionInfo r, qint32 spc, qint64 lcn0, const QList<MftSampleFile>& samples);
    // A start run that no boot sector or record 0's runs place (r, its only
    // run): its own record 0 whose second half is lost, or a record 0 the
    // scan found apart, read from its first half alone, gives the start for
    // a cluster size the run's samples bear out. That record 0 then belongs
    // to this volume and places no other. False, r unchanged, when none does.
    bool placeByFoundRecordZero(NtfsPartitionInfo& r, const QList<MftSampleFile>& samples);
    // Record 0 at `sector` as the fragment before start run s of volume r:
    // whole there, straddling as its runs say, or its second half in the
    // sector before s's record 1 where s's mirror bears out r's start. False
    // when it reads as none of them.
    bool recordZeroBefore(const NtfsPartitionInfo& r, qint64 sector, const MftFragment& s, MftFragment* zero);
    // Whether record 0 of f puts found run `index` exactly where it lies.
    bool placedByRecordZero(const MftFragment& f, int index);
    // The boot sector found (its index in Public::tempDbrList) that places
    // volume r, whose first found run is s: one naming r's $MFT start, or
    // for s past record 0 one whose record 0 puts s where it lies; the first
    // whose place its record 0 bears out, else the first. -1 when none.
    int bootPlacingStart(const NtfsPartitionInfo& r, const MftFragment& s);
    // The boot sectors' record 0s (keys of m_recordZeroAt) by the sector
    // their runs put `record` in, so a start run past record 0 finds those
    // that put it where it lies without trying every one.
    const QMultiHash<qint64, QPair<qint64, qint32>>& recordZerosPlacingAt(qint32 record);
    // The found run (its index in found) record 0's runs, laid from zero,
    // put where it lies, as ntfs::FoundRunPlacedByRuns, looked up by sector.
    int foundRunPlacedByRuns(const QList<DataRun>& runs, const MftFragment& zero, const QList<MftFragment>& found,
                             qint32* secPerCluster = nullptr);
    // 3 the samples confirm p, 0 they refute it, 1 no samples or score 1, -1 score -1.
    int CheckRunSignature(const NtfsPartitionInfo& p, const QList<MftSampleFile>& samples);

    // Reads and links every MFT record of every NTFS partition.
    void buildDirTree();
    // Records the build visits: the sum of each partition's last record number.
    qint64 CountMftRecords();
    // One top-level row per NTFS partition, handed to the GUI thread whole.
    void showDirTree();

    // Reads through another reader (tests: an image); the disk by default.
    void setReader(SectorReader* reader) { m_reader = reader; }
    // Replaces the content-signature test of the fragment search (tests).
    void setSignatureCheck(std::function<bool(qint64, const QString&)> check) { m_signatureCheck = std::move(check); }

    MftFragment candidateFragment;
    NtfsFileNode curNode;
    QList<MftRecordInfo> tempFileList;
    Public* pub = nullptr;
    NtfsLostDir curLostDir;
    HiddenRowRef hiddenRef;
    HiddenRowRef deletedRef;

protected:
    void run() override;

private:
    SectorReader& reader();
    // The error rule after a read; on a lost disk it waits on the tree gate
    // until the user interface gives it back. True when it waited.
    bool handleReadError(quint32 code, qint64 sector);
    // Reads one record with its extensions (found through `partition`'s
    // geometry), through the error rule; a read after a lost disk is
    // repeated once the disk is back.
    // wasRead, when given, tells whether the sectors were read at all.
    MftRecordInfo readRecord(const NtfsPartitionInfo& partition, qint64 sector, bool* wasRead = nullptr);
    // The record read into buffer from sector, mended and parsed.
    MftRecordInfo parseRecordRead(const NtfsPartitionInfo& partition, qint64 sector, quint8* buffer);
    // The record at sector read with f as the only fragment: during the
    // fragment search each is read once however often the search asks for
    // it; a failed read is not kept, so a later ask reads it again.
    ntfs::RecordHead readRecordAlone(const MftFragment& f, qint64 sector);
    // Reads `records` records into the batch buffer; the error code of the
    // failed read, 0 when read.
    quint32 readBatch(qint64 sector, int records);
    // After a failed batch read: the batch's first `records` records one at a
    // time, the unreadable ones zeroed and named in one error row; their
    // places in the batch go to `failed`. False when the disk was lost
    // meanwhile.
    bool readRecordsOneByOne(qint64 batchSector, int records, QList<int>& failed);
    // False when a stop request ended it.
    bool buildPartition(int index);
    // Sectors of the disk being read: the reader's size, else the scan target's.
    qint64 diskSectors();
    void addProgress();

    // Boot sectors by what they name, read once however many name it: the
    // sizes they give by place, and where the record 0 at each $MFT start
    // and cluster size puts the records. Made at the fragment search's
    // start (indexBoots), or at the first use of one of them.
    struct RecordZeroAt {
        qint64 firstLcn = -1;
        QList<MftFragment> byRuns;
        QList<int> boots;
    };
    void indexBoots();
    // The sectors of the record 0s that volumes placed so far hold, each
    // true when its volume lies at a boot sector's place or at the place
    // its record 0 bears out: then no other boot sector places it again.
    QHash<qint64, bool> recordZerosPlaced(const QSet<qint64>& bootStarts);
    // The order boots (with backups) are tried in, by index: those whose
    // place the record 0 at their $MFT start bears out first.
    QVector<int> borneOutFirst(const QList<NtfsPartitionInfo>& boots);
    // The first cluster of the first run of the record 0 at sector
    // (ntfs::RecordZeroFirstLcn), each sector read once; -1 when none.
    qint64 recordZeroFirstLcnAt(qint64 sector);
    // Whether the record 0 at sector is byte for byte one that a volume
    // placed so far holds at a place it bears out (zeroPlaced's true ones).
    bool copiesPlacedRecordZero(qint64 sector, const QHash<qint64, bool>& zeroPlaced);
    // The found runs that may be the mirror of f ($MFT first run whose
    // records 0 and 1 begin at mftLcn and mirrLcn), in the list's order.
    QList<MftFragment> mirrorCandidates(const MftFragment& f, qint64 mftLcn, qint64 mirrLcn);
    // g's index in found; -1 when found does not hold it.
    int indexOfFoundRun(const QList<MftFragment>& found, const MftFragment& g) const;
    // ntfs::FoundRunAfterAgreedRuns over Public::mftFragmentList, looked up
    // by first record during the fragment search.
    int foundRunAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed);
    // Whether a run of Public::mftFragmentList or of `more` lies where f
    // places its records (ntfs::SamePlace), looked up by place during the
    // fragment search.
    bool foundRunThere(const MftFragment& f, const QList<MftFragment>& more);

    QMultiHash<qint64, int> m_bootsByMftStart;
    QHash<QPair<qint64, qint32>, RecordZeroAt> m_recordZeroAt;
    QHash<QPair<qint64, qint32>, qint64> m_bootSizeAt;
    // By record number, then by the sector they put it in: the keys of
    // m_recordZeroAt whose runs place that record there. Made for a record
    // number at its first lookup (recordZerosPlacingAt).
    QHash<qint32, QMultiHash<qint64, QPair<qint64, qint32>>> m_recordZerosByRecord;
    // By sector: record 0's first cluster there (-1: no record 0), and a
    // hash of its two sectors.
    QHash<qint64, QPair<qint64, uint>> m_firstLcnAt;
    bool m_bootsIndexed = false;
    // Made at the fragment search's start, for its lookups by sector.
    std::optional<ntfs::PlaceableRuns> m_placeable;
    std::optional<ntfs::RunsByFirstRecord> m_byFirstRecord;
    std::optional<ntfs::FoundRunPlaces> m_foundPlaces;
    std::optional<ntfs::RunsByPlace> m_byPlace;
    std::optional<QMultiHash<qint64, MftFragment>> m_mirrorRuns;
    std::optional<ntfs::RecordHeads> m_recordsAlone;
    std::unique_ptr<SectorReader> m_diskReader;
    SectorReader* m_reader = nullptr;
    std::function<bool(qint64, const QString&)> m_signatureCheck;
    // Places tried by placeByFoundRecordZero in this search.
    int m_foundZeroPlaces = 0;
};
