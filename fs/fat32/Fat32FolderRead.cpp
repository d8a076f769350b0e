#include "fs/fat32/Fat32FolderRead.h"

#include "fs/fat32/Fat32FatRead.h"
#include "fs/fat32/Fat32Parse.h"

#include <QByteArray>
#include <QSet>

namespace {

// A FAT directory holds at most 65,536 entries of 32 bytes.
constexpr qint64 kMaxDirSlots = 65536;

bool Stopping(const std::function<bool()>& stop) { return stop && stop(); }

// The FAT of the partition through the reader, as the tree build reads it.
class FatView {
public:
    FatView(SectorReader& reader, const DbrInfoFat32& p) : m_reader(reader), m_p(p) {}
    Fat32FatReader::Entry entry(qint64 cluster) { return m_fat.entry(m_reader, m_p, cluster); }
    // The chain successor of a file's cluster as the tree build takes it:
    // kFatLinkUnread when no copy of the FAT reads a live file's link, -1
    // when there is no FAT, the next cluster when the entry names none.
    qint64 next(qint64 cluster, bool deleted)
    {
        const Fat32FatReader::Entry e = entry(cluster);
        if (e.status == Fat32FatReader::Status::Unread && !deleted)
            return kFatLinkUnread;
        if (e.status != Fat32FatReader::Status::Ok)
            return -1;
        const qint64 n = Fat32LinkTarget(e.value, m_p.clusterCount);
        return n < 0 ? cluster + 1 : n;
    }

private:
    SectorReader& m_reader;
    const DbrInfoFat32& m_p;
    Fat32FatReader m_fat;
};

struct Pending {
    int index = 0;
    qint32 cluster = 0;
    bool live = true;  // neither deleted nor below a deleted folder
};

}  // namespace

bool Fat32FolderRead::whole() const
{
    if (stopped)
        return false;
    for (const Fat32FileInfo& e : entries)
        if (e.contentsUnread)
            return false;
    return true;
}

