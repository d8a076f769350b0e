// Bounds-checked little-endian (and big-endian) readers over untrusted
// bytes, at named offsets. A read that would leave the range yields 0, so a
// parser can test has() first and never read past its input. Every parser
// of on-disk bytes reads through this one view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bytes {

class ByteView {
public:
    ByteView(const void* data, std::size_t size)
        : m_p(static_cast<const std::uint8_t*>(data)), m_n(data ? size : 0) {}
    // A negative size (from a signed length) is an empty view.
    template <class Int>
    static ByteView Of(const void* data, Int size)
    {
        if constexpr (std::is_signed<Int>::value) {
            if (size < 0)
                return ByteView(data, 0);
        }
        return ByteView(data, static_cast<std::size_t>(size));
    }
    std::size_t size() const { return m_n; }
    const std::uint8_t* data() const { return m_p; }
    // Start of the bytes at offset; callers test has() first.
    const std::uint8_t* at(std::size_t offset) const { return m_p + offset; }
    bool has(std::size_t offset, std::size_t length) const
    {
        return offset <= m_n && length <= m_n - offset;
    }
    std::uint8_t u8(std::size_t off) const { return has(off, 1) ? m_p[off] : 0; }
    std::uint64_t le(std::size_t off, int bytes) const
    {
        if (bytes <= 0 || bytes > 8 || !has(off, static_cast<std::size_t>(bytes)))
            return 0;
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | m_p[off + static_cast<std::size_t>(i)];
        return v;
    }
    std::uint64_t be(std::size_t off, int bytes) const
    {
        if (bytes <= 0 || bytes > 8 || !has(off, static_cast<std::size_t>(bytes)))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | m_p[off + static_cast<std::size_t>(i)];
        return v;
    }
    std::uint16_t le16(std::size_t off) const { return static_cast<std::uint16_t>(le(off, 2)); }
    std::uint32_t le32(std::size_t off) const { return static_cast<std::uint32_t>(le(off, 4)); }
    std::uint64_t le64(std::size_t off) const { return le(off, 8); }
    std::uint16_t be16(std::size_t off) const { return static_cast<std::uint16_t>(be(off, 2)); }
    std::uint32_t be32(std::size_t off) const { return static_cast<std::uint32_t>(be(off, 4)); }
    std::uint64_t be64(std::size_t off) const { return be(off, 8); }
    bool equals(std::size_t off, const char* text, std::size_t length) const
    {
        return has(off, length) && std::memcmp(m_p + off, text, length) == 0;
    }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
};

}  // namespace bytes
