#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/DiskTable.h"
#include "platform/WinApi.h"
#include "support/Fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Sets RECOVER_DISKS (or unsets it) for one test and re-reads the table.
class EnvTable {
public:
    explicit EnvTable(const char* value)
    {
        const char* old = std::getenv("RECOVER_DISKS");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv("RECOVER_DISKS", value, 1);
        else
            unsetenv("RECOVER_DISKS");
        platform::ResetDiskTable();
    }
    ~EnvTable()
    {
        if (m_had)
            setenv("RECOVER_DISKS", m_old.c_str(), 1);
        else
            unsetenv("RECOVER_DISKS");
        platform::ResetDiskTable();
    }

private:
    bool m_had = false;
    std::string m_old;
};

HANDLE OpenDrive(int n, DWORD access = GENERIC_READ)
{
    const std::string name = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

QString MakeImage(const fixture::TempDir& dir, const QString& name)
{
    const QString path = dir.file(name);
    EXPECT_TRUE(fixture::MakeSparseImage(path, 1 << 20));
    return path;
}

// The open-file flags of every descriptor of this process that points at path.
QList<int> FlagsOfDescriptorsOn(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    QList<int> flags;
    const QDir fdDir(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fdDir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fdDir.filePath(fd)).symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(info.readAll());
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("flags:\\s*([0-7]+)")).match(text);
        if (m.hasMatch())
            flags.append(m.captured(1).toInt(nullptr, 8));
    }
    return flags;
}

