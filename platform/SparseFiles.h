// Holes in the files the copy writes: the Windows calls that make a file
// sparse and move its end, with the same names and contracts.
#pragma once

#include "platform/WinApi.h"

// On a file opened for writing: succeeds when its file system keeps holes
// (the FAT family does not: ERROR_INVALID_FUNCTION). Asked through
// DeviceIoControl.
constexpr DWORD FSCTL_SET_SPARSE = 0x000900C4u;

// The file opened for writing ends at its file pointer. Only ever grows the
// file (what lies past the old end reads as zeros and, on a file system with
// sparse files, takes no room); a pointer before the end is refused with
// ERROR_INVALID_PARAMETER, so nothing written is ever cut away.
BOOL SetEndOfFile(HANDLE handle);
