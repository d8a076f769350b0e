// The save-folder guard: recovered files may not be written onto the disk
// they come from.
#pragma once

#include <string>

namespace platform {

// True when the path (or its nearest existing parent) lies on disk n of the
// disk table: on the block device or one of its partitions, also through
// device mapper, md or a loop device whose backing file lies there. For an
// image file, true when the path is the image itself or lies in a file
// system mounted from it through a loop device.
bool PathLiesOnDisk(const std::string& path, int disk);

}  // namespace platform
