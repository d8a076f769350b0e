// The exFAT directory walk over a whole (small) image: the boot sector, the
// FAT, entry sets across windows and clusters, file chains and the queue of
// folders, with every bound in place.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "scan/BootRecords.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 512 || size > (1u << 20))
        return 0;
    DbrInfoExFat record;
    // Sectors past the input read as zeros; allow a volume up to 4 MiB.
    if (!scan::MakeExFatRecord(scan::ParseExFatBootSector(data, 512), 0, 0, &record, 8192))
        return 0;
    Public::DbrList_ExFat.clear();
    ExFatFileInfo root;
    root.isDir = 1;
    record.fileInfoList.append(root);
    Public::DbrList_ExFat.append(record);
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    {
        BuildTree_ExFat builder(&reader);
        builder.setSettleDelay(0);
        // The walk of the work body without its rows: the root, then every
        // folder queued while reading.
        builder.ReadDir(0, 0, record.rootCluster);
        for (int i = 0; i < builder.dirQueue().size(); ++i) {
            const ExFatDirRef ref = builder.dirQueue()[i];
            builder.ReadDir(0, ref.recordIndex, ref.firstCluster);
        }
        const DbrInfoExFat& p = Public::DbrList_ExFat[0];
        for (int k = 0; k < p.fileInfoList.size(); ++k) {
            for (int c : p.fileInfoList[k].childFileIndexList) {
                if (c <= k || c >= p.fileInfoList.size())
                    __builtin_trap();  // a child list pointing backwards or outside
            }
        }
    }
    Public::DbrList_ExFat.clear();
    return 0;
}
