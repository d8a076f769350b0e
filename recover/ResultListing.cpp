/*
 * Streams the entries of parsed FAT32, exFAT, ext and NTFS partitions to a sink as depth-first
 * walks of their folder trees. An Entry holds pointers, not copies: one to its parent's path
 * prefix, which ends in '/', and one to either a QString name or UTF-8 bytes. What these point at
 * lives only for the sink call, so the sink must copy anything it keeps. Each walk marks a folder
 * opened before expanding it, so a folder reachable twice expands once. NTFS names come from the
 * builder's kept records when they fit; otherwise MFT records are reread in batches or one at a
 * time.
 */
#include "recover/ResultListing.h"

#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/MftPlace.h"
#include "fs/ntfs/NtfsRecordNames.h"

#include <vector>

namespace listing {

void Entry::appendPath(QByteArray& out) const
{
    // The prefix comes first, then the name. A QString name wins over UTF-8 bytes, and with
    // neither only the prefix is written.
    if (prefix)
        out += *prefix;
    if (name)
        AppendUtf8(out, *name);
    else if (nameUtf8)
        out.append(nameUtf8, nameUtf8Size);
}

QString Entry::path() const
{
    QByteArray utf8;
    appendPath(utf8);
    return QString::fromUtf8(utf8);
}

namespace {

// The path of a folder entry with its closing '/', the prefix of its children.
QByteArray FolderPrefix(const Entry& e)
{
    QByteArray path;
    e.appendPath(path);
    path += '/';
    return path;
}

QString FatStamp(quint16 date, quint16 time)
{
    return Public::FatDateText(date) + QLatin1Char(' ') + Public::FatTimeText(time);
}

// Only the address is stored, so the list element named here must outlive the sink call.
void SetName(Entry& e, const QString& name) { e.name = &name; }
void SetName(Entry& e, const ExtName& name)
{
    e.nameUtf8 = name.utf8();
    e.nameUtf8Size = name.utf8Size();
}

// Element 0 is the root. A stack of folder index and child prefix pairs drives the walk, so the
// last folder found expands first. Child indexes outside 1..size-1 are skipped, which also keeps
// the root from being listed. A folder goes to the sink each time a child list names it, but its
// own children are expanded only once.
template <template <typename> class Seq, typename Info, typename IsDir, typename Fill>
void WalkIndexTree(const Seq<Info>& list, bool withPaths, IsDir isDir, Fill fill, const EntrySink& sink)
{
    if (list.isEmpty())
        return;
    struct Item { int index; QByteArray prefix; };
    std::vector<Item> stack{{0, QByteArray()}};
    std::vector<bool> opened(std::size_t(list.size()), false);
    opened[0] = true;
    while (!stack.empty()) {
        const Item top = std::move(stack.back());
        stack.pop_back();
        for (const auto child : list[top.index].childFileIndexList) {
            const int c = int(child);
            if (c <= 0 || c >= list.size())
                continue;
            const Info& info = list[c];
            Entry e;
            fill(info, e);
            // top lives until this folder's children are done, so the pointer stays valid for each
            // sink call.
            e.prefix = &top.prefix;
            SetName(e, info.fileName);
            sink(e);
            if (isDir(info) && !opened[std::size_t(c)]) {
                opened[std::size_t(c)] = true;
                // Without paths the prefix stays empty, and entries carry their names alone.
                stack.push_back({c, withPaths ? FolderPrefix(e) : QByteArray()});
            }
        }
    }
}

}  // namespace

void ListFat32(const DbrInfoFat32& p, const EntrySink& sink, bool times, bool withPaths)
{
    WalkIndexTree(p.fileInfoList, withPaths, [](const Fat32FileInfo& f) { return f.isDir != 0; },
                  [times](const Fat32FileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      // Three tab-separated fields: the write stamp, the create stamp, and the
                      // access date alone.
                      if (times)
                          e.times = FatStamp(f.writeDate, f.writeTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExFat(const DbrInfoExFat& p, const EntrySink& sink, bool times, bool withPaths)
{
    WalkIndexTree(p.fileInfoList, withPaths, [](const ExFatFileInfo& f) { return f.isDir != 0; },
                  [times](const ExFatFileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      if (times)
                          e.times = FatStamp(f.modifyDate, f.modifyTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExt(const DbrInfoExt& p, const EntrySink& sink, bool times, bool withPaths)
{
    // Both the walk and the size treat fileType 2 as a folder. Ext entries get no hidden flag and
    // only an access time.
    constexpr quint8 kDirType = 2;
    WalkIndexTree(p.fileInfoList, withPaths, [](const ExtFileInfo& f) { return f.fileType == kDirType; },
                  [times](const ExtFileInfo& f, Entry& e) {
                      e.size = f.fileType == kDirType ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      if (times)
                          e.times = Public::UnixTimeText(f.accessTime);
                  }, sink);
}

namespace {

// What the listing needs of one MFT record, as the folder expansion reads it.
struct NtfsName {
    QString fileName;
    qint64 fileSize = 0;
    qint64 accessTime = 0;
    qint64 createTime = 0;
    qint64 modifyTime = 0;
    quint8 recordFlags = 255;
    bool hidden = false;
};

NtfsName NameOf(const MftRecordInfo& rec)
{
    NtfsName n;
    n.fileName = rec.fileName;
    n.fileSize = rec.fileSize;
    n.accessTime = rec.accessTime;
    n.createTime = rec.createTime;
    n.modifyTime = rec.modifyTime;
    n.recordFlags = rec.recordFlags;
    n.hidden = rec.hidden != 0;
    return n;
}

// Records 0 .. count-1 of NTFS partition partitionIndex, parsed as the folder
// expansion parses them, but read in MFT order many records at a time: one
// read a record made the listing cost more than the scan. Records whose
// sectors do not follow on, and batches that fail to read, are read alone.
std::vector<NtfsName> ReadNtfsNames(int partitionIndex, int count)
{
    constexpr int kSectorsPerRecord = 2;
    // A record is taken as 1024 bytes over two sectors, so a batch holds as many records as the
    // shared buffer fits 1024-byte records.
    constexpr int kBatchRecords = Public::kMftBatchBufferSize / 1024;
    std::vector<NtfsName> names;
    names.reserve(std::size_t(count));
    int r = 0;
    while (r < count) {
        const qint64 first = Public::MftIndexToSector(partitionIndex, r);
        int run = 1;
        // The run grows while each next record sits exactly two sectors past the one before. For
        // example, sectors 1000, 1002, 1004 and 1010 give a run of 3, and 1010 starts the next
        // run. A record whose first sector is zero or less is never batched.
        while (first > 0 && run < kBatchRecords && r + run < count
               && Public::MftIndexToSector(partitionIndex, r + run) == first + qint64(run) * kSectorsPerRecord)
            ++run;
        const QList<MftFragment>& fragments = Public::DbrList_NTFS.at(partitionIndex).mftFragmentList;
        // A batch counts only when it holds more than one record and the read reports success.
        // Records that straddle fragments are then mended, and on any failure each record falls
        // back to a read of its own.
        bool batched = run > 1 && Public::ReadDiskSized(first, Public::mftBatchBuffer, run * 1024) != 0
                       && GetLastError() == 0;
        if (batched) {
            DiskSectorReader reader;
            batched = ntfs::MendStraddlingRecords(reader, fragments, first, run, Public::mftBatchBuffer).ok();
        }
        for (int k = 0; k < run; ++k) {
            const qint64 sector = first + qint64(k) * kSectorsPerRecord;
            if (batched)
                Public::ParseBatchMftRecord(sector, k * 1024, false);
            else
                Public::ReadMftRecord(sector, false, &fragments);
            // Each parse overwrites the shared Public::mftRecord, so its fields are copied out
            // before the next record is parsed.
            names.push_back(NameOf(Public::mftRecord));
        }
        r += run;
    }
    return names;
}

// Record r alone, as the folder expansion reads it.
NtfsName ReadOneName(int partitionIndex, int r)
{
    Public::ReadMftRecord(Public::MftIndexToSector(partitionIndex, r), false,
                          &Public::DbrList_NTFS.at(partitionIndex).mftFragmentList);
    return NameOf(Public::mftRecord);
}

}  // namespace

void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink, bool times)
{
    const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(partitionIndex);
    const int n = p.fileNodeList.size();
    // The last two nodes serve as the meta folder and the lost folder, so a list of 17 nodes or
    // fewer lists nothing.
    if (p.fsType != QLatin1String("NTFS") || p.mftFragmentList.isEmpty() || n <= 17)
        return;
    const int metaNode = n - 2;
    const int lostNode = n - 1;
    // What the builder kept serves when it covers these nodes (and the times
    // when they are wanted); a record it did not keep is read alone.
    const ntfs::RecordNames* kept = p.keptNames.get();
    // Kept names are used only when names are wanted, they cover exactly metaNode records, and
    // they hold times whenever times are wanted. Otherwise every record is read up front.
    if (!withNames || !kept || kept->records() != metaNode || (times && !kept->withTimes()))
        kept = nullptr;
    const std::vector<NtfsName> names =
        withNames && !kept ? ReadNtfsNames(partitionIndex, metaNode) : std::vector<NtfsName>();
    // visit treats flags 2, 3 and 7 as folders, and flags 0 and 2 as deleted.
    auto isFolder = [](quint8 flags) { return flags == 2 || flags == 3 || flags == 7; };
    struct Item { int node; QByteArray prefix; };
    std::vector<Item> stack;
    std::vector<bool> opened(std::size_t(n), false);
    // The start nodes are marked opened up front so no child list expands them a second time. The
    // main walk starts at node 5 with an empty prefix.
    opened[5] = opened[std::size_t(metaNode)] = opened[std::size_t(lostNode)] = true;
    stack.push_back({5, QByteArray()});
    stack.push_back({metaNode, QStringLiteral("元文件/").toUtf8()});
    // The tree shows the lost folder only when a lost group holds a record.
    if (ntfs::HasLostRecords(p))
        stack.push_back({lostNode, QStringLiteral("找不到路径的文件/").toUtf8()});
    const QByteArray none;
    // Each non-empty lost group becomes a deleted folder entry, numbered from 1. Each of its
    // records is pushed as -1 - r so the loop visits that record itself rather than its children:
    // r = 7 goes in as -8 and comes back as 7.
    for (int g = 0; g < p.lostDirList.size(); ++g) {
        if (ntfs::IsEmptyLostGroup(p.lostDirList[g]))
            continue;
        const QString folder = QStringLiteral("找不到路径的文件/目录_%1").arg(g + 1);
        Entry e;
        e.prefix = &none;
        e.name = &folder;
        e.deleted = true;
        sink(e);
        const QByteArray folderPrefix = FolderPrefix(e);
        for (const qint32 r : p.lostDirList[g].childIndexList) {
            if (r < 0 || r >= metaNode)
                continue;
            // A lost group is a folder of its own: its records sit under it.
            stack.push_back({-1 - int(r), folderPrefix});
        }
    }
    // One slot is reused for every reread record. e.name points into it, so it is valid only until
    // the next visit.
    NtfsName alone;  // a record the builder did not keep, read again
    auto visit = [&](int r, const QByteArray& prefix) {
        const NtfsFileNode& node = p.fileNodeList[r];
        Entry e;
        e.prefix = &prefix;
        // node.flags decides expansion below. When names are read, the record's own flags decide
        // the folder size and the deleted mark.
        quint8 flags = node.flags;
        if (withNames) {
            qint64 size = 0;
            qint64 stamps[3] = {0, 0, 0};
            if (kept && kept->has(r)) {
                const ntfs::RecordNames::Record rec = kept->at(r);
                flags = rec.recordFlags;
                e.nameUtf8 = rec.nameUtf8;
                e.nameUtf8Size = rec.nameSize;
                e.hidden = rec.hidden;
                size = rec.fileSize;
                stamps[0] = rec.accessTime;
                stamps[1] = rec.createTime;
                stamps[2] = rec.modifyTime;
            } else {
                if (kept)
                    alone = ReadOneName(partitionIndex, r);
                const NtfsName& rec = kept ? alone : names[std::size_t(r)];
                flags = rec.recordFlags;
                e.name = &rec.fileName;
                e.hidden = rec.hidden;
                size = rec.fileSize;
                stamps[0] = rec.accessTime;
                stamps[1] = rec.createTime;
                stamps[2] = rec.modifyTime;
            }
            e.size = isFolder(flags) ? 0 : size;
            if (times)
                e.times = Public::FileTimeText(static_cast<quint64>(stamps[0])) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(stamps[1])) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(stamps[2]));
        }
        e.deleted = flags == 0 || flags == 2;
        sink(e);
        // Only nodes with children are pushed, and each only once. Their children get this entry's
        // path as prefix when names are on.
        if (isFolder(node.flags) && !node.childIndexList.isEmpty() && !opened[std::size_t(r)]) {
            opened[std::size_t(r)] = true;
            stack.push_back({r, withNames ? FolderPrefix(e) : QByteArray()});
        }
    };
    // Pushed last, the lost groups' records are popped before the lost folder, the meta folder and
    // node 5, though folders they open are expanded in between.
    while (!stack.empty()) {
        const Item top = std::move(stack.back());
        stack.pop_back();
        if (top.node < 0) {
            visit(-1 - top.node, top.prefix);
            continue;
        }
        for (const qint32 r : p.fileNodeList[top.node].childIndexList) {
            // Children outside 0..metaNode-1 are skipped, so the meta and lost nodes never appear
            // as children.
            if (r >= 0 && r < metaNode)
                visit(r, top.prefix);
        }
    }
}

}  // namespace listing
