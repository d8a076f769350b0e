/*
 * Recovers an exFAT heap layout from a root directory's bytes alone. ParseRootSystemEntries finds
 * the bitmap and up-case table entries. RootLayoutCandidates tries each power-of-two cluster size,
 * keeps those whose up-case clusters exactly fill the given distance to the root, and records the
 * first check that refuses each one. ChooseRootLayout then picks among the survivors. Every sector
 * position is an offset from the up-case table's first sector, so cluster0Sec is negative whenever
 * that table lies past cluster 2.
 */
#include "fs/exfat/ExFatRootLayout.h"

#include "core/ByteView.h"
#include "fs/exfat/ExFatLayoutSearch.h"

namespace exfat {

namespace {

constexpr std::size_t kEntry = 32;
constexpr std::size_t kFirstClusterAt = 20;
constexpr std::size_t kDataLengthAt = 24;
constexpr std::uint8_t kBitmapEntry = 0x81;
constexpr std::uint8_t kUpcaseEntry = 0x82;
// The cluster byte sizes below assume 512-byte sectors.
constexpr qint64 kSectorBytes = 512;

// Clusters of clusterBytes that length bytes take; limit + 1 when more than
// limit, so a length from the disk never overflows a product.
quint64 ClustersOf(quint64 length, quint64 clusterBytes, quint64 limit)
{
    // Ceiling division: 5000 bytes in 4096-byte clusters gives 1 + 1 = 2. The cap keeps a huge
    // length from the disk at limit + 1, so comparing it with limit still works.
    const quint64 n = length / clusterBytes + (length % clusterBytes != 0 ? 1 : 0);
    return n > limit ? limit + 1 : n;
}

// Half-open ranges [a, a+aCount) and [b, b+bCount): ranges that only touch, such as 10..12 and
// 12..13, do not overlap.
bool Overlap(quint64 a, quint64 aCount, quint64 b, quint64 bCount) { return a < b + bCount && b < a + aCount; }

// Whether the bitmap's first sector marks cluster c in use; true when that
// sector does not cover c.
bool MarkedOrBeyond(const bytes::ByteView& sector, quint64 c)
{
    // Bit 0 of the bitmap is cluster 2, least significant bit first: cluster 10 is bit 8, which is
    // bit 0 of byte 1. Callers pass clusters of at least 2, which the parse guarantees.
    const quint64 bit = c - 2;
    if (bit / 8 >= sector.size())
        return true;
    return (sector.u8(std::size_t(bit / 8)) >> (bit % 8)) & 1;
}

// The sub-folders the root's bytes name: from its first File entry on, as
// the system entries come first.
QList<NamedSubfolder> RootSubfolders(const std::uint8_t* root, std::size_t size)
{
    // Only whole 32-byte entries are looked at. An end-of-directory entry before any File entry
    // gives no sub-folders.
    for (std::size_t p = 0; p + kEntry <= size; p += kEntry) {
        const std::uint8_t t = root[p];
        if (t == 0x00)
            break;
        if (t == 0x85 || t == 0x05)
            return SubfoldersNamedIn(root + p, size - p);
    }
    return {};
}

}  // namespace

RootSystemEntriesParse ParseRootSystemEntries(const std::uint8_t* root, std::size_t size)
{
    RootSystemEntriesParse out;
    // A null buffer stays NotPresent, so callers treat it like missing entries.
    if (!root) {
        out.reason = "no bytes";
        return out;
    }
    const bytes::ByteView v(root, size);
    bool bitmap = false;
    bool upcase = false;
    // Stops at end of directory, at the last whole entry, or once both are found. A later
    // duplicate of either type is ignored: the first one wins.
    for (std::size_t p = 0; v.has(p, kEntry) && !(bitmap && upcase); p += kEntry) {
        const std::uint8_t t = v.u8(p);
        if (t == 0x00)
            break;
        if (t == kBitmapEntry && !bitmap) {
            bitmap = true;
            out.entries.bitmapCluster = v.le32(p + kFirstClusterAt);
            out.entries.bitmapLength = v.le64(p + kDataLengthAt);
        } else if (t == kUpcaseEntry && !upcase) {
            upcase = true;
            out.entries.upcaseCluster = v.le32(p + kFirstClusterAt);
            out.entries.upcaseLength = v.le64(p + kDataLengthAt);
        }
    }
    if (!bitmap || !upcase) {
        // With neither entry present, the bitmap is the one named as missing.
        out.reason = bitmap ? "no up-case table entry" : "no allocation bitmap entry";
        return out;
    }
    const RootSystemEntries& e = out.entries;
    // The heap has no clusters 0 or 1. This check also keeps bc - 2 in RootLayoutCandidates from
    // wrapping.
    if (e.bitmapCluster < 2 || e.upcaseCluster < 2) {
        out.status = ParseStatus::Corrupt;
        out.reason = "a first cluster below 2";
        return out;
    }
    // A nonzero length also keeps bitmapLength - 1 below from wrapping.
    if (e.bitmapLength == 0 || e.upcaseLength == 0) {
        out.status = ParseStatus::Corrupt;
        out.reason = "an empty bitmap or up-case table";
        return out;
    }
    out.status = ParseStatus::Ok;
    return out;
}

QList<RootLayoutCandidate> RootLayoutCandidates(const std::uint8_t* root, std::size_t size, qint64 distance,
                                                const UpcaseRoom& room, const SectorFromUpcase& readSector)
{
    QList<RootLayoutCandidate> out;
    const RootSystemEntriesParse parsed = ParseRootSystemEntries(root, size);
    // Bounding distance and room by kMostSectors keeps the sector arithmetic below far from 64-bit
    // overflow.
    if (parsed.status != ParseStatus::Ok || distance <= 0 || distance > kMostSectors || room.before < 0
        || room.before > kMostSectors || room.after <= 0 || room.after > kMostSectors)
        return out;
    const RootSystemEntries& e = parsed.entries;
    const QList<NamedSubfolder> subfolders = RootSubfolders(root, size);
    // A sub-folder's allocation is a whole number of clusters.
    const auto allowed = [&subfolders](qint64 spc) {
        for (const NamedSubfolder& n : subfolders)
            if (!LengthAllows(n.dataLength, spc))
                return false;
        return true;
    };

    // Shifts run from the largest down, so out is ordered largest cluster first, which
    // ChooseRootLayout relies on.
    for (int shift = kLargestClusterShift; shift >= 0; --shift) {
        const qint64 spc = qint64(1) << shift;
        const quint64 clusterBytes = quint64(spc) * kSectorBytes;
        // The root follows the up-case table: its clusters fill the distance.
        if (distance % spc != 0)
            continue;
        // Example: a 5836-byte up-case table with distance 16 passes at 16 sectors per cluster
        // (one cluster, 16/16 = 1) and at 8 (two clusters, 16/8 = 2). It fails at 4 (three
        // clusters against 4). Several sizes can therefore pass.
        const quint64 upcaseClusters = ClustersOf(e.upcaseLength, clusterBytes, quint64(distance));
        if (upcaseClusters != quint64(distance / spc))
            continue;
        RootLayoutCandidate c;
        const quint64 uc = e.upcaseCluster;
        const quint64 bc = e.bitmapCluster;
        const quint64 rootCluster = uc + upcaseClusters;
        c.layout.secPerCluster = spc;
        // Puts the up-case table's first cluster at offset 0, so the root's first cluster lands
        // exactly distance sectors later.
        c.layout.cluster0Sec = -qint64(uc) * spc;
        c.layout.rootCluster = quint32(rootCluster);
        // heap = (2 - uc) * spc, which is negative when the up-case table lies past cluster 2.
        const qint64 heap = c.layout.heapStartSec();
        // The most clusters that fit between the heap's start and the disk's end.
        const qint64 heapRoom = room.after - heap;
        // Example: room.after 100000, heap -64 and spc 8 give 100064 / 8 = 12508 clusters.
        const quint64 fit = heapRoom > 0 ? quint64(heapRoom / spc) : 0;
        const quint64 bitmapClusters = ClustersOf(e.bitmapLength, clusterBytes, fit);
        // True when the up-case table starts on the cluster right after the bitmap's last cluster.
        c.adjacent = uc == bc + bitmapClusters;
        // Only the first refusal that applies is recorded. A bitmap of L bytes maps more than 8(L
        // - 1) clusters. With fit 1000 (fit/8 = 125), a 127-byte bitmap is refused and a 126-byte
        // one passes. bc - 2 + bitmapClusters counts clusters from the heap's start to the
        // bitmap's end.
        if (rootCluster > 0xFFFFFFFFULL)
            c.refused = "the root lies past the last cluster";
        else if (room.before + heap < 0)
            c.refused = "the heap would begin before the disk";
        else if (e.bitmapLength - 1 > fit / 8)
            c.refused = "the bitmap maps more clusters than the disk holds";
        else if (bc - 2 + bitmapClusters > fit)
            c.refused = "the bitmap lies past the disk's end";
        else if (Overlap(bc, bitmapClusters, uc, upcaseClusters) || Overlap(bc, bitmapClusters, rootCluster, 1))
            c.refused = "the bitmap overlaps the up-case table or the root";
        else if (!allowed(spc))
            c.refused = "a sub-folder is no whole number of clusters";
        // Only a candidate that no check has refused costs a sector read. The offset is the
        // bitmap's first sector, relative to the up-case table.
        if (!c.refused && readSector) {
            const QByteArray s = readSector(c.layout.cluster0Sec + qint64(bc) * spc);
            const bytes::ByteView v = bytes::ByteView::Of(s.constData(), s.size());
            // An empty read leaves the candidate as it is.
            if (v.size() > 0
                && (!MarkedOrBeyond(v, bc) || !MarkedOrBeyond(v, uc) || !MarkedOrBeyond(v, rootCluster)))
                c.refused = "the bitmap does not mark its own, the up-case table's or the root's cluster";
        }
        // Refused candidates are appended too, each with its reason.
        out.append(c);
    }
    return out;
}

RootLayout ChooseRootLayout(const std::uint8_t* root, std::size_t size, qint64 distance, const UpcaseRoom& room,
                            const SectorFromUpcase& readSector)
{
    const QList<RootLayoutCandidate> all = RootLayoutCandidates(root, size, distance, room, readSector);
    // Largest first, so the first survivor of each kind is the largest.
    RootLayout anyFit;
    for (const RootLayoutCandidate& c : all) {
        if (c.refused)
            continue;
        // The first unrefused adjacent candidate is returned at once. Otherwise the first
        // unrefused candidate seen is kept as the fallback.
        if (c.adjacent)
            return c.layout;
        if (!anyFit.found())
            anyFit = c.layout;
    }
    // A default RootLayout (secPerCluster 0, so found() is false) when every candidate is refused
    // or there are none.
    return anyFit;
}

}  // namespace exfat
