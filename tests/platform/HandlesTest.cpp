/*
 * Checks the layer's handle calls at their edges. A read running past or starting beyond the end
 * returns what exists and zeroes the rest. A null or invalid handle zero-fills the buffer and
 * reports ERROR_INVALID_HANDLE. File pointer moves split a 64-bit offset into two 32-bit halves,
 * and a missing path or a device name opens nothing.
 */
#include "platform/DiskTable.h"
#include "platform/WinApi.h"
#include "support/Fixture.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// OPEN_EXISTING makes this open only what is already there, read-only with shared reading; the
// path goes through the local 8-bit encoding.
HANDLE OpenPlain(const QString& path, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    const QByteArray name = path.toLocal8Bit();
    return CreateFileA(name.constData(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

}  // namespace

TEST(Handles, ReadPastEndReturnsWhatExistsAndZeroFills)
{
    fixture::TempDir dir;
    const QString path = dir.file("f.bin");
    ASSERT_TRUE(fixture::MakeSparseImage(path, 1000));
    ASSERT_TRUE(fixture::PatchFile(path, 990, QByteArray(10, 'x')));
    HANDLE h = OpenPlain(path, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 0xCC marks bytes the read never touched, so zeros prove the read wrote them.
    std::vector<unsigned char> buf(100, 0xCC);
    OVERLAPPED ov;
    // 100 bytes asked for at 980 of a 1000-byte file: 20 exist. Bytes 10 to 19 of buf are the 'x'
    // run that starts at 990, and bytes 20 to 99 are zero-filled.
    ov.Offset = 980;
    DWORD got = 1234;
    SetLastError(77);
    ASSERT_TRUE(ReadFile(h, buf.data(), 100, &got, &ov));
    // Success clears the 77 that was set before the call.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(got, 20u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(buf[i], i >= 10 && i < 20 ? 'x' : 0) << i;
    DWORD transferred = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &transferred, FALSE));
    EXPECT_EQ(transferred, 20u);
    // Wholly past the end: nothing, zero-filled, success.
    std::fill(buf.begin(), buf.end(), 0xCC);
    // OffsetHigh 1 moves the read to 4 GiB + 980, wholly past the 1000-byte end.
    ov.OffsetHigh = 1;
    ASSERT_TRUE(ReadFile(h, buf.data(), 100, &got, &ov));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 100);
    CloseHandle(h);
}

TEST(Handles, BadHandleZeroFillsAndReports)
{
    std::vector<unsigned char> buf(512, 0xCC);
    OVERLAPPED ov;
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(ReadFile(h, buf.data(), 512, nullptr, &ov));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 512);
    }
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Handles, FilePointerAndSize)
{
    fixture::TempDir dir;
    const QString path = dir.file("f.bin");
    ASSERT_TRUE(fixture::MakeSparseImage(path, 5LL << 30));  // 5 GiB, sparse
    HANDLE h = OpenPlain(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5LL << 30);
    EXPECT_EQ(size.u.HighPart, 1);
    LONG high = 0;
    // 5 GiB is 0x1_40000000, so the low half 0x40000000 is returned and the high half 1 is written
    // through high.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), 0x40000000u);
    EXPECT_EQ(high, 1);
    // With high at −1, the distance −1:−4096 is −4096 as a 64-bit value. That gives 5 GiB − 4096:
    // low 0x40000000 − 4096, high still 1.
    high = -1;
    EXPECT_EQ(SetFilePointer(h, -4096, &high, FILE_END), 0x40000000u - 4096);
    EXPECT_EQ(high, 1);
    // Without a high pointer, −1 is a plain 32-bit move before the start of the file.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
}

TEST(Handles, PlainFileMissingGivesFileNotFound)
{
    EXPECT_EQ(OpenPlain("/nonexistent/dir/file"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A device name such as \\.\C: is not opened as a file.
    EXPECT_EQ(OpenPlain("\\\\.\\C:"), INVALID_HANDLE_VALUE);
}
