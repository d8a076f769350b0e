// xz: the stream header (magic, flags, CRC of the flags) starts the file;
// the stream footer (CRC, backward size, the same flags, "YZ") ends it. A
// footer counts only with a matching CRC and flags, so the first one met is
// the stream's own.
#include "scan/carve/Units.h"

#include "scan/carve/Crc32.h"

#include <algorithm>

namespace carve {
namespace {

constexpr qint64 kHeader = 12;
constexpr qint64 kMinXz = 1024;
constexpr qint64 kMaxXz = 2147483648LL;

class XzUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArray(1, '\xFD'); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        if (!d.equals(0, "\xFD" "7zXZ\0", 6) || d.u8(6) != 0 || d.u8(7) > 0x0F)
            return false;
        if (Crc32(d.at(6), 2) != d.le32(8))
            return false;
        m_active = true;  // a later stream replaces one still open
        m_start = pos;
        m_flags = d.u8(7);
        m_searched = pos + kHeader;
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        if (!m_active)
            return;
        const Window& w = b.window;
        for (;;) {
            const qint64 y = w.Find("YZ", 2, std::max(m_searched, w.begin()), w.end());
            if (y < 0) {
                m_searched = std::max(m_searched, w.end() - 1);
                break;
            }
            m_searched = y + 1;
            const qint64 footer = y - 10;
            std::uint8_t f[12];
            if (footer < m_start + kHeader || !w.Read(footer, f, sizeof f))
                continue;
            const bytes::ByteView v(f, sizeof f);
            if (v.u8(8) != 0 || v.u8(9) != m_flags || Crc32(f + 4, 6) != v.le32(0))
                continue;
            const qint64 size = y + 2 - m_start;
            const qint64 index = (qint64(v.le32(4)) + 1) * 4;
            if (index <= footer - (m_start + kHeader) && size >= kMinXz && size <= kMaxXz)
                b.sink.Record(QStringLiteral("tar.xz"), m_start, size);
            m_active = false;  // the stream ends at its footer, recorded or not
            return;
        }
        if (w.end() - m_start > kMaxXz)
            m_active = false;
    }

    void Finish(qint64, Sink&) override { m_active = false; }
    void Reset() override { m_active = false; }
    qint64 Pending() const override { return m_active ? 1 : 0; }

private:
    bool m_active = false;
    qint64 m_start = 0;
    qint64 m_searched = 0;
    std::uint8_t m_flags = 0;
};

}  // namespace

std::unique_ptr<Unit> MakeXzUnit() { return std::make_unique<XzUnit>(); }

}  // namespace carve
