// The ReadDisk family over images whose sectors carry their own LBA.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "platform/DiskTable.h"
#include "support/Fixture.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Sector lba: its LBA as 8 little-endian bytes, then bytes that depend on the LBA and the position.
QByteArray StampedSector(qint64 lba)
{
    // Worked example for lba 1: bytes 0–7 are 01 00 … 00 and byte 8 is (131 + 56 + 0) & 0xFF =
    // 187. A sector read from the wrong LBA or at a shifted offset therefore fails the comparison.
    QByteArray s(512, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>((static_cast<quint64>(lba) >> (8 * i)) & 0xFF);
    for (int i = 8; i < 512; ++i)
        s[i] = static_cast<char>((lba * 131 + i * 7 + (lba >> 8)) & 0xFF);
    return s;
}

// Concatenates the stamps of count sectors starting at first. This is the exact content of the
// fixture's image file and of the patched region of the large image.
QByteArray StampedRange(qint64 first, qint64 count)
{
    QByteArray out;
    out.reserve(static_cast<int>(count * 512));
    for (qint64 k = 0; k < count; ++k)
        out += StampedSector(first + k);
    return out;
}

// Empty when every sector of buf matches its stamp, else the first difference.
std::string CheckStamps(const unsigned char* buf, qint64 lba, int bytes)
{
    // Only whole sectors are compared, since bytes / 512 truncates; 700 bytes checks one sector
    // and leaves the tail to the caller's own checks.
    for (int k = 0; k < bytes / 512; ++k) {
        const QByteArray want = StampedSector(lba + k);
        if (std::memcmp(buf + k * 512, want.constData(), 512) != 0)
            return "sector " + std::to_string(lba + k) + " differs";
    }
    return {};
}

// Binds a read method to the number of bytes it fills, so one loop can drive every fixed-size
// reader through a pointer to a Public member function.
struct SizedMethod {
    const char* name;
    int bytes;
    int (Public::*read)(qint64, void*);
};

// Seven sizes from 512 bytes to 2 MiB, that is 1 to 4096 sectors per read.
const SizedMethod kMethods[] = {
    {"ReadDiskSector", 512, &Public::ReadDiskSector},
    {"ReadDisk1K", 1024, &Public::ReadDisk1K},
    {"ReadDisk4K", 4096, &Public::ReadDisk4K},
    {"ReadDisk16K", 16384, &Public::ReadDisk16K},
    {"ReadDisk64K", 65536, &Public::ReadDisk64K},
    {"ReadDisk1MB", 1048576, &Public::ReadDisk1MB},
    {"ReadDisk2M", 2097152, &Public::ReadDisk2M},
};

// Collects the debug lines written while it lives.
class DebugCapture {
public:
    // A Qt message handler is a plain function pointer with no context, so the target list and the
    // earlier handler are kept in statics that Handler reads. The statics point at one capture at
    // a time.
    DebugCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&DebugCapture::Handler);
        s_previous = m_previous;
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        s_previous = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        // Only debug lines are recorded. Every other type goes on to the earlier handler, and is
        // dropped if there was none.
        if (type == QtDebugMsg) {
            if (s_lines)
                s_lines->append(msg);
        } else if (s_previous) {
            s_previous(type, context, msg);  // warnings still reach the test guard
        }
    }
    static QStringList* s_lines;
    static QtMessageHandler s_previous;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
QStringList* DebugCapture::s_lines = nullptr;
QtMessageHandler DebugCapture::s_previous = nullptr;

class DiskReads : public ::testing::Test {
protected:
    // 6000 sectors give a 3,072,000-byte image, enough for one 2 MiB read (4096 sectors) at any
    // LBA up to 1904.
    static constexpr qint64 kSectors = 6000;

