#include "core/Ldm.h"

#include <QHash>
#include <QMap>

#include <iterator>
#include <limits>
#include <QTextCodec>

namespace disks {

namespace {

// Private header.
constexpr std::size_t kPhDiskId = 0x30;
constexpr std::size_t kPhDataStart = 0x11B;    // 8 bytes
constexpr std::size_t kPhConfigStart = 0x12B;  // 8 bytes
// Largest sector number taken from the database (2^48 sectors = 128 PiB).
constexpr quint64 kMaxLdmSector = quint64(1) << 48;

QByteArray Slice(const ByteView& b, std::size_t off, std::size_t n)
{
    if (!b.has(off, n))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(b.data() + off), static_cast<int>(n));
}

// VBLK slot: the header, then the record's fields from byte 0x18 on.
constexpr std::size_t kVblkFlags = 0x12;
constexpr std::size_t kVblkType = 0x13;
constexpr std::size_t kVblkFields = 0x18;
// Volume flags: which optional fields follow the volume's GUID, in this order.
constexpr quint8 kVolumeId1 = 0x08;
constexpr quint8 kVolumeId2 = 0x20;
constexpr quint8 kVolumeSize2 = 0x80;
constexpr quint8 kVolumeHint = 0x02;

// Walks the fields of one slot in their order. A number is a length byte of
// 1 to 8 and that many big-endian bytes; a text is a length byte and that
// many bytes. Any field that does not fit in the slot, or a number of
// another length, stops the walk for good (ok() is false from then on).
class VblkWalk {
public:
    VblkWalk(const ByteView& b, std::size_t at) : m_b(b), m_at(at) {}
    bool ok() const { return m_ok; }
    int lastLength() const { return m_lastLength; }
    std::size_t at() const { return m_at; }
    quint64 Number()
    {
        const int n = Length();
        if (n < 1 || n > 8 || !Fits(static_cast<std::size_t>(n)))
            return Fail();
        const quint64 v = m_b.be(m_at, n);
        m_at += static_cast<std::size_t>(n);
        return v;
    }
    QByteArray Text()
    {
        const int n = Length();
        if (n < 0 || !Fits(static_cast<std::size_t>(n))) {
            Fail();
            return QByteArray();
        }
        const QByteArray t = Slice(m_b, m_at, static_cast<std::size_t>(n));
        m_at += static_cast<std::size_t>(n);
        return t;
    }
    void Skip(std::size_t n)
    {
        if (Fits(n))
            m_at += n;
        else
            Fail();
    }

private:
    bool Fits(std::size_t n) const { return m_ok && m_b.has(m_at, n); }
    int Length()
    {
        m_lastLength = 0;
        if (!Fits(1)) {
            Fail();
            return -1;
        }
        m_lastLength = m_b.u8(m_at++);
        return m_lastLength;
    }
    quint64 Fail()
    {
        m_ok = false;
        return 0;
    }
    const ByteView& m_b;
    std::size_t m_at;
    bool m_ok = true;
    int m_lastLength = 0;
};

QString DecodeGbk(const QByteArray& bytes)
{
    static QTextCodec* gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
}

}  // namespace

LdmPrivhead ParsePrivhead(const void* sector, std::size_t size)
{
    LdmPrivhead p;
    const ByteView b(sector, size);
    if (!b.has(0, 512)) {
        p.status = ParseStatus::Corrupt;
        p.reason = "short sector";
        return p;
    }
    if (!b.equals(0, "PRIVHEAD", 8)) {
        p.reason = "no PRIVHEAD";
        return p;
    }
    p.status = ParseStatus::Corrupt;
    p.diskId = Slice(b, kPhDiskId, kLdmDiskIdLength);
    p.dataStart = b.be64(kPhDataStart);
    p.configStart = b.be64(kPhConfigStart);
    if (p.configStart == 0) {
        p.reason = "no configuration area";
        return p;
    }
    if (p.configStart >= kMaxLdmSector || p.dataStart >= kMaxLdmSector) {
        p.reason = "area beyond any disk";
        return p;
    }
    p.status = ParseStatus::Ok;
    p.reason = "";
    return p;
}

