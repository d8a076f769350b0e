// The heap layout of an exFAT volume whose boot regions are gone, known from
// its root directory: the root names the allocation bitmap and the up-case
// table (first cluster and length), and the scan found how many sectors lie
// between the up-case table's start and the root. The cluster size is the
// one those entries bear out. Pure functions: bytes and a few disk values
// in, a layout out; they never read a disk.
#pragma once

#include "fs/exfat/ExFatParse.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace exfat {

// The allocation bitmap and up-case table entries a root directory holds.
struct RootSystemEntries {
    quint32 bitmapCluster = 0;
    quint64 bitmapLength = 0;
    quint32 upcaseCluster = 0;
    quint64 upcaseLength = 0;
};
struct RootSystemEntriesParse {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    RootSystemEntries entries;
};
// The first in-use bitmap (0x81) and up-case table (0x82) entries of the
// root's bytes, read up to the end of directory. Either missing is not
// present; a first cluster below 2 or a length of 0 is corrupt.
RootSystemEntriesParse ParseRootSystemEntries(const std::uint8_t* root, std::size_t size);

struct RootLayout {
    qint64 secPerCluster = 0;  // 0: no layout
    qint64 cluster0Sec = 0;    // where cluster 0 would begin, from the up-case table's first sector
    quint32 rootCluster = 0;
    bool found() const { return secPerCluster > 0; }
    qint64 heapStartSec() const { return cluster0Sec + 2 * secPerCluster; }
    bool operator==(const RootLayout& o) const
    {
        return secPerCluster == o.secPerCluster && cluster0Sec == o.cluster0Sec && rootCluster == o.rootCluster;
    }
};

// Room past 2^48 sectors (128 PiB) is no disk's; a caller that does not
// know the disk's size gives this, which no bitmap contradicts.
constexpr qint64 kMostSectors = qint64(1) << 48;
// Where the up-case table lies on the disk: sectors of the disk before its
// first sector, and from its first sector to the disk's end.
struct UpcaseRoom {
    qint64 before = 0;
    qint64 after = 0;
};

// Reads the sector that lies offset sectors from the up-case table's first
// sector (negative: before it); an empty array when it cannot be read.
using SectorFromUpcase = std::function<QByteArray(qint64 offset)>;

// One cluster size whose up-case clusters fill the distance to the root,
// and what refuses it (nullptr: nothing does).
struct RootLayoutCandidate {
    RootLayout layout;
    bool adjacent = false;  // bitmap, up-case table and root lie one after another
    const char* refused = nullptr;
};

// Every cluster size (1 to 65536 sectors) for which the up-case table's
// clusters run exactly distance sectors up to the root, largest first, each
// checked against the root's entries and the disk: the bitmap must map no
// more clusters than fit between the heap's start and the disk's end, lie
// on the disk, overlap neither the up-case table nor the root, and mark
// its own, the up-case table's and the root's clusters in use in its first
// sector (read through readSector when given; a sector that cannot be read
// refuses nothing); the sub-folders the root's bytes name must have a whole
// number of clusters. Empty when the root's entries do not read or the
// distance or room lies beyond any disk.
QList<RootLayoutCandidate> RootLayoutCandidates(const std::uint8_t* root, std::size_t size, qint64 distance,
                                                const UpcaseRoom& room, const SectorFromUpcase& readSector = {});

// The layout the root bears out: of the candidates nothing refuses, the
// largest where bitmap, up-case table and root lie one after another, as
// formatters lay them; without one, the largest (an up-case table of one
// cluster, what the volume most often holds). None when every candidate is
// refused.
RootLayout ChooseRootLayout(const std::uint8_t* root, std::size_t size, qint64 distance, const UpcaseRoom& room,
                            const SectorFromUpcase& readSector = {});

}  // namespace exfat
