// The heap layouts of exFAT volumes known only from the directory sectors a
// full scan found: where cluster 0 would begin and how many sectors a
// cluster holds, such that the sub-folders the found folders name fall onto
// found sectors. The found sectors of one disk may come from several heaps
// (the volume itself, an earlier format of the same partition, a disk image
// stored as a file): each heap's folders are read through the layout their
// own links bear out. Pure functions over what the scan found; they never
// read a disk.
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
    // The found sector whose window names it, -1 when not told. A layout
    // under which that window lies in the sub-folder's own first cluster
    // (the folder would name itself), or before the heap, is not borne out
    // by this naming.
    qint64 namedAt = -1;
    bool operator==(const NamedSubfolder& o) const
    {
        return firstCluster == o.firstCluster && dataLength == o.dataLength && live == o.live;
    }
};

// The sub-folders named by the entry sets at the start of a directory
// window (live or deleted sets, read until the first that is neither).
QList<NamedSubfolder> SubfoldersNamedIn(const std::uint8_t* window, std::size_t bytes);

// A sector the scan found directory entry sets at, and the sub-folders its
// first window names.
struct FoundFolder {
    qint64 sector = 0;
    QList<NamedSubfolder> named;
};

struct HeapLayout {
    qint64 cluster0Sec = -1;    // the sector where cluster 0 would begin
    qint64 secPerCluster = -1;
    int matches = 0;            // named sub-folders that fall onto a found sector
    bool found() const { return secPerCluster > 0; }
    // Whether sector begins a cluster of the heap (cluster 2 or later).
    bool beginsCluster(qint64 sector) const;
    bool operator==(const HeapLayout& o) const
    {
        return cluster0Sec == o.cluster0Sec && secPerCluster == o.secPerCluster && matches == o.matches;
    }
};

// What a search weighs to find its candidates: the smallest distinct first
// clusters named and the first found sectors (a heap's first folders lie at
// its start). At most kClustersWeighed x kSectorsWeighed x
// (kLargestClusterShift + 1) candidates, each weighed by kClustersWeighed
// binary searches; the kCandidatesCounted best are then counted on every
// named folder, so layouts that tie on the sample are told apart by all.
constexpr int kClustersWeighed = 20;
constexpr int kSectorsWeighed = 101;
constexpr int kCandidatesCounted = 256;
// Sectors per cluster from 1 to 65536: every size exFAT allows over
// 512-byte sectors (a cluster holds at most 32 MiB).
constexpr int kLargestClusterShift = 16;

// Whether a folder allocation of this length can be a whole number of
// clusters of secPerCluster sectors. Lengths that are no whole number of
// sectors, or longer than a folder may be, tell nothing and allow any size.
bool LengthAllows(quint64 dataLength, qint64 secPerCluster);

// How many of the distinct clusters the layout (cluster0Sec, secPerCluster)
// puts onto one of the sectors (sorted ascending).
int MatchesOf(const QList<qint64>& distinctClusters, const QList<qint64>& sortedSectors, qint64 cluster0Sec,
              qint64 secPerCluster);

// Layouts that tie on the most matches this many times or more are not
// weighed one by one: so many tell nothing apart.
constexpr int kMostTiesWeighed = 64;

// Whether what the volume holds where a layout puts its allocation bitmap
// (cluster 2, where formatters put it) bears the layout out, given the named
// sub-folders that fall onto found sectors under it: see BitmapMarksInUse.
// Asked only of layouts that tie.
using LayoutCheck = std::function<bool(const HeapLayout&, const QList<NamedSubfolder>&)>;

// The layout under which the most named sub-folders fall onto found sectors,
// a sub-folder counting only where its length allows the cluster size and
// its naming holds (see NamedSubfolder::namedAt).
// Every candidate is made from one match, so one match bears nothing out: a
// layout needs a second, or none is found. Found folders that lie evenly
// apart fit layouts shifted by whole steps on a sample; counted on every
// named folder, the shifted ones lose a match at an end. Of layouts that
// still tie, the one the bitmap check alone bears out is taken; with none or
// more than one, the found folders do not tell where the heap lies, and no
// layout is found.
HeapLayout ChooseHeapLayout(const QList<NamedSubfolder>& named, const QList<qint64>& foundSectors,
                            const LayoutCheck& bitmapBearsOut = {});

// The most heaps told apart on one disk.
constexpr int kMostHeaps = 16;

// One heap's folders: the found sectors that begin a folder under its layout.
struct FolderGroup {
    HeapLayout layout;
    QList<qint64> folders;  // in the order found
    // On the layout's cluster boundaries but borne out by no layout alone:
    // listed, never read.
    QList<qint64> unread;
};

// Sorts the found folders into heaps. Layouts are chosen one after another,
// each from the folders the ones before did not explain; a heap whose best
// layouts tie with nothing to tell them apart is read through none, and the
// search goes on past it. A found folder
// belongs to the layout under which most of its links hold (a sub-folder it
// names landing on a found folder, or a found folder naming it); one with as
// many under several layouts to the one whose linked folders lie nearest to
// it on the disk. One with no link of its own: to the only layout, or beside
// other heaps to the nearest whose linked folders it lies among, and then
// only when it names no live sub-folder (landing on nothing, they bear no
// layout out). It is one of that heap's folders when it begins a cluster there, else
// a piece of one (no folder of its own). A folder that nothing places is
// listed in the first group whose clusters it could begin. Groups without a
// folder are left out.
QList<FolderGroup> GroupFoundFolders(const QList<FoundFolder>& found, const LayoutCheck& bitmapBearsOut = {});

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
