// The heap layout of an exFAT volume known only from the directory sectors a
// full scan found: where cluster 0 would begin and how many sectors a
// cluster holds, such that the sub-folders the found folders name fall onto
// found sectors. Pure functions over what the scan found; they never read a
// disk.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace exfat {

// A sub-folder named by a found folder's entry set: its first cluster and
// the length of its allocation (a whole number of clusters), 0 when unknown.
struct NamedSubfolder {
    qint64 firstCluster = 0;
    quint64 dataLength = 0;
    bool live = true;  // from a live set: its clusters are in use
    bool operator==(const NamedSubfolder& o) const
    {
        return firstCluster == o.firstCluster && dataLength == o.dataLength && live == o.live;
    }
};

// The sub-folders named by the entry sets at the start of a directory
// window (live or deleted sets, read until the first that is neither).
QList<NamedSubfolder> SubfoldersNamedIn(const std::uint8_t* window, std::size_t bytes);

struct HeapLayout {
    qint64 cluster0Sec = -1;    // the sector where cluster 0 would begin
    qint64 secPerCluster = -1;
    int matches = 0;            // named sub-folders that fall onto a found sector
    bool found() const { return secPerCluster > 0; }
    bool operator==(const HeapLayout& o) const
    {
        return cluster0Sec == o.cluster0Sec && secPerCluster == o.secPerCluster && matches == o.matches;
    }
};

// What the search weighs: the smallest distinct first clusters named and the
// first found sectors. Bounded so the search costs the same on any disk:
// at most kClustersWeighed x kSectorsWeighed x (kLargestClusterShift + 1)
// candidates, each checked by kClustersWeighed binary searches.
constexpr int kClustersWeighed = 20;
constexpr int kSectorsWeighed = 101;
// Sectors per cluster from 1 to 65536: every size exFAT allows over
// 512-byte sectors (a cluster holds at most 32 MiB).
constexpr int kLargestClusterShift = 16;

// The cluster sizes (in sectors) the named sub-folders allow: a folder's
// allocation is a whole number of clusters, so a size that does not divide
// a known length contradicts it. Lengths that are no whole number of sectors
// tell nothing and are passed over. Largest first.
QList<qint64> ClusterSizesAllowed(const QList<NamedSubfolder>& named);

// How many of the distinct clusters the layout (cluster0Sec, secPerCluster)
// puts onto one of the sectors (sorted ascending).
int MatchesOf(const QList<qint64>& distinctClusters, const QList<qint64>& sortedSectors, qint64 cluster0Sec,
              qint64 secPerCluster);

// Layouts that tie on the most matches this many times or more are not
// weighed one by one: so many tell nothing apart.
constexpr int kMostTiesWeighed = 64;

// Whether what the volume holds where a layout puts its allocation bitmap
// (cluster 2, where formatters put it) bears the layout out: see
// BitmapMarksInUse. Asked only of layouts that tie.
using LayoutCheck = std::function<bool(const HeapLayout&)>;

// The layout under which the most named sub-folders fall onto found sectors.
// Every candidate is made from one match, so one match bears nothing out: a
// layout needs a second, or none is found. Found folders that lie a cluster
// apart fit layouts shifted by whole clusters as well, and a larger cluster
// may fit the same matches: of layouts that tie, the one the bitmap check
// alone bears out is taken; with none or more than one, the found folders do
// not tell where the heap lies, and no layout is found.
HeapLayout ChooseHeapLayout(const QList<NamedSubfolder>& named, const QList<qint64>& foundSectors,
                            const LayoutCheck& bitmapBearsOut = {});

// The bytes of an allocation bitmap from its start (bit 0 is cluster 2):
// whether cluster 2, the bitmap's own, and every live named sub-folder's
// first cluster those bytes cover are marked in use, with at least one
// sub-folder covered.
bool BitmapMarksInUse(const QByteArray& bitmapStart, const QList<NamedSubfolder>& named);
// How many bytes of the bitmap cover every live named sub-folder.
qint64 BitmapBytesFor(const QList<NamedSubfolder>& named);
// The most of the bitmap read for one layout.
constexpr int kBitmapBytesRead = 65536;

}  // namespace exfat
