// PDF: starts with "%PDF-". A linearized file ends at the length its
// linearization dictionary gives (/L). Any other ends at its last "%%EOF"
// (with the line end after it) that closes a trailer ("startxref" just
// before it), taken before the next file start met after such a marker, the
// size bound or the end of the scan: a file with incremental updates has
// several markers, and a start met before the first one lies inside the file
// (an embedded image).
#include "scan/carve/Units.h"

#include "scan/FileTypeDetector.h"

#include <algorithm>

namespace carve {
namespace {

constexpr qint64 kMinPdf = 5000;
constexpr qint64 kMaxPdf = 209715200;
constexpr qint64 kHeaderBytes = 1024;   // where the linearization dictionary must lie
constexpr qint64 kTrailerLookBack = 64; // "startxref", the offset and line ends before "%%EOF"

struct Pdf {
    bool active = false;
    qint64 start = 0;
    qint64 searched = 0;      // markers before this were looked at
    qint64 lastEnd = -1;      // end of the last trailer marker, its line end included
    qint64 linearEnd = -1;
    bool headerRead = false;
};

qint64 ParseDecimal(bytes::ByteView v, std::size_t i)
{
    while (i < v.size() && (v.u8(i) == ' ' || v.u8(i) == '\r' || v.u8(i) == '\n' || v.u8(i) == '\t'))
        ++i;
    qint64 n = 0;
    int digits = 0;
    while (i < v.size() && v.u8(i) >= '0' && v.u8(i) <= '9' && digits < 12) {
        n = n * 10 + (v.u8(i) - '0');
        ++i;
        ++digits;
    }
    return digits ? n : -1;
}

// The /L value of a linearization dictionary in the first bytes of a file.
qint64 LinearizedLength(bytes::ByteView head)
{
    const qint64 lin = FindBytes(head.data(), head.size(), "/Linearized", 11);
    if (lin < 0)
        return -1;
    const qint64 dictEnd = FindBytes(head.data() + lin, head.size() - lin, ">>", 2);
    const std::size_t end = dictEnd < 0 ? head.size() : static_cast<std::size_t>(lin + dictEnd);
    for (std::size_t i = static_cast<std::size_t>(lin) + 11; i + 2 < end; ++i) {
        const std::uint8_t after = head.u8(i + 2);
        if (head.u8(i) == '/' && head.u8(i + 1) == 'L' && (after == ' ' || (after >= '0' && after <= '9')))
            return ParseDecimal(bytes::ByteView(head.data(), end), i + 2);
    }
    return -1;
}

class PdfUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArrayLiteral("%"); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        if (!d.equals(0, "%PDF-", 5))
            return false;
        m_new.push_back(pos);
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        // A new start ends the pending file there.
        for (const qint64 s : m_new) {
            if (m_pdf.active)
                Run(b, s);
            Close(b.sink);
            m_pdf = Pdf();
            m_pdf.active = true;
            m_pdf.start = s;
            m_pdf.searched = s;
        }
        m_new.clear();
        if (m_pdf.active)
            Run(b, b.window.end());
    }

    void Finish(qint64 end, Sink& sink) override
    {
        if (m_pdf.active && m_pdf.linearEnd > end)
            m_pdf.linearEnd = -1, m_pdf.lastEnd = -1;
        Close(sink);
        m_new.clear();
    }

    void Reset() override
    {
        m_pdf = Pdf();
        m_new.clear();
    }

    qint64 Pending() const override { return m_pdf.active ? 1 : 0; }

private:
    // Looks at the bytes of the window up to limit (the next start of a PDF,
    // or the window's end).
    void Run(const BlockScan& b, qint64 limit)
    {
        const Window& w = b.window;
        Pdf& c = m_pdf;
        if (!c.headerRead && (w.end() >= c.start + kHeaderBytes || limit < w.end())) {
            c.headerRead = true;
            const qint64 length = LinearizedLength(w.Slice(c.start, c.start + kHeaderBytes));
            if (length >= kMinPdf && length <= kMaxPdf)
                c.linearEnd = c.start + length;
        }
        if (c.linearEnd > 0) {
            if (c.linearEnd <= w.end() && c.linearEnd <= limit) {
                b.sink.Record(QStringLiteral("pdf"), c.start, c.linearEnd - c.start);
                c = Pdf();
            } else if (limit < w.end()) {
                c = Pdf();  // another PDF starts inside: not the length it claimed
            }
            return;
        }
        // Starts of any kind after the first trailer end the file.
        auto it = std::upper_bound(b.starts.begin(), b.starts.end(), c.searched);
        for (; it != b.starts.end() && *it < limit; ++it) {
            if (*it <= c.start)
                continue;
            Search(w, *it);
            if (!c.active)
                return;
            if (c.lastEnd >= 0 && *it >= c.lastEnd) {
                Close(b.sink);
                return;
            }
        }
        Search(w, limit);
        if (c.active && w.end() - c.start > kMaxPdf)
            Close(b.sink);
    }

    // Trailer markers in [searched, to).
    void Search(const Window& w, qint64 to)
    {
        Pdf& c = m_pdf;
        for (;;) {
            const qint64 f = w.Find("%%EOF", 5, c.searched, to);
            if (f < 0) {
                c.searched = std::max(c.searched, to - 4);
                return;
            }
            if (f + 5 - c.start > kMaxPdf) {
                c.searched = to;
                return;
            }
            const bytes::ByteView before = w.Slice(f - kTrailerLookBack, f);
            // A trailer whose "startxref" failed to read still closes the file:
            // its marker is the end that can be established.
            if (FindBytes(before.data(), before.size(), "startxref", 9) >= 0
                || w.FirstUnread(f - kTrailerLookBack, f) >= 0) {
                std::uint8_t eol[2] = {0, 0};
                const bool known = w.Read(f + 5, eol, 2);
                if (!known)
                    w.Read(f + 5, eol, 1);
                qint64 end = f + 5;
                if (eol[0] == '\r' && eol[1] == '\n')
                    end += 2;
                else if (eol[0] == '\r' || eol[0] == '\n')
                    end += 1;
                if (end - c.start >= kMinPdf)
                    c.lastEnd = end;
                if (!known) {
                    // The line end comes with the next block: look again then.
                    c.searched = f;
                    return;
                }
            }
            c.searched = f + 5;
        }
    }

    void Close(Sink& sink)
    {
        if (m_pdf.active) {
            if (m_pdf.linearEnd > 0)
                sink.Record(QStringLiteral("pdf"), m_pdf.start, m_pdf.linearEnd - m_pdf.start);
            else if (m_pdf.lastEnd > 0)
                sink.Record(QStringLiteral("pdf"), m_pdf.start, m_pdf.lastEnd - m_pdf.start);
        }
        m_pdf = Pdf();
    }

    Pdf m_pdf;
    std::vector<qint64> m_new;  // starts of this block, ascending
};

}  // namespace

std::unique_ptr<Unit> MakePdfUnit() { return std::make_unique<PdfUnit>(); }

}  // namespace carve
