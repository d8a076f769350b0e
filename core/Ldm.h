// Parsers of the dynamic-disk (LDM) database: the private header and the
// 128-byte VBLK slots of the configuration area. Multi-byte fields are
// big-endian. Inside a VBLK record every object id, parent id and size is a
// variable-length number (a length byte of 1 to 8, then that many bytes) and
// every name a length byte and its characters, so each field's place follows
// from the lengths before it: Windows writes ids of 1 or 2 bytes and sizes of
// as few bytes as they need.
#pragma once

#include "core/DiskBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace disks {

constexpr int kLdmDiskIdLength = 36;
constexpr int kVblkSlotSize = 128;

struct LdmPrivhead {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    QByteArray diskId;       // 36 ASCII characters
    quint64 dataStart = 0;   // sectors
    quint64 configStart = 0; // sectors
};
// NotPresent without "PRIVHEAD"; Corrupt when the configuration start is 0.
LdmPrivhead ParsePrivhead(const void* sector, std::size_t size);

struct VblkRecord {
    enum class Type { None, Disk, Volume, Component, Partition, Other };
    ParseStatus status = ParseStatus::NotPresent;
    Type type = Type::None;
    qint64 objectId = 0;
    // Disk record.
    QByteArray diskName;
    QByteArray diskId;
    // Volume record: true when its fields up to its GUID lie within the slot
    // (only such a volume is joined); the drive-letter hint character, or empty.
    bool volumeKnown = false;
    QByteArray letter;
    // Component record: its volume, -1 when the record names none.
    qint64 volumeId = -1;
    // Partition record.
    QByteArray partitionName;
    quint64 relStart = 0;   // sectors from the data area
    int sizeLength = 0;     // L, the bytes of the size field
    bool sizeKnown = false; // size, component and disk read, each of 1 to 8 bytes within the slot
    quint64 size = 0;
    qint64 componentId = 0;
    qint64 diskObjectId = 0;
};
// One slot. NotPresent unless it begins with "VBLK"; Corrupt when the object
// id is no number of 1 to 8 bytes within the slot. A field whose lengths run
// past the slot is not taken: a disk record then has no disk id, a component
// no volume (-1), a partition no size (sizeKnown false), a volume is not
// known (volumeKnown false), or when only its optional fields run past, has
// no letter.
VblkRecord ParseVblkSlot(const void* slot, std::size_t size);

struct LdmVolume {
    qint64 volumeId = 0;
    QString letter;
};
struct LdmComponent {
    qint64 componentId = 0;
    qint64 volumeId = 0;
};
struct LdmPartition {
    qint64 componentId = 0;
    qint64 start = 0;   // on the disk, data-area start included
    qint64 size = 0;
    qint64 diskId = 0;
};
struct LdmListed {
    qint64 start = 0;
    qint64 size = 0;
    QString letter;   // the volume's letter hint (may be empty)
};

// Partitions larger than this many sectors are kept.
constexpr qint64 kLdmMinPartitionSectors = 10000;

// Joins the records of one disk: each partition of the matched disk whose
// component names a listed volume (first component, then first volume, in
// list order). Nothing when a list is empty or no disk matched.
QList<LdmListed> JoinLdmRecords(const QList<LdmVolume>& volumes,
                                const QList<LdmComponent>& components,
                                const QList<LdmPartition>& partitions, bool haveDisk,
                                qint64 matchedDiskId);

// The most partitions one disk takes from its database. An LDM database
// describes nearly 2000 volumes at most; the extended chain (256) and the
// GPT (128) have bounds of their own in the same way.
constexpr int kMaxLdmPartitions = 2000;

// The joined partitions of one disk as the database's own allocation rule
// allows them: each starts on the disk (diskSectors > 0; 0 when unknown) and
// takes sectors no partition before it took (the database gives each sector
// of a disk to one partition), and at most kMaxLdmPartitions are kept, in
// list order. The rest are passed over (counted in *dropped).
QList<LdmListed> CapLdmPartitions(const QList<LdmListed>& joined, qint64 diskSectors, int* dropped = nullptr);

// The letter text of a volume's hint character (GBK).
QString LdmLetterText(const QByteArray& hint);

}  // namespace disks
