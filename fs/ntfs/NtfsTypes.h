// NTFS records shared through Public: the MFT record parsed last, run lists,
// MFT fragments and the per-partition node array.
#pragma once

#include "fs/ntfs/RecordRuns.h"

#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

namespace ntfs {
class RecordNames;
}

// One run of a run list. lcn is stored as the list stores it: absolute for
// the first run, the signed distance from the previous run's first cluster
// for every later one. A hole of a sparse file is a run with sparse set and
// lcn 0, so the running sum still gives each real run's absolute cluster.
struct DataRun {
    qint64 lcn = 0;
    qint64 clusterCount = 0;
    bool sparse = false;
    bool operator==(const DataRun& o) const
    {
        return lcn == o.lcn && clusterCount == o.clusterCount && sparse == o.sparse;
    }
};

// NTFS times are stored as FILETIME plus this offset (100-ns units).
constexpr qint64 kNtfsTimeOffset = 0x430DE32B53LL;

struct MftRecordInfo {
    QString fileName;              // name of the last accepted $FILE_NAME
    qint64 fileSize = 0;
    QList<qint32> parentIndexList; // parents of the $FILE_NAME attributes, each once
    qint32 mftIndex = -1;          // -1: no record parsed
    quint8 recordFlags = 255;      // bit 0 in use, bit 1 directory; 255: no record parsed
    QList<DataRun> dataRunList;    // runs of the unnamed $DATA
    qint32 residentOffset = 0;     // resident $DATA content inside the 1,024 bytes
    qint64 recordSec = 0;
    quint8 nonResident = 0;
    QString volumeName;
    qint64 createTime = 0;         // FILETIME + kNtfsTimeOffset
    qint64 modifyTime = 0;
    qint64 accessTime = 0;
    qint64 indexAllocLcn = -1;     // first cluster of $INDEX_ALLOCATION; -1 when none
    quint8 compressed = 0;
    quint8 hidden = 0;
    quint8 encrypted = 0;
    qint64 baseMftIndex = -1;      // base record named by an extension record; -1 for a base record
    // The unnamed $DATA as its first extent describes it, for the copy: the
    // real (uncompressed) size, the bytes written so far (what lies past them
    // reads as zeros) and, for a compressed stream, log2 of the clusters of
    // one compression unit (0: not compressed).
    qint64 dataRealSize = 0;
    qint64 dataInitSize = 0;
    quint8 compressionUnit = 0;
};

struct MftSampleFile {
    qint32 mftIndex = 0;
    QString suffix;
    qint64 dataLcn = 0;
};

// A run of consecutive MFT records in consecutive sectors: record r lies at
// firstSec + 2 * (r - firstMftIndex).
struct MftFragment {
    qint32 firstMftIndex = 0;
    qint64 firstSec = 0;
    qint32 lastMftIndex = 0;
    qint64 lastSec = 0;
    QList<MftSampleFile> sampleList;
};

// Laid out for size (24 bytes): a volume of kMaxRecords records has as many
// nodes, and the node array must still fit one QVector.
struct NtfsFileNode {
    QList<qint32> childIndexList;
    qint64 fileSize = -1;
    quint16 nameLength = 0;
    quint8 flags = 255;            // record header flags; 255 when no record was read
};

struct NtfsLostDir {
    qint32 mftIndex = 0;           // the parent record that is not usable
    QList<qint32> childIndexList;
};

