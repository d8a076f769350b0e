#include "core/PartitionTables.h"

#include "core/SectorReader.h"

#include <QSet>

namespace disks {

namespace {

// Offsets in sector 0 and in an extended boot record.
constexpr std::size_t kDiskSignature = 0x1B8;
constexpr std::size_t kFirstEntry = 0x1BE;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryStart = 8;
constexpr std::size_t kEntrySize32 = 12;
constexpr std::size_t kSignature = 510;

// Offsets in a GPT entry.
constexpr std::size_t kGptUniqueGuid = 16;
constexpr std::size_t kGptFirst = 32;
constexpr std::size_t kGptLast = 40;
constexpr std::size_t kGptName = 56;

// Offsets in a boot sector.
constexpr std::size_t kJump1 = 1;
constexpr std::size_t kJump2 = 2;
constexpr std::size_t kBytesPerSector = 11;
constexpr std::size_t kSectorsPerCluster = 13;
constexpr std::size_t kReservedSectors = 14;
constexpr std::size_t kFatCount = 16;
constexpr std::size_t kRootEntries = 17;
constexpr std::size_t kTotalSectors16 = 19;
constexpr std::size_t kSectorsPerFat16 = 22;
constexpr std::size_t kTotalSectors32 = 0x20;
constexpr std::size_t kSectorsPerFat32 = 36;
constexpr std::size_t kRootCluster = 44;
constexpr std::size_t kNtfsTotalSectors = 0x28;
constexpr std::size_t kNtfsMftCluster = 0x30;
constexpr std::size_t kExFatName = 3;
constexpr std::size_t kExFatVolumeLength = 0x48;
constexpr std::size_t kExFatFatOffset = 80;
constexpr std::size_t kExFatFatLength = 84;
constexpr std::size_t kExFatHeapOffset = 88;
constexpr std::size_t kExFatRootCluster = 96;
constexpr std::size_t kExFatSectorShift = 108;
constexpr std::size_t kExFatClusterShift = 109;

// The largest cluster that the exFAT format allows is 32 MiB (2^25 bytes).
constexpr quint32 kMaxExFatClusterShift = 25 - 9;

bool HasBootSignature(const ByteView& b)
{
    return b.u8(kSignature) == 0x55 && b.u8(kSignature + 1) == 0xAA;
}

bool HasJump(const ByteView& b) { return b.u8(0) == 0xEB && b.u8(kJump2) == 0x90; }

bool IsPowerOfTwo(quint32 v) { return v && !(v & (v - 1)); }

}  // namespace

MbrTable ParseMbr(const void* sector, std::size_t size)
{
    MbrTable t;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        t.status = ParseStatus::Corrupt;
        t.reason = "short sector";
        return t;
    }
    if (!HasBootSignature(b)) {
        t.reason = "no 0x55AA signature";
        return t;
    }
    t.diskSignature = QByteArray(reinterpret_cast<const char*>(b.data() + kDiskSignature), 4);
    for (int k = 0; k < 4; ++k) {
        const std::size_t e = kFirstEntry + kEntrySize * static_cast<std::size_t>(k);
        t.entries[k].type = b.u8(e + kEntryType);
        t.entries[k].start = b.le32(e + kEntryStart);
        t.entries[k].size = b.le32(e + kEntrySize32);
    }
    t.status = ParseStatus::Ok;
    return t;
}

bool AcceptPrimaryEntry(const MbrEntry& entry, qint64 diskTotalSec)
{
    const qint64 limit = diskTotalSec + 100000;
    const qint64 start = entry.start;
    const qint64 size = entry.size;
    return size > 5000 && start != 0 && start <= limit && size <= limit;
}

