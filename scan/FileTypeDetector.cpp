#include "scan/FileTypeDetector.h"

#include "scan/carve/Units.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace carve {

// Starts are tested at every sector boundary of a block.
constexpr qint64 kStep = 512;
// Offsets beyond any disk: a block claimed there is ignored, so no sum of an
// offset and a size can overflow.
constexpr qint64 kLastDiskByte = qint64(1) << 60;

// The block loop: it dispatches each step to the start tests of the formats
// that may begin with its first byte, then lets every format move its
// pending files on, and keeps the block's tail while anything waits.
class Engine {
public:
    Engine() : m_units(MakeUnits())
    {
        for (const auto& u : m_units) {
            for (const char c : u->FirstBytes())
                m_byFirstByte[static_cast<std::uint8_t>(c)].push_back(u.get());
        }
    }

    void Reset()
    {
        for (const auto& u : m_units)
            u->Reset();
        m_tail.clear();
        m_tailStart = 0;
        m_next = -1;
        m_unread.clear();
    }

    // unread: ranges of the block that failed to read (zeros in it), ascending.
    void Scan(bytes::ByteView block, qint64 start, CarvedFiles& out, const std::vector<qint32>* candidates,
              const ByteRanges* unread = nullptr)
    {
        if (block.size() == 0 || start < 0 || start > kLastDiskByte - static_cast<qint64>(block.size()))
            return;
        if (m_next >= 0 && start != m_next)
            Finish(m_next, out);  // a gap: nothing pending can be followed across it
        if (m_tail.empty())
            m_tailStart = start;
        const std::size_t n = block.size();
        const bool partlyRead = unread && !unread->empty();
        if (partlyRead)
            AddUnread(*unread, start, start + static_cast<qint64>(n));
        Sink sink(out, m_unread.empty() ? nullptr : &m_unread);
        m_starts.clear();
        auto test = [&](std::size_t p) {
            // No start is taken where the bytes are not the disk's.
            if (partlyRead) {
                const qint64 at = start + static_cast<qint64>(p);
                if (FirstUnread(m_unread, at, at + kStep) >= 0)
                    return;
            }
            const std::vector<Unit*>& units = m_byFirstByte[block.data()[p]];
            if (units.empty())
                return;
            const bytes::ByteView d(block.at(p), n - p);
            const qint64 pos = start + static_cast<qint64>(p);
            bool took = false;
            for (Unit* u : units)
                took = u->TestStart(d, pos, sink) || took;
            if (took)
                m_starts.push_back(pos);
        };
        if (candidates) {
            for (const qint32 step : *candidates) {
                const std::size_t p = std::size_t(step) * kStep;
                if (step >= 0 && p + kStep <= n)
                    test(p);
            }
        } else {
            for (std::size_t p = 0; p + kStep <= n; p += kStep)
                test(p);
        }
        {
            const Window window(m_tail, m_tailStart, block, start, &m_unread);
            const BlockScan scan{window, m_starts, sink};
            for (const auto& u : m_units)
                u->Advance(scan);
            KeepTail(window);
        }
        m_next = start + static_cast<qint64>(n);
    }

    void Finish(qint64 end, CarvedFiles& out)
    {
        Sink sink(out, m_unread.empty() ? nullptr : &m_unread);
        for (const auto& u : m_units)
            u->Finish(end, sink);
        Reset();
    }

    void StartCandidates(bytes::ByteView block, std::vector<qint32>& steps) const
    {
        steps.clear();
        const std::size_t n = block.size();
        for (std::size_t p = 0; p + kStep <= n; p += kStep) {
            const std::vector<Unit*>& units = m_byFirstByte[block.data()[p]];
            if (units.empty())
                continue;
            const bytes::ByteView d(block.at(p), n - p);
            for (const Unit* u : units) {
                if (u->MayStart(d)) {
                    steps.push_back(qint32(p / kStep));
                    break;
                }
            }
        }
    }

