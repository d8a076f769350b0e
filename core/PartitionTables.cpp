/*
 * Implements the parsers declared in the header over a ByteView of the caller's buffer. ParseMbr
 * and ParseEbr read the 16-byte entries at 0x1BE, ParseGptEntries scans the GPT entry array, and
 * ParseWholeDiskBootSector tells FAT32, NTFS and exFAT boot sectors apart. WalkExtendedChain reads
 * each record through a SectorReader, parses it with ParseEbr and follows the link it gives. Each
 * parser reports a status and a reason text, and each gives Corrupt for a buffer shorter than its
 * structure.
 */
#include "core/PartitionTables.h"

#include "core/BootSectors.h"
#include "core/SectorReader.h"
#include "fs/fat32/Fat32Parse.h"

#include <QSet>

namespace disks {

namespace {

// Offsets in sector 0 and in an extended boot record.
constexpr std::size_t kDiskSignature = 0x1B8;
// Four entries of 16 bytes start at 0x1BE, so the second starts at 0x1CE. Each holds a type at +4,
// then its start at +8 and its size at +12, both little-endian 32-bit.
constexpr std::size_t kFirstEntry = 0x1BE;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryStart = 8;
constexpr std::size_t kEntrySize32 = 12;
constexpr std::size_t kSignature = 510;

// Offsets in a GPT entry.
constexpr std::size_t kGptUniqueGuid = 16;
// First and last LBA are little-endian 64-bit; the name is compared as UTF-16LE bytes from offset
// 56.
constexpr std::size_t kGptFirst = 32;
constexpr std::size_t kGptLast = 40;
constexpr std::size_t kGptName = 56;

// Offsets in a boot sector.
constexpr std::size_t kJump1 = 1;
constexpr std::size_t kJump2 = 2;

bool HasBootSignature(const ByteView& b)
{
    return b.u8(kSignature) == 0x55 && b.u8(kSignature + 1) == 0xAA;
}

// The short-jump pattern: byte 0 is 0xEB and byte 2 is 0x90. Byte 1, the jump distance, is read
// later to choose the parser.
bool HasJump(const ByteView& b) { return b.u8(0) == 0xEB && b.u8(kJump2) == 0x90; }

}  // namespace

MbrTable ParseMbr(const void* sector, std::size_t size)
{
    MbrTable t;
    const ByteView b(sector, size);
    // Checking the full 512 bytes first keeps every offset read below inside the buffer.
    if (!b.has(0, kSectorSize)) {
        t.status = ParseStatus::Corrupt;
        t.reason = "short sector";
        return t;
    }
    if (!HasBootSignature(b)) {
        t.reason = "no 0x55AA signature";
        return t;
    }
    // Kept as four raw bytes, not as a number.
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
    // Computed in qint64 so the quint32 fields plus the margin cannot overflow. With 1,000,000
    // sectors the limit is 1,100,000: start 2048 with size 6000 passes, while size 5000 fails
    // because it must exceed 5000.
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
    // Only two entries are read, the logical partition and the link. A second entry of any other
    // type ends the chain.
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
        // A failed read ends the walk but keeps the partitions already found.
        if (!reader.read(cur, sector, kSectorSize).ok())
            break;
        const EbrRecord r = ParseEbr(sector, sizeof sector);
        if (r.status != ParseStatus::Ok)
            break;
        // A small logical entry is skipped, yet its link is still followed. Its start is relative
        // to this record: a record at 6000 with relative start 63 gives 6063.
        if (r.logicalSize > 5000)
            found.append({cur + static_cast<qint64>(r.logicalRelStart), static_cast<qint64>(r.logicalSize)});
        if (!r.hasNext)
            break;
        // Links are relative to the first record: a first record at 1000 with nextRel 5000 leads
        // to 6000.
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
    // "LDM " as UTF-16LE, compared with the first eight bytes of each name.
    static const char kLdmName[8] = {'L', 0, 'D', 0, 'M', 0, ' ', 0};
    for (int k = 0; k < kGptEntryCount; ++k) {
        const std::size_t e = static_cast<std::size_t>(k) * kGptEntrySize;
        // The name test runs before the bounds, so an LDM entry stops the scan; entries before it
        // stay listed.
        if (b.equals(e + kGptName, kLdmName, sizeof kLdmName)) {
            t.ldmFound = true;
            break;
        }
        const quint64 first = b.le64(e + kGptFirst);
        const quint64 last = b.le64(e + kGptLast);
        // An empty entry ends the table, so no later entry is read.
        if (first == 0 || last == first)
            break;
        // With diskSectors 0, every entry reaching this test is rejected.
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

namespace {

WholeDiskVolume CappedByDisk(WholeDiskVolume v, quint64 diskSectors)
{
    // diskSectors 0 means the size is unknown, so no cap applies.
    if (diskSectors > 0 && v.sizeSectors > diskSectors)
        v.sizeSectors = diskSectors;
    return v;
}

}  // namespace

WholeDiskVolume ParseWholeDiskBootSector(const void* sector, std::size_t size, quint64 diskSectors)
{
    WholeDiskVolume v;
    const ByteView b(sector, size);
    if (!b.has(0, kSectorSize)) {
        v.status = ParseStatus::Corrupt;
        v.reason = "short sector";
        return v;
    }
    // FAT32 by the rules of the scans: its jump or its "FAT32" text.
    const Fat32BootParse f = ParseFat32BootSector(b.data(), kSectorSize, 0);
    if (f.status != Fat32Status::NotPresent) {
        if (f.status != Fat32Status::Ok) {
            // A failed FAT32 parse maps Corrupt to Corrupt and any other failure to NotPresent,
            // and no other file system is tried.
            v.status = f.status == Fat32Status::Corrupt ? ParseStatus::Corrupt : ParseStatus::NotPresent;
            v.reason = "bad FAT32 boot sector";
            return v;
        }
        v.status = ParseStatus::Ok;
        v.kind = WholeDiskVolume::Kind::Fat32;
        v.sizeSectors = quint64(f.record.totalSec);
        // With the text present, fatCheckSector stays -1; otherwise the FAT's first sector at
        // reservedSectors must still be checked.
        if (!f.fat32Text)
            v.fatCheckSector = f.reservedSectors;
        return CappedByDisk(v, diskSectors);
    }
    if (!HasJump(b) || !HasBootSignature(b)) {
        v.reason = "no boot sector";
        return v;
    }
    // The jump's second byte chooses the parser: 0x52 goes to the NTFS parse, 0x76 to exFAT, and
    // any other value is NotPresent.
    switch (b.u8(kJump1)) {
    case 0x52: {
        const NtfsBootSector n = ParseNtfsBootSector(b.data(), kSectorSize);
        if (n.status != ParseStatus::Ok) {
            // A failed sub-parse passes its own status on, and kind stays None.
            v.status = n.status;
            v.reason = "bad NTFS boot sector";
            return v;
        }
        v.kind = WholeDiskVolume::Kind::Ntfs;
        v.sizeSectors = quint64(n.totalSectors);
        break;
    }
    case 0x76: {
        const ExFatBootSector x = ParseExFatBootSector(b.data(), kSectorSize);
        if (x.status != ParseStatus::Ok) {
            v.status = x.status;
            v.reason = "bad exFAT boot sector";
            return v;
        }
        // With a shift of 12 (4096-byte sectors) the factor is 8, so 1000 volume sectors become
        // 8000 disk sectors.
        v.kind = WholeDiskVolume::Kind::ExFat;
        // The volume counts its own sectors (up to 4 KiB); the disk counts 512 bytes.
        v.sizeSectors = quint64(x.volumeLength) << (x.bytesPerSectorShift - 9);
        break;
    }
    default:
        v.reason = "unknown boot sector";
        return v;
    }
    v.status = ParseStatus::Ok;
    return CappedByDisk(v, diskSectors);
}

}  // namespace disks
