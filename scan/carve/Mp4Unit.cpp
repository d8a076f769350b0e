// MP4: an "ftyp" box starts the file; its top-level boxes chain by their
// sizes (32-bit, or 64-bit when the size field is 1). The file ends where the
// chain meets a box of a type that does not belong there or a size below 8,
// and is recorded when a "moov" box was among its boxes, whether that came
// before or after "mdat" (camera files put "mdat" first). A file waits
// between blocks at the next box header it needs, so files waiting behind a
// large "mdat" cost nothing until the scan gets there. Chains that reach the
// same box are one file, from the first start.
#include "scan/carve/Units.h"

#include <cstring>
#include <queue>

namespace carve {
namespace {

constexpr std::uint64_t kMaxBox = std::uint64_t(1) << 56;

struct Chain {
    qint64 start = 0;
    qint64 next = 0;  // offset of the next box header
    bool moovSeen = false;
};

struct LaterNext {
    bool operator()(const Chain& a, const Chain& b) const { return a.next > b.next; }
};

bool ChainType(const std::uint8_t* t)
{
    static const char* const kTypes[] = {"moov", "mdat", "mvhd", "smhd", "stbl", "trak", "hdlr", "free",
                                         "udta", "ctts", "dinf", "skip", "wide", "uuid", "meta", "pdin",
                                         "moof", "mfra", "sidx", "styp"};
    for (const char* k : kTypes) {
        if (std::memcmp(t, k, 4) == 0)
            return true;
    }
    return false;
}

class Mp4Unit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArray(1, '\0'); }

    // Zeros are everywhere on a disk: only a step naming an ftyp box is tested.
    bool MayStart(bytes::ByteView d) const override { return d.equals(4, "ftyp", 4); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        // An ftyp box: major brand, minor version, a few compatible brands.
        const std::uint32_t size = d.be32(0);
        if (!d.equals(4, "ftyp", 4) || size < 16 || size > 256 || size % 4 != 0)
            return false;
        m_chains.push(Chain{pos, pos + size, false});
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        const Window& w = b.window;
        // One box at a time, the chain furthest behind first: two chains
        // that reach the same box meet at the top of the queue and go on as
        // one file from the first start, so nested starts cost one walk.
        while (!m_chains.empty() && m_chains.top().next + 8 <= w.end()) {
            Chain c = PopMerged();
            const Step s = StepBox(c, w, b.sink);
            if (s == Step::NeedMore) {
                m_chains.push(c);
                break;  // the chain furthest behind waits for the next block: all wait
            }
            if (s == Step::Moved)
                m_chains.push(c);
        }
    }

    void Finish(qint64 end, Sink& sink) override
    {
        // The chain ends with the scan: fewer than 8 bytes are no box.
        while (!m_chains.empty()) {
            Chain c = PopMerged();
            if (c.moovSeen && c.next <= end)
                sink.Record(QStringLiteral("mp4"), c.start, c.next - c.start);
        }
    }

    void Reset() override { m_chains = {}; }
    qint64 Pending() const override { return static_cast<qint64>(m_chains.size()); }

private:
    // The chain furthest behind, with every chain at the same box folded into it.
    Chain PopMerged()
    {
        Chain c = m_chains.top();
        m_chains.pop();
        while (!m_chains.empty() && m_chains.top().next == c.next) {
            c.start = qMin(c.start, m_chains.top().start);
            c.moovSeen = c.moovSeen || m_chains.top().moovSeen;
            m_chains.pop();
        }
        return c;
    }

    enum class Step { Moved, NeedMore, Ended };

    // Steps the chain over the box at its next offset.
    static Step StepBox(Chain& c, const Window& w, Sink& sink)
    {
        // A box header that failed to read leaves the end unknown: the chain
        // is dropped, never cut short there.
        std::uint8_t h[16];
        if (w.FirstUnread(c.next, c.next + 8) >= 0 || !w.Read(c.next, h, 8))
            return Step::Ended;
        const bytes::ByteView box(h, sizeof h);
        std::uint64_t size = box.be32(0);
        std::uint64_t least = 8;
        if (size == 1) {
            if (c.next + 16 > w.end())
                return Step::NeedMore;
            if (w.FirstUnread(c.next + 8, c.next + 16) >= 0 || !w.Read(c.next, h, 16))
                return Step::Ended;
            size = box.be64(8);
            least = 16;
        }
        if (size < least || size > kMaxBox || !ChainType(h + 4)) {
            if (c.moovSeen)
                sink.Record(QStringLiteral("mp4"), c.start, c.next - c.start);
            return Step::Ended;
        }
        if (std::memcmp(h + 4, "moov", 4) == 0)
            c.moovSeen = true;
        c.next += static_cast<qint64>(size);
        return Step::Moved;
    }

    std::priority_queue<Chain, std::vector<Chain>, LaterNext> m_chains;
};

}  // namespace

std::unique_ptr<Unit> MakeMp4Unit() { return std::make_unique<Mp4Unit>(); }

}  // namespace carve
