/*
 * Decides whether a path sits on a given disk-table entry by comparing stat results and following
 * the Linux block-device hierarchy in /sys/dev/block. Starting from the device that holds the
 * path, or from its nearest existing parent, it walks down through partitions, device-mapper or md
 * members, and loop backing files. It stops when it reaches the disk's block device, or the disk
 * image file itself when the entry is a file.
 */
#include "platform/SaveTarget.h"

#include "platform/DiskState.h"
#include "platform/FilePaths.h"

#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string SysDir(dev_t dev)
{
    // For device 8:1 this gives "/sys/dev/block/8:1".
    return "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// Parses a sysfs "dev" file such as "8:0" into a dev_t; it fails when there is no colon or a
// number is missing.
bool ReadDevFile(const std::string& path, dev_t& dev)
{
    std::ifstream in(path);
    unsigned maj = 0;
    unsigned min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':')
        return false;
    dev = makedev(maj, min);
    return true;
}

// The first line of the file, or empty when it cannot be read.
std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The path, or its nearest existing parent, as stat sees it.
bool StatNearest(std::string path, struct stat& st)
{
    for (int guard = 0; guard < 4096; ++guard) {
        if (::stat(path.c_str(), &st) == 0)
            return true;
        // Each failed stat drops the last component, so "/a/b/c" is tried, then "/a/b", then "/a",
        // then "/". A trailing slash is skipped by starting the search one character early. A
        // relative name with no slash fails.
        const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        if (slash == std::string::npos || path == "/")
            return false;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return false;
}

}  // namespace

bool PathLiesOnDisk(const std::string& rawPath, int disk)
{
    const std::string entry = DiskPath(disk);
    if (entry.empty())
        return false;
    struct stat diskSt {};
    struct stat pathSt {};
    if (::stat(entry.c_str(), &diskSt) != 0 || !StatNearest(LocalPath(rawPath), pathSt))
        return false;
    // A block-device entry is matched by its device number; a regular-file entry is an image,
    // matched by its inode.
    const bool blockDisk = S_ISBLK(diskSt.st_mode);
    auto isImage = [&](const struct stat& st) {
        return !blockDisk && st.st_dev == diskSt.st_dev && st.st_ino == diskSt.st_ino;
    };
    if (isImage(pathSt))
        return true;
    // Walk down from the device that holds the path to what it stands on:
    // the whole disk of a partition, the members of a mapped or md device,
    // the file behind a loop device. Bounded, each device once.
    std::vector<dev_t> todo{pathSt.st_dev};
    std::set<dev_t> seen;
    // The cap of 256 devices and the seen set keep a cyclic or very deep stack from looping.
    while (!todo.empty() && seen.size() < 256) {
        const dev_t dev = todo.back();
        todo.pop_back();
        if (!seen.insert(dev).second)
            continue;
        if (blockDisk && dev == diskSt.st_rdev)
            return true;
        const std::string dir = SysDir(dev);
        dev_t parent;
        // A partition's parent sysfs directory is the whole disk, so its dev file gives the disk
        // to check next.
        if (::access((dir + "/partition").c_str(), F_OK) == 0 && ReadDevFile(dir + "/../dev", parent))
            todo.push_back(parent);
        if (DIR* slaves = ::opendir((dir + "/slaves").c_str())) {
            while (dirent* e = ::readdir(slaves)) {
                dev_t member;
                if (e->d_name[0] != '.' && ReadDevFile(dir + "/slaves/" + e->d_name + "/dev", member))
                    todo.push_back(member);
            }
            ::closedir(slaves);
        }
        const std::string backing = ReadLine(dir + "/loop/backing_file");
        struct stat backingSt {};
        if (!backing.empty() && ::stat(backing.c_str(), &backingSt) == 0) {
            if (isImage(backingSt))
                return true;
            // The loop's backing file may itself sit on another stacked device, so that device is
            // walked too.
            todo.push_back(backingSt.st_dev);
        }
    }
    return false;
}

}  // namespace platform
