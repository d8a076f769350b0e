// VirtualAlloc and VirtualFree: zero-filled blocks, large ones aligned to
// 2 MiB, and only what VirtualAlloc gave can be freed, once.
#include "platform/WinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(Memory, BlocksAreZeroFilledAndLargeOnesAligned)
{
    for (std::size_t size : {std::size_t(4096), std::size_t(100000), std::size_t(8) << 20}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        if (size >= (std::size_t(2) << 20))
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::uintptr_t(2) << 20), 0u);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        std::memset(p, 0xAB, size);
        EXPECT_EQ(p[size / 2], 0xAB);
        EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
        EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));  // already freed
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Memory, BadRequestsAreRefused)
{
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VirtualAlloc(nullptr, SIZE_MAX, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
    int local = 0;
    EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
    void* p = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(VirtualFree(p, 4096, MEM_RELEASE));  // only the whole block, size 0
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}
