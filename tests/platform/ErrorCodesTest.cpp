#include "platform/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(ErrorCodes, ErrnoMapsToWindowsCodes)
{
    struct Case {
        int err;
        bool folder;
        DWORD code;
    };
    const Case cases[] = {
        {0, false, 0},          {ENOENT, false, 2},   {ENOTDIR, false, 3},   {EACCES, false, 5},
        {EPERM, false, 5},      {EROFS, false, 19},   {EIO, false, 23},      {EINVAL, false, 87},
        {ENOSPC, false, 112},   {EEXIST, false, 80},  {EEXIST, true, 183},   {ENAMETOOLONG, false, 206},
        {ENODEV, false, 21},    {ENXIO, false, 21},   {ENOMEDIUM, false, 21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WinErrorFromErrno(c.err, c.folder), c.code) << "errno " << c.err;
}

TEST(ErrorCodes, LastErrorIsPerThread)
{
    SetLastError(23);
    DWORD other = 99;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 23u);
}
