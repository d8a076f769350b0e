// The bytes a format's end finder may read while one block is examined: the
// block itself and the tail carried over from the blocks before it. Every
// read is by disk byte offset and stays inside these bytes.
#pragma once

#include "core/ByteView.h"

#include <QtGlobal>

#include <cstdint>
#include <utility>
#include <vector>

namespace carve {

// Bytes of the previous blocks kept for the next one: enough for a zip end
// record's 20 KiB slice on each side and any header that straddles a block.
constexpr qint64 kCarryBytes = 65536;

// Disk byte ranges [first, end) that failed to read, ascending and apart;
// their bytes are zeros in the blocks.
using ByteRanges = std::vector<std::pair<qint64, qint64>>;

// The first range that ends after pos (it holds pos when it starts at or before it).
ByteRanges::const_iterator FirstEndingAfter(const ByteRanges& unread, qint64 pos);
// The first byte of [from, to) inside one of the ranges, or -1.
qint64 FirstUnread(const ByteRanges& unread, qint64 from, qint64 to);

class Window {
public:
    // tail holds the bytes [tailStart, blockStart) of the disk; block starts at blockStart.
    // unread: the ranges of the tail and the block that failed to read, or null.
    Window(const std::vector<std::uint8_t>& tail, qint64 tailStart, bytes::ByteView block, qint64 blockStart,
           const ByteRanges* unread = nullptr);

    qint64 begin() const { return m_tailStart; }
    qint64 blockStart() const { return m_blockStart; }
    qint64 end() const { return m_end; }
    bytes::ByteView block() const { return m_block; }

    // The longest run of bytes from pos (inside [begin, end)) that lies in one
    // piece of memory, up to the block's end; empty outside the window.
    bytes::ByteView From(qint64 pos) const;
    // The bytes [from, to) clipped to the window, in one piece: a range that
    // starts in the tail may run up to kCarryBytes into the block.
    bytes::ByteView Slice(qint64 from, qint64 to) const;
    // Copies n bytes at pos to out; false (nothing copied) unless all are in the window.
    bool Read(qint64 pos, void* out, std::size_t n) const;
    // First position >= from where pattern lies wholly in [from, to) and in
    // the window; -1 when there is none.
    qint64 Find(const char* pattern, std::size_t length, qint64 from, qint64 to) const;
    // The first byte of [from, to) that failed to read (a zero in the
    // window, not the disk's byte), or -1.
    qint64 FirstUnread(qint64 from, qint64 to) const;
    // The first byte at or after pos that was read.
    qint64 ReadFrom(qint64 pos) const;

private:
    const std::uint8_t* Joined() const;

    const std::vector<std::uint8_t>& m_tail;
    qint64 m_tailStart;
    bytes::ByteView m_block;
    qint64 m_blockStart;
    qint64 m_end;
    qint64 m_joinedEnd;  // the tail plus the first block bytes, copied on first use
    mutable std::vector<std::uint8_t> m_joined;
    const ByteRanges* m_unread;
};

}  // namespace carve