    void SetUp() override
    {
        m_image = m_dir.file("stamped.img");
        QFile f(m_image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(StampedRange(0, kSectors)), kSectors * 512);
        f.close();
        // The scope makes the fresh image disk entry 0. The disk number and the handle are static
        // state of Public, so they are set here, and every Public instance reads the same handle,
        // including one made on another thread.
        m_scope = std::make_unique<fixture::DiskTableScope>(QStringList{m_image});
        Public::scanObject.diskNum = 0;
        ASSERT_TRUE(Public::OpenDiskHandle(0));
    }

    void TearDown() override
    {
        // The handle is static and outlives the test object, so it is closed and reset to nullptr
        // here. Otherwise the next test would start with this test's handle; an invalid handle
        // left by a failure case is not closed.
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        m_scope.reset();
    }

    fixture::TempDir m_dir;
    QString m_image;
    std::unique_ptr<fixture::DiskTableScope> m_scope;
    Public m_pub;
};

}  // namespace

TEST_F(DiskReads, EachSizeReadsExactlyItsBytesAtItsLba)
{
    // Buffers get 4096 extra bytes of 0xCC after the read size, so any write past the size shows
    // up.
    constexpr int kGuard = 4096;
    for (const SizedMethod& m : kMethods) {
        const qint64 count = m.bytes / 512;
        // The LBAs are 0, 1, 777 and the last LBA where the full read fits, for example 6000 -
        // 4096 = 1904 for the 2 MiB read.
        for (qint64 lba : {qint64(0), qint64(1), qint64(777), kSectors - count}) {
            std::vector<unsigned char> buf(m.bytes + kGuard, 0xCC);
            const std::uint64_t readsBefore = platform::fault::ReadCount(0);
            // A stale error code is planted first, so the next check proves a good read sets the
            // last error to 0 rather than leaving it.
            SetLastError(1117);
            ASSERT_EQ((m_pub.*m.read)(lba, buf.data()), 1) << m.name << " @" << lba;
            EXPECT_EQ(GetLastError(), 0u) << m.name << ": a good read clears the last error";
            EXPECT_EQ(CheckStamps(buf.data(), lba, m.bytes), "") << m.name << " @" << lba;
            EXPECT_TRUE(std::all_of(buf.begin() + m.bytes, buf.end(), [](unsigned char c) { return c == 0xCC; }))
                << m.name << " wrote past its size";
            // The fault layer counts device reads per disk. Each fixed size must reach the device
            // in exactly one read, not a loop of smaller ones.
            EXPECT_EQ(platform::fault::ReadCount(0), readsBefore + 1) << m.name << " is one read";
            // The image is under 4 GiB, so the byte offset lba * 512 fits the low field (777 * 512
            // = 397,824) and the high field stays 0.
            EXPECT_EQ(Public::overlapped.Offset, static_cast<DWORD>(lba * 512));
            EXPECT_EQ(Public::overlapped.OffsetHigh, 0u);
        }
    }
}

TEST_F(DiskReads, NoRetryAndGenericSizesReadTheSameWay)
{
    std::vector<unsigned char> buf(1048576, 0xCC);
    SetLastError(23);
    // The test uses no return value from the no-retry reader; it judges the outcome only by the
    // last error and the buffer.
    m_pub.ReadDisk1MNoRetry(3000, buf.data());
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(CheckStamps(buf.data(), 3000, 1048576), "");
    // These sizes are whole sectors but match none of the fixed methods, including 3 and 6
    // sectors. The byte just past each size must still hold 0xCC.
    for (int bytes : {512, 1536, 3072, 8192}) {
        std::fill(buf.begin(), buf.end(), 0xCC);
        ASSERT_EQ(Public::ReadDiskSized(41, buf.data(), bytes), 1);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(CheckStamps(buf.data(), 41, bytes), "");
        EXPECT_EQ(buf[bytes], 0xCC);
    }
    // A size that is no whole number of sectors reads nothing and leaves no old bytes.
    std::fill(buf.begin(), buf.end(), 0xCC);
    // 700 is not a multiple of 512. The call still returns 1, sets ERROR_INVALID_PARAMETER and
    // zeroes the 700 requested bytes rather than leaving old contents.
    EXPECT_EQ(Public::ReadDiskSized(41, buf.data(), 700), 1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 700, [](unsigned char c) { return c == 0; }));
}

