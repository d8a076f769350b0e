/*
 * Gives the end finders byte access by disk offset over the carried tail and the current block,
 * and tells which of those offsets fell in ranges that failed to read. The free functions
 * binary-search the sorted ranges, and Window uses them for its unread queries. On first need
 * Window copies the tail plus up to kCarryBytes of the block into one buffer, so a view that
 * starts in the tail is contiguous. Every read and search is clipped to [tailStart, end).
 */
#include "scan/carve/CarveWindow.h"

#include "scan/FileTypeDetector.h"

#include <algorithm>
#include <cstring>

namespace carve {

// The ranges are ascending and apart, so their ends ascend too and upper_bound applies; with
// {[10,20),[30,40)}, pos 19 gives [10,20) but pos 20 gives [30,40), since ends are exclusive.
ByteRanges::const_iterator FirstEndingAfter(const ByteRanges& unread, qint64 pos)
{
    return std::upper_bound(unread.begin(), unread.end(), pos,
                            [](qint64 p, const std::pair<qint64, qint64>& r) { return p < r.second; });
}

// With {[10,20),[30,40)}: from 15 gives 15; from 25 to 40 gives 30; from 25 to 28 gives -1 because
// 30 is not below 28.
qint64 FirstUnread(const ByteRanges& unread, qint64 from, qint64 to)
{
    const auto it = FirstEndingAfter(unread, from);
    if (it == unread.end() || from >= to)
        return -1;
    const qint64 first = std::max(from, it->first);
    return first < to ? first : -1;
}

Window::Window(const std::vector<std::uint8_t>& tail, qint64 tailStart, bytes::ByteView block, qint64 blockStart,
               const ByteRanges* unread)
    : m_tail(tail),
      m_tailStart(tailStart),
      m_block(block),
      m_blockStart(blockStart),
      m_end(blockStart + static_cast<qint64>(block.size())),
      m_joinedEnd(blockStart + std::min<qint64>(kCarryBytes, static_cast<qint64>(block.size()))),
      m_unread(unread && !unread->empty() ? unread : nullptr)
{
}

qint64 Window::FirstUnread(qint64 from, qint64 to) const
{
    return m_unread ? carve::FirstUnread(*m_unread, from, to) : -1;
}

// Skips at most one range, to its end; because ranges are apart, that end byte was read.
qint64 Window::ReadFrom(qint64 pos) const
{
    if (!m_unread)
        return pos;
    const auto it = FirstEndingAfter(*m_unread, pos);
    return it != m_unread->end() && it->first <= pos ? it->second : pos;
}

const std::uint8_t* Window::Joined() const
{
    // Built once per window and cached in the mutable buffer; an empty tail leaves it empty.
    if (m_joined.empty() && !m_tail.empty()) {
        const std::size_t head = static_cast<std::size_t>(m_joinedEnd - m_blockStart);
        m_joined.resize(m_tail.size() + head);
        std::memcpy(m_joined.data(), m_tail.data(), m_tail.size());
        if (head)
            std::memcpy(m_joined.data() + m_tail.size(), m_block.data(), head);
    }
    return m_joined.data();
}

bytes::ByteView Window::From(qint64 pos) const
{
    // A position in the block reaches to the block's end; one in the tail reaches only to
    // m_joinedEnd, the end of the joined copy.
    if (pos >= m_blockStart && pos < m_end)
        return bytes::ByteView(m_block.at(static_cast<std::size_t>(pos - m_blockStart)),
                               static_cast<std::size_t>(m_end - pos));
    if (pos >= m_tailStart && pos < m_blockStart)
        return bytes::ByteView(Joined() + (pos - m_tailStart), static_cast<std::size_t>(m_joinedEnd - pos));
    return bytes::ByteView(nullptr, 0);
}

bytes::ByteView Window::Slice(qint64 from, qint64 to) const
{
    from = std::max(from, m_tailStart);
    to = std::min(to, m_end);
    if (from >= to)
        return bytes::ByteView(nullptr, 0);
    // A slice starting in the tail must come from the joined copy, so it cannot pass m_joinedEnd
    // and may be shorter than asked.
    if (from < m_blockStart)
        to = std::min(to, m_joinedEnd);
    const bytes::ByteView v = From(from);
    return bytes::ByteView(v.data(), static_cast<std::size_t>(std::min<qint64>(to - from, v.size())));
}

bool Window::Read(qint64 pos, void* out, std::size_t n) const
{
    const bytes::ByteView v = Slice(pos, pos + static_cast<qint64>(n));
    // A start before the window was clipped by Slice, so it is refused here rather than read from
    // a later offset.
    if (pos < m_tailStart || v.size() != n)
        return false;
    if (n)
        std::memcpy(out, v.data(), n);
    return true;
}

qint64 Window::Find(const char* pattern, std::size_t length, qint64 from, qint64 to) const
{
    from = std::max(from, m_tailStart);
    to = std::min(to, m_end);
    const qint64 m = static_cast<qint64>(length);
    if (m == 0 || to - from < m)
        return -1;
    // The tail part is searched up to blockStart + m - 1, so with a 5-byte pattern the last match
    // tried begins at blockStart - 1 and runs 4 bytes into the block; after it only block starts
    // remain.
    if (from < m_blockStart) {
        // Matches that start in the tail, including those that run into the block.
        const bytes::ByteView v = Slice(from, std::min(to, m_blockStart + m - 1));
        const qint64 hit = FindBytes(v.data(), static_cast<qint64>(v.size()), pattern, m);
        if (hit >= 0)
            return from + hit;
        from = m_blockStart;
        if (to - from < m)
            return -1;
    }
    const bytes::ByteView v = From(from);
    const qint64 hit = FindBytes(v.data(), std::min<qint64>(to - from, v.size()), pattern, m);
    return hit >= 0 ? from + hit : -1;
}

}  // namespace carve