// Counts the times something opened a named pipe for reading while it lives,
// and lets each such open go on: a reader's open() waits for a writer, so a
// watcher that opens the other end now and then turns a hang into a count.
class PipeReaderWatch {
public:
    explicit PipeReaderWatch(const std::string& pipe)
        : m_thread([this, pipe] {
              while (!m_stop) {
                  // Opening the write end without waiting succeeds only while a reader holds the pipe.
                  const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      ++m_readers;
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~PipeReaderWatch() { stop(); }
    // Stops watching; the number of reader opens seen.
    int stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_readers;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::thread m_thread;
};

// A Unix socket's node at path (it stays a socket when the descriptor that
// bound it is closed); false when it cannot be made.
bool MakeSocket(const QString& path)
{
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un addr {};
    if (name.size() >= int(sizeof addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

TEST(DiskTable, EnvironmentListKeepsHolesAndDropsTrailingEmpty)
{
    EnvTable env("/img/a::/img/b:");
    const std::vector<std::string> t = platform::DiskTable();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "/img/a");
    EXPECT_EQ(t[1], "");
    EXPECT_EQ(t[2], "/img/b");
}

TEST(DiskTable, EmptyVariableMeansNoDisks)
{
    EnvTable env("");
    EXPECT_TRUE(platform::DiskTable().empty());
    EXPECT_EQ(OpenDrive(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DiskTable, HoleCannotBeOpenedButItsNeighboursCan)
{
    fixture::TempDir dir;
    const QString a = MakeImage(dir, "a.img");
    const QString b = MakeImage(dir, "b.img");
    const QByteArray list = (a + "::" + b).toLocal8Bit();
    EnvTable env(list.constData());
    HANDLE h0 = OpenDrive(0);
    ASSERT_NE(h0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(OpenDrive(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE h2 = OpenDrive(2);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE);
    HANDLE lower = CreateFileA("\\\\.\\PhysicalDrive2", GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(lower, INVALID_HANDLE_VALUE) << "device names ignore case";
    CloseHandle(lower);
    EXPECT_TRUE(CloseHandle(h0));
    EXPECT_TRUE(CloseHandle(h2));
}

// An entry that cannot be opened is named once on standard error with the
// reason; the table keeps its place, so the disks after it keep their numbers.
TEST(DiskTable, AnEntryThatCannotBeOpenedIsNamedOnStandardError)
{
    fixture::TempDir dir;
    const QString a = MakeImage(dir, "a.img");
    const QString b = MakeImage(dir, "b.img");
    const std::string missing = dir.file("missing.img").toStdString();
    const QByteArray list = (a + ":" + QString::fromStdString(missing) + "::" + b).toLocal8Bit();
    EnvTable env(list.constData());
    testing::internal::CaptureStderr();
    const std::vector<std::string> t = platform::DiskTable();
    platform::DiskTable();
    HANDLE h3 = OpenDrive(3);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "RECOVER_DISKS: disk 1 skipped: cannot open " + missing + ": " + std::strerror(ENOENT)
                        + "\nRECOVER_DISKS: disk 2 skipped: empty entry\n");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], missing);
    ASSERT_NE(h3, INVALID_HANDLE_VALUE) << "the last disk is still disk 3";
    CloseHandle(h3);
}

// An entry that holds nothing to read as a disk (a folder, a named pipe, a
// character device, a socket, an empty file, a file of less than one sector)
// is left out of the disk list as one that cannot be opened: one line on
// standard error names it and why, and the disks after it keep their numbers.
// One whole sector is a disk. A named pipe is never opened: its open would
// wait for a writer, and the disk list with it.
TEST(DiskTable, AnEntryThatIsNoDiskIsLeftOutAndNamed)
{
    fixture::TempDir dir;
    const QString folder = dir.file("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString socketPath = dir.file("socket");
    ASSERT_TRUE(MakeSocket(socketPath));
    struct stat zero {};
    ASSERT_EQ(::stat("/dev/zero", &zero), 0);
    ASSERT_TRUE(S_ISCHR(zero.st_mode)) << "the character-device case needs /dev/zero";
    const QString empty = dir.file("empty.img");
    const QString shortFile = dir.file("short.img");
    const QString oneSector = dir.file("one-sector.img");
    ASSERT_TRUE(fixture::WriteWholeFile(empty, {}));
    ASSERT_TRUE(fixture::WriteWholeFile(shortFile, QByteArray(511, 'x')));
    ASSERT_TRUE(fixture::WriteWholeFile(oneSector, QByteArray(512, 'x')));
    const struct Entry {
        QString path;
        const char* why;  // null: listed as a disk
        DWORD code;
    } entries[] = {
        {pipe, "is a named pipe", ERROR_ACCESS_DENIED},
        {MakeImage(dir, "a.img"), nullptr, 0},
        {folder, "is a directory", ERROR_ACCESS_DENIED},
        {empty, "holds no sectors", ERROR_NOT_READY},
        {shortFile, "holds no sectors", ERROR_NOT_READY},
        {QStringLiteral("/dev/null"), "is a character device", ERROR_ACCESS_DENIED},
        {QStringLiteral("/dev/zero"), "is a character device", ERROR_ACCESS_DENIED},
        {socketPath, "is a socket", ERROR_ACCESS_DENIED},
        {oneSector, nullptr, 0},
        {pipe, "is a named pipe", ERROR_ACCESS_DENIED},
        {MakeImage(dir, "b.img"), nullptr, 0},
    };
    QStringList paths;
    std::string expectSaid;
    QList<int> listed;
    for (int n = 0; n < int(std::size(entries)); ++n) {
        paths << entries[n].path;
        if (entries[n].why)
            expectSaid += "RECOVER_DISKS: disk " + std::to_string(n) + " skipped: " + entries[n].path.toStdString()
                + " " + entries[n].why + "\n";
        else
            listed << n;
    }
    const QByteArray list = paths.join(':').toLocal8Bit();
    EnvTable env(list.constData());
    PipeReaderWatch watch(pipe.toStdString());
    testing::internal::CaptureStderr();
    const std::vector<std::string> t = platform::DiskTable();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, expectSaid);
    ASSERT_EQ(t.size(), std::size(entries)) << "the table keeps every entry's place";

    for (int n = 0; n < int(std::size(entries)); ++n) {
        HANDLE h = OpenDrive(n);
        const DWORD code = GetLastError();
        if (entries[n].why) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << n;
            EXPECT_EQ(code, entries[n].code) << n;
        } else {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << n;
            CloseHandle(h);
        }
    }

    RefreshDisk refresh;
    refresh.GetDiskPartitionInfo();
    QList<int> shown;
    for (const DiskInfo& d : Public::diskInfoList)
        shown << d.diskNum;
    EXPECT_EQ(shown, listed);
    Public::diskInfoList.clear();
    Public::partitionInfoList.clear();
    EXPECT_EQ(platform::DeviceSizeBytes(pipe.toStdString()), -1);
    EXPECT_STREQ(platform::NotADisk(pipe.toStdString()), "is a named pipe");
    EXPECT_EQ(watch.stop(), 0) << "the named pipe was opened for reading";
}

// The entries past the 20th are left out, each named on standard error.
TEST(DiskTable, AtMostTwentyDisks)
{
    fixture::TempDir dir;
    QStringList paths;
    for (int i = 0; i < 25; ++i)
        paths << MakeImage(dir, QStringLiteral("d%1.img").arg(i));
    paths.insert(22, QString());
    const QByteArray list = paths.join(':').toLocal8Bit();
    EnvTable env(list.constData());
    testing::internal::CaptureStderr();
    const std::vector<std::string> t = platform::DiskTable();
    const std::string said = testing::internal::GetCapturedStderr();
    std::string expectSaid;
    for (int n = 20; n < paths.size(); ++n) {
        expectSaid += "RECOVER_DISKS: disk " + std::to_string(n) + " skipped: "
            + (paths[n].isEmpty() ? std::string("empty entry")
                                  : paths[n].toStdString() + ": at most 20 disks are listed")
            + "\n";
    }
    EXPECT_EQ(said, expectSaid);
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(t[19], paths[19].toStdString());
    HANDLE h = OpenDrive(19);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(OpenDrive(20), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DiskTable, WithoutVariableListsWholeDisksInNameOrder)
{
    EnvTable env(nullptr);
    const std::vector<std::string> t = platform::DiskTable();
    const QRegularExpression whole(
        QStringLiteral("^/dev/(sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme\\d+n\\d+|mmcblk\\d+)$"));
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_TRUE(whole.match(QString::fromStdString(t[i])).hasMatch()) << t[i];
        if (i > 0) {
            EXPECT_LT(t[i - 1], t[i]);
        }
    }
    EXPECT_LE(t.size(), 20u);
}

TEST(DiskTable, DiskIsOpenedReadOnlyWhateverAccessIsAsked)
{
    fixture::TempDir dir;
    const QString a = MakeImage(dir, "a.img");
    fixture::DiskTableScope scope({a});
    ASSERT_TRUE(FlagsOfDescriptorsOn(a).isEmpty());
    HANDLE disk = OpenDrive(0, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    const QByteArray plainName = a.toLocal8Bit();
    HANDLE plain = CreateFileA(plainName.constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    const QList<int> flags = FlagsOfDescriptorsOn(a);
    ASSERT_EQ(flags.size(), 2);
    for (int f : flags) {
        EXPECT_EQ(f & O_ACCMODE, O_RDONLY) << std::oct << f;
        EXPECT_NE(f & O_CLOEXEC, 0) << std::oct << f;
    }
    CloseHandle(disk);
    CloseHandle(plain);
    EXPECT_TRUE(FlagsOfDescriptorsOn(a).isEmpty()) << "CloseHandle closes the descriptor";
}