TEST_F(DiskReads, PastTheEndReturnsWhatExistsZeroFilled)
{
    for (const SizedMethod& m : kMethods) {
        // Only sector 5999 exists from this LBA, so every size above 512 bytes runs off the end.
        // The existing sector is returned, the rest is zero, and there is no error.
        const qint64 lba = kSectors - 1;  // one sector exists
        std::vector<unsigned char> buf(m.bytes, 0xCC);
        ASSERT_EQ((m_pub.*m.read)(lba, buf.data()), 1) << m.name;
        EXPECT_EQ(GetLastError(), 0u) << m.name;
        EXPECT_EQ(CheckStamps(buf.data(), lba, 512), "") << m.name;
        EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](unsigned char c) { return c == 0; })) << m.name;
        // Wholly past the end.
        std::fill(buf.begin(), buf.end(), 0xCC);
        // A start wholly past the end is not an error: the whole buffer is zero and the last error
        // is 0.
        ASSERT_EQ((m_pub.*m.read)(kSectors + 100, buf.data()), 1) << m.name;
        EXPECT_EQ(GetLastError(), 0u) << m.name;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char c) { return c == 0; })) << m.name;
    }
}

TEST_F(DiskReads, LbaWhoseOffsetCannotExistIsSectorNotFound)
{
    // Negative LBAs cannot name a sector. INT64_MAX / 512 is 18014398509481983, whose byte offset
    // 9223372036854775296 fits in qint64 but whose end one sector on is past INT64_MAX. INT64_MAX
    // itself overflows when multiplied by 512.
    const qint64 cases[] = {-1, INT64_MIN, INT64_MAX, INT64_MAX / 512, (INT64_MAX - 512) / 512 + 1};
    for (const SizedMethod& m : kMethods) {
        for (qint64 lba : cases) {
            std::vector<unsigned char> buf(m.bytes, 0xAB);
            const std::uint64_t readsBefore = platform::fault::ReadCount(0);
            // These reads return 1 like the other outcomes. The failure shows only in the last
            // error, the zeroed buffer and the unchanged read count.
            EXPECT_EQ((m_pub.*m.read)(lba, buf.data()), 1) << m.name << " @" << lba;
            EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND) << m.name << " @" << lba;
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char c) { return c == 0; }));
            EXPECT_EQ(platform::fault::ReadCount(0), readsBefore) << "no device read is made";
        }
    }
    std::vector<unsigned char> buf(1048576, 0xAB);
    m_pub.ReadDisk1MNoRetry(-5, buf.data());
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char c) { return c == 0; }));
}

TEST_F(DiskReads, UnreadableSectorsGiveDataErrorAndZeros)
{
    // Marks sectors 100 and 101 of disk 0 unreadable. Sectors 99 and 102 still read, and any read
    // whose range touches 100 or 101 fails as a whole, such as 99 with 1024 bytes (99–100) or 50
    // with 64 KiB (50–177).
    platform::fault::AddUnreadableRange(0, 100, 2);
    struct Case {
        qint64 lba;
        int bytes;
        bool bad;
    };
    const Case cases[] = {
        {99, 512, false}, {100, 512, true}, {101, 512, true}, {102, 512, false},
        {50, 65536, true}, {99, 1024, true}, {98, 1024, false}, {0, 2097152, true},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(c.bytes, 0xAB);
        EXPECT_EQ(Public::ReadDiskSized(c.lba, buf.data(), c.bytes), 1);
        // A failed read hands back no partial data: the whole requested size is zero, including
        // the sectors that could have been read.
        if (c.bad) {
            EXPECT_EQ(GetLastError(), ERROR_CRC) << c.lba;
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; })) << c.lba;
        } else {
            EXPECT_EQ(GetLastError(), 0u) << c.lba;
            EXPECT_EQ(CheckStamps(buf.data(), c.lba, c.bytes), "");
        }
    }
    std::vector<unsigned char> buf(1048576, 0xAB);
    // The 1 MiB no-retry read from 0 covers sectors 0–2047, so it overlaps the bad range too.
    m_pub.ReadDisk1MNoRetry(0, buf.data());
    EXPECT_EQ(GetLastError(), ERROR_CRC);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
}

