// Internal state of the platform layer shared by the disk table and the
// handle calls. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct UnreadableRange {
    int disk;
    std::uint64_t first;
    std::uint64_t count;
};

struct DiskState {
    std::mutex mutex;
    std::vector<std::string> table;
    bool overridden = false;
    bool loaded = false;
    std::vector<UnreadableRange> unreadable;
    std::set<int> goneDisks;
    int failWaits = 0;
    int pendReads = 0;
    std::map<int, std::uint64_t> readCounts;
};

DiskState& State();
// Loads the table from the environment unless loaded or set by a test; call with the lock held.
void EnsureTableLoadedLocked(DiskState& s);
// Path of disk n in the current table, empty when there is none.
std::string DiskPath(int disk);
// Size in bytes of an open file or block device; -1 when unknown.
std::int64_t FdSizeBytes(int fd);

// What the handle calls know of an open handle (Handles.cpp).
struct HandleInfo {
    int fd = -1;
    int disk = -1;
    std::string diskPath;
    char volumeLetter = 0;
    std::int64_t baseOffset = 0;
    std::int64_t volumeLength = 0;
    bool token = false;
};
bool DescribeHandle(void* handle, HandleInfo& info);
// A handle that stands for the process token; CloseHandle accepts it.
void* NewTokenHandle();

}  // namespace platform
