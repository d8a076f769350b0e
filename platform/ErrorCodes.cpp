/*
 * Keeps each thread's last error code, as GetLastError and SetLastError read and set it, and maps
 * errno values to Windows error codes; an errno not listed answers ERROR_INVALID_PARAMETER.
 */
#include "platform/ErrorCodes.h"

#include <cerrno>

namespace {
// Thread-local, so a code set by one thread never reaches another; each thread starts at zero.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace platform {

DWORD WinErrorFromErrno(int err, bool forFolder)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_CRC;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EEXIST: return forFolder ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENODEV:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return ERROR_NOT_READY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace platform