// A held range is a slow sector: its read waits until the test lets it go,
// then reads (or fails) as it would have; reads elsewhere never wait.
TEST_F(DiskReads, AHeldSectorsReadWaitsUntilLetGo)
{
    struct Case {
        const char* what;
        bool unreadable;
    };
    // Faults are cleared at the start of each pass, so the hold and bad range of the first pass do
    // not carry into the second.
    for (const Case c : {Case{"slow, then read", false}, Case{"slow, then failing", true}}) {
        platform::fault::Clear();
        platform::fault::HoldReadsAt(0, 100, 2);
        if (c.unreadable)
            platform::fault::AddUnreadableRange(0, 101, 1);
        std::atomic<bool> done{false};
        DWORD code = 1117;
        std::vector<unsigned char> held(1024, 0xAB);
        // The read runs on its own thread because it blocks until released. The last error is per
        // thread, so it is copied into code there.
        std::thread reader([&] {
            Public pub;
            pub.ReadDisk1K(100, held.data());
            code = GetLastError();
            done = true;
        });
        // Polls for up to about five seconds until the reader is actually parked, so the checks
        // that follow do not run before the held read has begun.
        for (int i = 0; i < 5000 && platform::fault::HeldReads() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(platform::fault::HeldReads(), 1) << c.what;
        std::vector<unsigned char> other(512, 0xAB);
        // Sector 99 is outside the held range, so this read must complete while the other thread
        // is still blocked.
        EXPECT_EQ(m_pub.ReadDiskSector(99, other.data()), 1) << c.what;
        EXPECT_EQ(CheckStamps(other.data(), 99, 512), "") << c.what << ": the sector beside it does not wait";
        EXPECT_FALSE(done) << c.what;
        platform::fault::ReleaseHeldReads();
        // Joining before reading code and held makes the thread's writes visible here.
        reader.join();
        EXPECT_EQ(platform::fault::HeldReads(), 0) << c.what;
        if (c.unreadable) {
            EXPECT_EQ(code, DWORD(ERROR_CRC)) << c.what;
            EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](unsigned char b) { return b == 0; })) << c.what;
        } else {
            EXPECT_EQ(code, 0u) << c.what;
            EXPECT_EQ(CheckStamps(held.data(), 100, 1024), "") << c.what;
        }
        // Let go, the range holds no more.
        EXPECT_EQ(m_pub.ReadDiskSector(100, other.data()), 1) << c.what;
        EXPECT_EQ(CheckStamps(other.data(), 100, 512), "") << c.what;
    }
}

TEST_F(DiskReads, GoneDiskFailsReadsAndOpensUntilItComesBack)
{
    std::vector<unsigned char> buf(4096, 0xAB);
    // While the disk is marked gone, reads through the still-open handle fail with ERROR_NOT_READY
    // and zero the buffer.
    platform::fault::SetDiskGone(0, true);
    EXPECT_EQ(m_pub.ReadDisk4K(8, buf.data()), 1);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));

    // Opening fails too, and it leaves the static handle set to INVALID_HANDLE_VALUE rather than
    // the old handle.
    EXPECT_FALSE(Public::OpenDiskHandle(0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Public::diskHandle, INVALID_HANDLE_VALUE);
    std::fill(buf.begin(), buf.end(), 0xAB);
    EXPECT_EQ(m_pub.ReadDisk4K(8, buf.data()), 1) << "an invalid handle fails at once";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));

    platform::fault::SetDiskGone(0, false);
    // Once the disk is back, ReopenDiskHandle(0) returns 1 and installs a valid handle, after
    // which reads work again.
    EXPECT_EQ(m_pub.ReopenDiskHandle(0), 1);
    EXPECT_NE(Public::diskHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_pub.ReadDisk4K(8, buf.data()), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(CheckStamps(buf.data(), 8, 4096), "");
}

