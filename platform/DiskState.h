// Internal state of the platform layer shared by the disk table and the
// handle calls. Not for use outside platform/.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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

// A fault on the files written under a path prefix (platform/FileFaults.h).
struct FileFault {
    std::string prefix;
    std::int64_t freeBytes = -1;       // reported free space; -1: the real one
    std::int64_t writeBudget = -1;     // bytes that may still be written; -1: no limit
};

struct DiskState {
    std::mutex mutex;
    std::vector<std::string> table;
    bool overridden = false;
    bool loaded = false;
    std::vector<UnreadableRange> unreadable;
    std::set<int> goneDisks;
    std::map<int, std::uint64_t> goneAtSector;  // disk -> the sector whose read makes it go
    int failWaits = 0;
    int pendReads = 0;
    std::map<int, std::uint64_t> readCounts;
    std::vector<UnreadableRange> failedReads;  // the sectors of each read an unreadable range failed
    int hangReads = 0;
    std::vector<FileFault> fileFaults;
    // Ranges whose reads wait (fault::HoldReadsAt), the reads waiting there,
    // and the signal that lets them go.
    std::vector<UnreadableRange> held;
    int heldWaiting = 0;
    std::condition_variable heldChanged;
};

DiskState& State();
// Loads the table from the environment unless loaded or set by a test; call with the lock held.
void EnsureTableLoadedLocked(DiskState& s);
// Path of disk n in the current table, empty when there is none.
std::string DiskPath(int disk);
// Size in bytes of an open file or block device; -1 when unknown.
std::int64_t FdSizeBytes(int fd);
// Opens a path that stands for a disk read-only, never waiting: the
// descriptor, or -1 with err (an errno) when it does not open, or with notDisk
// and code set when it is no kind of disk (a folder, a named pipe, a character
// device, a socket). Says nothing of its size (NotADiskFd).
int OpenDiskPath(const std::string& path, int& err, const char*& notDisk, std::uint32_t& code);
// Why a disk-table entry, opened as fd, is no disk ("is a directory", "is a
// named pipe", ..., "holds no sectors"), with the Windows code its open fails
// with; null when it is one.
const char* NotADiskFd(int fd, std::uint32_t& code);

// What the handle calls know of an open handle (Handles.cpp).
struct HandleInfo {
    int fd = -1;
    int disk = -1;
    std::string diskPath;
    char volumeLetter = 0;
    std::int64_t baseOffset = 0;
    std::int64_t volumeLength = 0;
    bool token = false;
    bool writable = false;  // an output file opened for writing
};
bool DescribeHandle(void* handle, HandleInfo& info);

// A file or folder opened by CreateFileW; the handle owns the descriptor.
void* NewFileHandle(int fd, const std::string& path, bool overlapped, bool writable);

// The queue behind a completion port.
struct CompletionPacket {
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    void* overlapped = nullptr;
    std::uint32_t error = 0;
};
class CompletionQueue {
public:
    void post(const CompletionPacket& packet);
    // False when nothing came within the time (milliseconds; ~0u waits for ever).
    bool take(CompletionPacket& packet, std::uint32_t milliseconds);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CompletionPacket> m_packets;
};
// The port handle's queue; null when the handle is not a port.
std::shared_ptr<CompletionQueue> PortQueue(void* port);
void* NewPortHandle();
// Binds a file handle to a port; false for an unknown handle.
bool BindToPort(void* handle, std::shared_ptr<CompletionQueue> queue, std::uintptr_t key);
// Posts an aborted packet for the read still pending on the handle; false when there is none.
bool CancelPendingRead(void* handle, void* overlapped);

// The fault that applies to a path (longest matching prefix), copied; false when none.
bool FileFaultFor(const std::string& path, FileFault& fault);
// Takes up to want bytes from the write budget of the path's fault; returns what may be written.
std::uint64_t TakeWriteBudget(const std::string& path, std::uint64_t want);
// True when the next read on a port-bound handle must never complete (and counts it).
bool TakeHangRead();
// A handle that stands for the process token; CloseHandle accepts it.
void* NewTokenHandle();

}  // namespace platform
