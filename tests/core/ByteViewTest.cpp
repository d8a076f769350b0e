#include "core/ByteView.h"

#include <gtest/gtest.h>

#include <cstdint>

// Reads inside the range give the little-endian value; a read that would
// leave it gives 0, whatever the offset (also near the top of size_t).
TEST(ByteView, ReadsInsideTheRangeAndZeroOutside)
{
    const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const bytes::ByteView v(b, sizeof b);
    EXPECT_EQ(v.u8(7), 0x08u);
    EXPECT_EQ(v.le16(0), 0x0201u);
    EXPECT_EQ(v.le32(4), 0x08070605u);
    EXPECT_EQ(v.le64(0), 0x0807060504030201ull);
    EXPECT_EQ(v.le(2, 6), 0x080706050403ull);
    EXPECT_EQ(v.be16(0), 0x0102u);
    EXPECT_TRUE(v.equals(1, "\x02\x03", 2));

    const struct {
        std::size_t offset;
        int width;
    } outside[] = {{8, 1}, {7, 2}, {5, 4}, {1, 8}, {SIZE_MAX, 1}, {SIZE_MAX - 1, 4}, {0, 9}, {0, 0}};
    for (const auto& c : outside) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(v.le(c.offset, c.width), 0u);
    }
    EXPECT_FALSE(v.equals(7, "\x08\x00", 2));
    EXPECT_EQ(bytes::ByteView(nullptr, 8).size(), 0u);
}

// A signed length below zero is an empty view, not a huge one.
TEST(ByteView, NegativeSignedLengthIsEmpty)
{
    const std::uint8_t b[] = {0xFF, 0xFF};
    EXPECT_EQ(bytes::ByteView::Of(b, -1).size(), 0u);
    EXPECT_EQ(bytes::ByteView::Of(b, -1).u8(0), 0u);
    EXPECT_EQ(bytes::ByteView::Of(b, 2).le16(0), 0xFFFFu);
    EXPECT_EQ(bytes::ByteView::Of(b, std::size_t(1)).le16(0), 0u);
}