TEST_F(DiskReads, DiskLeavingTheTableIsNotReady)
{
    fixture::TempDir other;
    const QString path = other.file("other.img");
    ASSERT_TRUE(fixture::MakeSparseImage(path, 1 << 20));
    // Replaces the disk table with a different image, so the handle opened in SetUp no longer
    // matches entry 0; TearDown still closes it.
    platform::SetDiskTable({path.toStdString()});
    std::vector<unsigned char> buf(512, 0xAB);
    EXPECT_EQ(m_pub.ReadDiskSector(0, buf.data()), 1);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY) << "the handle's disk is no longer entry 0";
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(DiskReads, FailedWaitReturnsZeroAndReopens)
{
    // The next wait for an overlapped read fails. On that failure the sized reader returns 0
    // instead of 1 and reopens the handle.
    platform::fault::FailNextWaits(1);
    std::vector<unsigned char> buf(65536, 0xAB);
    DebugCapture log;
    EXPECT_EQ(m_pub.ReadDisk64K(16, buf.data()), 0);
    EXPECT_NE(GetLastError(), 0u) << "a failed read must not look good to a caller that reads the code";
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
    // Failed reopen attempts are logged at debug level, so an empty log shows that the first
    // attempt worked.
    EXPECT_TRUE(log.lines().isEmpty()) << "the first re-open succeeded";
    EXPECT_NE(Public::diskHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_pub.ReadDisk64K(16, buf.data()), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(CheckStamps(buf.data(), 16, 65536), "");
}

TEST_F(DiskReads, NoRetryReadWithAFailedWaitReportsAnErrorAndKeepsTheHandle)
{
    HANDLE before = Public::diskHandle;
    // The no-retry path does not reopen, so the handle must be the same value afterwards. Its
    // error must also not be ERROR_IO_PENDING, which callers would take as a finished read.
    platform::fault::FailNextWaits(1);
    std::vector<unsigned char> buf(1048576, 0xAB);
    m_pub.ReadDisk1MNoRetry(0, buf.data());
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(Public::diskHandle, before) << "no re-open";
    m_pub.ReadDisk1MNoRetry(0, buf.data());
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(CheckStamps(buf.data(), 0, 1048576), "");
}

TEST_F(DiskReads, FailedWaitOnAVanishedImageTriesThreeOpens)
{
    ASSERT_TRUE(QFile::remove(m_image));  // the open descriptor still reads; a re-open cannot
    platform::fault::FailNextWaits(1);
    std::vector<unsigned char> buf(1024, 0xAB);
    DebugCapture log;
    // With the file removed, every reopen fails. The three logged lines carry attempt numbers 0, 1
    // and 2, after which the handle is left invalid.
    EXPECT_EQ(m_pub.ReadDisk1K(2, buf.data()), 0);
    EXPECT_EQ(log.lines(), (QStringList{"重新获取句柄失败 0", "重新获取句柄失败 1", "重新获取句柄失败 2"}));
    EXPECT_EQ(Public::diskHandle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
    // Later reads fail at once with the code of ReadFile.
    EXPECT_EQ(m_pub.ReadDisk1K(2, buf.data()), 1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DiskReads, ReopenCountsAboveTwoDoNothing)
{
    HANDLE before = Public::diskHandle;
    DebugCapture log;
    // The argument is the first attempt number, and attempts stop after 2. Starting at 3 makes no
    // attempt and keeps the handle; starting at 1 makes attempts 1 and 2.
    EXPECT_EQ(m_pub.ReopenDiskHandle(3), 0);
    EXPECT_EQ(Public::diskHandle, before);
    ASSERT_TRUE(QFile::remove(m_image));
    EXPECT_EQ(m_pub.ReopenDiskHandle(1), 0);
    EXPECT_EQ(log.lines(), (QStringList{"重新获取句柄失败 1", "重新获取句柄失败 2"}));
    EXPECT_EQ(Public::diskHandle, INVALID_HANDLE_VALUE);
}

TEST_F(DiskReads, ReadCompletingAfterAWaitLeaves997)
{
    // The next read goes pending and completes after a wait. The sized reader then leaves
    // ERROR_IO_PENDING (997) as the last error with complete data, while the no-retry reader
    // leaves 0.
    platform::fault::PendNextReads(1);
    std::vector<unsigned char> buf(4096, 0xAB);
    EXPECT_EQ(m_pub.ReadDisk4K(24, buf.data()), 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "callers count 997 as done";
    EXPECT_EQ(CheckStamps(buf.data(), 24, 4096), "");
    platform::fault::PendNextReads(1);
    m_pub.ReadDisk1MNoRetry(0, Public::scanBuffer);
    EXPECT_EQ(GetLastError(), 0u) << "the overlapped result of a completed read";
    EXPECT_EQ(CheckStamps(Public::scanBuffer, 0, 1048576), "");
}

TEST_F(DiskReads, DiskSectorReaderReportsLikeTheReadFamily)
{
    // DiskSectorReader wraps the same disk read in a result object. ok() counts 997 after a wait
    // as success, error holds the code, and result holds the raw return value, which is 0 after a
    // failed wait.
    DiskSectorReader reader;
    std::vector<unsigned char> buf(8192, 0xAB);
    SectorReadResult r = reader.read(300, buf.data(), 8192);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(CheckStamps(buf.data(), 300, 8192), "");
    platform::fault::PendNextReads(1);
    r = reader.read(300, buf.data(), 8192);
    EXPECT_TRUE(r.ok()) << "997 after a wait is a finished read";
    // Sector 301 lies within the 16-sector read from 300, so the whole 8 KiB comes back zero with
    // ERROR_CRC.
    platform::fault::AddUnreadableRange(0, 301, 1);
    r = reader.read(300, buf.data(), 8192);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, ERROR_CRC);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0; }));
    platform::fault::FailNextWaits(1);
    r = reader.read(0, buf.data(), 512);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.ok());
}

