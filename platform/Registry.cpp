// The registry calls. Two keys exist: "SYSTEM\MountedDevices" under
// HKEY_LOCAL_MACHINE, a table that is empty unless a test fills it (Linux
// assigns no drive letters), and the program's own "Software\Velmora_Data"
// under HKEY_CURRENT_USER, kept in the per-user QSettings store "Velmora_Data".
#include "platform/Registry.h"

#include "platform/WinApi.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <cstring>
#include <mutex>

// Each key handle is the address of one of the two static instances below, and every call tells
// the keys apart by comparing pointers, so `kind` only keeps the two objects distinct.
struct HKEY__ {
    int kind;
};

namespace {

HKEY__ g_mountedKey {1};
HKEY__ g_programKey {2};

// Guards g_mounted and g_mountedOpenFails; the QSettings store is used without this lock.
std::mutex g_lock;
std::vector<platform::registry::RegistryValue> g_mounted;
bool g_mountedOpenFails = false;

// Matches a subkey name ignoring ASCII case and any trailing backslashes, so
// "software\velmora_data\\" matches "Software\Velmora_Data"; a null name never matches.
bool SameKeyName(LPCSTR subKey, const char* expected)
{
    if (!subKey)
        return false;
    std::string s = subKey;
    while (!s.empty() && s.back() == '\\')
        s.pop_back();
    if (s.size() != std::strlen(expected))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(expected[i])))
            return false;
    return true;
}

QSettings& ProgramStore()
{
    // A function-local static, so the store is built on first use and shared by every later call.
    static QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velmora_Data"));
    return store;
}

// Value names are stored percent-encoded, so a "/" or "\" in a name is never a group.
QString StoreKey(LPCSTR name)
{
    // With Qt's percent-encoding, "a/b" becomes "a%2Fb" and a backslash becomes "%5C", so
    // QSettings keeps each name as a flat key; a null name is stored as the empty name.
    return QString::fromLatin1(QByteArray(name ? name : "").toPercentEncoding());
}

// Only two subkeys open: the mounted-devices table under HKEY_LOCAL_MACHINE and the program key
// under HKEY_CURRENT_USER. Any other root or name gives ERROR_FILE_NOT_FOUND, and *result is left
// null on every failure.
LONG OpenKey(HKEY key, LPCSTR subKey, bool create, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (key == HKEY_LOCAL_MACHINE && SameKeyName(subKey, "SYSTEM\\MountedDevices")) {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_mountedOpenFails)
            return ERROR_ACCESS_DENIED;
        *result = &g_mountedKey;
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CURRENT_USER && SameKeyName(subKey, "Software\\Velmora_Data")) {
        // The "__key" marker stands for "the key exists": a plain open fails until some create has
        // written it.
        if (!create && !ProgramStore().contains(QStringLiteral("__key")))
            return ERROR_FILE_NOT_FOUND;
        if (create) {
            ProgramStore().setValue(QStringLiteral("__key"), true);
            // The marker is synced at once, so a later open finds the key even if the handle is
            // never closed.
            ProgramStore().sync();
        }
        *result = &g_programKey;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Follows the registry size protocol. The needed size is always written back; a null buffer is
// just a size query. A buffer that is too small gets ERROR_MORE_DATA and no bytes: for 10 bytes
// into room 4, *dataLength becomes 10 and nothing is copied.
LONG CopyOut(const QByteArray& bytes, LPBYTE data, LPDWORD dataLength)
{
    if (!dataLength)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD room = *dataLength;
    *dataLength = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (static_cast<DWORD>(bytes.size()) > room)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return ERROR_SUCCESS;
}

}  // namespace

namespace platform {
namespace registry {

void SetMountedDevices(const std::vector<RegistryValue>& values)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The whole table is replaced; later opens see only these values.
    g_mounted = values;
}

void ClearMountedDevices()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_mounted.clear();
    // Also undoes SetMountedDevicesOpenFails, which puts the table back in its default state.
    g_mountedOpenFails = false;
}

