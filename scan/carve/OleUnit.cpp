// OLE compound files (doc, xls, ppt): the header starts the file and gives
// an estimate of its size from the largest sector number it refers to; the
// first directory sector ("Root Entry") tells the kind by the stream names
// in it. Only the last header is pending; the file is recorded with the
// estimate (complete, possibly longer) when its directory sector lies
// within it.
#include "scan/carve/Units.h"

#include "scan/FileTypeDetector.h"

namespace carve {
namespace {

constexpr std::uint32_t kMaxSector = 40959;
constexpr qint64 kMaxOle = 209715199;

// Text of a name as it stands in a directory sector (UTF-16LE, ASCII only).
QByteArray Utf16(const char* ascii)
{
    QByteArray out;
    for (const char* p = ascii; *p; ++p) {
        out.append(*p);
        out.append('\0');
    }
    return out;
}

bool Contains(bytes::ByteView sector, const QByteArray& text)
{
    return FindBytes(sector.data(), 512, text.constData(), text.size()) >= 0;
}

class OleUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArrayLiteral("\xD0R"); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink& sink) override
    {
        if (d.equals(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
            // The largest sector the header refers to: the first directory
            // sector, the first mini-FAT sector and the FAT sectors.
            std::uint32_t m = d.le32(0x3C);
            if (m < 3 || m > kMaxSector)
                m = 2;
            for (std::size_t at : {std::size_t(0x30), std::size_t(0x4C)}) {
                const std::uint32_t v = d.le32(at);
                if (v > m && v <= kMaxSector)
                    m = v;
            }
            for (std::size_t at = 0x50; at <= 0x1FC; at += 4) {
                const std::uint32_t v = d.le32(at);
                if (v > m && v <= kMaxSector)
                    m = v;
            }
            m_pending = true;
            m_start = pos;
            m_size = (qint64(m) + m / 5 + 20) * 512;
            return true;
        }
        static const QByteArray root = Utf16("Root Entry");
        if (!m_pending || d.size() < 512 || !d.equals(0, root.constData(), static_cast<std::size_t>(root.size())))
            return false;
        static const QByteArray word = Utf16("WordDo");
        static const QByteArray book = Utf16("ook");
        static const QByteArray pic = Utf16("Pic");
        QString kind;
        if (Contains(d, word))
            kind = QStringLiteral("doc");
        else if (Contains(d, book))
            kind = QStringLiteral("xls");
        else if (Contains(d, pic))
            kind = QStringLiteral("ppt");
        const qint64 into = pos - m_start;
        if (!kind.isEmpty() && into < m_size && m_size <= kMaxOle) {
            sink.Record(kind, m_start, m_size);
            m_pending = false;
        }
        return false;
    }

    void Advance(const BlockScan& b) override
    {
        // No directory sector can lie in it any more.
        if (m_pending && b.window.end() - m_start >= m_size)
            m_pending = false;
    }

    void Finish(qint64, Sink&) override { m_pending = false; }
    void Reset() override { m_pending = false; }
    qint64 Pending() const override { return m_pending ? 1 : 0; }

private:
    bool m_pending = false;
    qint64 m_start = 0;
    qint64 m_size = 0;
};

}  // namespace

std::unique_ptr<Unit> MakeOleUnit() { return std::make_unique<OleUnit>(); }

}  // namespace carve
