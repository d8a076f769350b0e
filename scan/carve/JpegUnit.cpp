// JPEG: starts with FF D8 FF. Its end is found by walking the file: marker
// segments are stepped over by their lengths (so the FF D9 of an EXIF
// thumbnail inside APP1 does not end it), scan data is read up to the next
// marker that is not a stuffed FF 00, a restart marker or fill, and the FF D9
// met in that walk ends the file, in its own block or a later one. Bytes
// that failed to read are crossed: as scan data, or, where they hide a
// segment's marker, up to the next marker after them.
#include "scan/carve/Units.h"

#include <cstring>
#include <unordered_set>

namespace carve {
namespace {

constexpr qint64 kMinJpeg = 100;
constexpr qint64 kMaxJpeg = 20971519;  // 20 MiB, the end marker included

struct Walker {
    qint64 start = 0;
    qint64 pos = 0;        // the next byte to read
    bool inScan = false;   // in entropy-coded data after an SOS segment
};

enum class Step { Ended, Broken, NeedMore };

// Walks w from c.pos; on Ended, c.pos is the byte after FF D9.
Step Walk(Walker& c, const Window& w)
{
    for (;;) {
        if (c.pos - c.start > kMaxJpeg)
            return Step::Broken;
        if (c.pos < w.begin())
            return Step::Broken;
        if (!c.inScan) {
            const qint64 lost = w.FirstUnread(c.pos, c.pos + 4);
            if (lost >= 0) {
                // A marker or its length failed to read: the segment cannot be
                // stepped over, so the walk picks up at the first marker after
                // the gap, as in scan data.
                c.pos = w.ReadFrom(lost);
                c.inScan = true;
                continue;
            }
            std::uint8_t h[4];
            if (!w.Read(c.pos, h, 2))
                return Step::NeedMore;
            if (h[0] != 0xFF)
                return Step::Broken;
            const std::uint8_t m = h[1];
            if (m == 0xFF) {  // fill byte before a marker
                c.pos += 1;
                continue;
            }
            if (m == 0xD9) {
                c.pos += 2;
                return Step::Ended;
            }
            if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {  // markers without a length
                c.pos += 2;
                continue;
            }
            if (m < 0xC0 || m == 0xD8)
                return Step::Broken;
            if (!w.Read(c.pos, h, 4))
                return Step::NeedMore;
            const int length = (h[2] << 8) | h[3];
            if (length < 2)
                return Step::Broken;
            c.pos += 2 + length;
            c.inScan = m == 0xDA;
            continue;
        }
        const bytes::ByteView v = w.From(c.pos);
        if (v.size() == 0)
            return c.pos >= w.end() ? Step::NeedMore : Step::Broken;
        const void* hit = std::memchr(v.data(), 0xFF, v.size());
        if (!hit) {
            c.pos += static_cast<qint64>(v.size());
            continue;
        }
        const qint64 q = c.pos + (static_cast<const std::uint8_t*>(hit) - v.data());
        std::uint8_t h[2];
        if (!w.Read(q, h, 2)) {
            c.pos = q;  // the marker's second byte comes with the next block
            return Step::NeedMore;
        }
        if (h[1] == 0x00 || (h[1] >= 0xD0 && h[1] <= 0xD7)) {
            c.pos = q + 2;
        } else if (h[1] == 0xFF) {
            c.pos = q + 1;
        } else {
            c.pos = q;  // a marker: DHT, another SOS, EOI... read as a segment
            c.inScan = false;
        }
    }
}

class JpegUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArray(1, '\xFF'); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        if (d.u8(1) != 0xD8 || d.u8(2) != 0xFF)
            return false;
        Walker c;
        c.start = pos;
        c.pos = pos + 2;
        m_walkers.push_back(c);
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        std::vector<Walker> kept;
        kept.reserve(m_walkers.size());
        // Two walkers in the same place go on alike: the older one stands for
        // both, so many starts in one run of scan data cost one walk later on.
        std::unordered_set<qint64> places;
        for (Walker& c : m_walkers) {
            const Step s = Walk(c, b.window);
            if (s == Step::Ended) {
                const qint64 size = c.pos - c.start;
                if (size >= kMinJpeg)
                    b.sink.Record(QStringLiteral("jpg"), c.start, size);
            } else if (s == Step::NeedMore && places.insert(c.pos * 2 + (c.inScan ? 1 : 0)).second) {
                kept.push_back(c);
            }
        }
        m_walkers.swap(kept);
    }

    void Finish(qint64, Sink&) override { m_walkers.clear(); }
    void Reset() override { m_walkers.clear(); }
    qint64 Pending() const override { return static_cast<qint64>(m_walkers.size()); }

private:
    std::vector<Walker> m_walkers;  // oldest first
};

}  // namespace

std::unique_ptr<Unit> MakeJpegUnit() { return std::make_unique<JpegUnit>(); }

}  // namespace carve