void SetMountedDevicesOpenFails(bool fail)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_mountedOpenFails = fail;
}

}  // namespace registry
}  // namespace platform

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result)
{
    return OpenKey(key, subKey, false, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition)
{
    if (disposition)
        *disposition = 0;
    return OpenKey(key, subKey, true, result);
}

// Closing the program key syncs the store, which writes what RegSetValueExA left pending. The
// mounted key has nothing to flush.
LONG RegCloseKey(HKEY key)
{
    if (key == &g_mountedKey)
        return ERROR_SUCCESS;
    if (key == &g_programKey) {
        ProgramStore().sync();
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_HANDLE;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR, LPDWORD, LPDWORD, LPDWORD subKeys, LPDWORD, LPDWORD,
                      LPDWORD values, LPDWORD, LPDWORD, LPDWORD, FILETIME*)
{
    // No key has subkeys, so the subkey count is always 0 for any handle, even one that is then
    // refused.
    if (subKeys)
        *subKeys = 0;
    if (key == &g_mountedKey) {
        std::lock_guard<std::mutex> lock(g_lock);
        if (values)
            *values = static_cast<DWORD>(g_mounted.size());
        return ERROR_SUCCESS;
    }
    if (key == &g_programKey) {
        // Every stored key but the marker that says the key exists.
        const QStringList keys = ProgramStore().childKeys();
        if (values)
            *values = static_cast<DWORD>(keys.size() - (keys.contains(QStringLiteral("__key")) ? 1 : 0));
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_HANDLE;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD,
                   LPDWORD type, LPBYTE data, LPDWORD dataLength)
{
    // Enumeration lists only the mounted table; the program key answers as if it held no values.
    if (key != &g_mountedKey)
        return key == &g_programKey ? ERROR_NO_MORE_ITEMS : ERROR_INVALID_HANDLE;
    platform::registry::RegistryValue value;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (index >= g_mounted.size())
            return ERROR_NO_MORE_ITEMS;
        // The value is copied out under the lock, so the caller's buffers are filled without
        // holding it.
        value = g_mounted[index];
    }
    if (!valueName || !valueNameLength)
        return ERROR_INVALID_PARAMETER;
    // The name length is in characters without the NUL; the buffer must hold the NUL too.
    if (value.name.size() + 1 > *valueNameLength)
        return ERROR_MORE_DATA;
    std::memcpy(valueName, value.name.c_str(), value.name.size() + 1);
    *valueNameLength = static_cast<DWORD>(value.name.size());
    if (type)
        *type = REG_BINARY;
    // The data goes through CopyOut, so a null data pointer is a size query and a short buffer
    // gets ERROR_MORE_DATA after the name has already been written.
    return CopyOut(QByteArray(value.data.data(), static_cast<int>(value.data.size())), data, dataLength);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataLength)
{
    if (key == &g_mountedKey) {
        std::lock_guard<std::mutex> lock(g_lock);
        for (const auto& v : g_mounted) {
            if (valueName && v.name == valueName) {
                if (type)
                    *type = REG_BINARY;
                return CopyOut(QByteArray(v.data.data(), static_cast<int>(v.data.size())), data,
                               dataLength);
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }
    if (key != &g_programKey)
        return ERROR_INVALID_HANDLE;
    // Program values are read back as the two-item list RegSetValueExA stores: the type, then the
    // raw bytes. A stored entry of any other shape counts as missing.
    const QVariant stored = ProgramStore().value(StoreKey(valueName));
    if (!stored.isValid())
        return ERROR_FILE_NOT_FOUND;
    const QVariantList pair = stored.toList();
    if (pair.size() != 2)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = pair.at(0).toUInt();
    return CopyOut(pair.at(1).toByteArray(), data, dataLength);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataLength)
{
    // The mounted table can be filled only through the test hooks, never through a registry write.
    if (key == &g_mountedKey)
        return ERROR_ACCESS_DENIED;
    if (key != &g_programKey)
        return ERROR_INVALID_HANDLE;
    // A null buffer is allowed only with length 0, which stores an empty value.
    if (!data && dataLength)
        return ERROR_INVALID_PARAMETER;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(dataLength));
    // Nothing is synced here; the store is flushed when the key is closed.
    ProgramStore().setValue(StoreKey(valueName), QVariantList {type, bytes});
    return ERROR_SUCCESS;
}
