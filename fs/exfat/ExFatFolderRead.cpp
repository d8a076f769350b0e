#include "fs/exfat/ExFatFolderRead.h"

#include "core/ByteView.h"
#include "core/VisitedRuns.h"
#include "fs/exfat/ExFatChainRules.h"

#include <QByteArray>
#include <QSet>
#include <QVector>

#include <cstring>

#include <limits>

namespace exfat {

namespace {

constexpr qint64 kMaxDirBytes = 256LL * 1024 * 1024;  // the most an exFAT directory may hold
constexpr int kPieceBytes = 65536;                   // clusters above this are read in pieces

bool Stopping(const std::function<bool()>& stop) { return stop && stop(); }

// Entries [first, end) of the folder's bytes whose piece did not read.
struct Hole {
    int first = 0;
    int end = 0;
};

// The type byte a piece that did not read is filled with: TexFAT padding,
// which every directory parse passes over, where zeros would end the folder.
constexpr int kPassedOverType = 0xA1;

// Whether entries [first, first + count) touch a hole. Sets come in order,
// so *from (the first hole that may still matter) only moves on.
bool CutByHole(const QVector<Hole>& holes, int* from, int first, int count)
{
    while (*from < holes.size() && holes[*from].end <= first)
        ++*from;
    return *from < holes.size() && holes[*from].first < first + count;
}

// The secondary entries just after a hole belong to a set that began on it:
// they are passed over with it, since a folder of small clusters would read
// them as its end. Entries not read yet are looked at on the next call.
void PassOverOrphans(QByteArray& bytes, Hole& h)
{
    const int count = bytes.size() / kEntryBytes;
    while (h.end < count) {
        const quint8 type = quint8(bytes.at(h.end * kEntryBytes));
        if (type == 0 || !(type & 0x40))
            break;  // the end, or a primary entry: the next set begins here
        std::memset(bytes.data() + std::size_t(h.end) * kEntryBytes, kPassedOverType, kEntryBytes);
        ++h.end;
    }
}

struct Pending {
    int index = 0;
    qint32 cluster = 0;
};

}  // namespace

FatView::FatView(SectorReader& reader, const DbrInfoExFat& p) : m_reader(reader), m_p(p), m_sector(512, '\0') {}

bool FatView::entry(qint64 cluster, quint32* value, bool* failed)
{
    if (failed)
        *failed = false;
    if (!usable() || cluster < 0)
        return false;
    const qint64 sector = m_p.fatStartSec + cluster / 128;
    if (sector <= 0)
        return false;
    if (sector != m_cached) {
        m_cached = -1;
        if (!m_reader.read(sector, m_sector.data(), 512).ok()) {
            if (failed)
                *failed = true;
            return false;
        }
        m_cached = sector;
    }
    *value = bytes::ByteView(reinterpret_cast<const std::uint8_t*>(m_sector.constData()), 512)
                 .le32(std::size_t(cluster % 128) * 4);
    return true;
}

bool FolderRead::whole() const
{
    if (stopped)
        return false;
    for (const ExFatFileInfo& e : entries)
        if (e.contentsUnread)
            return false;
    return true;
}

QList<FileFragment> FatChainRuns(const Geometry& g, qint64 firstCluster, qint64 fileSize,
                                 const std::function<qint64(qint64)>& nextOf, bool* unread)
{
    QList<FileFragment> runs;
    if (unread)
        *unread = false;
    const qint64 clusterBytes = g.clusterBytes();
    if (clusterBytes <= 0 || !g.validCluster(firstCluster))
        return runs;
    const qint64 n = qMin<qint64>(ClustersFor(fileSize, clusterBytes), g.clusterCount);
    const qint64 inLast = fileSize - (n - 1) * clusterBytes;
    qint64 cur = firstCluster;
    FileFragment open{g.sectorOf(cur), g.sectorOf(cur) + g.secPerCluster - 1};
    VisitedRuns closed;
    qint64 openFirst = cur;
    bool whole = true;
    for (qint64 k = 1; k < n; ++k) {
        qint64 next = nextOf ? nextOf(cur) : -1;
        if (next == kFatLinkUnread) {
            // Not known where the chain goes: never guessed.
            if (unread)
                *unread = true;
            whole = false;
            break;
        }
        if (!g.validCluster(next))
            next = cur + 1;
        if (!g.validCluster(next) || (next >= openFirst && next <= cur) || closed.contains(next)) {
            whole = false;  // ran off the heap, or looped
            break;
        }
        if (next == cur + 1) {
            open.endSec = g.sectorOf(next) + g.secPerCluster - 1;
        } else {
            runs.append(open);
            closed.add(openFirst, cur);
            openFirst = next;
            open = FileFragment{g.sectorOf(next), g.sectorOf(next) + g.secPerCluster - 1};
        }
        cur = next;
    }
    if (whole)
        open.endSec = g.sectorOf(cur) + inLast / 512;
    runs.append(open);
    return runs;
}

FolderRead ReadFolderAgain(SectorReader& reader, const DbrInfoExFat& p, const ExFatFileInfo& folder,
                           const std::function<bool()>& stop, TakenFolders* taken)
{
    FolderRead out;
    ExFatFileInfo top = folder;
    top.childFileIndexList.clear();
    top.contentsUnread = 0;
    out.entries.append(top);
    Geometry g;
    g.cluster0Sec = p.cluster0Sec;
    g.secPerCluster = p.secPerCluster;
    g.clusterCount = p.clusterCount;
    if (p.secPerCluster <= 0 || p.clusterCount <= 0 || g.clusterBytes() > kMaxDirBytes)
        return out;
    const qint64 clusterBytes = g.clusterBytes();
    const bool large = p.secPerCluster > kPieceBytes / 512;
    const quint64 heap = quint64(qMax<qint64>(0, g.heapBytes()));
    // Each entry takes a set of at least two entries of the heap.
    const qint64 entryCap = g.heapBytes() / (2 * kEntryBytes) + 1;
    FatView fat(reader, p);
    // A live file's link whose FAT sector does not read is not known; a
    // deleted file's links were freed, so it goes on with the next cluster
    // as a free entry would.
    // A rebuilt volume's FAT is not known: a live file's links are not
    // either, and are never taken for the adjacent clusters. (A folder's
    // directory is walked by its own rule, DirWalkOf.)
    const auto fatNext = [&fat, &p](qint64 c, bool deleted, bool isDir) -> qint64 {
        quint32 v = 0;
        bool failed = false;
        if (fat.entry(c, &v, &failed))
            return qint64(v);
        if (deleted)
            return -1;
        return failed || (!isDir && FatNotKnown(p)) ? kFatLinkUnread : -1;
    };
    QSet<qint32> queued{folder.firstCluster};
    QList<Pending> queue{{0, folder.firstCluster}};
    QByteArray bytes;
    // The live folders whose own clusters all read: taken once the walk ends.
    QList<qint32> readWhole;

    for (int q = 0; q < queue.size(); ++q) {
        const Pending dir = queue[q];
        if (!g.validCluster(dir.cluster))
            continue;
        const ExFatFileInfo rec = out.entries[dir.index];
        const DirWalk walk = DirWalkOf(p, rec, clusterBytes);
        const DirChain mode = walk.chain;
        const qint64 clusterLimit = walk.clusterLimit;
        QSet<qint32> visited;
        // The cluster each clusterBytes of bytes came from, in chain order.
        QList<qint64> clustersRead;
        bytes.clear();
        QVector<Hole> holes;
        int holeFrom = 0;
        int pos = 0;  // the first entry of the folder's bytes not yet taken
        qint64 cluster = dir.cluster;
        bool guessed = false;   // the cluster is only a guess at where the folder goes on
        bool fatGuess = false;  // ... made because the folder's own FAT entry did not read
        const bool live = !rec.deleted;
        for (;;) {
            if (Stopping(stop)) {
                out.stopped = true;
                return out;
            }
            visited.insert(qint32(cluster));
            clustersRead.append(cluster);
            const int at = bytes.size();
            const int firstEntry = at / kEntryBytes;
            bytes.resize(at + int(clusterBytes));
            const int holesBefore = holes.size();
            for (qint64 piece = 0; piece < clusterBytes; piece += kPieceBytes) {
                const int n = int(qMin<qint64>(kPieceBytes, clusterBytes - piece));
                char* into = bytes.data() + at + piece;
                if (reader.read(g.sectorOf(cluster) + piece / 512, into, n).ok())
                    continue;
                // Passed over as the tree build passes over a window: padding
                // entries, so that its bytes never read as the folder's end.
                std::memset(into, kPassedOverType, std::size_t(n));
                holes.append({int((at + piece) / kEntryBytes), int((at + piece + n) / kEntryBytes)});
            }
            for (int k = qMax(0, holesBefore - 1); k < holes.size(); ++k)
                PassOverOrphans(bytes, holes[k]);
            const bool holesHere = holes.size() > holesBefore;
            if (guessed && holesHere && holes[holesBefore].first == firstEntry) {
                // A guess whose start cannot be read proves nothing: the folder
                // ends here, unread past it when its own FAT entry failed.
                if (fatGuess && live)
                    out.entries[dir.index].contentsUnread = 1;
                break;
            }
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
            const int count = bytes.size() / kEntryBytes;
            const DirWindowParse w = ParseDirWindow(data, std::size_t(bytes.size()), pos, large);
            bool ended = w.ended;
            int setsHere = 0;  // sets that reach into this cluster
            for (const DirItem& item : w.items) {
                if (item.kind == DirItemKind::End) {
                    ended = true;
                    break;
                }
                if (item.kind != DirItemKind::EntrySet) {
                    pos = item.index + 1;
                    continue;
                }
                if (item.index + item.count > count)
                    break;  // the set goes on in the next cluster
                pos = item.index + item.count;
                if (CutByHole(holes, &holeFrom, item.index, item.count))
                    continue;  // part of it lay on a piece that did not read
                if (item.index + item.count > firstEntry) {
                    // A set that runs on into a cluster guessed for a FAT entry
                    // that did not read is its own only when its checksum holds.
                    if (fatGuess && item.index < firstEntry
                        && !SetChecksumHolds(data + std::size_t(item.index) * kEntryBytes,
                                             std::size_t(item.count) * kEntryBytes))
                        continue;
                    ++setsHere;
                }
                const EntrySetParse parsed =
                    ParseEntrySet(data + std::size_t(item.index) * kEntryBytes, std::size_t(item.count) * kEntryBytes);
                if (parsed.status != ParseStatus::Ok || parsed.set.name.isEmpty())
                    continue;
                const EntrySet& set = parsed.set;
                ExFatFileInfo f;
                f.createTime = StampTime(set.createStamp);
                f.createDate = StampDate(set.createStamp);
                f.modifyTime = StampTime(set.modifyStamp);
                f.modifyDate = StampDate(set.modifyStamp);
                f.accessTime = StampTime(set.accessStamp);
                f.accessDate = StampDate(set.accessStamp);
                f.hidden = set.hidden() ? 1 : 0;
                f.isDir = set.isDir() ? 1 : 0;
                f.deleted = set.deleted() ? 1 : 0;
                f.fileName = set.name;
                const qint64 setByte = qint64(item.index) * kEntryBytes;
                f.entryPos = g.sectorOf(clustersRead.value(int(setByte / clusterBytes))) * 512 + setByte % clusterBytes;
                if (set.haveStream) {
                    // Sizes beyond what the heap can hold are cut to it, as the scan cuts them.
                    f.nameLength = set.nameLength;
                    f.fileSize = qint64(qMin(qMax(set.dataLength, set.validDataLength), heap));
                    f.validLength = qint64(qMin(set.validDataLength, quint64(f.fileSize)));
                    f.dataLength = qint64(qMin(set.dataLength, heap));
                    f.generalFlags = set.generalFlags;
                    f.firstCluster = set.firstCluster <= quint32(std::numeric_limits<qint32>::max())
                        ? qint32(set.firstCluster) : -1;
                    if (set.generalFlags == 1 && f.fileSize > clusterBytes && g.validCluster(set.firstCluster)) {
                        f.fatChain = 1;
                        bool unread = false;
                        f.fragmentList = FatChainRuns(
                            g, set.firstCluster, f.fileSize,
                            [&fatNext, &f](qint64 c) { return fatNext(c, f.deleted != 0, f.isDir != 0); }, &unread);
                        f.chainUnread = unread ? 1 : 0;
                    } else {
                        f.fragmentList = ContiguousRun(g, set.firstCluster, f.fileSize);
                    }
                }
                if (out.entries.size() >= entryCap)
                    break;
                const int x = out.entries.size();
                out.entries.append(f);
                out.entries[dir.index].childFileIndexList.append(x);
                // One read per first cluster: a link back to an ancestor is not followed.
                // A folder the copy already took is named here, not read again.
                if (f.isDir && g.validCluster(f.firstCluster) && !queued.contains(f.firstCluster)
                    && !(taken && taken->contains(f.firstCluster))) {
                    queued.insert(f.firstCluster);
                    queue.append({x, f.firstCluster});
                }
            }
            if (guessed && fatGuess && live && setsHere == 0) {
                // The guess was no cluster of this folder: where it goes on is unknown.
                out.entries[dir.index].contentsUnread = 1;
                break;
            }
            if (holesHere && (!guessed || setsHere > 0))
                out.entries[dir.index].contentsUnread = 1;
            if (ended || bytes.size() + clusterBytes > kMaxDirBytes)
                break;
            if (walk.unreadPastFirst) {
                // It goes on past its first cluster, through a FAT that is not
                // known: the adjacent cluster may be another folder's.
                out.entries[dir.index].contentsUnread = 1;
                break;
            }
            if (clusterLimit > 0 && visited.size() >= clusterLimit)
                break;  // the folder's data length is used up
            // Without a known chain the folder goes on only when its last
            // set ended on the cluster's last entry or runs on past it.
            if (mode == DirChain::Guess && pos < count && !w.spans)
                break;
            qint64 next = -1;
            guessed = true;
            fatGuess = false;
            if (mode == DirChain::Length) {
                next = cluster + 1;
                guessed = false;
            } else if (mode == DirChain::Guess) {
                next = cluster + 1;
            } else {
                quint32 e = 0;
                if (!fat.entry(cluster, &e)) {
                    next = cluster + 1;  // the FAT cannot be read: the adjacent cluster is the best guess
                    fatGuess = true;
                } else if (e == 0xFFFFFFFFu) {
                    break;  // the end of the chain
                } else if (g.validCluster(e)) {
                    next = e;
                    guessed = false;
                } else if (rec.deleted && clusterLimit > 0) {
                    next = cluster + 1;  // a deleted folder's chain was freed; its length still bounds it
                } else {
                    break;
                }
            }
            if (!g.validCluster(next) || visited.contains(qint32(next)))
                break;
            cluster = qint32(next);
        }
        if (live && !out.entries[dir.index].contentsUnread)
            readWhole.append(dir.cluster);
    }
    if (taken)
        for (qint32 c : readWhole)
            taken->insert(c);
    return out;
}

}  // namespace exfat