Fat32FolderRead Fat32ReadFolderAgain(SectorReader& reader, const DbrInfoFat32& p, const Fat32FileInfo& folder,
                                     const std::function<bool()>& stop, TakenFolders* taken, bool subfolders)
{
    Fat32FolderRead out;
    Fat32FileInfo top = folder;
    top.childFileIndexList.clear();
    top.contentsUnread = 0;
    out.entries.append(top);
    if (p.secPerCluster < 1 || p.secPerCluster > 128 || p.clusterCount <= 2)
        return out;
    const int clusterBytes = p.secPerCluster * 512;
    const qint64 slotsPerCluster = clusterBytes / kFat32EntryBytes;
    // No more entries than the partition's clusters can hold.
    const qint64 entryCap = (qint64(p.clusterCount) - 2) * slotsPerCluster + 1;
    const Fat32Geometry geo{p.cluster0Sec, p.secPerCluster, p.clusterCount};
    FatView fat(reader, p);
    QByteArray buffer(clusterBytes, '\0');
    QByteArray probe(512, '\0');
    QSet<qint32> visited;
    QList<Pending> queue{{0, folder.firstCluster, !folder.deleted}};
    // The live folders whose own clusters all read: taken once the walk ends.
    QList<qint32> readWhole;

    // A deleted folder whose first cluster lost its high half: the cluster
    // with the same low half that begins with its own "." and "..".
    auto highCluster = [&](qint64 cluster) -> qint64 {
        for (qint64 c = cluster; c < p.clusterCount; c += 65536) {
            if (c < 2)
                continue;
            if (!reader.read(p.ClusterSector(c), probe.data(), 512).ok())
                continue;
            if (Fat32IsDotCluster(reinterpret_cast<const uchar*>(probe.constData()), probe.size(), c))
                return c;
        }
        return cluster;
    };

    for (int q = 0; q < queue.size(); ++q) {
        const Pending dir = queue[q];
        // The root has no "." and ".." entries; every other folder must begin with them.
        const bool checkDots = !(q == 0 && dir.cluster == p.rootCluster);
        qint64 cluster = dir.cluster;
        Fat32Carry carry;
        bool first = true;
        bool guessed = false;
        bool readFirst = false;
        qint64 slotsRead = 0;
        for (;;) {
            if (Stopping(stop)) {
                out.stopped = true;
                return out;
            }
            if (cluster < 2 || cluster >= p.clusterCount || slotsRead >= kMaxDirSlots || visited.contains(qint32(cluster)))
                break;
            visited.insert(qint32(cluster));
            slotsRead += slotsPerCluster;
            if (!reader.read(p.ClusterSector(cluster), buffer.data(), clusterBytes).ok()) {
                // A cluster the folder's own chain names: its entries stay
                // unknown. A guessed one was never known to be the folder's.
                if (!guessed)
                    out.entries[dir.index].contentsUnread = 1;
                // A live folder goes on where its FAT says, as the tree build
                // does: only this cluster's entries stay behind.
                if (!dir.live || (first && checkDots))
                    break;
                const Fat32FatReader::Entry link = fat.entry(cluster);
                const qint64 next =
                    link.status == Fat32FatReader::Status::Ok ? Fat32LinkTarget(link.value, p.clusterCount) : -1;
                if (next < 0 || next == cluster)
                    break;
                carry = Fat32Carry();
                carry.afterHole = true;  // what leads the next cluster may have lost its long name
                cluster = next;
                first = false;
                continue;
            }
            const uchar* data = reinterpret_cast<const uchar*>(buffer.constData());
            if (first && checkDots && !Fat32IsDotCluster(data, clusterBytes, cluster))
                break;
            if (guessed && !Fat32LooksLikeDirCluster(data, clusterBytes))
                break;
            const Fat32DirClusterParse parsed = ParseFat32DirCluster(data, clusterBytes, carry);
            if (parsed.status != Fat32Status::Ok)
                break;
            readFirst = true;
            for (const Fat32DirItem& item : parsed.items) {
                if (item.kind == Fat32DirItem::Kind::Label)
                    continue;
                const uchar* e = data + item.offset;
                const Fat32ShortEntry s = ParseFat32ShortEntry(e);
                if (s.attr == 0x0F)
                    continue;
                Fat32FileInfo f;
                f.fileName = Fat32EntryName(e, item);
                if (f.fileName.trimmed().isEmpty())
                    continue;
                f.nameUnsure = item.nameUnsure ? 1 : 0;
                if (s.firstCluster < 0 || s.firstCluster >= p.clusterCount)
                    continue;
                f.createTime = s.createTime;
                f.createDate = s.createDate;
                f.accessDate = s.accessDate;
                f.writeTime = s.writeTime;
                f.writeDate = s.writeDate;
                f.firstCluster = s.firstCluster;
                f.fileSize = s.fileSize;
                f.hidden = s.hidden ? 1 : 0;
                f.deleted = s.deleted ? 1 : 0;
                f.isDir = s.isDir ? 1 : 0;
                f.entryPos = p.ClusterSector(cluster) * 512 + item.offset;
                bool unread = false;
                f.fragmentList = Fat32FragmentsFor(
                    f.fileSize, f.firstCluster, geo, [&fat, &f](qint32 c) { return fat.next(c, f.deleted != 0); },
                    {}, nullptr, &unread);
                f.chainUnread = unread ? 1 : 0;
                const bool residue = f.deleted && f.fileName.startsWith(QStringLiteral("新建"));
                if (f.isDir && f.deleted && !residue && f.firstCluster <= 0xFFFF)
                    f.firstCluster = qint32(highCluster(f.firstCluster));
                if (out.entries.size() >= entryCap)
                    break;
                const int x = out.entries.size();
                out.entries.append(f);
                out.entries[dir.index].childFileIndexList.append(x);
                // A folder the copy already took is named here, not read again.
                if (f.isDir && !residue && subfolders && !(taken && taken->contains(f.firstCluster)))
                    queue.append({x, f.firstCluster, dir.live && !f.deleted});
            }
            if (parsed.end == Fat32DirEnd::EndMark)
                break;
            const bool crossing = parsed.end == Fat32DirEnd::Crossing;
            // The next cluster as the tree build finds it: a live folder's
            // chain ends where its FAT chain ends; a deleted one lost its
            // chain and goes on into the next cluster, checked once read.
            const Fat32FatReader::Entry link = fat.entry(cluster);
            if (link.status == Fat32FatReader::Status::Unread && dir.live) {
                // No copy of the FAT says whether the folder goes on.
                out.entries[dir.index].contentsUnread = 1;
                break;
            }
            const bool fatRead = link.status == Fat32FatReader::Status::Ok;
            qint64 next = fatRead ? Fat32LinkTarget(link.value, p.clusterCount) : -1;
            if (next == cluster)
                next = -1;
            bool guess = false;
            if (next < 0) {
                if (dir.live || (!fatRead && !crossing))
                    break;
                next = cluster + 1;
                guess = true;
            }
            guessed = guess || !dir.live;
            carry = crossing ? parsed.carry : Fat32Carry();
            cluster = next;
            first = false;
        }
        if (readFirst && dir.live && !out.entries[dir.index].contentsUnread)
            readWhole.append(dir.cluster);
    }
    if (taken)
        for (qint32 c : readWhole)
            taken->insert(c);
    return out;
}

QString Fat32NameAgain(SectorReader& reader, const DbrInfoFat32& partition, const Fat32FileInfo& folder,
                       qint64 entryPos, const std::function<bool()>& stop)
{
    if (entryPos < 0)
        return QString();
    const Fat32FolderRead read = Fat32ReadFolderAgain(reader, partition, folder, stop, nullptr, false);
    for (int i = 1; i < read.entries.size(); ++i) {
        const Fat32FileInfo& e = read.entries.at(i);
        if (e.entryPos == entryPos)
            return e.nameUnsure ? QString() : e.fileName;
    }
    return QString();
}
