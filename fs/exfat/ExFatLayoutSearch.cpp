#include "fs/exfat/ExFatLayoutSearch.h"

#include "core/ByteView.h"

#include <QPair>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace exfat {

namespace {

constexpr std::size_t kEntry = 32;
// exFAT limits a folder to 256 MiB.
constexpr quint64 kMaxFolderBytes = 256ULL * 1024 * 1024;
constexpr int kSizes = kLargestClusterShift + 1;

// A cluster named once or more: the cluster sizes some naming of it allows
// (bit k: 2^k sectors), and whether a live set names it.
struct Named {
    qint64 cluster = 0;
    quint32 sizes = 0;
    bool live = false;
    QList<qint64> namedAt;  // the found sectors whose windows name it
};

// Whether a naming of the sub-folder bears out a layout that puts it at
// target: no window naming it lies in its own first cluster (the folder
// would name itself), and one lies in the heap (a window before cluster 2
// is no folder of this heap). Unknown namers bear out any.
bool NamingHolds(const Named& n, qint64 target, qint64 cluster0Sec, qint64 secPerCluster)
{
    if (n.namedAt.isEmpty())
        return true;
    bool inHeap = false;
    for (qint64 at : n.namedAt) {
        if (at >= target && at < target + secPerCluster)
            return false;
        inHeap = inHeap || at >= cluster0Sec + 2 * secPerCluster;
    }
    return inHeap;
}

quint32 SizesAllowedBy(quint64 dataLength)
{
    quint32 mask = 0;
    for (int shift = 0; shift < kSizes; ++shift)
        if (LengthAllows(dataLength, qint64(1) << shift))
            mask |= 1u << shift;
    return mask;
}

std::vector<Named> Distinct(const QList<NamedSubfolder>& named)
{
    std::vector<Named> all;
    all.reserve(std::size_t(named.size()));
    for (const NamedSubfolder& n : named)
        if (n.firstCluster >= 2)
            all.push_back({n.firstCluster, SizesAllowedBy(n.dataLength), n.live,
                           n.namedAt >= 0 ? QList<qint64>{n.namedAt} : QList<qint64>()});
    std::sort(all.begin(), all.end(), [](const Named& a, const Named& b) { return a.cluster < b.cluster; });
    std::vector<Named> out;
    for (const Named& n : all) {
        if (!out.empty() && out.back().cluster == n.cluster) {
            out.back().sizes |= n.sizes;
            out.back().live = out.back().live || n.live;
            for (qint64 at : n.namedAt)
                if (!out.back().namedAt.contains(at))
                    out.back().namedAt.append(at);
        } else {
            out.push_back(n);
        }
    }
    return out;
}

std::vector<qint64> SortedUnique(const QList<qint64>& sectors)
{
    std::vector<qint64> out(sectors.begin(), sectors.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The named clusters [begin, end) that fall onto a target under the layout,
// each where its length allows the size; matched (when given) gets them.
int Count(const Named* begin, const Named* end, const std::vector<qint64>& targets, qint64 base, int shift,
          QList<NamedSubfolder>* matched = nullptr)
{
    const qint64 spc = qint64(1) << shift;
    int count = 0;
    for (const Named* n = begin; n != end; ++n) {
        if (!(n->sizes >> shift & 1))
            continue;
        const qint64 target = base + n->cluster * spc;
        if (!std::binary_search(targets.begin(), targets.end(), target) || !NamingHolds(*n, target, base, spc))
            continue;
        ++count;
        if (matched)
            matched->append({n->cluster, 0, n->live});
    }
    return count;
}

int ShiftOf(qint64 secPerCluster)
{
    for (int shift = 0; shift < kSizes; ++shift)
        if (qint64(1) << shift == secPerCluster)
            return shift;
    return -1;
}

}  // namespace

bool HeapLayout::beginsCluster(qint64 sector) const
{
    if (!found())
        return false;
    const qint64 offset = sector - cluster0Sec;
    return offset >= 2 * secPerCluster && offset % secPerCluster == 0
        && offset / secPerCluster <= std::numeric_limits<qint32>::max();
}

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

bool LengthAllows(quint64 dataLength, qint64 secPerCluster)
{
    if (dataLength == 0 || dataLength % 512 != 0 || dataLength > kMaxFolderBytes || secPerCluster <= 0)
        return true;
    return dataLength % (quint64(secPerCluster) * 512) == 0;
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

namespace {

// The layout chosen, and the layouts with the most matches (at least two)
// whether or not one of them could be chosen.
struct LayoutChoice {
    HeapLayout chosen;
    QList<HeapLayout> best;
};

LayoutChoice Choose(const QList<NamedSubfolder>& named, const QList<qint64>& foundSectors,
                    const LayoutCheck& bitmapBearsOut)
{
    LayoutChoice out;
    const std::vector<Named> all = Distinct(named);
    const std::vector<qint64> targets = SortedUnique(foundSectors);
    if (all.empty() || targets.empty())
        return out;
    const Named* weighed = all.data();
    const Named* weighedEnd = weighed + std::min<std::size_t>(all.size(), kClustersWeighed);
    const QList<qint64> sample = foundSectors.mid(0, kSectorsWeighed);

    // Weigh every candidate on the sample: each is made from one named
    // cluster falling onto one found sector.
    struct Candidate {
        qint64 base;
        int shift;
        int weight;
        int order;
    };
    std::vector<Candidate> candidates;
    QSet<QPair<qint64, int>> seen;
    for (const Named* n = weighed; n != weighedEnd; ++n) {
        for (qint64 s : sample) {
            for (int shift = kLargestClusterShift; shift >= 0; --shift) {
                if (!(n->sizes >> shift & 1))
                    continue;
                const qint64 base = s - (qint64(1) << shift) * n->cluster;
                if (base <= 0)
                    continue;
                const QPair<qint64, int> key(base, shift);
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                const int weight = Count(weighed, weighedEnd, targets, base, shift);
                candidates.push_back({base, shift, weight, int(candidates.size())});
            }
        }
    }
    // The best of the sample are counted on every named folder.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.weight != b.weight)
            return a.weight > b.weight;
        if (a.shift != b.shift)
            return a.shift > b.shift;
        return a.order < b.order;
    });
    if (candidates.size() > std::size_t(kCandidatesCounted))
        candidates.resize(kCandidatesCounted);
    int bestCount = 0;
    QList<HeapLayout> best;
    for (const Candidate& c : candidates) {
        const int count = Count(all.data(), all.data() + all.size(), targets, c.base, c.shift);
        if (count < bestCount)
            continue;
        if (count > bestCount) {
            bestCount = count;
            best.clear();
        }
        best.append(HeapLayout{c.base, qint64(1) << c.shift, count});
    }
    // The match a candidate was made from is no evidence for it.
    if (best.isEmpty() || bestCount < 2)
        return out;
    out.best = best;
    if (best.size() > kMostTiesWeighed)
        return out;
    if (best.size() == 1) {
        out.chosen = best.first();
        return out;
    }
    if (!bitmapBearsOut)
        return out;
    HeapLayout borne;
    for (const HeapLayout& layout : best) {
        QList<NamedSubfolder> matched;
        Count(all.data(), all.data() + all.size(), targets, layout.cluster0Sec, ShiftOf(layout.secPerCluster),
              &matched);
        if (!bitmapBearsOut(layout, matched))
            continue;
        if (borne.found())
            return out;
        borne = layout;
    }
    out.chosen = borne;
    return out;
}

}  // namespace

HeapLayout ChooseHeapLayout(const QList<NamedSubfolder>& named, const QList<qint64>& foundSectors,
                            const LayoutCheck& bitmapBearsOut)
{
    return Choose(named, foundSectors, bitmapBearsOut).chosen;
}

QList<FolderGroup> GroupFoundFolders(const QList<FoundFolder>& found, const LayoutCheck& bitmapBearsOut)
{
    // A sector found again (by a later scan or an opened record) is the same folder.
    QList<int> folders;
    std::vector<QPair<qint64, int>> bySector;
    {
        QSet<qint64> met;
        for (int i = 0; i < found.size(); ++i) {
            if (met.contains(found[i].sector))
                continue;
            met.insert(found[i].sector);
            folders.append(i);
            bySector.push_back({found[i].sector, i});
        }
        std::sort(bySector.begin(), bySector.end());
    }
    const auto folderAt = [&bySector](qint64 sector) {
        const auto it = std::lower_bound(bySector.begin(), bySector.end(), QPair<qint64, int>(sector, -1));
        return it != bySector.end() && it->first == sector ? it->second : -1;
    };
    std::vector<std::vector<Named>> named(std::size_t(found.size()));
    for (int i : folders) {
        QList<NamedSubfolder> own = found[i].named;
        for (NamedSubfolder& n : own)
            n.namedAt = found[i].sector;
        named[std::size_t(i)] = Distinct(own);
    }

    // Layouts one after another, each from what the ones before left.
    std::vector<bool> namerLeft(std::size_t(found.size()), true), targetLeft(std::size_t(found.size()), true);
    QList<HeapLayout> layouts;
    // Heaps whose folders' links hold as well under several layouts: their
    // folders are read through none, but they are heaps all the same.
    int undecided = 0;
    for (int round = 0; round < kMostHeaps && layouts.size() + undecided < kMostHeaps; ++round) {
        QList<NamedSubfolder> names;
        QList<qint64> sectors;
        for (int i : folders) {
            if (namerLeft[std::size_t(i)])
                for (NamedSubfolder n : found[i].named) {
                    n.namedAt = found[i].sector;
                    names.append(n);
                }
            if (targetLeft[std::size_t(i)])
                sectors.append(found[i].sector);
        }
        const LayoutChoice choice = Choose(names, sectors, bitmapBearsOut);
        // What an undecided tie explains leaves the next rounds too, so the
        // heaps after it are still found.
        const QList<HeapLayout> explaining = choice.chosen.found() ? QList<HeapLayout>{choice.chosen} : choice.best;
        if (explaining.isEmpty())
            break;
        if (choice.chosen.found())
            layouts.append(choice.chosen);
        else
            ++undecided;
        const std::vector<qint64> targets = SortedUnique(sectors);
        QSet<qint64> reached;
        for (const HeapLayout& layout : explaining) {
            const int shift = ShiftOf(layout.secPerCluster);
            for (int i : folders) {
                if (!namerLeft[std::size_t(i)])
                    continue;
                for (const Named& n : named[std::size_t(i)]) {
                    const qint64 t = layout.cluster0Sec + n.cluster * layout.secPerCluster;
                    if ((n.sizes >> shift & 1) && std::binary_search(targets.begin(), targets.end(), t)
                        && NamingHolds(n, t, layout.cluster0Sec, layout.secPerCluster)) {
                        namerLeft[std::size_t(i)] = false;
                        reached.insert(t);
                    }
                }
            }
        }
        if (reached.isEmpty())
            break;
        for (int i : folders)
            if (reached.contains(found[i].sector))
                targetLeft[std::size_t(i)] = false;
    }
    if (layouts.isEmpty())
        return {};

    // The links of every folder under every layout: a sub-folder it names
    // landing on a found folder, and a found folder naming it.
    const int layoutCount = layouts.size();
    std::vector<std::vector<int>> links(std::size_t(layoutCount), std::vector<int>(std::size_t(found.size()), 0));
    for (int k = 0; k < layoutCount; ++k) {
        const HeapLayout& l = layouts[k];
        const int shift = ShiftOf(l.secPerCluster);
        for (int i : folders) {
            for (const Named& n : named[std::size_t(i)]) {
                const qint64 t = l.cluster0Sec + n.cluster * l.secPerCluster;
                if (!(n.sizes >> shift & 1) || !NamingHolds(n, t, l.cluster0Sec, l.secPerCluster))
                    continue;
                const int j = folderAt(t);
                if (j < 0)
                    continue;
                ++links[std::size_t(k)][std::size_t(i)];
                ++links[std::size_t(k)][std::size_t(j)];
            }
        }
    }
    // Folders whose links point to one layout anchor it; the rest go to the
    // layout whose anchored folders lie nearest, or to none.
    std::vector<int> owner(std::size_t(found.size()), -1);
    std::vector<QList<int>> tied(std::size_t(found.size()));
    std::vector<std::vector<qint64>> anchored(static_cast<std::size_t>(layoutCount));
    for (int i : folders) {
        int most = 0;
        for (int k = 0; k < layoutCount; ++k)
            most = qMax(most, links[std::size_t(k)][std::size_t(i)]);
        QList<int>& c = tied[std::size_t(i)];
        for (int k = 0; k < layoutCount; ++k)
            if (links[std::size_t(k)][std::size_t(i)] == most)
                c.append(k);
        if (most > 0 && c.size() == 1) {
            owner[std::size_t(i)] = c.first();
            anchored[std::size_t(c.first())].push_back(found[i].sector);
        }
    }
    for (std::vector<qint64>& a : anchored)
        std::sort(a.begin(), a.end());
    const auto distance = [&anchored](int k, qint64 sector) {
        const std::vector<qint64>& a = anchored[std::size_t(k)];
        qint64 d = std::numeric_limits<qint64>::max();
        const auto it = std::lower_bound(a.begin(), a.end(), sector);
        if (it != a.end())
            d = qMin(d, *it - sector);
        if (it != a.begin())
            d = qMin(d, sector - *(it - 1));
        return d;
    };
    const auto among = [&anchored](int k, qint64 sector) {
        const std::vector<qint64>& a = anchored[std::size_t(k)];
        return !a.empty() && sector >= a.front() && sector <= a.back();
    };
    for (int i : folders) {
        const QList<int>& c = tied[std::size_t(i)];
        if (owner[std::size_t(i)] >= 0)
            continue;
        const bool linkless = links[std::size_t(c.first())][std::size_t(i)] == 0;
        bool namesLive = false;
        for (const Named& n : named[std::size_t(i)])
            namesLive = namesLive || n.live;
        // Beside other heaps, a folder whose live sub-folders land on no
        // found folder under any layout has links that bear none out. (Alone,
        // they may land just after another found folder, which the scan
        // does not note.)
        const bool alone = layoutCount + undecided == 1;
        if (linkless && namesLive && !alone)
            continue;
        if (c.size() == 1) {
            if (!linkless || alone || among(c.first(), found[i].sector))
                owner[std::size_t(i)] = c.first();
            continue;
        }
        qint64 nearest = std::numeric_limits<qint64>::max();
        int at = -1;
        bool tie = false;
        for (int k : c) {
            const qint64 d = distance(k, found[i].sector);
            if (d < nearest) {
                nearest = d;
                at = k;
                tie = false;
            } else if (d == nearest) {
                tie = true;
            }
        }
        // Beside other heaps, a folder with no link of its own is taken only
        // among the folders of one: outside them it may be of a heap too
        // small to bear a layout.
        if (!tie && nearest < std::numeric_limits<qint64>::max() && (!linkless || among(at, found[i].sector)))
            owner[std::size_t(i)] = at;
    }

    QList<FolderGroup> groups;
    for (const HeapLayout& l : layouts)
        groups.append(FolderGroup{l, {}, {}});
    for (int i : folders) {
        const qint64 sector = found[i].sector;
        const int k = owner[std::size_t(i)];
        if (k >= 0) {
            if (layouts[k].beginsCluster(sector))
                groups[k].folders.append(sector);
        }
    }
    QList<int> kept;
    for (int k = 0; k < layoutCount; ++k)
        if (!groups[k].folders.isEmpty())
            kept.append(k);
    // What nothing tells apart is listed where it could begin a folder.
    for (int i : folders) {
        if (owner[std::size_t(i)] >= 0)
            continue;
        for (int k : kept) {
            if (tied[std::size_t(i)].contains(k) && layouts[k].beginsCluster(found[i].sector)) {
                groups[k].unread.append(found[i].sector);
                break;
            }
        }
    }
    QList<FolderGroup> out;
    for (int k : kept)
        out.append(groups[k]);
    return out;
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
