#include "fs/exfat/ExFatLayoutSearch.h"

#include "core/ByteView.h"

#include <algorithm>
#include <limits>

namespace exfat {

namespace {

constexpr std::size_t kEntry = 32;
// exFAT limits a folder to 256 MiB.
constexpr quint64 kMaxFolderBytes = 256ULL * 1024 * 1024;

}  // namespace

QList<NamedSubfolder> SubfoldersNamedIn(const std::uint8_t* window, std::size_t bytes)
{
    QList<NamedSubfolder> out;
    if (!window)
        return out;
    const bytes::ByteView v(window, bytes);
    for (std::size_t p = 0; p + 3 * kEntry <= bytes;) {
        const std::uint8_t* b = window + p;
        const bool live = b[0] == 0x85 && b[32] == 0xC0 && b[64] == 0xC1;
        const bool gone = b[0] == 0x05 && b[32] == 0x40 && b[64] == 0x41;
        if (!live && !gone)
            break;
        const int sc = b[1];
        if (sc == 0)
            break;
        // A folder with no other attribute, as the sets a folder is made with.
        if (sc >= 2 && sc <= 18 && b[4] == 0x10 && b[5] == 0x00) {
            const quint32 c = v.le32(p + 52);
            if (c >= 2 && c <= quint32(std::numeric_limits<qint32>::max()))
                out.append({qint64(c), v.le64(p + 56), live});
        }
        p += std::size_t(sc + 1) * kEntry;
    }
    return out;
}

QList<qint64> ClusterSizesAllowed(const QList<NamedSubfolder>& named)
{
    QList<qint64> sizes;
    for (int shift = kLargestClusterShift; shift >= 0; --shift) {
        const quint64 clusterBytes = 512ULL << shift;
        bool contradicted = false;
        for (const NamedSubfolder& n : named) {
            const quint64 len = n.dataLength;
            if (len == 0 || len % 512 != 0 || len > kMaxFolderBytes)
                continue;
            if (len % clusterBytes != 0) {
                contradicted = true;
                break;
            }
        }
        if (!contradicted)
            sizes.append(qint64(1) << shift);
    }
    return sizes;
}

int MatchesOf(const QList<qint64>& distinctClusters, const QList<qint64>& sortedSectors, qint64 cluster0Sec,
              qint64 secPerCluster)
{
    int matches = 0;
    for (qint64 c : distinctClusters) {
        if (c < 0)
            continue;
        const qint64 sector = cluster0Sec + c * secPerCluster;
        if (std::binary_search(sortedSectors.begin(), sortedSectors.end(), sector))
            ++matches;
    }
    return matches;
}

HeapLayout ChooseHeapLayout(const QList<NamedSubfolder>& named, const QList<qint64>& foundSectors,
                            const LayoutCheck& bitmapBearsOut)
{
    if (named.isEmpty())
        return HeapLayout();
    QList<qint64> clusters;
    for (const NamedSubfolder& n : named)
        clusters.append(n.firstCluster);
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    if (clusters.size() > kClustersWeighed)
        clusters.erase(clusters.begin() + kClustersWeighed, clusters.end());
    const QList<qint64> sample = foundSectors.mid(0, kSectorsWeighed);
    QList<qint64> sorted = sample;
    std::sort(sorted.begin(), sorted.end());
    const QList<qint64> sizes = ClusterSizesAllowed(named);

    // The layouts with the most matches so far, larger clusters first, each once.
    int bestCount = 1;
    QList<HeapLayout> best;
    bool tooMany = false;
    for (qint64 c : clusters) {
        for (qint64 s : sample) {
            for (qint64 spc : sizes) {
                const qint64 base = s - spc * c;
                if (base <= 0)
                    continue;
                const int count = MatchesOf(clusters, sorted, base, spc);
                if (count < bestCount)
                    continue;
                const HeapLayout layout{base, spc, count};
                if (count > bestCount) {
                    bestCount = count;
                    best.clear();
                    tooMany = false;
                }
                if (best.contains(layout))
                    continue;
                if (best.size() >= kMostTiesWeighed) {
                    tooMany = true;
                    continue;
                }
                best.append(layout);
            }
        }
    }
    // The match a candidate was made from is no evidence for it.
    if (best.isEmpty() || bestCount < 2 || tooMany)
        return HeapLayout();
    if (best.size() == 1)
        return best.first();
    if (!bitmapBearsOut)
        return HeapLayout();
    HeapLayout borne;
    for (const HeapLayout& layout : best) {
        if (!bitmapBearsOut(layout))
            continue;
        if (borne.found())
            return HeapLayout();
        borne = layout;
    }
    return borne;
}

qint64 BitmapBytesFor(const QList<NamedSubfolder>& named)
{
    qint64 highest = -1;
    for (const NamedSubfolder& n : named)
        if (n.live && n.firstCluster >= 2)
            highest = qMax(highest, n.firstCluster);
    return highest < 0 ? 0 : (highest - 2) / 8 + 1;
}

bool BitmapMarksInUse(const QByteArray& bitmapStart, const QList<NamedSubfolder>& named)
{
    // The bitmap lies on cluster 2 itself, so it marks that one in use.
    if (bitmapStart.isEmpty() || !(bitmapStart.at(0) & 1))
        return false;
    int marked = 0;
    for (const NamedSubfolder& n : named) {
        if (!n.live || n.firstCluster < 2)
            continue;
        const qint64 bit = n.firstCluster - 2;
        if (bit / 8 >= bitmapStart.size())
            continue;
        if (!(quint8(bitmapStart.at(int(bit / 8))) >> (bit % 8) & 1))
            return false;
        ++marked;
    }
    return marked > 0;
}

}  // namespace exfat
