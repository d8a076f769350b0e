// The dynamic-disk private header and VBLK slots over arbitrary bytes.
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
        if (r.type == disks::VblkRecord::Type::Volume)
            volumes.append({r.objectId, disks::LdmLetterText(r.letter)});
        else if (r.type == disks::VblkRecord::Type::Component)
            components.append({r.objectId, r.volumeId});
        else if (r.type == disks::VblkRecord::Type::Partition && r.sizeKnown)
            partitions.append({r.componentId, static_cast<qint64>(r.relStart), static_cast<qint64>(r.size & 0xFFFFFFFFFFFF), r.diskObjectId});
    }
    disks::JoinLdmRecords(volumes, components, partitions, true, size ? data[0] : 0);
    return 0;
}
