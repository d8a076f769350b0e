// The label readers: directory-entry and $Volume parsers over the bytes, and
// the whole label walk (FAT32, NTFS, exFAT) over an image made of the input.
#include "core/SectorReader.h"
#include "core/VolumeLabels.h"
#include "core/DriveLetters.h"
#include "core/DiskModel.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    disks::FindFat32LabelEntry(data, size);
    disks::FindExFatLabelEntry(data, size);
    disks::ParseNtfsVolumeRecord(data, size);
    disks::ModelTextFromDescriptor(data, size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    disks::MountedDeviceMatches(bytes.left(4), 2048, "\\DosDevices\\C:", bytes.mid(4));
    disks::MountedDeviceMatches(bytes.left(16), 0, "\\DosDevices\\C:", bytes.mid(16));
    MemorySectorReader reader(bytes);
    disks::ReadVolumeLabel(reader, 0);
    return 0;
}
