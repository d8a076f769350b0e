#include "platform/DiskTable.h"

#include "platform/DiskState.h"
#include "platform/WinApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool IsWholeDiskName(const std::string& name)
{
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (starts("mmcblk"))
        return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos
            && name.find('p', 6) == std::string::npos;
    if (starts("nvme"))
        return name.find('n', 4) != std::string::npos && name.find('p', 4) == std::string::npos;
    return starts("sd") || starts("vd") || starts("xvd") || starts("hd");
}

std::vector<std::string> ScanSysBlock()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/sys/block")) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (IsWholeDiskName(name))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& n : names)
        paths.push_back("/dev/" + n);
    return paths;
}

// The disk list leaves out an entry that cannot be opened or is no disk, and
// numbers the rest by their place in the table: one line each on standard
// error says which entry went and why, so a gap in the numbers is explained.
// An entry past the last disk the table holds is named too, without opening it.
void ReportUnopenable(const std::vector<std::string>& paths)
{
    for (std::size_t n = 0; n < paths.size(); ++n) {
        const std::string& path = paths[n];
        if (path.empty()) {
            std::fprintf(stderr, "RECOVER_DISKS: disk %zu skipped: empty entry\n", n);
            continue;
        }
        if (n >= static_cast<std::size_t>(kMaxDisks)) {
            std::fprintf(stderr, "RECOVER_DISKS: disk %zu skipped: %s: at most %d disks are listed\n", n,
                         path.c_str(), kMaxDisks);
            continue;
        }
        int err = 0;
        std::uint32_t code = 0;
        const char* why = nullptr;
        const int fd = OpenDiskPath(path, err, why, code);
        if (fd < 0 && !why) {
            std::fprintf(stderr, "RECOVER_DISKS: disk %zu skipped: cannot open %s: %s\n", n, path.c_str(),
                         std::strerror(err));
            continue;
        }
        if (fd >= 0)
            why = NotADiskFd(fd, code);
        if (why)
            std::fprintf(stderr, "RECOVER_DISKS: disk %zu skipped: %s %s\n", n, path.c_str(), why);
        if (fd >= 0)
            ::close(fd);
    }
}

std::vector<std::string> TableFromEnvironment()
{
    const char* env = std::getenv("RECOVER_DISKS");
    if (!env)
        return ScanSysBlock();
    std::vector<std::string> paths;
    std::string cur;
    for (const char* p = env;; ++p) {
        if (*p == ':' || *p == '\0') {
            paths.push_back(cur);
            cur.clear();
            if (*p == '\0')
                break;
        } else {
            cur += *p;
        }
    }
    // A trailing empty entry from "a:b:" is not a disk.
    while (!paths.empty() && paths.back().empty())
        paths.pop_back();
    ReportUnopenable(paths);
    return paths;
}

}  // namespace

DiskState& State()
{
    static DiskState state;
    return state;
}

void EnsureTableLoadedLocked(DiskState& s)
{
    if (!s.overridden && !s.loaded) {
        s.table = TableFromEnvironment();
        s.loaded = true;
    }
}

std::vector<std::string> DiskTable()
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureTableLoadedLocked(s);
    std::vector<std::string> table = s.table;
    if (table.size() > static_cast<std::size_t>(kMaxDisks))
        table.resize(kMaxDisks);
    return table;
}

std::string DiskPath(int disk)
{
    if (disk < 0 || disk >= kMaxDisks)
        return {};
    const std::vector<std::string> table = DiskTable();
    if (static_cast<std::size_t>(disk) >= table.size())
        return {};
    return table[disk];
}

void SetDiskTable(const std::vector<std::string>& paths)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.table = paths;
    s.overridden = true;
}

void ResetDiskTable()
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.table.clear();
    s.overridden = false;
    s.loaded = false;
}

std::int64_t FdSizeBytes(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISBLK(st.st_mode))
        return st.st_size;
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        return static_cast<std::int64_t>(bytes);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

namespace {
// Only a regular file (an image) or a block device is a disk. The other kinds
// are named for the line that leaves them out; their open fails as a folder
// opened as a file answers.
const char* NotADiskKind(mode_t mode, std::uint32_t& code)
{
    const char* why = nullptr;
    if (S_ISDIR(mode))
        why = "is a directory";
    else if (S_ISFIFO(mode))
        why = "is a named pipe";
    else if (S_ISCHR(mode))
        why = "is a character device";
    else if (S_ISSOCK(mode))
        why = "is a socket";
    else if (!S_ISREG(mode) && !S_ISBLK(mode))
        why = "is neither a file nor a block device";
    code = why ? ERROR_ACCESS_DENIED : 0;
    return why;
}
}  // namespace

int OpenDiskPath(const std::string& path, int& err, const char*& notDisk, std::uint32_t& code)
{
    err = 0;
    notDisk = nullptr;
    code = 0;
    // A kind that is no disk is told from the path, without opening it: opening
    // a named pipe waits for a writer, and opening some character devices does
    // something (a tape rewinds, a watchdog arms, a serial line raises its lines).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (notDisk = NotADiskKind(st.st_mode, code)))
        return -1;
    // The path may have been replaced since: the open never waits, and the
    // kind is checked again on what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || (notDisk = NotADiskKind(st.st_mode, code))) {
        if (!notDisk) {
            err = errno;
            code = 0;
        }
        ::close(fd);
        return -1;
    }
    // Reads of a file or block device never wait on O_NONBLOCK anyway; the
    // descriptor is left as a plain one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A directory opens read-only like a file, and an empty image (or an unbound
