#include "core/Public.h"
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The MFT batch buffer sits on a huge-page boundary, so the hint can cover it
// whole; its bytes are ordinary memory for every reader.
TEST(HugePages, BatchBufferIsAlignedAndHoldsWhatIsWritten)
{
    const auto at = reinterpret_cast<std::uintptr_t>(Public::mftBatchBuffer);
    EXPECT_EQ(at % platform::kHugePageBytes, 0u);
    for (int i = 0; i < Public::kMftBatchBufferSize; i += 4093)
        Public::mftBatchBuffer[i] = static_cast<unsigned char>(i * 7);
    for (int i = 0; i < Public::kMftBatchBufferSize; i += 4093)
        ASSERT_EQ(Public::mftBatchBuffer[i], static_cast<unsigned char>(i * 7)) << i;
}

// The hint changes no byte, whatever the range: none, smaller than a huge
// page, unaligned on both ends, or several huge pages.
TEST(HugePages, AdviceKeepsTheBytes)
{
    const std::size_t size = 3 * platform::kHugePageBytes + 12345;
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    for (std::size_t i = 0; i < size; ++i)
        block[i] = static_cast<unsigned char>(i % 251);
    const struct {
        std::size_t offset;
        std::size_t bytes;
    } ranges[] = {{0, 0}, {1, 4096}, {777, size - 777}, {0, size}, {4096, 2 * platform::kHugePageBytes}};
    for (const auto& r : ranges) {
        platform::AdviseHugePages(block.get() + r.offset, r.bytes);
        for (std::size_t i = 0; i < size; i += 997)
            ASSERT_EQ(block[i], static_cast<unsigned char>(i % 251)) << r.offset << " " << i;
    }
    platform::AdviseHugePages(nullptr, platform::kHugePageBytes);
}

// Huge-page memory starts on a huge-page boundary, comes zero-filled, holds
// what is written to its last byte, and serves a vector like any other.
TEST(HugePages, AllocationsAreAlignedZeroedAndWhole)
{
    for (const std::size_t bytes : {std::size_t(1), std::size_t(1) << 20, platform::kHugePageBytes,
                                    platform::kHugePageBytes + 1, 3 * platform::kHugePageBytes}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(platform::AllocateHugePages(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % platform::kHugePageBytes, 0u);
        for (std::size_t i = 0; i < bytes; i += 4096)
            ASSERT_EQ(p[i], 0u) << i;
        EXPECT_EQ(p[bytes - 1], 0u);
        std::memset(p, 0xA5, bytes);
        EXPECT_EQ(p[bytes - 1], 0xA5u);
        platform::FreeHugePages(p, bytes);
    }
    EXPECT_EQ(platform::AllocateHugePages(std::size_t(-1) - 100), nullptr);
    platform::FreeHugePages(nullptr, 10);

    platform::HugePageVector<unsigned char> block(1 << 20);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % platform::kHugePageBytes, 0u);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0), 1 << 20);
    block[12345] = 7;
    platform::HugePageVector<unsigned char> copy = block;
    EXPECT_EQ(copy[12345], 7);
    EXPECT_NE(copy.data(), block.data());
    block.resize(3 * platform::kHugePageBytes);
    EXPECT_EQ(block[12345], 7);
    EXPECT_EQ(block.back(), 0);
}
