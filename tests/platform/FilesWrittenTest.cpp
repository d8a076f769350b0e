// The file layer the copy writes through: creation that never replaces,
// folders one level at a time, full writes, times, free space, renames,
// completion ports and the save-folder guard.
#include "platform/DiskTable.h"
#include "platform/FileFaults.h"
#include "platform/FilePaths.h"
#include "platform/SaveTarget.h"
#include "platform/SparseFiles.h"
#include "platform/WinApi.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Converts a Qt path into the wide string that the W entry points of the platform layer take.
std::wstring W(const QString& s) { return s.toStdWString(); }

// Opens for writing with CREATE_NEW and no sharing, so the call fails whenever anything already
// sits at the path; extra flags such as FILE_FLAG_OVERLAPPED pass straight through.
HANDLE NewFile(const QString& path, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
}

// Makes a folder through CreateFileW by pairing CREATE_NEW with backup semantics and the directory
// attribute. The tests expect a handle on success, and INVALID_HANDLE_VALUE when the folder exists
// or its parent is missing.
HANDLE NewFolder(const QString& path)
{
    return CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_POSIX_SEMANTICS | FILE_ATTRIBUTE_DIRECTORY,
                       nullptr);
}

// Returns the marker bytes "<unreadable>" when the file cannot be opened, so a comparison fails
// with a visible value instead of matching an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Clears every injected fault when the test ends, even on an early ASSERT return, so a free-space
// or write limit cannot reach later tests.
struct FaultScope {
    ~FaultScope() { platform::fault::Clear(); }
};

}  // namespace