// loop device) opens too, but neither has a sector to read: the disk list
// would show each as a disk of nothing but its size margin.
const char* NotADiskFd(int fd, std::uint32_t& code)
{
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        if (const char* why = NotADiskKind(st.st_mode, code))
            return why;
    }
    if (FdSizeBytes(fd) < 512) {
        code = ERROR_NOT_READY;  // as a drive without a medium answers
        return "holds no sectors";
    }
    code = 0;
    return nullptr;
}

const char* NotADisk(const std::string& path)
{
    int err = 0;
    std::uint32_t code = 0;
    const char* why = nullptr;
    const int fd = OpenDiskPath(path, err, why, code);
    if (fd < 0)
        return why;
    why = NotADiskFd(fd, code);
    ::close(fd);
    return why;
}

std::int64_t DeviceSizeBytes(const std::string& path)
{
    int err = 0;
    std::uint32_t code = 0;
    const char* why = nullptr;
    const int fd = OpenDiskPath(path, err, why, code);
    if (fd < 0)
        return -1;
    const std::int64_t size = FdSizeBytes(fd);
    ::close(fd);
    return size;
}

namespace fault {

void AddUnreadableRange(int disk, std::uint64_t firstSector, std::uint64_t count)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.unreadable.push_back({disk, firstSector, count});
}

void SetDiskGone(int disk, bool gone)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (gone)
        s.goneDisks.insert(disk);
    else
        s.goneDisks.erase(disk);
}

void SetDiskGoneAtSector(int disk, std::uint64_t sector)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.goneAtSector[disk] = sector;
}

void FailNextWaits(int n)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failWaits = n;
}

void PendNextReads(int n)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendReads = n;
}

std::uint64_t ReadCount(int disk)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.readCounts.find(disk);
    return it == s.readCounts.end() ? 0 : it->second;
}

std::uint64_t FailedReadsTouching(int disk, std::uint64_t firstSector, std::uint64_t count)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::uint64_t n = 0;
    for (const UnreadableRange& r : s.failedReads)
        if (r.disk == disk && count > 0 && r.first < firstSector + count && firstSector < r.first + r.count)
            ++n;
    return n;
}

namespace {
// The fault record of exactly this prefix, made when missing; call with the lock held.
FileFault& FaultForPrefixLocked(DiskState& s, const std::string& pathPrefix)
{
    for (FileFault& f : s.fileFaults)
        if (f.prefix == pathPrefix)
            return f;
    s.fileFaults.push_back({pathPrefix, -1, -1});
    return s.fileFaults.back();
}
}  // namespace

void SetFreeSpace(const std::string& pathPrefix, std::int64_t bytes)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    FaultForPrefixLocked(s, pathPrefix).freeBytes = bytes;
}

void FailWritesAfter(const std::string& pathPrefix, std::int64_t bytes)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    FaultForPrefixLocked(s, pathPrefix).writeBudget = bytes;
}

void HoldReadsAt(int disk, std::uint64_t firstSector, std::uint64_t count)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.held.push_back({disk, firstSector, count});
}

int HeldReads()
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.heldWaiting;
}

void ReleaseHeldReads()
{
    DiskState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.held.clear();
    }
    s.heldChanged.notify_all();
}

void HangNextReads(int n)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hangReads = n;
}

void Clear()
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hangReads = 0;
    s.fileFaults.clear();
    s.unreadable.clear();
    s.goneDisks.clear();
    s.goneAtSector.clear();
    s.failWaits = 0;
    s.pendReads = 0;
    s.readCounts.clear();
    s.failedReads.clear();
    s.held.clear();
    s.heldChanged.notify_all();
}

}  // namespace fault

namespace {
// The fault with the longest prefix that the path starts with; null when none.
FileFault* MatchFaultLocked(DiskState& s, const std::string& path)
{
    FileFault* best = nullptr;
    for (FileFault& f : s.fileFaults) {
        if (path.compare(0, f.prefix.size(), f.prefix) == 0
            && (!best || f.prefix.size() > best->prefix.size()))
            best = &f;
    }
    return best;
}
}  // namespace

bool FileFaultFor(const std::string& path, FileFault& fault)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const FileFault* f = MatchFaultLocked(s, path);
    if (!f)
        return false;
    fault = *f;
    return true;
}

std::uint64_t TakeWriteBudget(const std::string& path, std::uint64_t want)
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    FileFault* f = MatchFaultLocked(s, path);
    if (!f || f->writeBudget < 0)
        return want;
    const std::uint64_t given = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(f->writeBudget));
    f->writeBudget -= static_cast<std::int64_t>(given);
    return given;
}

bool TakeHangRead()
{
    DiskState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.hangReads <= 0)
        return false;
    --s.hangReads;
    return true;
}

}  // namespace platform
