// The Windows disk, file and time calls the program is written against,
// given on Linux with the same names and contracts. Only this layer talks
// to the operating system for disk work; everything else includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;
using PLONG = LONG*;
using WCHAR = wchar_t;
using LPCWSTR = const WCHAR*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Windows error codes the program meets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DEVICE_HARDWARE_ERROR = 483;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_MEDIA_CHANGED = 1110;
constexpr DWORD ERROR_IO_DEVICE = 1117;

struct OVERLAPPED {
    ULONG_PTR Internal = 0;
    ULONG_PTR InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    std::uint64_t QuadPart;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

DWORD GetLastError();
void SetLastError(DWORD code);

// Opens "\\.\PHYSICALDRIVE<n>" (entry n of the disk table) or a plain file.
// A disk is always opened read-only, whatever access is asked for. An entry
// that is a directory (ERROR_ACCESS_DENIED) or holds no whole sector
// (ERROR_NOT_READY) is no disk and does not open.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

// With an OVERLAPPED the offset comes from it; the read completes before the
// call returns. Reads past the end return the bytes that exist and zero-fill
// the rest; a failed read zero-fills the whole buffer.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait);
DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size);

// ---- Files written ----------------------------------------------------------
// Paths may use "\" as a separator (platform/FilePaths.h). A disk name opens
// read-only as with CreateFileA. Otherwise: CREATE_NEW makes a new file
// (O_EXCL: it never replaces anything) or, with FILE_ATTRIBUTE_DIRECTORY and
// FILE_FLAG_BACKUP_SEMANTICS, one new folder and opens it; OPEN_EXISTING opens
// a file (GENERIC_WRITE: for writing, never truncated) or, with
// FILE_FLAG_BACKUP_SEMANTICS, a folder. CREATE_ALWAYS with GENERIC_WRITE is
// the one create that replaces: it makes the file or empties an existing
// regular file, never following a link in its last component and never
// opening a folder, FIFO or device (ERROR_ACCESS_DENIED). The other
// dispositions that replace or truncate are refused with
// ERROR_INVALID_PARAMETER.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Writes everything or fails: a short write reports the bytes that did reach
// the file and the error (ERROR_DISK_FULL for a full target). With an
// OVERLAPPED the offset comes from it and the write completes at once.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
// Access and last-write times; Linux cannot set a creation time, which is
// ignored. A null pointer, or a FILETIME of zero, leaves that time as it is.
BOOL SetFileTime(HANDLE handle, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);
// Access and last-write times of an open file or folder; Linux keeps no
// creation time it can set, so that one reads as zero (which SetFileTime
// leaves alone). A time before 1601 reads as zero. Null pointers are skipped.
BOOL GetFileTime(HANDLE handle, FILETIME* creationTime, FILETIME* lastAccessTime, FILETIME* lastWriteTime);
// Free space of the file system that holds the path (statvfs on the path
// itself, or its nearest existing parent).
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);
// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL for anything that exists
// (a dangling link too); INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD GetFileAttributesW(LPCWSTR fileName);
// A rename that never replaces its target (ERROR_ALREADY_EXISTS when taken).
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
// Removes a file (never a folder).
BOOL DeleteFileW(LPCWSTR fileName);

// ---- Completion ports ----------------------------------------------------------
// A port is a queue. Overlapped reads and writes on a handle bound to a port
// complete at once and post one packet each; a read that fails at once posts
// nothing. GetQueuedCompletionStatus returns FALSE with WAIT_TIMEOUT and a null
// OVERLAPPED when no packet came in time, and FALSE with the packet's error
// for a failed one. CancelIoEx turns a read still pending into a packet with
// ERROR_OPERATION_ABORTED.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD numberOfConcurrentThreads);
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, ULONG_PTR* completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped);
BOOL CancelIoEx(HANDLE fileHandle, LPOVERLAPPED overlapped);

// Pure calendar arithmetic (UTC, no zone change). Fails for values with the
// top bit set, as Windows does.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// ---- Device control ---------------------------------------------------------
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;
constexpr DWORD SMART_GET_VERSION = 0x00074080u;
constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088u;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;
constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000u;

// Geometry as the disk reports it: 255 heads and 63 sectors per track, the
// cylinders from the device size (rounded down).
struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    DWORD MediaType;  // 12: fixed hard disk
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");
constexpr DWORD FixedMedia = 12;