EbrRecord ParseEbr(const void* sector, std::size_t size)
{
    EbrRecord r;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        r.status = ParseStatus::Corrupt;
        r.reason = "short sector";
        return r;
    }
    const std::size_t first = kFirstEntry;
    const std::size_t second = kFirstEntry + kEntrySize;
    r.logicalType = b.u8(first + kEntryType);
    r.logicalRelStart = b.le32(first + kEntryStart);
    r.logicalSize = b.le32(first + kEntrySize32);
    r.hasNext = IsExtendedType(b.u8(second + kEntryType));
    r.nextRel = r.hasNext ? b.le32(second + kEntryStart) : 0;
    r.status = ParseStatus::Ok;
    return r;
}

QList<LogicalPartition> WalkExtendedChain(SectorReader& reader, quint32 firstEbrSector)
{
    QList<LogicalPartition> found;
    QSet<qint64> visited;
    qint64 cur = firstEbrSector;
    unsigned char sector[kSectorSize];
    for (int hop = 0; hop < kMaxEbrHops; ++hop) {
        if (visited.contains(cur))
            break;  // a link back to a record already read
        visited.insert(cur);
        if (!reader.read(cur, sector, kSectorSize).ok())
            break;
        const EbrRecord r = ParseEbr(sector, sizeof sector);
        if (r.status != ParseStatus::Ok)
            break;
        if (r.logicalSize > 5000)
            found.append({cur + static_cast<qint64>(r.logicalRelStart), static_cast<qint64>(r.logicalSize)});
        if (!r.hasNext)
            break;
        cur = static_cast<qint64>(firstEbrSector) + static_cast<qint64>(r.nextRel);
    }
    return found;
}

GptEntries ParseGptEntries(const void* bytes, std::size_t size, quint64 diskSectors)
{
    GptEntries t;
    const ByteView b(bytes, size);
    if (!b.has(0, kGptEntriesBytes)) {
        t.status = ParseStatus::Corrupt;
        t.reason = "short entry array";
        return t;
    }
    static const char kLdmName[8] = {'L', 0, 'D', 0, 'M', 0, ' ', 0};
    for (int k = 0; k < kGptEntryCount; ++k) {
        const std::size_t e = static_cast<std::size_t>(k) * kGptEntrySize;
        if (b.equals(e + kGptName, kLdmName, sizeof kLdmName)) {
            t.ldmFound = true;
            break;
        }
        const quint64 first = b.le64(e + kGptFirst);
        const quint64 last = b.le64(e + kGptLast);
        if (first == 0 || last == first)
            break;
        if (last < first || last >= diskSectors) {
            ++t.rejected;
            continue;
        }
        GptEntry entry;
        entry.uniqueGuid = QByteArray(reinterpret_cast<const char*>(b.data() + e + kGptUniqueGuid), 16);
        entry.first = first;
        entry.last = last;
        t.entries.append(entry);
    }
    t.status = ParseStatus::Ok;
    return t;
}

Fat32Boot ParseFat32Boot(const void* sector, std::size_t size)
{
    Fat32Boot f;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        f.status = ParseStatus::Corrupt;
        f.reason = "short sector";
        return f;
    }
    if (!HasJump(b) || (b.u8(kJump1) != 0x3C && b.u8(kJump1) != 0x58)) {
        f.reason = "no FAT jump";
        return f;
    }
    if (b.le16(kRootEntries) != 0 || b.le16(kSectorsPerFat16) != 0 || b.le32(kSectorsPerFat32) == 0) {
        f.reason = "FAT12/16, not FAT32";
        return f;
    }
    f.status = ParseStatus::Corrupt;
    if (b.le16(kBytesPerSector) != kSectorSize) {
        f.reason = "sector size is not 512";
        return f;
    }
    f.sectorsPerCluster = b.u8(kSectorsPerCluster);
    f.reservedSectors = b.le16(kReservedSectors);
    f.fatCount = b.u8(kFatCount);
    f.sectorsPerFat = b.le32(kSectorsPerFat32);
    f.rootCluster = b.le32(kRootCluster);
    f.totalSectors = b.le32(kTotalSectors32);
    if (!IsPowerOfTwo(f.sectorsPerCluster) || f.sectorsPerCluster > 128) {
        f.reason = "bad sectors per cluster";
        return f;
    }
    if (f.reservedSectors == 0 || f.fatCount == 0 || f.fatCount > 4) {
        f.reason = "bad reserved sectors or FAT count";
        return f;
    }
    if (f.rootCluster < 2) {
        f.reason = "bad root cluster";
        return f;
    }
    (void)kTotalSectors16;
    f.status = ParseStatus::Ok;
    f.reason = "";
    return f;
}

