#include "core/Public.h"
#include "platform/Memory.h"

#include <gtest/gtest.h>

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