TEST(MemoryReader, ReadsZeroFillsAndFails)
{
    // Ten stamped sectors minus 100 bytes leave sector 9 with only 412 of its 512 bytes.
    const QByteArray image = StampedRange(0, 10).left(10 * 512 - 100);  // last sector cut short
    MemorySectorReader reader(image);
    // Sectors 4 and 5 are unreadable, so the 1 KiB read from 3 (sectors 3–4) fails with ERROR_CRC
    // and is zeroed.
    reader.addUnreadable(4, 2);
    std::vector<unsigned char> buf(2048, 0xAB);
    EXPECT_TRUE(reader.read(0, buf.data(), 2048).ok());
    EXPECT_EQ(CheckStamps(buf.data(), 0, 2048), "");
    SectorReadResult r = reader.read(3, buf.data(), 1024);
    EXPECT_EQ(r.error, ERROR_CRC);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 1024, [](unsigned char b) { return b == 0; }));
    std::fill(buf.begin(), buf.end(), 0xAB);
    // A read over the short last sector succeeds with its 412 bytes, followed by zeros for the
    // other 612 of the 1024.
    EXPECT_TRUE(reader.read(9, buf.data(), 1024).ok());
    EXPECT_EQ(std::memcmp(buf.data(), image.constData() + 9 * 512, 412), 0);
    EXPECT_TRUE(std::all_of(buf.begin() + 412, buf.begin() + 1024, [](unsigned char b) { return b == 0; }));
    // Unlike the disk readers, a start at or past the end, even INT64_MAX, succeeds with zeros.
    // Only a negative LBA is rejected, and a negative size gives ERROR_INVALID_PARAMETER.
    for (qint64 lba : {qint64(10), qint64(1000), qint64(INT64_MAX)}) {
        std::fill(buf.begin(), buf.end(), 0xAB);
        EXPECT_TRUE(reader.read(lba, buf.data(), 1024).ok()) << lba;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 1024, [](unsigned char b) { return b == 0; }));
    }
    EXPECT_EQ(reader.read(-1, buf.data(), 512).error, ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(reader.read(0, buf.data(), -5).error, ERROR_INVALID_PARAMETER);
}

