// The table of physical disks behind "\\.\PHYSICALDRIVE<n>", and the fault
// injection that tests use to make sectors unreadable, disks vanish and waits fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr int kMaxDisks = 20;

// The disk table: RECOVER_DISKS (colon-separated image files or block
// devices) when set, otherwise the machine's whole disks in name order.
std::vector<std::string> DiskTable();

// Tests replace the table; an empty path leaves a hole (that disk cannot be opened).
void SetDiskTable(const std::vector<std::string>& paths);
// Forget any table set by a test and read RECOVER_DISKS or /sys/block again.
void ResetDiskTable();

// Size in bytes of the file or block device at a path; -1 when it cannot be opened.
std::int64_t DeviceSizeBytes(const std::string& path);
// Why a path is no disk: it is a directory, a named pipe, a character device
// or a socket ("is a directory", "is a named pipe", ...), or it "holds no
// sectors" (less than one whole 512-byte sector). Null when it is a disk or
// does not open. Such an entry of the table does not open as a disk. Never
// waits: a named pipe is not opened.
const char* NotADisk(const std::string& path);

namespace fault {
// Reads that touch any sector of [first, first+count) on disk n fail with 23.
void AddUnreadableRange(int disk, std::uint64_t firstSector, std::uint64_t count);
// A gone disk fails every read with 21 and every open with 2, until it comes back.
void SetDiskGone(int disk, bool gone);
// Disk n goes at the first read that touches this sector: that read and every
// read and open after it fail as for SetDiskGone, until SetDiskGone(n, false).
// A disk that drops in the middle of a job, at a place the test chooses.
void SetDiskGoneAtSector(int disk, std::uint64_t sector);
// The next n overlapped reads report ERROR_IO_PENDING and their wait fails.
void FailNextWaits(int n);
// The next n overlapped reads deliver their data but report ERROR_IO_PENDING;
// their wait succeeds and leaves 997 as the thread's code, as a slow device does.
void PendNextReads(int n);
// Reads that touch any sector of [first, first+count) on disk n wait until
// ReleaseHeldReads (or Clear), then go on as any other read: a slow sector
// whose read ends when the test lets it.
void HoldReadsAt(int disk, std::uint64_t firstSector, std::uint64_t count);
// Reads waiting in a held range now.
int HeldReads();
// Lets every held read go on, and holds no more.
void ReleaseHeldReads();
// Reads issued on disk n since the last Clear.
std::uint64_t ReadCount(int disk);
// Reads on disk n that an unreadable range failed since the last Clear and
// that touched a sector of [first, first+count).
std::uint64_t FailedReadsTouching(int disk, std::uint64_t firstSector, std::uint64_t count);
// Drop every injected fault and zero the counters.
void Clear();
}  // namespace fault

}  // namespace platform
