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

// VBLK slot.
constexpr std::size_t kVblkType = 0x13;
constexpr std::size_t kObjectId = 24;
constexpr std::size_t kNameLength = 26;
constexpr std::size_t kDiskName = 27;
constexpr std::size_t kDiskNameBytes = 5;
constexpr std::size_t kDiskId = 33;
constexpr std::size_t kPartName = 27;
constexpr std::size_t kPartNameBytes = 8;
constexpr std::size_t kPartStart = 50;     // 40 bits
constexpr std::size_t kPartSizeLength = 63;
constexpr std::size_t kPartSize = 64;
// A component's volume id follows its name: at 67 for a 10-character name.
constexpr std::size_t kComponentVolumeBase = 57;

QString DecodeGbk(const QByteArray& bytes)
{
    static QTextCodec* gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QByteArray Slice(const ByteView& b, std::size_t off, std::size_t n)
{
    if (!b.has(off, n))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(b.data() + off), static_cast<int>(n));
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
    const ByteView b(slot, size);
    if (!b.has(0, kVblkSlotSize)) {
        r.status = size >= 4 ? ParseStatus::Corrupt : ParseStatus::NotPresent;
        return r;
    }
    if (!b.equals(0, "VBLK", 4))
        return r;
    r.status = ParseStatus::Ok;
    r.objectId = b.be16(kObjectId);
    const quint8 nameLength = b.u8(kNameLength);
    switch (b.u8(kVblkType)) {
    case 0x34:
        r.type = VblkRecord::Type::Disk;
        r.diskName = Slice(b, kDiskName, kDiskNameBytes);
        r.diskId = Slice(b, kDiskId, kLdmDiskIdLength);
        break;
    case 0x51: {
        r.type = VblkRecord::Type::Volume;
        // Where the hint sits depends on the name length and on the length
        // of the size field before it.
        int at = -1;
        if (nameLength == 8) {
            if (b.u8(79) == 3)
                at = 105;
            else if (b.u8(79) == 4)
                at = 106;
        } else if (nameLength == 7) {
            if (b.u8(78) == 3)
                at = 104;
            else if (b.u8(78) == 4)
                at = 105;
        } else if (b.u8(80) == 9 && b.u8(79) == 4) {
            at = 107;
        }
        // Only an ASCII letter is a hint; a NUL or any other byte means none.
        if (at >= 0) {
            const quint8 c = b.u8(static_cast<std::size_t>(at));
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                r.letter = QByteArray(1, static_cast<char>(c));
        }
        break;
    }
    case 0x32: {
        r.type = VblkRecord::Type::Component;
        const std::size_t at = kComponentVolumeBase + nameLength;
        if (b.has(at, 2))
            r.volumeId = b.be16(at);
        break;
    }
    case 0x33: {
        r.type = VblkRecord::Type::Partition;
        r.partitionName = Slice(b, kPartName, kPartNameBytes);
        r.relStart = b.be(kPartStart, 5);
        const int length = b.u8(kPartSizeLength);
        r.sizeLength = length;
        if (length >= 3 && length <= 8) {
            const std::size_t l = static_cast<std::size_t>(length);
            r.sizeKnown = true;
            r.size = b.be(kPartSize, length);
            r.componentId = b.be16(kPartSize + l);
            r.diskObjectId = b.be16(kPartSize + l + 2);
        }
        break;
    }
    default:
        r.type = VblkRecord::Type::Other;
        break;
    }
    return r;
}

QList<LdmListed> JoinLdmRecords(const QList<LdmVolume>& volumes,
                                const QList<LdmComponent>& components,
                                const QList<LdmPartition>& partitions, bool haveDisk,
                                qint32 matchedDiskId)
{
    QList<LdmListed> out;
    if (volumes.isEmpty() || components.isEmpty() || partitions.isEmpty() || !haveDisk)
        return out;
    // One pass over each list: a database of thousands of records that join
    // nothing must not cost partitions x components x volumes comparisons.
    QHash<qint32, int> firstVolume;  // volume id -> its first position
    for (int i = 0; i < volumes.size(); ++i)
        if (!firstVolume.contains(volumes[i].volumeId))
            firstVolume.insert(volumes[i].volumeId, i);
    // Component id -> the volume of its first component (in list order) that names a listed one.
    QHash<qint32, int> volumeOfComponent;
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
