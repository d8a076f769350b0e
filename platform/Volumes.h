// The drive-letter map. Linux has no drive letters, so the map starts empty;
// tests (and, later, a settings page) fill it. A mapped letter names where
// the volume's bytes are (a disk-table entry and an offset, or a device
// path) and where its files are (a mount point).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct VolumeMapEntry {
    char letter = 0;                // 'C'
    std::string label;              // what GetVolumeInformationA reports (local 8-bit text)
    unsigned driveType = 3;         // DRIVE_FIXED
    int disk = -1;                  // disk-table index the volume lies on; -1: no disk extents
    std::uint64_t startOffset = 0;  // byte offset of the volume on that disk
    std::uint64_t length = 0;       // bytes
    std::string devicePath;         // read for "\\.\C:" when the volume is on no listed disk
    std::string mountPoint;         // where the drive's files are listed
};

// Replaces the map; letters are upper-cased, later duplicates are dropped.
void SetVolumeMap(const std::vector<VolumeMapEntry>& entries);
void ClearVolumeMap();
std::vector<VolumeMapEntry> VolumeMap();
// The folder the files of drive X live in; empty when the letter is not mapped.
std::string DriveRootPath(char letter);

// Where "\\.\C:" reads from (used by CreateFileA).
struct VolumeOpenTarget {
    std::string path;
    int disk = -1;
    char letter = 0;
    std::int64_t baseOffset = 0;
    std::int64_t length = 0;
};
// name is the text after "\\.\", such as "C:".
bool ResolveVolumeDevice(const char* name, VolumeOpenTarget& target);

namespace fault {
// Device-control codes that fail with ERROR_IO_DEVICE on every handle, for tests.
void FailDeviceIoControl(unsigned long code, bool fail);
}

}  // namespace platform
