// The NTFS size path from the boot sector to the node array: the input is a
// small disk whose sector 0 is an NTFS boot sector; its $MFT record gives the
// runs, and the node array made for them never holds more nodes than the
// disk holds records (plus the three fixed ones), whatever sizes the boot
// sector and the runs claim.
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/NtfsTypes.h"
#include "scan/BootRecords.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 512 || size > (1u << 20))
        return 0;
    const scan::NtfsBootSector boot = scan::ParseNtfsBootSector(data, 512);
    if (boot.status != scan::ParseStatus::Ok)
        return 0;
    NtfsPartitionInfo p = scan::MakeNtfsRecord(boot, 0, 0);
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    quint8 record[ntfs::kRecordSize];
    reader.read(p.mftStartSec, record, ntfs::kRecordSize);
    MftRecordInfo mft;
    ntfs::ParseRecord(record, ntfs::kRecordSize, mft);
    p.mftFragmentList = scan::MftFragmentsFromRuns(mft.dataRunList, p.mftStartSec, p.secPerCluster);
    const qint64 diskSectors = reader.sectorCount();
    const qint64 capacity = ntfs::RecordCapacityOnDisk(p, diskSectors);
    if (capacity < 0 || capacity > diskSectors / 2)
        __builtin_trap();
    if (capacity == 0)
        return 0;
    ntfs::InitNodeArray(p, capacity);
    if (p.fileNodeList.size() > capacity + 2)
        __builtin_trap();
    return 0;
}
