/*
 * Reads a volume's label from its boot sector: ReadVolumeLabel tells FAT32, NTFS and exFAT apart
 * and passes the volume to a matching reader. The FAT32 and exFAT readers walk the root
 * directory's cluster chain through the FAT, bounded by a visited set and by cluster and sector
 * caps. Each sector of that chain is searched by FindFat32LabelEntry or FindExFatLabelEntry. The
 * NTFS reader loads MFT record 3, which ParseNtfsVolumeRecord fixes up in a copy and then walks
 * attribute by attribute.
 */
#include "core/VolumeLabels.h"

#include "core/BootSectors.h"
#include "fs/fat32/Fat32Parse.h"

#include "core/PartitionTables.h"
#include "core/SectorReader.h"

#include <QSet>
#include <QTextCodec>

#include <cstring>
#include <vector>

namespace disks {

namespace {

constexpr std::size_t kDirEntrySize = 32;
constexpr std::size_t kFatAttr = 11;
constexpr quint8 kFatAttrLabel = 0x08;
constexpr quint8 kFatDeleted = 0xE5;
constexpr quint8 kExFatLabelType = 0x83;
constexpr std::size_t kExFatLabelChars = 2;
constexpr int kLabelMaxChars = 11;

// MFT record fields.
constexpr std::size_t kRecUsaOffset = 4;
constexpr std::size_t kRecUsaCount = 6;
constexpr std::size_t kRecFirstAttr = 20;
constexpr std::size_t kRecNumber = 44;
constexpr std::size_t kAttrLength = 4;
constexpr std::size_t kAttrValueLength = 16;
constexpr std::size_t kAttrValueOffset = 20;
constexpr quint32 kAttrVolumeName = 0x60;
constexpr quint32 kAttrEnd = 0xFFFFFFFFu;
// Caps the attribute walk of one record, so a run of attributes that never reaches the end marker
// still stops.
constexpr int kMaxAttributes = 64;
constexpr int kMftRecordBytes = 1024;

QString DecodeGbk(const QByteArray& bytes)
{
    // Looked up once; without a GBK codec, each byte becomes the Latin-1 character of the same
    // value.
    static QTextCodec* gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QString ReadFat32Label(SectorReader& reader, const DbrInfoFat32& boot)
{
    const qint64 fatStart = boot.fatStartSec;
    // Each 512-byte FAT sector holds 128 four-byte links, so a cluster at or past fatSize*128 has
    // no link and ends the walk.
    const quint64 clusterLimit = static_cast<quint64>(boot.fatSize) * 128;
    const quint32 spc = static_cast<quint32>(boot.secPerCluster);
    unsigned char sector[kSectorSize];
    QSet<quint32> visited;
    quint32 cluster = static_cast<quint32>(boot.rootCluster);
    int sectorsRead = 0;
    // The visited set stops a chain that loops back. A cluster sector that can't be read is
    // skipped, but an unreadable FAT sector ends the walk.
    for (int n = 0; n < kMaxLabelClusters && !visited.contains(cluster); ++n) {
        visited.insert(cluster);
        const qint64 first = boot.ClusterSector(cluster);
        for (quint32 i = 0; i < spc; ++i) {
            if (++sectorsRead > kMaxLabelSectors)
                return QString();
            if (!reader.read(first + i, sector, kSectorSize).ok())
                continue;
            const Fat32LabelEntry e = FindFat32LabelEntry(sector, sizeof sector);
            if (e.status == ParseStatus::Ok)
                return DecodeGbk(e.name);
        }
        // For example, cluster 300's link is in FAT sector fatStart+2, at byte (300%128)*4 = 176.
        if (!reader.read(fatStart + cluster / 128, sector, kSectorSize).ok())
            break;
        const quint32 next = ByteView(sector, sizeof sector).le32((cluster % 128) * 4);
        // With no label found, the result is an empty text, not the default name.
        if (next < 3 || next == 0x0FFFFFFFu || next >= clusterLimit)
            break;
        cluster = next;
    }
    return QString();
}

QString ReadExFatLabel(SectorReader& reader, qint64 start, const ExFatBootSector& boot)
{
    // The boot sector counts in the volume's own sectors (512 bytes to
    // 4 KiB); the disk is read in 512-byte sectors.
    if (boot.rootCluster < 2 || boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12)
        return QString();
    // A 4 KiB volume sector (shift 12) gives scale 8; with a cluster shift of 3, one cluster spans
    // 8*8 = 64 disk sectors.
    const qint64 scale = qint64(1) << (boot.bytesPerSectorShift - 9);
    const quint32 spc = (1u << boot.secPerClusterShift) * static_cast<quint32>(scale);
    const qint64 heap = start + boot.heapOffset * scale;
    const qint64 fatStart = start + boot.fatOffset * scale;
    const quint64 clusterLimit = static_cast<quint64>(boot.fatLength) * static_cast<quint64>(scale) * 128;
    unsigned char sector[kSectorSize];
    QSet<quint32> visited;
    QString label;
    quint32 cluster = quint32(boot.rootCluster);
    int sectorsRead = 0;
    for (int n = 0; n < kMaxLabelClusters && !visited.contains(cluster); ++n) {
        visited.insert(cluster);
        const qint64 first = heap + static_cast<qint64>(cluster - 2) * spc;
        for (quint32 i = 0; i < spc; ++i) {
            // Unlike the FAT32 walk, reaching the sector cap returns the label found so far, or
            // the default name.
            if (++sectorsRead > kMaxLabelSectors)
                return label.isEmpty() ? DefaultVolumeName() : label;
            if (!reader.read(first + i, sector, kSectorSize).ok())
                continue;
            const ExFatLabelEntry e = FindExFatLabelEntry(sector, sizeof sector);
            // There is no early return, so a label entry in a later sector replaces an earlier
            // one.
            if (e.status == ParseStatus::Ok)
                label = e.name;
        }
        if (!reader.read(fatStart + cluster / 128, sector, kSectorSize).ok())
            break;
        const quint32 next = ByteView(sector, sizeof sector).le32((cluster % 128) * 4);
        if (next <= 4 || next == 0xFFFFFFFFu || next >= clusterLimit)
            break;
        cluster = next;
    }
    return label.isEmpty() ? DefaultVolumeName() : label;
}

QString ReadNtfsLabel(SectorReader& reader, qint64 start, const NtfsBootSector& boot)
{
    // Record 3 of the MFT, records taken as 1024 bytes.
    constexpr quint64 kMaxLba = static_cast<quint64>(INT64_MAX) / kSectorSize - 16;
    const quint64 mftCluster = quint64(boot.mftCluster);
    const quint64 spc = quint64(boot.secPerCluster);
    // Both checks keep mftSector and start+mftSector under kMaxLba, so neither the product nor the
    // sum overflows, and the byte offset of the read fits in qint64.
    if (mftCluster > kMaxLba / spc)
        return QString();
    const quint64 mftSector = mftCluster * spc;
    if (mftSector > kMaxLba - static_cast<quint64>(start))
        return QString();
    // Record 3 starts 3*1024/512 = 6 sectors past the MFT; for example, MFT cluster 786432 with 8
    // sectors per cluster puts it at start+6291462.
    const qint64 recordSector = start + static_cast<qint64>(mftSector) + 3 * kMftRecordBytes / kSectorSize;
    unsigned char record[kMftRecordBytes];
    if (!reader.read(recordSector, record, sizeof record).ok())
        return QString();
    const NtfsVolumeName v = ParseNtfsVolumeRecord(record, sizeof record);
    if (v.status != ParseStatus::Ok)
        return QString();
    // A record that parses with an empty name gives the default name; any read or parse failure
    // gives an empty text.
    return v.name.isEmpty() ? DefaultVolumeName() : v.name;
}

}  // namespace

QString DefaultVolumeName() { return QStringLiteral("本地磁盘"); }

Fat32LabelEntry FindFat32LabelEntry(const void* sector, std::size_t size)
{
    Fat32LabelEntry r;
    const ByteView b(sector, size);
    // Deleted entries (first byte 0xE5) are skipped, as is any entry whose attribute is not
    // exactly 0x08, such as a long-name entry.
    for (std::size_t e = 0; b.has(e, kDirEntrySize); e += kDirEntrySize) {
        if (b.u8(e) == kFatDeleted || b.u8(e + kFatAttr) != kFatAttrLabel)
            continue;
        int n = 0;
        // The name stops at the first blank, so "DATA" padded with seven blanks gives the four
        // bytes DATA.
        while (n < kLabelMaxChars && b.u8(e + static_cast<std::size_t>(n)) != ' ')
            ++n;
        r.status = ParseStatus::Ok;
        r.name = QByteArray(reinterpret_cast<const char*>(b.data() + e), n);
        return r;
    }
    return r;
}

ExFatLabelEntry FindExFatLabelEntry(const void* sector, std::size_t size)
{
    ExFatLabelEntry r;
    const ByteView b(sector, size);
    // There is no return on a match, so the last label entry in the sector wins.
    for (std::size_t e = 0; b.has(e, kDirEntrySize); e += kDirEntrySize) {
        if (b.u8(e) != kExFatLabelType)
            continue;
        QString name;
        for (int i = 0; i < kLabelMaxChars; ++i) {
            const quint16 c = b.le16(e + kExFatLabelChars + 2 * static_cast<std::size_t>(i));
            if (c == 0)
                break;
            name.append(QChar(c));
        }
        r.status = ParseStatus::Ok;
        r.name = name;
    }
    return r;
}

NtfsVolumeName ParseNtfsVolumeRecord(const void* record, std::size_t size)
{
    NtfsVolumeName v;
    if (!record || size < static_cast<std::size_t>(kSectorSize)) {
        v.status = ParseStatus::Corrupt;
        v.reason = "short record";
        return v;
    }
    // Works on a copy of at most 1024 bytes, so the fix-up never writes into the caller's buffer.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(record),
                                    static_cast<const unsigned char*>(record) + std::min<std::size_t>(size, kMftRecordBytes));
    const ByteView raw(copy.data(), copy.size());
    if (!raw.equals(0, "FILE", 4)) {
        v.reason = "not a FILE record";
        return v;
    }
    if (raw.le16(kRecNumber) != 3) {
        v.reason = "not record 3";
        return v;
    }
    // Update-sequence fix-up: each sector's last word must equal the check
    // word; apply it when consistent, otherwise trust only the first sector
    // up to its check word.
    std::size_t limit = copy.size();
    // With usaCount 3 for a 1024-byte record, the check word at usaOffset must match the bytes at
    // 510 and 1022, which are then restored from the words at usaOffset+2 and usaOffset+4.
    const std::size_t usaOffset = raw.le16(kRecUsaOffset);
    const std::size_t usaCount = raw.le16(kRecUsaCount);
    bool fixed = usaCount >= 2 && raw.has(usaOffset, usaCount * 2);
    if (fixed) {
        const quint16 check = raw.le16(usaOffset);
        for (std::size_t i = 1; i < usaCount && fixed; ++i) {
            const std::size_t pos = i * kSectorSize - 2;
            if (!raw.has(pos, 2))
                break;
            if (raw.le16(pos) != check)
                fixed = false;
        }
        if (fixed) {
            for (std::size_t i = 1; i < usaCount; ++i) {
                const std::size_t pos = i * kSectorSize - 2;
                if (pos + 2 > copy.size())
                    break;
                copy[pos] = copy[usaOffset + 2 * i];
                copy[pos + 1] = copy[usaOffset + 2 * i + 1];
            }
        }
    }
    if (!fixed)
        limit = kSectorSize - 2;
    const ByteView b(copy.data(), limit);
    // The status is Ok from here on: a record with no $VOLUME_NAME, or with a name outside its
    // attribute, still returns Ok, with an empty name and a reason.
    v.status = ParseStatus::Ok;
    std::size_t off = b.le16(kRecFirstAttr);
    for (int n = 0; n < kMaxAttributes; ++n) {
        if (!b.has(off, 8))
            break;
        const quint32 type = b.le32(off);
        const quint32 length = b.le32(off + kAttrLength);
        // The end marker, a length under 8, or an attribute running past the trusted bytes stops
        // the walk.
        if (type == kAttrEnd || length < 8 || !b.has(off, length))
            break;
        if (type == kAttrVolumeName) {
            const std::size_t valueLength = b.le32(off + kAttrValueLength);
            const std::size_t valueOffset = b.le16(off + kAttrValueOffset);
            if (valueOffset > length || valueLength > length - valueOffset) {
                v.reason = "name outside its attribute";
                return v;
            }
            QString name;
            // The test i+1 < valueLength drops a trailing odd byte; for example, an 8-byte value
            // gives at most 4 characters.
            for (std::size_t i = 0; i + 1 < valueLength; i += 2) {
                const quint16 c = b.le16(off + valueOffset + i);
                if (c == 0)
                    break;
                name.append(QChar(c));
            }
            v.name = name;
            return v;
        }
        off += length;
    }
    v.reason = "no volume name";
    return v;
}

QString ReadVolumeLabel(SectorReader& reader, qint64 startSector)
{
    unsigned char sector[kSectorSize];
    if (startSector < 0 || !reader.read(startSector, sector, kSectorSize).ok())
        return QString();
    // FAT32 by the rules of the scans: its jump or its "FAT32" text.
    const Fat32BootParse boot = ParseFat32BootSector(sector, sizeof sector, startSector);
    // NotPresent falls through to the NTFS and exFAT tests; any other status that is not Ok ends
    // with an empty text.
    if (boot.status != Fat32Status::NotPresent) {
        if (boot.status != Fat32Status::Ok)
            return QString();
        // The jump alone also opens FAT12 and FAT16 boot sectors.
        if (!boot.fat32Text) {
            unsigned char fat[kSectorSize];
            // Without the FAT32 text, the first sector after the reserved area must pass
            // Fat32IsFatStart before the volume is read as FAT32.
            if (!reader.read(startSector + boot.reservedSectors, fat, kSectorSize).ok()
                || !Fat32IsFatStart(fat, sizeof fat))
                return QString();
        }
        return ReadFat32Label(reader, boot.record);
    }
    const ByteView b(sector, sizeof sector);
    // NTFS and exFAT boot sectors both start with the jump EB xx 90; its middle byte picks the
    // parser, 0x52 for NTFS and 0x76 for exFAT.
    if (b.u8(0) != 0xEB || b.u8(2) != 0x90)
        return QString();
    switch (b.u8(1)) {
    case 0x52: {
        const NtfsBootSector ntfs = ParseNtfsBootSector(sector, sizeof sector);
        return ntfs.status == ParseStatus::Ok ? ReadNtfsLabel(reader, startSector, ntfs) : QString();
    }
    case 0x76: {
        const ExFatBootSector exfat = ParseExFatBootSector(sector, sizeof sector, true);
        return exfat.status == ParseStatus::Ok ? ReadExFatLabel(reader, startSector, exfat) : QString();
    }
    default:
        return QString();
    }
}

}  // namespace disks
