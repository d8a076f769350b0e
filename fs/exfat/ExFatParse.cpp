/*
 * Reads exFAT on-disk structures from raw bytes: a directory entry set (File, Stream Extension and
 * File Name entries), the entry-set and boot-region checksums, the run of items in a directory
 * window, a volume label, and the sector runs a file occupies. Every function takes a pointer and
 * a size and returns a result, so none reads a disk. ParseDirWindow finds where each set starts
 * and how many entries it spans, and ParseEntrySet and SetChecksumHolds are then asked of the set
 * at that point. The run builders map clusters to sectors through Geometry and measure the tail of
 * the last cluster in 512-byte sectors.
 */
#include "fs/exfat/ExFatParse.h"

#include "core/ByteView.h"
#include "core/MeasuredText.h"

#include <cstring>
#include <limits>

namespace exfat {

namespace {

// File entry fields.
constexpr std::size_t kFileSecondaryCount = 1;
// Byte offsets within the 32-byte File entry; the Stream and Name offsets below are within their
// own entries.
constexpr std::size_t kFileAttributes = 4;
constexpr std::size_t kFileCreate = 8;
constexpr std::size_t kFileModify = 12;
constexpr std::size_t kFileAccess = 16;
// Stream Extension fields.
constexpr std::size_t kStreamFlags = 1;
constexpr std::size_t kStreamNameLength = 3;
constexpr std::size_t kStreamValidDataLength = 8;
constexpr std::size_t kStreamFirstCluster = 20;
constexpr std::size_t kStreamDataLength = 24;
// File Name and Volume Label fields.
constexpr std::size_t kNameChars = 2;
constexpr std::size_t kLabelCount = 1;
constexpr std::size_t kLabelChars = 2;
constexpr int kMaxLabelChars = 11;

}  // namespace

// The reason is set only on failure; a set cut short by the buffer still parses, with truncated
// set and only the entries present read.
EntrySetParse ParseEntrySet(const std::uint8_t* d, std::size_t size)
{
    EntrySetParse r;
    if (!d || size < std::size_t(kEntryBytes)) {
        r.reason = "short";
        return r;
    }
    const quint8 type = d[0];
    // Masking the in-use bit lets deleted sets (type 0x05 rather than 0x85) parse as well as live
    // ones.
    if ((type & 0x7F) != 0x05) {
        r.reason = "not a File entry";
        return r;
    }
    EntrySet& s = r.set;
    s.type = type;
    s.secondaryCount = d[kFileSecondaryCount];
    s.attributes = bytes::ByteView::Of(d, size).le16(kFileAttributes);
    s.createStamp = bytes::ByteView::Of(d, size).le32(kFileCreate);
    s.modifyStamp = bytes::ByteView::Of(d, size).le32(kFileModify);
    s.accessStamp = bytes::ByteView::Of(d, size).le32(kFileAccess);
    s.entries = 1 + s.secondaryCount;
    // Worked example: 64 bytes with SecondaryCount 2 give available 2 and entries 3, so truncated
    // is set and have is 2: the stream is read but there is no name.
    const int available = int(size / kEntryBytes);
    s.truncated = available < s.entries;
    const int have = qMin(available, s.entries);

    // The stream fields are filled only when the second entry is a Stream Extension; otherwise
    // haveStream stays false and they keep their defaults.
    if (have >= 2) {
        const std::uint8_t* e = d + kEntryBytes;
        const std::size_t es = kEntryBytes;
        if ((e[0] & 0x7F) == 0x40) {
            s.haveStream = true;
            s.generalFlags = bytes::ByteView::Of(e, es).u8(kStreamFlags);
            s.nameLength = bytes::ByteView::Of(e, es).u8(kStreamNameLength);
            s.validDataLength = bytes::ByteView::Of(e, es).le64(kStreamValidDataLength);
            s.firstCluster = bytes::ByteView::Of(e, es).le32(kStreamFirstCluster);
            s.dataLength = bytes::ByteView::Of(e, es).le64(kStreamDataLength);
        }
    }

    // Name: the File Name entries in order; NameLength characters of them,
    // or, when NameLength is 0 (damaged), everything up to the first zero.
    s.name = text::MeasuredText([&](QChar* out) {
        int n = 0;
        // Starts at the third entry, past File and Stream; secondaries that are not File Name
        // entries are passed over, not ended on.
        for (int k = 2; k < have; ++k) {
            const std::uint8_t* e = d + std::size_t(k) * kEntryBytes;
            if ((e[0] & 0x7F) != 0x41)
                continue;
            for (int c = 0; c < kNameCharsPerEntry; ++c) {
                const quint16 unit = bytes::ByteView(e, kEntryBytes).le16(kNameChars + std::size_t(c) * 2);
                // The check comes before the write, so exactly NameLength units are taken even
                // when the entry holds more. The callback writes only when out is non-null, so a
                // pass with out null just counts.
                if (s.nameLength > 0 ? n == s.nameLength : unit == 0)
                    return n;
                if (out)
                    out[n] = QChar(unit);
                ++n;
            }
        }
        return n;
    });
    r.status = ParseStatus::Ok;
    return r;
}

bool SetChecksumHolds(const std::uint8_t* d, std::size_t size)
{
    if (!d || size < std::size_t(kEntryBytes))
        return false;
    // Covers the File entry and all its secondaries; d[1] is at most 255, so at most 256 entries
    // are summed.
    const std::size_t bytes = std::size_t(1 + d[kFileSecondaryCount]) * kEntryBytes;
    if (size < bytes)
        return false;
    quint16 sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Bytes 2 and 3 hold the stored SetChecksum itself, so they are left out of the sum.
        if (i == 2 || i == 3)
            continue;
        // A 16-bit rotate right by one, then add the byte.
        sum = quint16(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + d[i]);
    }
    return sum == bytes::ByteView::Of(d, size).le16(2);
}

