// Process token and privileges. Linux has no Windows privileges: the token is
// a placeholder handle, a known privilege name looks up, and adjusting it
// succeeds while noting that the privilege was not held.
#include "platform/DiskState.h"
#include "platform/WinApi.h"

#include <cstring>

namespace {

// The privilege names the program may ask for, with their usual LUIDs.
struct KnownPrivilege {
    const char* name;
    DWORD luid;
};
const KnownPrivilege kPrivileges[] = {
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeManageVolumePrivilege", 28},
    {"SeDebugPrivilege", 20},
};

}  // namespace

HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token)
{
    if (!token || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *token = platform::NewTokenHandle();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, LUID* luid)
{
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const KnownPrivilege& p : kPrivileges) {
        if (std::strcmp(p.name, name) == 0) {
            luid->LowPart = p.luid;
            luid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL, TOKEN_PRIVILEGES* newState, DWORD,
                           TOKEN_PRIVILEGES*, LPDWORD returnLength)
{
    platform::HandleInfo info;
    if (!platform::DescribeHandle(token, info) || !info.token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (returnLength)
        *returnLength = 0;
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
