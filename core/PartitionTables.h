// Parsers of the partition tables and of the boot sector of a whole-disk
// volume. Each takes bytes (and the few disk values it needs) and returns a
// plain result; none reads a disk. The chain walk over extended boot records
// takes a SectorReader.
#pragma once

#include "core/DiskBytes.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class SectorReader;

namespace disks {

constexpr int kSectorSize = 512;

struct MbrEntry {
    quint8 type = 0;
    quint32 start = 0;  // LBA
    quint32 size = 0;   // sectors
};

struct MbrTable {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    QByteArray diskSignature;  // the 4 bytes at 0x1B8
    MbrEntry entries[4];
};

// Sector 0 of a disk. NotPresent without the 0x55 0xAA signature.
MbrTable ParseMbr(const void* sector, std::size_t size);

inline bool IsExtendedType(quint8 type) { return type == 0x05 || type == 0x0F; }

// A primary entry is listed when it is larger than 5000 sectors, does not
// start at sector 0, and neither its start nor its size exceeds the disk's
// listed sectors (which hold a margin of 20000) by more than 100000.
bool AcceptPrimaryEntry(const MbrEntry& entry, qint64 diskTotalSec);

struct EbrRecord {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    quint32 logicalRelStart = 0;  // relative to this EBR
    quint32 logicalSize = 0;
    quint8 logicalType = 0;
    bool hasNext = false;         // the second entry is another extended link
    quint32 nextRel = 0;          // relative to the first EBR of the chain
};

// One extended boot record; its own signature is not required.
EbrRecord ParseEbr(const void* sector, std::size_t size);

struct LogicalPartition {
    qint64 start = 0;
    qint64 size = 0;
};

// Walks the chain of extended boot records from the first one. Logical
// partitions larger than 5000 sectors are returned in chain order. The walk
// ends at a record already read, at a failed read, and after kMaxEbrHops records.
constexpr int kMaxEbrHops = 256;
QList<LogicalPartition> WalkExtendedChain(SectorReader& reader, quint32 firstEbrSector);

struct GptEntry {
    QByteArray uniqueGuid;  // 16 bytes as stored
    quint64 first = 0;
    quint64 last = 0;
};

struct GptEntries {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    QList<GptEntry> entries;
    bool ldmFound = false;  // an entry named "LDM " ended the table: a dynamic disk
    int rejected = 0;       // entries passed over as impossible
};

// The 128 entries of 128 bytes that follow the protective MBR (sectors 2 to
// 33). The table ends at an entry whose first sector is 0 or whose last
// equals its first. An entry ending before it starts, or at or beyond
// diskSectors, is passed over.
constexpr int kGptEntryCount = 128;
constexpr int kGptEntrySize = 128;
constexpr int kGptEntriesBytes = kGptEntryCount * kGptEntrySize;
GptEntries ParseGptEntries(const void* bytes, std::size_t size, quint64 diskSectors);

// The boot sector of a volume that fills a whole disk.
struct WholeDiskVolume {
    enum class Kind { None, Fat32, Ntfs, ExFat };
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    Kind kind = Kind::None;
    quint64 sizeSectors = 0;
    // A FAT32 boot sector without its "FAT32" text is FAT32 only when the
    // first sector of its FAT, here, passes Fat32IsFatStart (else -1).
    qint64 fatCheckSector = -1;
};
// diskSectors > 0 is what the disk really holds: a volume that claims more
// is listed with the disk's size, so no later sum of start and size overflows.
WholeDiskVolume ParseWholeDiskBootSector(const void* sector, std::size_t size, quint64 diskSectors = 0);


}  // namespace disks