struct NtfsPartitionInfo {
    qint32 diskNum = -1;
    qint64 partitionStartSector = -1;
    qint64 partitionSizeSec = 0;
    qint32 secPerCluster = -1;
    qint64 mftStartSec = 0;
    QList<MftFragment> mftFragmentList;
    QVector<NtfsFileNode> fileNodeList;
    QList<NtfsLostDir> lostDirList;
    QString fsType = QStringLiteral("NTFS");
    // What the builder kept of each record for a listing, when asked to
    // (NtfsRecordNames.h); null otherwise.
    std::shared_ptr<const ntfs::RecordNames> keptNames;
    // The name of each record as the tree build read it (the same store as
    // keptNames when a listing asked for one): a copy that cannot read a
    // record again still knows what the tree called it. Null after a scan
    // record was loaded.
    std::shared_ptr<const ntfs::RecordNames> scannedNames;
    // Records the tree build could not read (their sectors failed): the
    // copy reads them again, and lists them while they still fail.
    QVector<ntfs::RecordRun> unreadRecords;
};

// Node layout of fileNodeList: records 0..L, then the meta node and the lost node.
namespace ntfs {

constexpr qint32 kRootRecord = 5;
// Records below this number are the metadata files.
constexpr qint32 kFirstUserRecord = 16;
// A node array is made only when the last record number L is at least this.
constexpr qint32 kMinLastRecord = 17;
// Upper bound of any node array, whatever the disk claims (64 GiB of MFT).
// A volume with more records is built up to this bound and says so.
constexpr qint64 kMaxRecords = 64LL * 1024 * 1024;
static_assert((kMaxRecords + 3) * qint64(sizeof(NtfsFileNode)) < 0x7FFFFFFFLL - 64,
              "the node array of the largest volume must fit one QVector");

inline QString MetaNodeName() { return QStringLiteral("元文件"); }
inline QString LostNodeName() { return QStringLiteral("找不到路径的文件"); }
inline qint32 MetaNodeIndex(qint32 lastRecord) { return lastRecord + 1; }
inline qint32 LostNodeIndex(qint32 lastRecord) { return lastRecord + 2; }

// A lost group stands for its records: one that holds none gives no row and
// no folder, yet keeps its place, so "目录_k" numbers the same groups in the
// tree, the listing and the copy.
inline bool IsEmptyLostGroup(const NtfsLostDir& group) { return group.childIndexList.isEmpty(); }
// True when some lost group holds a record: only then is there a lost-path folder.
inline bool HasLostRecords(const NtfsPartitionInfo& partition)
{
    for (const NtfsLostDir& group : partition.lostDirList)
        if (!IsEmptyLostGroup(group))
            return true;
    return false;
}

// The last record number L the node array of a partition covers: the
// lastMftIndex of its last fragment, capped by what the partition can hold
// (two sectors a record), by mftCapacity when the $MFT's own runs are known
// (> 0) and by kMaxRecords. -1 when the partition gets no nodes.
qint32 LastNodeRecord(const NtfsPartitionInfo& partition, qint64 mftCapacity = 0);

// The records a partition can have on a disk of diskSectors sectors: no
// more than the disk holds behind the partition's start (two sectors a
// record), and no record number whose sectors no MFT run puts on the disk.
// It is the mftCapacity for LastNodeRecord; 0 when no record lies on the
// disk; -1 when the disk's size is not known (no cap).
qint64 RecordCapacityOnDisk(const NtfsPartitionInfo& partition, qint64 diskSectors);

// The size a partition without a boot sector gets from its $Bitmap: one bit
// per cluster of secPerCluster sectors, cut at diskEnd. -1 when the size or
// the cluster is not positive or start does not lie before diskEnd.
qint64 SizeFromBitmapBytes(qint64 bitmapBytes, qint32 secPerCluster, qint64 start, qint64 diskEnd);

// The record cut to a disk of diskSectors (0 or less: not known): no volume
// is listed past the disk's end, whatever its boot sector claims. A size
// not known (0) stays so.
void CutNtfsRecordToDisk(NtfsPartitionInfo* partition, qint64 diskSectors);

// Makes the L + 3 empty nodes of the layout (root, meta and lost node marked).
// False (and nothing made) when the partition gets no nodes.
bool InitNodeArray(NtfsPartitionInfo& partition, qint64 mftCapacity = 0);

}  // namespace ntfs
