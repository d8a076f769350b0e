// Drive letters over the volume map, and the volume calls that read it.
#include "platform/Volumes.h"

#include "platform/DiskState.h"
#include "platform/WinApi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::mutex g_volumesLock;
std::vector<VolumeMapEntry> g_volumes;

// Returns 0 for anything but an ASCII letter; 0 is the "no letter" value used throughout.
char UpperLetter(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

// "C:\", "C:" or "C" -> 'C'; 0 for anything else.
char LetterOfRoot(const char* root)
{
    if (!root)
        return 0;
    const char letter = UpperLetter(root[0]);
    if (!letter)
        return 0;
    if (root[1] == '\0')
        return letter;
    if (root[1] != ':')
        return 0;
    if (root[2] == '\0' || ((root[2] == '\\' || root[2] == '/') && root[3] == '\0'))
        return letter;
    return 0;
}

// Copies the matching entry under the lock, so callers use it after the lock is released.
bool FindEntry(char letter, VolumeMapEntry& out)
{
    std::lock_guard<std::mutex> lock(g_volumesLock);
    for (const VolumeMapEntry& e : g_volumes) {
        if (e.letter == letter) {
            out = e;
            return true;
        }
    }
    return false;
}

}  // namespace

// The new map is built without the lock and swapped in at once. Non-letters are dropped and the
// first entry wins for each letter: entries 'c', 'C', '1' leave one 'C'. The map is sorted by
// letter, so drive strings come out in alphabetical order.
void SetVolumeMap(const std::vector<VolumeMapEntry>& entries)
{
    std::vector<VolumeMapEntry> map;
    for (VolumeMapEntry e : entries) {
        e.letter = UpperLetter(e.letter);
        if (!e.letter)
            continue;
        const bool seen = std::any_of(map.begin(), map.end(),
                                      [&](const VolumeMapEntry& m) { return m.letter == e.letter; });
        if (!seen)
            map.push_back(e);
    }
    std::sort(map.begin(), map.end(),
              [](const VolumeMapEntry& a, const VolumeMapEntry& b) { return a.letter < b.letter; });
    std::lock_guard<std::mutex> lock(g_volumesLock);
    g_volumes = map;
}

void ClearVolumeMap()
{
    std::lock_guard<std::mutex> lock(g_volumesLock);
    g_volumes.clear();
}

std::vector<VolumeMapEntry> VolumeMap()
{
    std::lock_guard<std::mutex> lock(g_volumesLock);
    return g_volumes;
}

std::string DriveRootPath(char letter)
{
    VolumeMapEntry e;
    if (!FindEntry(UpperLetter(letter), e))
        return {};
    return e.mountPoint;
}

bool ResolveVolumeDevice(const char* name, VolumeOpenTarget& target)
{
    // Only "X:" names a volume.
    if (!name || !UpperLetter(name[0]) || name[1] != ':' || name[2] != '\0')
        return false;
    VolumeMapEntry e;
    if (!FindEntry(UpperLetter(name[0]), e))
        return false;
    target = VolumeOpenTarget();
    target.letter = e.letter;
    if (e.disk >= 0) {
        target.path = DiskPath(e.disk);
        target.disk = e.disk;
        // Offset and length are each capped at INT64_MAX / 2, so their sum cannot overflow an
        // int64.
        target.baseOffset = static_cast<std::int64_t>(std::min<std::uint64_t>(e.startOffset, INT64_MAX / 2));
    } else {
        // A volume that lies on no disk entry is read from its own device path.
        target.path = e.devicePath;
    }
    target.length = static_cast<std::int64_t>(std::min<std::uint64_t>(e.length, INT64_MAX / 2));
    // Fails when the chosen path is empty, for example a disk index that DiskPath does not
    // resolve.
    return !target.path.empty();
}

}  // namespace platform

// Builds "C:\" NUL "D:\" NUL, which is 8 characters plus a final NUL, 9 in all. If the buffer
// holds at least 9, the call returns 8; otherwise it returns 9 and writes nothing. With an empty
// map, a buffer of 1 or more gets just the NUL and the call returns 0.
DWORD GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer)
{
    std::string roots;
    for (const platform::VolumeMapEntry& e : platform::VolumeMap()) {
        roots += e.letter;
        roots += ":\\";
        roots += '\0';
    }
    SetLastError(ERROR_SUCCESS);
    // Windows returns the needed size (with the final NUL) when the buffer is too small.
    if (roots.size() + 1 > bufferLength || !buffer)
        return static_cast<DWORD>(roots.size() + 1);
    std::memcpy(buffer, roots.data(), roots.size());
    buffer[roots.size()] = '\0';
    return static_cast<DWORD>(roots.size());
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize)
{
    const char letter = platform::LetterOfRoot(rootPathName);
    platform::VolumeMapEntry e;
    if (!letter || !platform::FindEntry(letter, e)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The label must fit together with its NUL; a buffer that is too short fails with
    // ERROR_MORE_DATA, before any other output is written.
    if (volumeNameBuffer && volumeNameSize) {
        if (e.label.size() + 1 > volumeNameSize) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        std::memcpy(volumeNameBuffer, e.label.c_str(), e.label.size() + 1);
    }
    // The serial number and flags are always 0, the longest name part is 255, and the file-system
    // name is always empty.
    if (volumeSerialNumber)
        *volumeSerialNumber = 0;
    if (maximumComponentLength)
        *maximumComponentLength = 255;
    if (fileSystemFlags)
        *fileSystemFlags = 0;
    if (fileSystemNameBuffer && fileSystemNameSize)
        fileSystemNameBuffer[0] = '\0';
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

unsigned GetDriveTypeA(LPCSTR rootPathName)
{
    const char letter = platform::LetterOfRoot(rootPathName);
    platform::VolumeMapEntry e;
    SetLastError(ERROR_SUCCESS);
    // A malformed root and an unmapped letter both report DRIVE_NO_ROOT_DIR, with the last error
    // cleared.
    if (!letter || !platform::FindEntry(letter, e))
        return DRIVE_NO_ROOT_DIR;
    return e.driveType;
}
