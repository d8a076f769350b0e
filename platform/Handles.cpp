// CreateFileA, ReadFile and their companions over Linux file descriptors.
#include "platform/DiskState.h"
#include "platform/DiskTable.h"
#include "platform/ErrorCodes.h"
#include "platform/Volumes.h"
#include "platform/SparseFiles.h"
#include "platform/WinApi.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HandleObject {
    int fd = -1;
    int disk = -1;            // disk-table index, -1 for a plain file
    std::string diskPath;     // the table entry the handle was opened on
    bool overlapped = false;
    std::int64_t filePointer = 0;
    bool waitWillFail = false;  // the last read was "pending" and its wait fails
    bool pendingFailed = false; // the last read was "pending" and never completed
    DWORD lastTransferred = 0;
    char volumeLetter = 0;    // 'C' for "\\.\C:", 0 otherwise
    std::int64_t baseOffset = 0;  // a volume's start on its device: offsets are relative to it
    std::int64_t volumeLength = 0;
    bool token = false;       // a process-token placeholder without a descriptor
    bool writable = false;    // an output file opened by CreateFileW for writing
    std::string filePath;     // the path CreateFileW opened (for the file faults)
    std::shared_ptr<platform::CompletionQueue> port;  // the port the handle is bound to
    ULONG_PTR portKey = 0;
    std::shared_ptr<platform::CompletionQueue> ownQueue;  // set when the handle is a port
    LPOVERLAPPED hungRead = nullptr;  // a read that will never complete on its own
};

std::mutex g_handlesLock;
std::set<HandleObject*> g_handles;

HandleObject* Lookup(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto* obj = static_cast<HandleObject*>(h);
    return g_handles.count(obj) ? obj : nullptr;
}

