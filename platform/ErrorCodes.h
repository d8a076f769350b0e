// The one mapping from errno to Windows error codes.
#pragma once

#include "platform/WinApi.h"

namespace platform {
// EEXIST maps to 80 for a file and 183 for a folder: pass forFolder accordingly.
DWORD WinErrorFromErrno(int err, bool forFolder = false);
}