    qint64 Pending() const
    {
        qint64 n = 0;
        for (const auto& u : m_units)
            n += u->Pending();
        return n;
    }

private:
    // Keeps the ranges of [from, to) that failed to read, joined to the last
    // one they touch. They are kept while any file waits: a file found later
    // around them gets them with it.
    void AddUnread(const ByteRanges& unread, qint64 from, qint64 to)
    {
        for (const auto& r : unread) {
            const qint64 first = std::max(r.first, from);
            const qint64 end = std::min(r.second, to);
            if (first >= end || (!m_unread.empty() && first < m_unread.back().second))
                continue;  // outside the block, or out of order
            if (!m_unread.empty() && m_unread.back().second == first)
                m_unread.back().second = end;
            else
                m_unread.emplace_back(first, end);
        }
    }

    // The last kCarryBytes of the disk so far, kept only while a file waits:
    // the block itself is gone when the next one comes.
    void KeepTail(const Window& w)
    {
        std::vector<std::uint8_t> tail;
        if (Pending() > 0) {
            const qint64 from = std::max(w.begin(), w.end() - kCarryBytes);
            tail.resize(static_cast<std::size_t>(w.end() - from));
            std::size_t at = 0;
            if (from < w.blockStart()) {
                const std::size_t old = static_cast<std::size_t>(w.blockStart() - from);
                std::memcpy(tail.data(), m_tail.data() + (from - m_tailStart), old);
                at = old;
            }
            const bytes::ByteView b = w.block();
            const std::size_t skip = b.size() - (tail.size() - at);
            std::memcpy(tail.data() + at, b.at(skip), tail.size() - at);
            m_tailStart = from;
        } else {
            m_unread.clear();
        }
        m_tail.swap(tail);
    }

    std::vector<std::unique_ptr<Unit>> m_units;
    std::array<std::vector<Unit*>, 256> m_byFirstByte;
    std::vector<qint64> m_starts;
    std::vector<std::uint8_t> m_tail;
    qint64 m_tailStart = 0;
    qint64 m_next = -1;  // where the next block must start to continue this one
    ByteRanges m_unread;  // what failed to read since the oldest file still waiting began, or later
};

}  // namespace carve

FileTypeDetector::FileTypeDetector() : m_engine(std::make_unique<carve::Engine>()) {}

FileTypeDetector::~FileTypeDetector() = default;

void FileTypeDetector::Reset() { m_engine->Reset(); }

void FileTypeDetector::ScanBuffer(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out)
{
    m_engine->Scan(block, blockStartByte, out, nullptr);
}

void FileTypeDetector::StartCandidates(bytes::ByteView block, std::vector<qint32>& steps) const
{
    m_engine->StartCandidates(block, steps);
}

void FileTypeDetector::ScanBuffer(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out,
                                  const std::vector<qint32>& candidates)
{
    m_engine->Scan(block, blockStartByte, out, &candidates);
}

void FileTypeDetector::ScanPartlyRead(bytes::ByteView block, qint64 blockStartByte, CarvedFiles& out,
                                      const std::vector<std::pair<qint64, qint64>>& unreadBytes)
{
    m_engine->Scan(block, blockStartByte, out, nullptr, &unreadBytes);
}

void FileTypeDetector::Finish(qint64 scanEndByte, CarvedFiles& out) { m_engine->Finish(scanEndByte, out); }

qint64 FileTypeDetector::PendingCount() const { return m_engine->Pending(); }

qint64 FindBytes(const void* data, qint64 length, const void* pattern, qint64 patternLength)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return -1;
    const auto* d = static_cast<const std::uint8_t*>(data);
    const auto* p = static_cast<const std::uint8_t*>(pattern);
    const std::uint8_t first = p[0];
    const qint64 lastStart = length - patternLength;
    qint64 i = 0;
    while (i <= lastStart) {
        const void* hit = std::memchr(d + i, first, static_cast<std::size_t>(lastStart - i + 1));
        if (!hit)
            return -1;
        i = static_cast<const std::uint8_t*>(hit) - d;
        if (std::memcmp(d + i + 1, p + 1, static_cast<std::size_t>(patternLength - 1)) == 0)
            return i;
        ++i;
    }
    return -1;
}