// A file this program opened for writing; null, with the last error set, for
// anything else. Disks and files opened for reading are never written.
HandleObject* LookupOutputFile(HANDLE h)
{
    HandleObject* obj = Lookup(h);
    if (!obj || obj->token || obj->fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!obj->writable || obj->disk >= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return obj;
}

// "\\.\PHYSICALDRIVE12" -> 12; -1 when the name is not a physical drive.
int PhysicalDriveNumber(const char* name)
{
    static const char kPrefix[] = "\\\\.\\PHYSICALDRIVE";
    const std::size_t n = sizeof(kPrefix) - 1;
    if (strncasecmp(name, kPrefix, n) != 0)  // Windows device names ignore case
        return -1;
    const char* digits = name + n;
    if (*digits == '\0')
        return -1;
    int value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 1000)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// Disk-state checks for a read on a disk handle: 0 when the read may go on.
DWORD DiskReadFault(HandleObject* obj, std::uint64_t offset, std::uint64_t length, bool& failWait,
                    bool& pend)
{
    failWait = false;
    pend = false;
    if (obj->disk < 0)
        return 0;
    platform::DiskState& s = platform::State();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A held range keeps its reads waiting until the test lets them go.
    auto held = [&] {
        for (const platform::UnreadableRange& r : s.held)
            if (r.disk == obj->disk && r.count > 0 && length > 0 && offset / 512 <= r.first + r.count - 1
                && (offset + length - 1) / 512 >= r.first)
                return true;
        return false;
    };
    if (held()) {
        ++s.heldWaiting;
        s.heldChanged.wait(lock, [&] { return !held(); });
        --s.heldWaiting;
    }
    s.readCounts[obj->disk]++;
    const auto goneAt = s.goneAtSector.find(obj->disk);
    if (goneAt != s.goneAtSector.end() && length > 0 && goneAt->second >= offset / 512
        && goneAt->second <= (offset + length - 1) / 512) {
        s.goneDisks.insert(obj->disk);
        s.goneAtSector.erase(goneAt);
    }
    if (s.goneDisks.count(obj->disk))
        return ERROR_NOT_READY;
    platform::EnsureTableLoadedLocked(s);
    // The entry the handle was opened on is no longer in the table: the disk is gone.
    const bool present = obj->disk < static_cast<int>(s.table.size()) && obj->disk < platform::kMaxDisks
        && s.table[obj->disk] == obj->diskPath;
    if (!present)
        return ERROR_NOT_READY;
    if (obj->overlapped && s.failWaits > 0) {
        --s.failWaits;
        failWait = true;
        return 0;
    }
    if (length == 0)
        return 0;
    const std::uint64_t firstSec = offset / 512;
    const std::uint64_t lastSec = (offset + length - 1) / 512;
    for (const platform::UnreadableRange& r : s.unreadable) {
        if (r.disk != obj->disk || r.count == 0)
            continue;
        const std::uint64_t rLast = r.first + r.count - 1;
        if (firstSec <= rLast && lastSec >= r.first) {
            s.failedReads.push_back({obj->disk, firstSec, lastSec - firstSec + 1});
            return ERROR_CRC;
        }
    }
    if (obj->overlapped && s.pendReads > 0) {
        --s.pendReads;
        pend = true;
    }
    return 0;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD /*creationDisposition*/,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto obj = new HandleObject;
    obj->overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    std::string path;
    const int disk = PhysicalDriveNumber(fileName);
    if (disk >= 0) {
        path = platform::DiskPath(disk);
        bool gone = false;
        {
            platform::DiskState& s = platform::State();
            std::lock_guard<std::mutex> lock(s.mutex);
            gone = s.goneDisks.count(disk) != 0;
        }
        if (path.empty() || gone) {
            delete obj;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        obj->disk = disk;
        obj->diskPath = path;
    } else if (std::strncmp(fileName, "\\\\.\\", 4) == 0) {
        // A volume ("\\.\C:") opens only when the volume map holds its letter;
        // other device names have no Linux counterpart.
        platform::VolumeOpenTarget target;
        if (!platform::ResolveVolumeDevice(fileName + 4, target)) {
            delete obj;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        path = target.path;
        obj->disk = target.disk;
        obj->diskPath = target.disk >= 0 ? path : std::string();
        obj->volumeLetter = target.letter;
        obj->baseOffset = target.baseOffset;
        obj->volumeLength = target.length;
    } else {
        path = fileName;
        for (char& c : path)
            if (c == '\\')
                c = '/';
    }
    // Source disks and files are only ever read: never opened for writing,
    // whatever access the caller asked for. A disk-table entry (a disk, or a
    // volume on one) is opened without waiting, and only when it is a file or
    // a block device: a named pipe among the disks would hold the open.
    if (obj->disk >= 0) {
        int err = 0;
        const char* notDisk = nullptr;
        std::uint32_t notDiskCode = 0;
        obj->fd = platform::OpenDiskPath(path, err, notDisk, notDiskCode);
        if (obj->fd < 0) {
            delete obj;
            SetLastError(notDisk ? notDiskCode : platform::WinErrorFromErrno(err));
            return INVALID_HANDLE_VALUE;
        }
    } else {
        obj->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (obj->fd < 0) {
            const int err = errno;
            delete obj;
            SetLastError(platform::WinErrorFromErrno(err));
            return INVALID_HANDLE_VALUE;
        }
    }
    // A table entry that is no disk stays out of the disk list as one that cannot be opened.
    std::uint32_t notDisk = 0;
    if (disk >= 0 && platform::NotADiskFd(obj->fd, notDisk)) {
        ::close(obj->fd);
        delete obj;
        SetLastError(notDisk);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        g_handles.insert(obj);
    }
    SetLastError(ERROR_SUCCESS);
    return obj;
}

BOOL CloseHandle(HANDLE handle)
{
    HandleObject* obj = Lookup(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        g_handles.erase(obj);
    }
    if (obj->fd >= 0)
        ::close(obj->fd);
    delete obj;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped)
{
    if (bytesRead)
        *bytesRead = 0;
    if (overlapped)
        overlapped->InternalHigh = 0;
    // Nothing stale survives a failed read: every failure zero-fills the buffer.
    auto fail = [&](DWORD code) {
        if (buffer && bytesToRead)
            std::memset(buffer, 0, bytesToRead);
        SetLastError(code);
        return FALSE;
    };
    HandleObject* obj = Lookup(handle);
    if (!obj)
        return fail(ERROR_INVALID_HANDLE);
    if (!buffer && bytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint64_t offset;
    if (overlapped)
        offset = (static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    else
        offset = static_cast<std::uint64_t>(obj->filePointer);
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - bytesToRead
        || offset + bytesToRead > static_cast<std::uint64_t>(INT64_MAX - obj->baseOffset))
        return fail(ERROR_NEGATIVE_SEEK);
    if (obj->token)
        return fail(ERROR_INVALID_HANDLE);
    // A volume handle reads relative to the volume's start on its device.
    const std::uint64_t relative = offset;
    offset += static_cast<std::uint64_t>(obj->baseOffset);

    if (overlapped && obj->port && platform::TakeHangRead()) {
        // A read that never completes: no data, no packet, until cancelled.
        if (buffer && bytesToRead)
            std::memset(buffer, 0, bytesToRead);
        obj->hungRead = overlapped;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    bool failWait = false;
    bool pend = false;
    const DWORD fault = DiskReadFault(obj, offset, bytesToRead, failWait, pend);
    obj->lastTransferred = 0;
    obj->pendingFailed = false;
    if (fault)
        return fail(fault);
    if (failWait) {
        obj->waitWillFail = true;
        obj->pendingFailed = true;
        return fail(ERROR_IO_PENDING);
    }

    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < bytesToRead) {
        const ssize_t n = ::pread(obj->fd, out + done, bytesToRead - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(platform::WinErrorFromErrno(errno));
        }
        if (n == 0)
            break;  // end of the device
        done += static_cast<std::uint64_t>(n);
    }
    if (done < bytesToRead)
        std::memset(out + done, 0, bytesToRead - done);  // past the end reads as zeros
    obj->lastTransferred = static_cast<DWORD>(done);
    if (bytesRead)
        *bytesRead = static_cast<DWORD>(done);
    if (overlapped)
        overlapped->InternalHigh = done;
    else
        obj->filePointer = static_cast<std::int64_t>(relative + done);
    if (overlapped && obj->port)
        obj->port->post({static_cast<std::uint32_t>(done), obj->portKey, overlapped, 0});
    if (pend) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD /*milliseconds*/)
{
    HandleObject* obj = Lookup(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (obj->waitWillFail) {
        obj->waitWillFail = false;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Reads complete before ReadFile returns: the handle is always signalled,
    // and the thread's error code is left as the read set it.
    return WAIT_OBJECT_0;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL /*wait*/)
{
    HandleObject* obj = Lookup(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bytesTransferred)
        *bytesTransferred = overlapped ? static_cast<DWORD>(overlapped->InternalHigh)
                                       : obj->lastTransferred;
    if (obj->pendingFailed) {
        // The read whose wait failed never delivered anything.
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod)
{
    HandleObject* obj = Lookup(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t distance;
    if (distanceToMoveHigh)
        distance = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceToMoveHigh)) << 32)
            | static_cast<std::uint32_t>(distanceToMove));
    else
        distance = distanceToMove;
    std::int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = obj->filePointer;
    } else if (moveMethod == FILE_END) {
        base = platform::FdSizeBytes(obj->fd);
        if (base < 0) {
            SetLastError(platform::WinErrorFromErrno(errno));
            return INVALID_SET_FILE_POINTER;
        }
        if (obj->volumeLetter && obj->volumeLength > 0)
            base = obj->volumeLength;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if ((distance > 0 && base > INT64_MAX - distance) || base + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    obj->filePointer = base + distance;
    if (distanceToMoveHigh)
        *distanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(obj->filePointer) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<std::uint64_t>(obj->filePointer) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    HandleObject* obj = Lookup(handle);
    if (!obj || !size) {
        SetLastError(obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::int64_t bytes = platform::FdSizeBytes(obj->fd);
    if (bytes < 0) {
        SetLastError(platform::WinErrorFromErrno(errno));
        return FALSE;
    }
    size->QuadPart = bytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    if (overlapped)
        overlapped->InternalHigh = 0;
    HandleObject* obj = LookupOutputFile(handle);
    if (!obj)
        return FALSE;
    if (!buffer && bytesToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t start = overlapped
        ? static_cast<std::int64_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset)
        : obj->filePointer;
    if (start < 0 || start > INT64_MAX - static_cast<std::int64_t>(bytesToWrite)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    // A test may let only part of the bytes reach a "full" target.
    const std::uint64_t allowed = platform::TakeWriteBudget(obj->filePath, bytesToWrite);
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::uint64_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < allowed) {
        const ssize_t n = ::pwrite(obj->fd, in + done, allowed - done, static_cast<off_t>(start + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = platform::WinErrorFromErrno(errno);
            break;
        }
        if (n == 0) {
            error = ERROR_DISK_FULL;
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    if (error == ERROR_SUCCESS && done < bytesToWrite)
        error = ERROR_DISK_FULL;
    if (bytesWritten)
        *bytesWritten = static_cast<DWORD>(done);
    if (overlapped)
        overlapped->InternalHigh = done;
    else
        obj->filePointer = start + static_cast<std::int64_t>(done);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (overlapped && obj->port)
        obj->port->post({static_cast<std::uint32_t>(done), obj->portKey, overlapped, 0});
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle)
{
    HandleObject* obj = LookupOutputFile(handle);
    if (!obj)
        return FALSE;
    const std::int64_t size = platform::FdSizeBytes(obj->fd);
    if (size < 0) {
        SetLastError(platform::WinErrorFromErrno(errno));
        return FALSE;
    }
    if (obj->filePointer < size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A test may let a "full" target take no more bytes.
    const std::uint64_t grow = static_cast<std::uint64_t>(obj->filePointer - size);
    if (platform::TakeWriteBudget(obj->filePath, grow) < grow) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    while (::ftruncate(obj->fd, static_cast<off_t>(obj->filePointer)) != 0) {
        if (errno != EINTR) {
            SetLastError(platform::WinErrorFromErrno(errno));
            return FALSE;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform {

bool DescribeHandle(HANDLE handle, HandleInfo& info)
{
    HandleObject* obj = Lookup(handle);
    if (!obj)
        return false;
    info.fd = obj->fd;
    info.disk = obj->disk;
    info.diskPath = obj->diskPath;
    info.volumeLetter = obj->volumeLetter;
    info.baseOffset = obj->baseOffset;
    info.volumeLength = obj->volumeLength;
    info.token = obj->token;
    info.writable = obj->writable && obj->disk < 0;
    return true;
}

HANDLE NewFileHandle(int fd, const std::string& path, bool overlapped, bool writable)
{
    auto obj = new HandleObject;
    obj->fd = fd;
    obj->filePath = path;
    obj->overlapped = overlapped;
    obj->writable = writable;
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.insert(obj);
    return obj;
}

HANDLE NewPortHandle()
{
    auto obj = new HandleObject;
    obj->ownQueue = std::make_shared<CompletionQueue>();
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.insert(obj);
    return obj;
}

std::shared_ptr<CompletionQueue> PortQueue(HANDLE port)
{
    HandleObject* obj = Lookup(port);
    return obj ? obj->ownQueue : nullptr;
}

bool BindToPort(HANDLE handle, std::shared_ptr<CompletionQueue> queue, std::uintptr_t key)
{
    HandleObject* obj = Lookup(handle);
    if (!obj || obj->ownQueue || obj->token)
        return false;
    obj->port = std::move(queue);
    obj->portKey = key;
    return true;
}

bool CancelPendingRead(HANDLE handle, void* overlapped)
{
    HandleObject* obj = Lookup(handle);
    if (!obj || !obj->hungRead || (overlapped && overlapped != obj->hungRead))
        return false;
    LPOVERLAPPED ov = obj->hungRead;
    obj->hungRead = nullptr;
    if (obj->port)
        obj->port->post({0, obj->portKey, ov, ERROR_OPERATION_ABORTED});
    return true;
}

HANDLE NewTokenHandle()
{
    auto obj = new HandleObject;
    obj->token = true;
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.insert(obj);
    return obj;
}

}  // namespace platform
