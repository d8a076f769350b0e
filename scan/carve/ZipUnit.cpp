// zip, docx, xlsx, pptx: a local file header "PK" 03 04 starts a file, the
// end-of-central-directory record "PK" 05 06 ends it. The end record says
// how far back its archive starts (central directory size and offset, or the
// zip64 record's offset), so it is paired with exactly that start, and the
// local headers of the members inside are dropped with it. Its comment
// counts in the size. The office kind comes from the file's bytes around
// the end record (up to 20 KiB on each side); when they run into the next
// block, the decision waits for it.
#include "scan/carve/Units.h"

#include "scan/FileTypeDetector.h"

#include <algorithm>
#include <set>

namespace carve {
namespace {

constexpr qint64 kPairDistance = 20971520;  // starts farther behind an end record are not paired
constexpr qint64 kMaxDistance = 20971497;
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kSliceSide = 20480;
constexpr std::uint32_t kFieldInZip64 = 0xFFFFFFFFu;

QString KindOf(bytes::ByteView s)
{
    // The main part listed in the central directory tells first: the text
    // tests below also match compressed bytes by chance.
    for (const char* kind : {"docx", "xlsx", "pptx"}) {
        const QString main = FileTypeDetector::ReadOfficeTitle(s, QLatin1String(kind));
        if (main == QLatin1String("document") || main == QLatin1String("workbook")
            || main == QLatin1String("presentation"))
            return QLatin1String(kind);
    }
    const QString title = FileTypeDetector::ReadOfficeTitle(s, QString());
    if (title == QLatin1String("document"))
        return QStringLiteral("docx");
    if (title == QLatin1String("workbook"))
        return QStringLiteral("xlsx");
    if (title == QLatin1String("presentation"))
        return QStringLiteral("pptx");
    if (FindBytes(s.data(), s.size(), "word/", 5) >= 0)
        return QStringLiteral("docx");
    if (FindBytes(s.data(), s.size(), "xl/", 3) >= 0)
        return QStringLiteral("xlsx");
    if (FindBytes(s.data(), s.size(), "ppt/", 4) >= 0)
        return QStringLiteral("pptx");
    return QStringLiteral("zip");
}

class ZipUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArrayLiteral("P"); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        if (!d.equals(0, "PK\x03\x04", 4))
            return false;
        m_starts.insert(pos);
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        const Window& w = b.window;
        m_waiting = Waiting();
        while (!m_starts.empty() && std::max(m_searched, w.begin()) - *m_starts.begin() >= kPairDistance)
            m_starts.erase(m_starts.begin());
        if (m_starts.empty()) {
            m_searched = w.end() - 3;
            return;
        }
        qint64 from = std::max({m_searched, w.begin(), *m_starts.begin()});
        for (;;) {
            const qint64 e = w.Find("PK\x05\x06", 4, from, w.end());
            if (e < 0) {
                m_searched = std::max(from, w.end() - 3);
                return;
            }
            if (!EndRecord(b, e)) {
                m_searched = e;  // decided with the next block's bytes
                return;
            }
            from = e + 4;
        }
    }

    void Finish(qint64, Sink& sink) override
    {
        if (m_waiting.start >= 0) {
            const bytes::ByteView s(m_waiting.slice.constData(), static_cast<std::size_t>(m_waiting.slice.size()));
            sink.Record(KindOf(s), m_waiting.start, m_waiting.size);
        }
        Reset();
    }

    void Reset() override
    {
        m_starts.clear();
        m_searched = 0;
        m_waiting = Waiting();
    }

    qint64 Pending() const override { return static_cast<qint64>(m_starts.size()); }

private:
    // The start an end record at e names, or -1.
    static qint64 ArchiveStart(const Window& w, qint64 e, bytes::ByteView rec)
    {
        const std::uint32_t cdSize = rec.le32(12);
        const std::uint32_t cdOffset = rec.le32(16);
        if (cdSize != kFieldInZip64 && cdOffset != kFieldInZip64)
            return e - qint64(cdSize) - qint64(cdOffset);
        // zip64: the locator just before the end record gives the zip64 end
        // record's offset from the start; that record lies before the locator.
        std::uint8_t loc[20];
        if (!w.Read(e - 20, loc, sizeof loc))
            return -1;
        const bytes::ByteView l(loc, sizeof loc);
        if (!l.equals(0, "PK\x06\x07", 4))
            return -1;
        const qint64 relative = static_cast<qint64>(std::min<std::uint64_t>(l.le64(8), std::uint64_t(1) << 62));
        std::uint8_t head[12];
        const qint64 y = e - 20 - 56;  // a zip64 end record without extensible data
        const bytes::ByteView h(head, sizeof head);
        if (w.Read(y, head, sizeof head) && h.equals(0, "PK\x06\x06", 4) && h.le64(4) == 44)
            return y - relative;
        return -1;
    }

    // False when the decision needs bytes of the next block.
    bool EndRecord(const BlockScan& b, qint64 e)
    {
        const Window& w = b.window;
        std::uint8_t raw[kEndRecordBytes];
        if (!w.Read(e, raw, sizeof raw))
            return false;
        const bytes::ByteView rec(raw, sizeof raw);
        const qint64 z = ArchiveStart(w, e, rec);
        const auto it = m_starts.find(z);
        if (z < 0 || it == m_starts.end())
            return true;  // not the end of an archive we saw start
        const qint64 d = e - z;
        if (d >= kPairDistance || d > kMaxDistance) {
            m_starts.erase(it);
            return true;
        }
        const qint64 size = d + kEndRecordBytes + rec.le16(20);
        // The kind is read from the file's own bytes around its end record,
        // never from a neighbour's.
        const qint64 sliceEnd = std::min(e + kSliceSide, z + size);
        const bytes::ByteView slice = w.Slice(std::max(z, e - kSliceSide), sliceEnd);
        if (sliceEnd > w.end()) {
            m_waiting.start = z;
            m_waiting.size = size;
            m_waiting.slice = QByteArray(reinterpret_cast<const char*>(slice.data()), static_cast<int>(slice.size()));
            return false;
        }
        b.sink.Record(KindOf(slice), z, size);
        m_starts.erase(m_starts.lower_bound(z), m_starts.lower_bound(z + size));
        return true;
    }

    struct Waiting {
        qint64 start = -1;
        qint64 size = 0;
        QByteArray slice;  // what there is of the slice, for the end of the scan
    };

    std::set<qint64> m_starts;
    qint64 m_searched = 0;
    Waiting m_waiting;
};

}  // namespace

std::unique_ptr<Unit> MakeZipUnit() { return std::make_unique<ZipUnit>(); }

}  // namespace carve