bool BootRegionChecksumHolds(const std::uint8_t* region, std::size_t size, int bytesPerSector)
{
    // VolumeFlags (two bytes) and PercentInUse are skipped, since they change without the boot
    // region being rewritten.
    constexpr std::size_t kVolumeFlags = 106, kPercentInUse = 112;
    // The sector size must be a power of two from 512 to 4096, and the buffer must hold the whole
    // boot region.
    if (!region || bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0
        || size < std::size_t(kBootRegionSectors) * std::size_t(bytesPerSector))
        return false;
    // All sectors but the last are summed; the last holds the result.
    const std::size_t summed = std::size_t(kBootRegionSectors - 1) * std::size_t(bytesPerSector);
    quint32 sum = 0;
    for (std::size_t i = 0; i < summed; ++i) {
        if (i == kVolumeFlags || i == kVolumeFlags + 1 || i == kPercentInUse)
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    const bytes::ByteView last = bytes::ByteView::Of(region + summed, qsizetype(bytesPerSector));
    // The checksum sector must repeat the 32-bit sum in every one of its 4-byte words.
    for (int at = 0; at < bytesPerSector; at += 4) {
        if (last.le32(at) != sum)
            return false;
    }
    return true;
}

bool BootSectorLayoutsAgree(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize)
{
    // Volume offset and length, FAT offset and length, heap offset, cluster
    // count and root cluster lie back to back; the shifts further on.
    constexpr std::size_t kLayoutFirst = 0x40, kLayoutEnd = 0x64;
    constexpr std::size_t kShiftsFirst = 0x6C, kShiftsEnd = 0x6E;
    constexpr std::size_t kBootSector = 512;
    if (!a || !b || aSize < kBootSector || bSize < kBootSector)
        return false;
    // Offsets from 0x6C up to 0x6E cover the two shift bytes; the bytes in between (serial number,
    // revision, flags, percent in use) may differ between copies.
    return std::memcmp(a + kLayoutFirst, b + kLayoutFirst, kLayoutEnd - kLayoutFirst) == 0
        && std::memcmp(a + kShiftsFirst, b + kShiftsFirst, kShiftsEnd - kShiftsFirst) == 0;
}

DirWindowParse ParseDirWindow(const std::uint8_t* d, std::size_t size, int startIndex, bool largeClusters)
{
    DirWindowParse r;
    const int count = d ? int(size / kEntryBytes) : 0;
    if (startIndex < 0) {
        r.status = ParseStatus::Corrupt;
        r.reason = "negative start";
        r.ended = true;
        return r;
    }
    int i = startIndex;
    while (i < count) {
        // Sets are recognised with the in-use bit masked off, while other types are matched by
        // their exact byte.
        const quint8 t = d[std::size_t(i) * kEntryBytes];
        DirItem item;
        item.index = i;
        if ((t & 0x7F) == 0x05) {
            item.kind = DirItemKind::EntrySet;
            item.count = 1 + d[std::size_t(i) * kEntryBytes + 1];
            r.items.append(item);
            // A set running past the window is still appended, and spans tells the caller to read
            // on into the following sectors.
            if (i + item.count > count) {
                r.spans = true;
                return r;
            }
            i += item.count;
            // Marks that the last set fills the window exactly, so what follows it lies beyond.
            if (i == count)
                r.setEndedAtEnd = true;
            continue;
        }
        switch (t) {
        case 0x83:
        case 0x03:
            item.kind = DirItemKind::VolumeLabel;
            break;
        case 0x81:  // allocation bitmap
        case 0x82:  // up-case table
        case 0xA0:  // volume GUID
        case 0xA1:  // TexFAT padding
        case 0xA2:  // access control table
        case 0x20:
        case 0x21:
        case 0x22:
            item.kind = DirItemKind::Skipped;
            break;
        case 0x00:
            item.kind = DirItemKind::End;
            break;
        default:
            // An unknown type ends the directory unless largeClusters is set, in which case it is
            // stepped over.
            item.kind = largeClusters ? DirItemKind::Skipped : DirItemKind::End;
            break;
        }
        r.items.append(item);
        if (item.kind == DirItemKind::End) {
            r.ended = true;
            return r;
        }
        ++i;
    }
    return r;
}

QString ParseVolumeLabel(const std::uint8_t* e, std::size_t size)
{
    if (!e || size < std::size_t(kEntryBytes) || (e[0] & 0x7F) != 0x03)
        return QString();
    // A count byte above 11 is clamped, so at most 11 UTF-16 units are read.
    const int n = qMin<int>(e[kLabelCount], kMaxLabelChars);
    QString label;
    for (int c = 0; c < n; ++c)
        label.append(QChar(bytes::ByteView::Of(e, size).le16(kLabelChars + std::size_t(c) * 2)));
    return label;
}

// Rounds up: 5000 bytes in 4096-byte clusters give 2. A zero or negative size still counts one
// cluster.
qint64 ClustersFor(qint64 bytes, qint64 clusterBytes)
{
    if (clusterBytes <= 0 || bytes <= 0)
        return 1;
    return bytes / clusterBytes + (bytes % clusterBytes ? 1 : 0);
}

QList<FileFragment> RunsFromClusters(const Geometry& g, const QList<qint64>& clusters, qint64 fileSize)
{
    QList<FileFragment> runs;
    if (clusters.isEmpty() || g.secPerCluster <= 0)
        return runs;
    const qint64 spc = g.secPerCluster;
    const qint64 need = ClustersFor(fileSize, g.clusterBytes());
    // Each run spans whole clusters; consecutive cluster numbers extend the open run, and any gap
    // closes it.
    FileFragment open{g.sectorOf(clusters[0]), g.sectorOf(clusters[0]) + spc - 1};
    for (int k = 1; k < clusters.size(); ++k) {
        const qint64 c = clusters[k];
        if (c == clusters[k - 1] + 1) {
            open.endSec = g.sectorOf(c) + spc - 1;
        } else {
            runs.append(open);
            open = FileFragment{g.sectorOf(c), g.sectorOf(c) + spc - 1};
        }
    }
    // Trimmed only when the chain reaches the clusters the size needs: with 4096-byte clusters and
    // 5000 bytes, need is 2, inLast 904, and the run ends one sector into the last cluster.
    if (clusters.size() >= need) {
        const qint64 inLast = fileSize - (need - 1) * g.clusterBytes();
        open.endSec = g.sectorOf(clusters.last()) + inLast / 512;
    }
    runs.append(open);
    return runs;
}

QList<FileFragment> ContiguousRun(const Geometry& g, qint64 firstCluster, qint64 fileSize)
{
    QList<FileFragment> runs;
    if (!g.validCluster(firstCluster) || fileSize < 0)
        return runs;
    // The last sector of cluster clusterCount + 1, the highest cluster the heap has.
    const qint64 heapEndSec = g.sectorOf(qint64(g.clusterCount) + 2) - 1;
    FileFragment f;
    f.startSec = g.sectorOf(firstCluster);
    // Assumes the file is contiguous and clamps it at the heap's end, so a damaged size never
    // reaches past the heap.
    f.endSec = qMin(f.startSec + fileSize / 512, heapEndSec);
    runs.append(f);
    return runs;
}

}  // namespace exfat
