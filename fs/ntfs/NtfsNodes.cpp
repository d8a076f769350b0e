#include "fs/ntfs/NtfsTypes.h"

#include "platform/Memory.h"

namespace ntfs {

qint32 LastNodeRecord(const NtfsPartitionInfo& partition, qint64 mftCapacity)
{
    if (partition.mftFragmentList.isEmpty())
        return -1;
    qint64 last = partition.mftFragmentList.last().lastMftIndex;
    // Two sectors a record: a partition of known size holds no more than that.
    if (partition.partitionSizeSec > 0)
        last = qMin(last, partition.partitionSizeSec / 2 - 1);
    if (mftCapacity > 0)
        last = qMin(last, mftCapacity - 1);
    last = qMin(last, kMaxRecords - 1);
    if (last < kMinLastRecord)
        return -1;
    return static_cast<qint32>(last);
}

qint64 RecordCapacityOnDisk(const NtfsPartitionInfo& partition, qint64 diskSectors)
{
    if (diskSectors <= 0)
        return -1;
    const qint64 start = qMax<qint64>(0, partition.partitionStartSector);
    if (start >= diskSectors)
        return 0;
    qint64 lastOnDisk = -1;
    for (const MftFragment& f : partition.mftFragmentList) {
        if (f.firstMftIndex < 0 || f.lastMftIndex < f.firstMftIndex || f.firstSec < 0 || f.firstSec >= diskSectors)
            continue;
        const qint64 fit = (diskSectors - f.firstSec) / 2;  // whole records of the run on the disk
        if (fit < 1)
            continue;
        lastOnDisk = qMax(lastOnDisk, qMin<qint64>(f.lastMftIndex, qint64(f.firstMftIndex) + fit - 1));
    }
    return qMin((diskSectors - start) / 2, lastOnDisk + 1);
}

bool InitNodeArray(NtfsPartitionInfo& partition, qint64 mftCapacity)
{
    partition.fileNodeList.clear();
    const qint32 last = LastNodeRecord(partition, mftCapacity);
    if (last < 0)
        return false;
    // Made whole and written at once: in huge pages where the system can.
    // A large array gets 2 MiB of room past its end (never touched), so that
    // the huge pages inside the block cover nearly all of it.
    const qint64 nodes = qint64(last) + 3;
    constexpr qint64 kRoom = (2 << 20) / qint64(sizeof(NtfsFileNode));
    const qint64 capacity = nodes * qint64(sizeof(NtfsFileNode)) >= (1 << 20) ? nodes + kRoom : nodes;
    partition.fileNodeList.reserve(int(qMin<qint64>(capacity, kMaxRecords + 3)));
    platform::AdviseHugePages(partition.fileNodeList.data(),
                              std::size_t(partition.fileNodeList.capacity()) * sizeof(NtfsFileNode));
    partition.fileNodeList.resize(int(nodes));
    partition.fileNodeList[kRootRecord].flags = 3;
    NtfsFileNode& meta = partition.fileNodeList[MetaNodeIndex(last)];
    meta.flags = 3;
    meta.nameLength = 1;
    NtfsFileNode& lost = partition.fileNodeList[LostNodeIndex(last)];
    lost.flags = 2;
    lost.nameLength = 1;
    return true;
}

void CutNtfsRecordToDisk(NtfsPartitionInfo* partition, qint64 diskSectors)
{
    if (!partition || diskSectors <= 0 || partition->partitionSizeSec <= 0 || partition->partitionStartSector < 0)
        return;
    const qint64 room = qMax<qint64>(0, diskSectors - partition->partitionStartSector);
    if (partition->partitionSizeSec > room)
        partition->partitionSizeSec = room;
}

qint64 SizeFromBitmapBytes(qint64 bitmapBytes, qint32 secPerCluster, qint64 start, qint64 diskEnd)
{
    if (bitmapBytes <= 0 || secPerCluster <= 0 || start < 0 || diskEnd <= start)
        return -1;
    const qint64 sectorsPerByte = 8LL * secPerCluster;
    // The bitmap is rounded up to whole bytes: a volume at the disk's end
    // may claim a little more than is left, so the size is cut there.
    const qint64 room = diskEnd - start;
    if (bitmapBytes > room / sectorsPerByte)
        return room;
    return bitmapBytes * sectorsPerByte;
}

}  // namespace ntfs
