// 7z: the signature header holds the offset and size of the next header
// (64-bit each) under a CRC. The file is 32 + offset + size bytes long; it
// is recorded once the scan has passed its end, after the next header's
// first byte and CRC are checked when they lie in the bytes at hand.
#include "scan/carve/Units.h"

#include "scan/carve/Crc32.h"

#include <queue>

namespace carve {
namespace {

constexpr qint64 kSignatureHeader = 32;
constexpr std::uint64_t kMaxField = std::uint64_t(1) << 56;

struct Archive {
    qint64 start = 0;
    qint64 end = 0;
    qint64 nextHeaderSize = 0;
    std::uint32_t nextHeaderCrc = 0;
};

struct LaterEnd {
    bool operator()(const Archive& a, const Archive& b) const { return a.end > b.end; }
};

class SevenZipUnit final : public Unit {
public:
    QByteArray FirstBytes() const override { return QByteArrayLiteral("7"); }

    bool TestStart(bytes::ByteView d, qint64 pos, Sink&) override
    {
        if (!d.equals(0, "7z\xBC\xAF\x27\x1C", 6) || !d.has(0, kSignatureHeader))
            return false;
        if (Crc32(d.at(12), 20) != d.le32(8))
            return false;
        const std::uint64_t offset = d.le64(12);
        const std::uint64_t size = d.le64(20);
        if (offset > kMaxField || size > kMaxField)
            return false;
        Archive a;
        a.start = pos;
        a.end = pos + kSignatureHeader + static_cast<qint64>(offset + size);
        a.nextHeaderSize = static_cast<qint64>(size);
        a.nextHeaderCrc = d.le32(28);
        m_archives.push(a);
        return true;
    }

    void Advance(const BlockScan& b) override
    {
        while (!m_archives.empty() && m_archives.top().end <= b.window.end()) {
            const Archive a = m_archives.top();
            m_archives.pop();
            if (NextHeaderFits(a, b.window))
                b.sink.Record(QStringLiteral("7z"), a.start, a.end - a.start);
        }
    }

    void Finish(qint64 end, Sink& sink) override
    {
        while (!m_archives.empty()) {
            const Archive& a = m_archives.top();
            if (a.end <= end)
                sink.Record(QStringLiteral("7z"), a.start, a.end - a.start);
            m_archives.pop();
        }
    }

    void Reset() override { m_archives = {}; }
    qint64 Pending() const override { return static_cast<qint64>(m_archives.size()); }

private:
    static bool NextHeaderFits(const Archive& a, const Window& w)
    {
        if (a.nextHeaderSize == 0)
            return true;
        const qint64 at = a.end - a.nextHeaderSize;
        const bytes::ByteView v = w.Slice(at, a.end);
        if (at < w.begin() || static_cast<qint64>(v.size()) != a.nextHeaderSize || w.FirstUnread(at, a.end) >= 0)
            return true;  // not at hand: the signature header's CRC stands alone
        const std::uint8_t kind = v.u8(0);
        return (kind == 0x01 || kind == 0x17) && Crc32(v.data(), v.size()) == a.nextHeaderCrc;
    }

    std::priority_queue<Archive, std::vector<Archive>, LaterEnd> m_archives;
};

}  // namespace

std::unique_ptr<Unit> MakeSevenZipUnit() { return std::make_unique<SevenZipUnit>(); }

}  // namespace carve
