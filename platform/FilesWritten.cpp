// The calls that write the recovered files: creation that never replaces
// (but for the one replacing create of a second copy),
// folders one level at a time, times, free space, renames and removal.
#include "platform/DiskState.h"
#include "platform/ErrorCodes.h"
#include "platform/FilePaths.h"
#include "platform/WinApi.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string Utf8(LPCWSTR name) { return QString::fromWCharArray(name).toStdString(); }

HANDLE Fail(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// FILETIME (100 ns since 1601) to a timespec; zero leaves the time alone.
timespec ToTimespec(const FILETIME* ft)
{
    timespec ts {};
    const std::uint64_t ticks =
        ft ? (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime : 0;
    if (ticks == 0) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
    ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - kSecondsFrom1601To1970);
    ts.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
    return ts;
}

// A timespec to FILETIME; zero for a time before 1601.
FILETIME ToFileTime(const timespec& ts)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
    FILETIME ft {};
    const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
    if (seconds < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000L)
        return ft;
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(seconds) * 10000000ULL + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (!fileName)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string name = Utf8(fileName);
    // Devices keep the read-only road of CreateFileA.
    if (name.rfind("\\\\.\\", 0) == 0)
        return CreateFileA(name.c_str(), desiredAccess, shareMode, security, creationDisposition,
                           flagsAndAttributes, templateFile);
    const std::string path = platform::LocalPath(name);
    if (path.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    const bool folder = (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    int fd = -1;
    bool writable = false;
    bool isFolder = false;
    if (creationDisposition == CREATE_NEW && folder && (flagsAndAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (::mkdir(path.c_str(), 0777) != 0)
            return Fail(platform::WinErrorFromErrno(errno, true));
        isFolder = true;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else if (creationDisposition == CREATE_NEW) {
        writable = (desiredAccess & GENERIC_WRITE) != 0;
        const int access = !writable ? O_RDONLY : (desiredAccess & GENERIC_READ) ? O_RDWR : O_WRONLY;
        fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else if (creationDisposition == CREATE_ALWAYS && !folder) {
        // The one create that replaces: the second copy of a file that met
        // unreadable sectors writes again over the partial first copy. Only
        // a regular file is replaced, and never through a link: the last
        // component is not followed, and a FIFO or device is not opened
        // for writing (O_NONBLOCK keeps a FIFO from blocking the open).
        writable = (desiredAccess & GENERIC_WRITE) != 0;
        if (!writable)
            return Fail(ERROR_INVALID_PARAMETER);
        const int access = (desiredAccess & GENERIC_READ) ? O_RDWR : O_WRONLY;
        fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        // A link (ELOOP), a folder (EISDIR) or a FIFO nobody reads (ENXIO) is not replaced.
        if (fd < 0)
            return Fail(errno == ELOOP || errno == EISDIR || errno == ENXIO ? ERROR_ACCESS_DENIED
                                                                           : platform::WinErrorFromErrno(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            return Fail(platform::WinErrorFromErrno(err));
        }
    } else if (creationDisposition == OPEN_EXISTING) {
        // For reading and for SetFileTime: an existing file is never written.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? 0 : O_NOFOLLOW));
        if (fd >= 0 && !folder) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(fd);
                return Fail(ERROR_ACCESS_DENIED);
            }
        }
    } else {
        // Anything else that would replace or truncate what is there.
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (fd < 0)
        return Fail(platform::WinErrorFromErrno(errno, isFolder));
    HANDLE h = platform::NewFileHandle(fd, path, overlapped, writable);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* /*creationTime*/, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime)
{
    platform::HandleInfo info;
    if (!platform::DescribeHandle(handle, info) || info.fd < 0 || info.disk >= 0 || info.token)
        return FailBool(ERROR_INVALID_HANDLE);
    const timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
    if (::futimens(info.fd, times) != 0)
        return FailBool(platform::WinErrorFromErrno(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creationTime, FILETIME* lastAccessTime, FILETIME* lastWriteTime)
{
    platform::HandleInfo info;
    if (!platform::DescribeHandle(handle, info) || info.fd < 0 || info.disk >= 0 || info.token)
        return FailBool(ERROR_INVALID_HANDLE);
    struct stat st {};
    if (::fstat(info.fd, &st) != 0)
        return FailBool(platform::WinErrorFromErrno(errno));
    if (creationTime)
        *creationTime = FILETIME {};
    if (lastAccessTime)
        *lastAccessTime = ToFileTime(st.st_atim);
    if (lastWriteTime)
        *lastWriteTime = ToFileTime(st.st_mtim);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree)
{
    if (!directoryName || !*directoryName)
        return FailBool(ERROR_INVALID_PARAMETER);
    std::string path = platform::LocalPath(std::string(directoryName));
    platform::FileFault fault;
    const bool faulted = platform::FileFaultFor(path, fault) && fault.freeBytes >= 0;
    struct statvfs st {};
    // A folder not made yet: ask the nearest parent that exists.
    while (::statvfs(path.c_str(), &st) != 0) {
        const int err = errno;
        const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        if ((err != ENOENT && err != ENOTDIR) || slash == std::string::npos || path == "/")
            return FailBool(platform::WinErrorFromErrno(err));
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * unit;
    std::uint64_t free = static_cast<std::uint64_t>(st.f_bfree) * unit;
    if (faulted)
        avail = free = static_cast<std::uint64_t>(fault.freeBytes);
    if (freeToCaller)
        freeToCaller->QuadPart = avail;
    if (total)
        total->QuadPart = static_cast<std::uint64_t>(st.f_blocks) * unit;
    if (totalFree)
        totalFree->QuadPart = free;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = platform::LocalPath(Utf8(fileName));
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : platform::WinErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    SetLastError(ERROR_SUCCESS);
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    if (!existingFileName || !newFileName)
        return FailBool(ERROR_INVALID_PARAMETER);
    const std::string from = platform::LocalPath(Utf8(existingFileName));
    const std::string to = platform::LocalPath(Utf8(newFileName));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without RENAME_NOREPLACE: a hard link fails on a
        // taken name just the same, then the old name goes.
        struct stat st {};
        if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        err = errno;
    }
    return FailBool(err == EEXIST ? ERROR_ALREADY_EXISTS : platform::WinErrorFromErrno(err));
}

BOOL DeleteFileW(LPCWSTR fileName)
{
    if (!fileName)
        return FailBool(ERROR_INVALID_PARAMETER);
    const std::string path = platform::LocalPath(Utf8(fileName));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FailBool(ERROR_ACCESS_DENIED);
    if (::unlink(path.c_str()) != 0)
        return FailBool(platform::WinErrorFromErrno(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