NtfsBoot ParseNtfsBoot(const void* sector, std::size_t size)
{
    NtfsBoot n;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        n.status = ParseStatus::Corrupt;
        n.reason = "short sector";
        return n;
    }
    if (!HasJump(b) || b.u8(kJump1) != 0x52) {
        n.reason = "no NTFS jump";
        return n;
    }
    n.status = ParseStatus::Corrupt;
    const quint8 spc = b.u8(kSectorsPerCluster);
    if (spc == 0) {
        n.reason = "zero sectors per cluster";
        return n;
    }
    if (spc <= 0x80) {
        n.sectorsPerCluster = spc;
    } else {
        // Large clusters are stored as a negative power of two (of bytes).
        const int shift = 256 - spc - 9;
        if (shift < 0 || shift > 20) {
            n.reason = "bad cluster size";
            return n;
        }
        n.sectorsPerCluster = 1u << shift;
    }
    n.mftCluster = b.le64(kNtfsMftCluster);
    n.totalSectors = b.le(kNtfsTotalSectors, 6);
    n.status = ParseStatus::Ok;
    n.reason = "";
    return n;
}

ExFatBoot ParseExFatBoot(const void* sector, std::size_t size, bool requireName)
{
    ExFatBoot x;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        x.status = ParseStatus::Corrupt;
        x.reason = "short sector";
        return x;
    }
    if (!HasJump(b) || b.u8(kJump1) != 0x76) {
        x.reason = "no exFAT jump";
        return x;
    }
    if (requireName && !b.equals(kExFatName, "EXFAT", 5)) {
        x.reason = "no EXFAT name";
        return x;
    }
    x.volumeLength = b.le64(kExFatVolumeLength);
    x.fatOffset = b.le32(kExFatFatOffset);
    x.fatLength = b.le32(kExFatFatLength);
    x.heapOffset = b.le32(kExFatHeapOffset);
    x.rootCluster = b.le32(kExFatRootCluster);
    x.clusterShift = b.u8(kExFatClusterShift);
    x.status = ParseStatus::Corrupt;
    if (b.u8(kExFatSectorShift) != 9) {
        x.reason = "sector size is not 512";
        return x;
    }
    if (x.clusterShift > kMaxExFatClusterShift) {
        x.reason = "cluster shift out of range";
        return x;
    }
    x.status = ParseStatus::Ok;
    x.reason = "";
    return x;
}

WholeDiskVolume ParseWholeDiskBootSector(const void* sector, std::size_t size)
{
    WholeDiskVolume v;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        v.status = ParseStatus::Corrupt;
        v.reason = "short sector";
        return v;
    }
    if (!HasJump(b) || !HasBootSignature(b)) {
        v.reason = "no boot sector";
        return v;
    }
    switch (b.u8(kJump1)) {
    case 0x3C:
    case 0x58: {
        const Fat32Boot f = ParseFat32Boot(sector, size);
        v.status = f.status;
        v.reason = f.reason;
        if (f.status == ParseStatus::Ok) {
            v.kind = WholeDiskVolume::Kind::Fat32;
            v.sizeSectors = f.totalSectors;
        }
        return v;
    }
    case 0x52:
        v.kind = WholeDiskVolume::Kind::Ntfs;
        v.sizeSectors = b.le(kNtfsTotalSectors, 6);
        break;
    case 0x76:
        v.kind = WholeDiskVolume::Kind::ExFat;
        v.sizeSectors = b.le64(kExFatVolumeLength);
        break;
    default:
        v.reason = "unknown boot sector";
        return v;
    }
    v.status = ParseStatus::Ok;
    return v;
}

}  // namespace disks