TEST_F(DiskReads, ReadCounterCountsEveryDeviceRead)
{
    // Clears the counters so counting starts at zero: five sector reads and one 4K read make six
    // on disk 0, and none on disk 1.
    platform::fault::Clear();
    std::vector<unsigned char> buf(4096);
    for (int i = 0; i < 5; ++i)
        m_pub.ReadDiskSector(i, buf.data());
    m_pub.ReadDisk4K(0, buf.data());
    EXPECT_EQ(platform::fault::ReadCount(0), 6u);
    EXPECT_EQ(platform::fault::ReadCount(1), 0u);
}

// An image above 4 GiB: the high offset field carries the upper bits.
TEST(DiskReadsLarge, SectorsBeyondFourGiBReadAtTheirLba)
{
    fixture::TempDir dir;
    const QString image = dir.file("big.img");
    // This is 2^32 / 512, the first sector whose byte offset needs the high field.
    constexpr qint64 kBoundary = 8388608;  // 4 GiB / 512
    // The image is sparse and only 4160 sectors from kBoundary - 8 are stamped. That is enough for
    // the 2 MiB read at kBoundary and the 4K read at kBoundary + 4000.
    ASSERT_TRUE(fixture::MakeSparseImage(image, (kBoundary + 8192) * 512));
    const qint64 first = kBoundary - 8;
    const qint64 count = 4096 + 64;
    ASSERT_TRUE(fixture::PatchFile(image, first * 512, StampedRange(first, count)));
    fixture::DiskTableScope scope({image});
    // With no fixture here, the test sets the disk number and opens the handle itself, and closes
    // it at the end.
    Public::scanObject.diskNum = 0;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    Public pub;
    for (const SizedMethod& m : kMethods) {
        std::vector<unsigned char> buf(m.bytes, 0xCC);
        ASSERT_EQ((pub.*m.read)(kBoundary, buf.data()), 1) << m.name;
        EXPECT_EQ(GetLastError(), 0u);
        // Offset 2^32 splits into 1 in the high field and 0 in the low field.
        EXPECT_EQ(Public::overlapped.OffsetHigh, 1u) << m.name;
        EXPECT_EQ(Public::overlapped.Offset, 0u) << m.name;
        EXPECT_EQ(CheckStamps(buf.data(), kBoundary, m.bytes), "") << m.name;
    }
    // A read that straddles the 4 GiB boundary, and one further on.
    std::vector<unsigned char> buf(4096);
    ASSERT_EQ(pub.ReadDisk4K(kBoundary - 4, buf.data()), 1);
    EXPECT_EQ(CheckStamps(buf.data(), kBoundary - 4, 4096), "");
    // kBoundary - 4 starts at byte 2^32 - 2048 = 0xFFFFF800 with high 0, and its eight sectors run
    // across the boundary.
    EXPECT_EQ(Public::overlapped.OffsetHigh, 0u);
    EXPECT_EQ(Public::overlapped.Offset, 0xFFFFF800u);
    ASSERT_EQ(pub.ReadDisk4K(kBoundary + 4000, buf.data()), 1);
    EXPECT_EQ(CheckStamps(buf.data(), kBoundary + 4000, 4096), "");
    // Closed and reset here because the static handle would otherwise outlive the scope and this
    // test.
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}
