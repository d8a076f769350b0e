// The NTFS tree builder: turns MFT runs found on the disk into partition
// records, reads and links every MFT record of every NTFS partition, and
// builds the first level of each partition's result-tree rows. Never started
// as a thread: the jobs call its steps on their own worker thread.
#pragma once

#include "core/DiskTypes.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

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
    NtfsPartitionInfo FindPartitionFromMft(NtfsPartitionInfo r);
    // The size of a volume placed from its MFT; 0 when nothing tells it.
    qint64 FoundVolumeSize(const NtfsPartitionInfo& r);
    // Replaces the found fragments of r (record 0 first) by those its $MFT
    // record's runs name, as far as they agree with the disk; true when all
    // of them do (nothing is left to search).
    bool placeByMftRuns(NtfsPartitionInfo& r);
    // A found run from record 0 too short to start a volume on its own whose
    // record 0's runs place a long found run where the scan found it, or
    // whose first run the records found go on from past a straddling record.
    bool startsByMftRuns(const MftFragment& f);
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
    MftRecordInfo readRecord(const NtfsPartitionInfo& partition, qint64 sector);
    // Reads `records` records into the batch buffer; the error code of the
    // failed read, 0 when read.
    quint32 readBatch(qint64 sector, int records);
    // After a failed batch read: the batch's first `records` records one at a
    // time, the unreadable ones zeroed and named in one error row. False when
    // the disk was lost meanwhile.
    bool readRecordsOneByOne(qint64 batchSector, int records);
    // False when a stop request ended it.
    bool buildPartition(int index);
    // Sectors of the disk being read: the reader's size, else the scan target's.
    qint64 diskSectors();
    void addProgress();

    std::unique_ptr<SectorReader> m_diskReader;
    SectorReader* m_reader = nullptr;
    std::function<bool(qint64, const QString&)> m_signatureCheck;
};