VblkRecord ParseVblkSlot(const void* slot, std::size_t size)
{
    VblkRecord r;
    const ByteView whole(slot, size);
    if (!whole.has(0, kVblkSlotSize)) {
        r.status = size >= 4 ? ParseStatus::Corrupt : ParseStatus::NotPresent;
        return r;
    }
    if (!whole.equals(0, "VBLK", 4))
        return r;
    // A record longer than its slot goes on in the next one; only the fields
    // within this slot are read.
    const ByteView b(slot, kVblkSlotSize);
    r.status = ParseStatus::Ok;
    const quint8 type = b.u8(kVblkType);
    if (type != 0x32 && type != 0x33 && type != 0x34 && type != 0x51) {
        r.type = VblkRecord::Type::Other;
        return r;
    }
    VblkWalk w(b, kVblkFields);
    r.objectId = static_cast<qint64>(w.Number());
    if (!w.ok()) {
        r.status = ParseStatus::Corrupt;
        return r;
    }
    const quint8 flags = b.u8(kVblkFlags);
    switch (type) {
    case 0x34: {
        r.type = VblkRecord::Type::Disk;
        r.diskName = w.Text();
        const QByteArray id = w.Text();  // the disk's GUID as text
        if (w.ok())
            r.diskId = id;
        break;
    }
    case 0x51: {
        r.type = VblkRecord::Type::Volume;
        w.Text();      // name
        w.Text();      // type ("gen", "raid5")
        w.Text();      // a third text, empty as Windows writes it
        w.Skip(21);    // state and fixed fields
        w.Number();    // children
        w.Skip(16);    // log and commit ids
        w.Number();    // size
        w.Skip(4 + 1 + 16);  // zeros, partition type, volume GUID
        r.volumeKnown = w.ok();
        if (flags & kVolumeId1)
            w.Number();
        if (flags & kVolumeId2)
            w.Number();
        if (flags & kVolumeSize2)
            w.Number();
        if (flags & kVolumeHint) {
            // Only an ASCII letter is a hint; a NUL or any other byte means none.
            const QByteArray hint = w.Text();
            const quint8 c = hint.isEmpty() ? 0 : static_cast<quint8>(hint[0]);
            if (w.ok() && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                r.letter = QByteArray(1, static_cast<char>(c));
        }
        break;
    }
    case 0x32: {
        r.type = VblkRecord::Type::Component;
        w.Text();     // name
        w.Text();     // state
        w.Skip(1 + 4);  // layout type, zeros
        w.Number();   // children
        w.Skip(16);   // log and commit ids
        const quint64 volume = w.Number();
        if (w.ok())
            r.volumeId = static_cast<qint64>(volume);
        break;
    }
    case 0x33: {
        r.type = VblkRecord::Type::Partition;
        r.partitionName = w.Text();
        w.Skip(12);  // zeros, commit id
        // The 8-byte start from the data area; its low 40 bits are taken.
        if (w.ok() && b.has(w.at(), 8))
            r.relStart = b.be(w.at() + 3, 5);
        w.Skip(8 + 8);  // start, offset in the volume
        const quint64 size = w.Number();
        r.sizeLength = w.lastLength();
        const quint64 component = w.Number();
        const quint64 disk = w.Number();
        if (w.ok()) {
            r.sizeKnown = true;
            r.size = size;
            r.componentId = static_cast<qint64>(component);
            r.diskObjectId = static_cast<qint64>(disk);
        }
        break;
    }
    default:
        break;  // passed over above
    }
    return r;
}

QList<LdmListed> JoinLdmRecords(const QList<LdmVolume>& volumes,
                                const QList<LdmComponent>& components,
                                const QList<LdmPartition>& partitions, bool haveDisk,
                                qint64 matchedDiskId)
{
    QList<LdmListed> out;
    if (volumes.isEmpty() || components.isEmpty() || partitions.isEmpty() || !haveDisk)
        return out;
    // One pass over each list: a database of thousands of records that join
    // nothing must not cost partitions x components x volumes comparisons.
    QHash<qint64, int> firstVolume;  // volume id -> its first position
    for (int i = 0; i < volumes.size(); ++i)
        if (!firstVolume.contains(volumes[i].volumeId))
            firstVolume.insert(volumes[i].volumeId, i);
    // Component id -> the volume of its first component (in list order) that names a listed one.
    QHash<qint64, int> volumeOfComponent;
    for (const LdmComponent& c : components) {
        if (volumeOfComponent.contains(c.componentId))
            continue;
        const auto v = firstVolume.constFind(c.volumeId);
        if (v != firstVolume.constEnd())
            volumeOfComponent.insert(c.componentId, v.value());
    }
    for (const LdmPartition& p : partitions) {
        if (p.diskId != matchedDiskId)
            continue;
        const auto v = volumeOfComponent.constFind(p.componentId);
        if (v != volumeOfComponent.constEnd())
            out.append({p.start, p.size, volumes[v.value()].letter});
    }
    return out;
}

QList<LdmListed> CapLdmPartitions(const QList<LdmListed>& joined, qint64 diskSectors, int* dropped)
{
    QList<LdmListed> kept;
    // Kept extents by start: an overlap test looks at the neighbours only.
    QMap<qint64, qint64> taken;  // start -> end (exclusive)
    int passed = 0;
    for (const LdmListed& l : joined) {
        // A partition cut short by the disk's end is still listed (an image
        // may end early); one that starts past it holds nothing to read.
        const bool fits = l.start >= 0 && l.size > 0 && l.start <= std::numeric_limits<qint64>::max() - l.size
            && (diskSectors <= 0 || l.start < diskSectors);
        const qint64 end = fits ? (diskSectors > 0 ? qMin(l.start + l.size, diskSectors) : l.start + l.size) : 0;
        bool overlaps = false;
        if (fits) {
            auto next = taken.lowerBound(l.start);
            if (next != taken.end() && next.key() < end)
                overlaps = true;
            if (!overlaps && next != taken.begin() && std::prev(next).value() > l.start)
                overlaps = true;
        }
        if (!fits || overlaps || kept.size() >= kMaxLdmPartitions) {
            ++passed;
            continue;
        }
        taken.insert(l.start, end);
        kept.append(l);
    }
    if (dropped)
        *dropped = passed;
    return kept;
}

QString LdmLetterText(const QByteArray& hint) { return DecodeGbk(hint); }

}  // namespace disks
