// The dynamic-disk private header and VBLK slots over arbitrary bytes, the
// join of the records and the cap of the joined partitions.
#include "core/Ldm.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    disks::ParsePrivhead(data, size);
    QList<disks::LdmVolume> volumes;
    QList<disks::LdmComponent> components;
    QList<disks::LdmPartition> partitions;
    for (std::size_t pos = 0; pos < size; pos += disks::kVblkSlotSize) {
        const disks::VblkRecord r = disks::ParseVblkSlot(data + pos, size - pos);
        // A size is taken only as a number of 1 to 8 bytes.
        if (r.sizeKnown && (r.sizeLength < 1 || r.sizeLength > 8))
            __builtin_trap();
        if (r.type == disks::VblkRecord::Type::Volume && r.volumeKnown)
            volumes.append({r.objectId, disks::LdmLetterText(r.letter)});
        else if (r.type == disks::VblkRecord::Type::Component)
            components.append({r.objectId, r.volumeId});
        else if (r.type == disks::VblkRecord::Type::Partition && r.sizeKnown)
            partitions.append({r.componentId, static_cast<qint64>(r.relStart), static_cast<qint64>(r.size & 0xFFFFFFFFFFFF), r.diskObjectId});
    }
    const QList<disks::LdmListed> joined =
        disks::JoinLdmRecords(volumes, components, partitions, true, size ? data[0] : 0);
    const qint64 diskSectors = size > 1 ? qint64(data[1]) << 16 : 0;
    int dropped = 0;
    const QList<disks::LdmListed> kept = disks::CapLdmPartitions(joined, diskSectors, &dropped);
    // What the cap keeps starts on the disk, overlaps nothing kept before it
    // and stays within the bound; everything else was counted as dropped.
    if (kept.size() > disks::kMaxLdmPartitions || kept.size() + dropped != joined.size())
        __builtin_trap();
    for (int i = 0; i < kept.size(); ++i) {
        if (kept[i].start < 0 || kept[i].size <= 0 || (diskSectors > 0 && kept[i].start >= diskSectors))
            __builtin_trap();
        for (int j = 0; j < i && kept.size() < 64; ++j) {
            const qint64 endI = diskSectors > 0 ? qMin(kept[i].start + kept[i].size, diskSectors) : kept[i].start + kept[i].size;
            const qint64 endJ = diskSectors > 0 ? qMin(kept[j].start + kept[j].size, diskSectors) : kept[j].start + kept[j].size;
            if (kept[i].start < endJ && kept[j].start < endI)
                __builtin_trap();
        }
    }
    return 0;
}
