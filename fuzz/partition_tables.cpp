// MBR, EBR, GPT entries and whole-disk boot sectors over arbitrary bytes,
// and the extended-chain walk over an image made of the input.
#include "core/PartitionTables.h"
#include "core/SectorReader.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    disks::ParseMbr(data, size);
    disks::ParseEbr(data, size);
    disks::ParseGptEntries(data, size, size / 512 + 1);
    disks::ParseWholeDiskBootSector(data, size);
    // Against a disk of the input's size: the volume never claims more.
    const quint64 diskSectors = size / 512 + 1;
    const disks::WholeDiskVolume whole = disks::ParseWholeDiskBootSector(data, size, diskSectors);
    if (whole.sizeSectors > diskSectors)
        __builtin_trap();
    if (size >= 512) {
        const disks::MbrTable t = disks::ParseMbr(data, size);
        MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
        for (const disks::MbrEntry& e : t.entries)
            if (disks::IsExtendedType(e.type))
                disks::WalkExtendedChain(reader, e.start % 4096);
    }
    return 0;
}