TEST(FilesWritten, NewFilesNeverReplaceAndBackslashesAreSeparators)
{
    fixture::TempDir dir;
    QDir().mkpath(dir.file("sub"));
    // The reference file is written through Qt, so only the refused calls below go through the
    // layer.
    QFile existing(dir.file("sub/a.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    // "\" inside the program's paths is a separator.
    HANDLE h = NewFile(dir.path() + "\\sub\\b.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    // The second write continues at the file pointer, after "hello", giving "hello world".
    ASSERT_TRUE(WriteFile(h, " world", 6, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(ReadAll(dir.file("sub/b.txt")), QByteArray("hello world"));

    struct Refused {
        DWORD disposition;
        DWORD error;
    };
    // Each disposition that could reuse an existing file is refused with its own code: CREATE_NEW
    // reports that the file exists, while OPEN_ALWAYS and TRUNCATE_EXISTING are not accepted at
    // all.
    for (const Refused& r : {Refused{CREATE_NEW, ERROR_FILE_EXISTS}, Refused{OPEN_ALWAYS, ERROR_INVALID_PARAMETER},
                             Refused{TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER}}) {
        // Clearing the error first proves that the expected code comes from this call and not from
        // an earlier one.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(W(dir.file("sub/a.txt")).c_str(), GENERIC_WRITE, 0, nullptr, r.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), r.error) << r.disposition;
    }
    // An existing file opens for reading only: nothing can be written into it.
    h = CreateFileW(W(dir.file("sub/a.txt")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // The refused creates and the failed write together leave the original bytes in place.
    EXPECT_EQ(ReadAll(dir.file("sub/a.txt")), QByteArray("keep me"));

    // A dangling link is taken too: O_EXCL never follows it.
    ASSERT_EQ(::symlink(dir.file("nowhere").toUtf8().constData(), dir.file("sub/link").toUtf8().constData()), 0);
    // The link itself exists even though its target does not, so attributes are reported for it.
    EXPECT_NE(GetFileAttributesW(W(dir.file("sub/link")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(NewFile(dir.file("sub/link")), INVALID_HANDLE_VALUE);
    // The failed create made nothing at the link's target either.
    EXPECT_FALSE(QFileInfo::exists(dir.file("nowhere")));
    // A path with nothing at it gives INVALID_FILE_ATTRIBUTES and sets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(W(dir.file("sub/none")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The one create that replaces (the second copy of a file that met unreadable
// sectors): a regular file is emptied and written again; a link, a folder, a
// FIFO or a read-only request is refused and left as it was.
TEST(FilesWritten, TheReplacingCreateTakesOnlyARegularFileAndFollowsNoLink)
{
    fixture::TempDir dir;
    // Writes through Qt, outside the layer; it returns true only when the whole buffer was
    // written.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // Holds 4096 bytes, so that reading back exactly "whole" later proves the replace truncated
    // the file rather than writing over its start.
    ASSERT_TRUE(write(dir.file("partial.bin"), QByteArray(4096, 'p')));
    ASSERT_TRUE(write(dir.file("target.txt"), "the user's own"));
    // The link points at a file with known content, so a create that followed it would show up as
    // a changed target.
    ASSERT_EQ(::symlink(dir.file("target.txt").toUtf8().constData(), dir.file("link.bin").toUtf8().constData()), 0);
    ASSERT_TRUE(QDir().mkdir(dir.file("folder")));
    ASSERT_EQ(::mkfifo(dir.file("fifo").toUtf8().constData(), 0600), 0);

    struct Row {
        const char* name;
        DWORD access;
        bool made;
        DWORD error;
    };
    // Each row gives a path, the access asked for, whether a handle is expected, and the last
    // error expected afterwards. The missing folder "gone" gives ERROR_FILE_NOT_FOUND, and a
    // read-only request is refused as a bad parameter.
    const Row rows[] = {
        {"partial.bin", GENERIC_WRITE, true, ERROR_SUCCESS},
        {"new.bin", GENERIC_WRITE, true, ERROR_SUCCESS},
        {"link.bin", GENERIC_WRITE, false, ERROR_ACCESS_DENIED},
        {"folder", GENERIC_WRITE, false, ERROR_ACCESS_DENIED},
        {"fifo", GENERIC_WRITE, false, ERROR_ACCESS_DENIED},
        {"target.txt", GENERIC_READ, false, ERROR_INVALID_PARAMETER},
        {"gone/x.bin", GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& r : rows) {
        // A sentinel that no expected code equals, so every row checks that the call itself set
        // the last error, ERROR_SUCCESS included.
        SetLastError(12345);
        HANDLE h = CreateFileW(W(dir.file(r.name)).c_str(), r.access, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, r.made) << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name;
        // Only rows that produced a handle are written; the refused paths are checked after the
        // loop.
        if (h == INVALID_HANDLE_VALUE)
            continue;
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h, "whole", 5, &written, nullptr)) << r.name;
        CloseHandle(h);
        EXPECT_EQ(ReadAll(dir.file(r.name)), QByteArray("whole")) << r.name;
    }
    EXPECT_EQ(ReadAll(dir.file("target.txt")), QByteArray("the user's own")) << "the link's target is untouched";
    EXPECT_TRUE(QFileInfo(dir.file("link.bin")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.file("folder")).isDir());
}

TEST(FilesWritten, FoldersAreMadeOneLevelAtATime)
{
    fixture::TempDir dir;
    // The first creation of "a" succeeds; the same call again must fail.
    HANDLE h = NewFolder(dir.file("a"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(QFileInfo(dir.file("a")).isDir());
    // For folders an existing path reports ERROR_ALREADY_EXISTS, not the ERROR_FILE_EXISTS that
    // file creation gives.
    EXPECT_EQ(NewFolder(dir.file("a")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent "x" does not exist, and the call does not make it along the way.
    EXPECT_EQ(NewFolder(dir.file("x/y")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(QFileInfo::exists(dir.file("x")));
    // A plain folder reports FILE_ATTRIBUTE_DIRECTORY alone, with no other attribute bit.
    EXPECT_EQ(GetFileAttributesW(W(dir.file("a")).c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FilesWritten, TimesAreSetOnFilesAndFolders)
{
    fixture::TempDir dir;
    HANDLE h = NewFile(dir.file("t.bin"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2021-03-04 05:06:07.5 UTC and 2001-01-01 00:00:00 UTC as FILETIME.
    const quint64 modify = (1614834367ULL + 11644473600ULL) * 10000000ULL + 5000000ULL;
    const quint64 access = (978307200ULL + 11644473600ULL) * 10000000ULL;
    // FILETIME holds the 64-bit tick count as low and high 32-bit halves.
    FILETIME m{DWORD(modify), DWORD(modify >> 32)};
    FILETIME a{DWORD(access), DWORD(access >> 32)};
    FILETIME zero;
    ASSERT_TRUE(SetFileTime(h, &zero, &a, &m));
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("t.bin").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
    // 5000000 ticks of 100 ns each come back as 500000000 ns, so no precision is lost above the
    // tick.
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 978307200);

    ASSERT_TRUE(QDir().mkdir(dir.file("d")));
    // The folder is opened with FILE_FLAG_BACKUP_SEMANTICS, the same flag NewFolder passes.
    h = CreateFileW(W(dir.file("d")).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A zero FILETIME leaves that time alone.
    ASSERT_TRUE(SetFileTime(h, nullptr, &zero, &m));
    CloseHandle(h);
    ASSERT_EQ(::stat(dir.file("d").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
    EXPECT_NE(st.st_atim.tv_sec, 0);

    // Read back as they were set, to the 100 ns; no creation time on Linux.
    auto ticks = [](const FILETIME& f) { return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    for (const QString& path : {dir.file("t.bin"), dir.file("d")}) {
        SCOPED_TRACE(path.toStdString());
        h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The creation time starts nonzero, so the zero check below proves GetFileTime wrote it.
        FILETIME c{1, 1};
        FILETIME ra{};
        FILETIME rm{};
        ASSERT_TRUE(GetFileTime(h, &c, &ra, &rm));
        CloseHandle(h);
        EXPECT_EQ(ticks(c), 0u);
        // The modify time reads back at the exact tick count that was set, half second included,
        // on the file and on the folder.
        EXPECT_EQ(ticks(rm), modify);
        ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
        // The access time is compared with what stat reports now. Nanoseconds divide by 100 and
        // truncate to whole ticks, so 500000000 ns would read as 5000000 ticks.
        EXPECT_EQ(ticks(ra), (quint64(st.st_atim.tv_sec) + 11644473600ULL) * 10000000ULL + quint64(st.st_atim.tv_nsec) / 100);
    }
    FILETIME none{};
    // An invalid handle fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &none));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(FilesWritten, FreeSpaceComesFromThePathAndFaultsCanFillIt)
{
    fixture::TempDir dir;
    FaultScope faults;
    ULARGE_INTEGER avail;
    ULARGE_INTEGER total;
    ULARGE_INTEGER free;
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir.path().toUtf8().constData(), &avail, &total, &free));
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().toUtf8().constData(), &st), 0);
    // The total equals blocks times fragment size from statvfs, so the layer measures the file
    // system that holds the path.
    EXPECT_EQ(total.QuadPart, quint64(st.f_blocks) * st.f_frsize);
    // The space available to the caller is expected never to exceed the free space.
    EXPECT_LE(avail.QuadPart, free.QuadPart);
    // A folder not made yet asks its nearest parent.
    ASSERT_TRUE(GetDiskFreeSpaceExA((dir.path() + "\\not\\yet").toUtf8().constData(), &avail, &total, nullptr));
    EXPECT_EQ(total.QuadPart, quint64(st.f_blocks) * st.f_frsize);

    // Both faults are keyed on the folder and apply to files inside it: free space reads as 4096,
    // and writes stop after 6000 bytes in all.
    platform::fault::SetFreeSpace(dir.path().toStdString(), 4096);
    platform::fault::FailWritesAfter(dir.path().toStdString(), 6000);
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir.file("x").toUtf8().constData(), &avail, nullptr, &free));
    EXPECT_EQ(avail.QuadPart, 4096u);
    HANDLE h = NewFile(dir.file("big.bin"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const QByteArray block(4096, 'q');
    DWORD written = 0;
    // The first 4096-byte write fits under the 6000-byte limit.
    EXPECT_TRUE(WriteFile(h, block.constData(), 4096, &written, nullptr));
    // This write would bring the file to 8192 bytes. Only 6000 − 4096 = 1904 bytes are taken, and
    // the call fails with ERROR_DISK_FULL while still reporting the partial count.
    EXPECT_FALSE(WriteFile(h, block.constData(), 4096, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 6000u - 4096u);
    CloseHandle(h);
    // The partial write stays in the file: 4096 + 1904 = 6000 bytes.
    EXPECT_EQ(QFileInfo(dir.file("big.bin")).size(), 6000);
}

TEST(FilesWritten, RenamesNeverReplace)
{
    fixture::TempDir dir;
    for (const char* name : {"a", "b"}) {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    // A move onto an existing name is refused with ERROR_ALREADY_EXISTS, and the destination keeps
    // its own bytes.
    EXPECT_FALSE(MoveFileW(W(dir.file("a")).c_str(), W(dir.file("b")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadAll(dir.file("b")), QByteArray("b"));
    // To a free name the move succeeds and carries a's content.
    EXPECT_TRUE(MoveFileW(W(dir.file("a")).c_str(), W(dir.file("c")).c_str()));
    EXPECT_EQ(ReadAll(dir.file("c")), QByteArray("a"));
    EXPECT_TRUE(DeleteFileW(W(dir.file("c")).c_str()));
    EXPECT_FALSE(QFileInfo::exists(dir.file("c")));
    ASSERT_TRUE(QDir().mkdir(dir.file("d")));
    // DeleteFileW refuses a folder and leaves it in place.
    EXPECT_FALSE(DeleteFileW(W(dir.file("d")).c_str()));
    EXPECT_TRUE(QFileInfo(dir.file("d")).isDir());
}

TEST(FilesWritten, CompletionPortsQueueEveryTransferAndCancelAHungRead)
{
    fixture::TempDir dir;
    FaultScope faults;
    const QString src = dir.file("src.bin");
    // The source is 8192 bytes whose only nonzero bytes are the 16 's' bytes at 4096, the range
    // the read below fetches.
    ASSERT_TRUE(fixture::MakeSparseImage(src, 8192));
    ASSERT_TRUE(fixture::PatchFile(src, 4096, QByteArray(16, 's')));
    HANDLE in = CreateFileA(src.toUtf8().constData(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE out = NewFile(dir.file("out.bin"), FILE_FLAG_OVERLAPPED);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // The key given to each handle, 1 for the input and 2 for the output, comes back with its
    // packets and tells which handle finished.
    HANDLE port = CreateIoCompletionPort(in, nullptr, 1, 0);
    ASSERT_NE(port, nullptr);
    // Associating a second handle with an existing port returns that same port.
    ASSERT_EQ(CreateIoCompletionPort(out, port, 2, 0), port);

    char buf[16];
    OVERLAPPED rov;
    rov.Offset = 4096;
    // The read returns TRUE, completing at once, yet it still queues a completion packet.
    EXPECT_TRUE(ReadFile(in, buf, 16, nullptr, &rov));
    OVERLAPPED wov;
    wov.Offset = 100;
    // The 16 bytes just read are written at offset 100 of the output.
    EXPECT_TRUE(WriteFile(out, buf, 16, nullptr, &wov));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    // Packets arrive in the order the transfers were issued: the read first, with key 1 and 16
    // bytes, then the write, with key 2.
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
    EXPECT_EQ(done, &rov);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(bytes, 16u);
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
    EXPECT_EQ(done, &wov);
    EXPECT_EQ(key, 2u);

    // A read that never completes: nothing arrives, its buffer holds nothing
    // old, and a cancel turns it into an aborted packet.
    platform::fault::HangNextReads(1);
    // Fills the buffer with 'o', so the zero check proves the hung read cleared it instead of
    // leaving old bytes.
    std::memset(buf, 'o', sizeof buf);
    EXPECT_FALSE(ReadFile(in, buf, 16, nullptr, &rov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(QByteArray(buf, 16), QByteArray(16, '\0'));
    // A 50 ms wait times out and leaves done null, so no packet was queued for the hung read.
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 50));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(done, nullptr);
    EXPECT_TRUE(CancelIoEx(in, &rov));
    // The cancel queues a packet: the call returns FALSE with ERROR_OPERATION_ABORTED but still
    // hands back the cancelled OVERLAPPED.
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(done, &rov);
    // Cancelling again finds no pending transfer and reports ERROR_NOT_FOUND.
    EXPECT_FALSE(CancelIoEx(in, &rov));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

    // A posted packet carries the caller's byte count and key through unchanged, with no handle
    // involved.
    EXPECT_TRUE(PostQueuedCompletionStatus(port, 7, 9, nullptr));
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(key, 9u);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(port);
    const QByteArray written = ReadAll(dir.file("out.bin"));
    // The 16 bytes written at offset 100 are the last bytes of the file, so the output is 116
    // bytes long.
    EXPECT_EQ(written.mid(100), QByteArray(16, 's'));
}

TEST(FilesWritten, TheSaveFolderGuardKnowsTheImageAndWhatIsMountedFromIt)
{
    fixture::TempDir dir;
    const QString image = dir.file("disk.img");
    // 8 << 20 gives an 8 MiB sparse image.
    ASSERT_TRUE(fixture::MakeSparseImage(image, 8 << 20));
    fixture::DiskTableScope table({image});
    // The second argument is a disk number: the image is disk 0, so asking about disk 1 gives
    // false.
    EXPECT_TRUE(platform::PathLiesOnDisk(image.toStdString(), 0));
    // Only the image itself lies on the disk; its folder and a sibling path do not.
    EXPECT_FALSE(platform::PathLiesOnDisk(dir.path().toStdString(), 0));
    EXPECT_FALSE(platform::PathLiesOnDisk(dir.file("out").toStdString(), 0));
    EXPECT_FALSE(platform::PathLiesOnDisk(image.toStdString(), 1));
    // A file system made in the image and mounted through a loop device lies on it.
    if (::geteuid() != 0 || !fixture::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "mounting needs root";
    // Formatting needs mkfs.ext4 and writes a file system over the whole image.
    ASSERT_TRUE(fixture::RunOk("mkfs.ext4", {"-q", "-F", image}));
    const QString mnt = dir.file("mnt");
    ASSERT_TRUE(QDir().mkdir(mnt));
    // Where a loop mount is refused, the test stops here.
    if (fixture::Run("mount", {"-o", "loop", image, mnt}).exitCode != 0)
        GTEST_SKIP() << "no loop mount here";
    // A save path not yet made, below the mount point and written with backslashes, still resolves
    // to the image, so saving inside the mounted file system counts as saving onto the disk.
    EXPECT_TRUE(platform::PathLiesOnDisk((mnt + "\\saved\\here").toStdString(), 0));
    EXPECT_FALSE(platform::PathLiesOnDisk(dir.path().toStdString(), 0));
    fixture::Run("umount", {mnt});
}

// A hole: the file pointer moved past the end and the file grown to it. The
// bytes between read as zeros and take no blocks; the end never moves back,
// so nothing written is cut away, and a read-only handle grows nothing.
TEST(FilesWritten, SetEndOfFileOnlyGrowsAndLeavesAHole)
{
    fixture::TempDir dir;
    const QString path = dir.file("holes.bin");
    HANDLE h = NewFile(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // The test folder's file system keeps holes (tmpfs, ext4, xfs, btrfs).
    EXPECT_TRUE(DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "head", 4, &written, nullptr));
    // 64 << 20 is 64 MiB.
    constexpr LONG kEnd = 64 << 20;
    ASSERT_NE(SetFilePointer(h, kEnd, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(SetEndOfFile(h));
    // A successful grow leaves the last error at 0.
    EXPECT_EQ(GetLastError(), 0u);
    // "tail" lands at kEnd, so the file ends at kEnd + 4.
    ASSERT_TRUE(WriteFile(h, "tail", 4, &written, nullptr));
    // Back before the end: refused, the file keeps every byte.
    ASSERT_NE(SetFilePointer(h, 2, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(h);

    // The refused shrink changed nothing: 64 MiB + 4 bytes.
    EXPECT_EQ(QFileInfo(path).size(), kEnd + 4);
    const QByteArray bytes = ReadAll(path);
    EXPECT_EQ(bytes.left(4), QByteArray("head"));
    EXPECT_EQ(bytes.right(4), QByteArray("tail"));
    // Every byte between "head" and "tail" reads as zero.
    EXPECT_EQ(bytes.mid(4, kEnd - 4).count('\0'), kEnd - 4);
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // Under 1 MiB of 512-byte blocks allocated for a 64 MiB file shows that the gap takes no
    // space.
    EXPECT_LT(qint64(st.st_blocks) * 512, qint64(1) << 20);

    HANDLE r = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    // On a read-only handle, moving to twice the end is allowed, but both growing and marking
    // sparse are refused.
    ASSERT_NE(SetFilePointer(r, kEnd * 2, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_FALSE(DeviceIoControl(r, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    CloseHandle(r);
    // The size stays at kEnd + 4 after the refused calls.
    EXPECT_EQ(QFileInfo(path).size(), kEnd + 4);
}
