// Test hooks of the registry calls: the "SYSTEM\MountedDevices" table under
// HKEY_LOCAL_MACHINE is empty by default and can be filled or made unopenable.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace registry {

struct RegistryValue {
    std::string name;   // such as "\DosDevices\C:"
    std::string data;   // raw bytes
};

void SetMountedDevices(const std::vector<RegistryValue>& values);
void ClearMountedDevices();
// While set, opening "SYSTEM\MountedDevices" fails with ERROR_ACCESS_DENIED.
void SetMountedDevicesOpenFails(bool fail);

}  // namespace registry
}  // namespace platform