// The storage-property query: 12 bytes in, a STORAGE_DEVICE_DESCRIPTOR out
// (its strings follow the fixed part at the offsets it names).
constexpr DWORD StorageDeviceProperty = 0;
constexpr DWORD PropertyStandardQuery = 0;
struct STORAGE_PROPERTY_QUERY {
    DWORD PropertyId = StorageDeviceProperty;
    DWORD QueryType = PropertyStandardQuery;
    BYTE AdditionalParameters[4] = {0, 0, 0, 0};
};
// Byte offsets of the descriptor fields (the descriptor is 40 bytes).
namespace storage_descriptor {
constexpr int kVersion = 0;
constexpr int kSize = 4;
constexpr int kVendorIdOffset = 12;
constexpr int kProductIdOffset = 16;
constexpr int kProductRevisionOffset = 20;
constexpr int kSerialNumberOffset = 24;
constexpr int kBusType = 28;
constexpr int kFixedSize = 40;
}

// SMART requests (they fail on this platform with error 1).
constexpr BYTE ID_CMD = 0xEC;
constexpr BYTE ATAPI_ID_CMD = 0xA1;
struct IDEREGS {
    BYTE bFeaturesReg = 0;
    BYTE bSectorCountReg = 0;
    BYTE bSectorNumberReg = 0;
    BYTE bCylLowReg = 0;
    BYTE bCylHighReg = 0;
    BYTE bDriveHeadReg = 0;
    BYTE bCommandReg = 0;
    BYTE bReserved = 0;
};
#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
    BYTE bVersion = 0;
    BYTE bRevision = 0;
    BYTE bReserved = 0;
    BYTE bIDEDeviceMap = 0;
    DWORD fCapabilities = 0;
    DWORD dwReserved[4] = {0, 0, 0, 0};
};
struct SENDCMDINPARAMS {
    DWORD cBufferSize = 0;
    IDEREGS irDriveRegs;
    BYTE bDriveNumber = 0;
    BYTE bReserved[3] = {0, 0, 0};
    DWORD dwReserved[4] = {0, 0, 0, 0};
    BYTE bBuffer[1] = {0};
};
#pragma pack(pop)
static_assert(sizeof(GETVERSIONINPARAMS) == 24, "GETVERSIONINPARAMS is 24 bytes");
constexpr DWORD kSendCmdInSize = 32;     // SENDCMDINPARAMS without its data byte
constexpr DWORD kSendCmdOutSize = 528;   // 16 bytes of status, then the 512-byte block

// Volume extents: a count, then DISK_EXTENT {disk number, start, length}.
// Offsets in the output buffer (room for one extent is 32 bytes).
namespace volume_extents {
constexpr int kCount = 0;
constexpr int kFirstDiskNumber = 8;
constexpr int kFirstStartingOffset = 16;
constexpr int kFirstExtentLength = 24;
constexpr int kOneExtentSize = 32;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

// ---- Volumes and drive letters ---------------------------------------------
// Linux has no drive letters: a letter exists only when the volume map
// (platform/Volumes.h) holds it, which tests fill.
constexpr unsigned DRIVE_UNKNOWN = 0;
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_REMOVABLE = 2;
constexpr unsigned DRIVE_FIXED = 3;
using LPSTR = char*;
DWORD GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer);
BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize);
unsigned GetDriveTypeA(LPCSTR rootPathName);

// ---- Registry ----------------------------------------------------------------
// "SYSTEM\MountedDevices" under HKEY_LOCAL_MACHINE is a table that starts
// empty and that tests fill (platform/Registry.h). "Software\Velmora_Data"
// under HKEY_CURRENT_USER is the program's own key, kept in a per-user
// QSettings store named "Velmora_Data".
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Opens or creates; only the program's own key can be created.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                     REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Only the value count is given; every other out-pointer may be null.
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classLength, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                      LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptor, FILETIME* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength,
                   LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLength);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataLength);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataLength);

// ---- Process token and privileges -------------------------------------------
// There are no Windows privileges here: the token is a placeholder, a known
// privilege name looks up, and adjusting succeeds with ERROR_NOT_ALL_ASSIGNED.
struct LUID {
    DWORD LowPart = 0;
    LONG HighPart = 0;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes = 0;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount = 0;
    LUID_AND_ATTRIBUTES Privileges[1];
};
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           LPDWORD returnLength);
