// The Ext walk: descriptors, inodes, extents, block maps and directories.
#include "fs/ext/BuildTree_Ext.h"

#include "core/ByteView.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtDescriptorClaims.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtDescriptorVotes.h"
#include "fs/ext/ExtTableTries.h"
#include "fs/ext/ExtVolumeLayout.h"
#include "fs/FolderAgain.h"
#include "platform/Memory.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr int kChunkBytes = 65536;
constexpr int kChunkSectors = kChunkBytes / 512;

// A directory record by its inode and raw name bytes.
QByteArray RecordKey(quint32 inode, const QByteArray& name)
{
    QByteArray key(4, '\0');
    for (int i = 0; i < 4; ++i)
        key[i] = char((inode >> (8 * i)) & 0xFF);
    return key + name;
}

}  // namespace

QList<ExtGroupDesc> ExtReadGroupDescriptors(SectorReader& reader, const DbrInfoExt& r)
{
    QList<ExtGroupDesc> result;
    if (r.groupCount <= 0 || r.secPerBlock <= 0 || r.descSize <= 0 || r.descSize > kChunkBytes)
        return result;
    if (!r.descriptorLayout.known) {
        // No descriptor is read by a guessed size: every group waits, unread.
        for (int g = 0; g < r.groupCount; ++g)
            result.append(ExtUnreadDesc());
        return result;
    }
    const ExtGeometry geometry = ExtGeometryOf(r);
    const qint64 table = ExtDescriptorTableSector(r.partitionStartSector, r.firstDataBlock, r.secPerBlock);
    // With meta_bg each descriptor block lies in its own meta group: read one
    // block at a time, each from where it lies.
    const bool metaBg = r.descriptorLayout.metaBg;
    const int perChunk = metaBg ? std::max(1, r.blockSize / r.descSize) : kChunkBytes / r.descSize;
    const int unit = ExtDescriptorUnitBytes(r);
    const int perUnit = unit / r.descSize;
    // Room for the largest chunk this table has, not a whole chunk: one
    // sector for a volume of a few groups.
    const int largest = std::min(perChunk, r.groupCount);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>((largest * r.descSize + unit - 1) / unit * unit));
    // The table's sectors that failed in this read: no copy is looked for there.
    ExtFailedSectors failed;
    int taken = 0;
    for (qint64 c = 0; taken < r.groupCount; ++c) {
        const int count = std::min(perChunk, r.groupCount - taken);
        std::vector<ExtGroupDesc> descs;
        descs.reserve(static_cast<std::size_t>(count));
        // Only the sectors the descriptors take: past them on a small volume
        // lies its inode table, whose bad sector must not cost the descriptors.
        const int bytes = (count * r.descSize + unit - 1) / unit * unit;
        const qint64 first = metaBg ? r.partitionStartSector + ExtDescriptorOwnBlock(r, c) * r.secPerBlock
                                    : table + c * kChunkSectors;
        const qint64 chunkByte = c * perChunk * r.descSize;
        const bool whole = reader.read(first, chunk.data(), bytes).ok();
        if (!whole)
            failed.add(first, bytes / 512);
        // Then one unit at a time: the table's own where it reads, taken as
        // it stands; a unit that fails is read from the table's copies, and
        // costs only the groups they do not settle.
        for (int u = 0; u * perUnit < count; ++u) {
            const int inUnit = std::min(perUnit, count - u * perUnit);
            const qint64 sector = first + qint64(u) * (unit / 512);
            const qint64 tableByte = chunkByte + qint64(u) * unit;
            std::uint8_t* data = chunk.data() + std::size_t(u) * std::size_t(unit);
            std::vector<ExtGroupDesc> mine;
            if (whole || reader.read(sector, data, unit).ok()) {
                ExtUnitRead own;
                own.read = true;
                ParseExtGroupDescs(data, static_cast<std::size_t>(unit), r.descSize, inUnit, geometry, &own.descs,
                                   tableByte / r.descSize);
                mine = ExtPickUnitDescriptors(own, {}, inUnit);
            } else {
                mine = ExtDescriptorsFromCopies(reader, r, tableByte, inUnit, sector, failed);
            }
            descs.insert(descs.end(), mine.begin(), mine.end());
        }
        // Descriptors that could not be parsed keep their groups' places with invalid entries.
        descs.resize(static_cast<std::size_t>(count));
        for (const ExtGroupDesc& d : descs)
            result.append(d);
        taken += count;
    }
    // A copy's descriptor naming blocks another group holds is not taken.
    ExtDropClashingCopies(result, r);
    return result;
}

int ExtEntriesToReserve(const DbrInfoExt& r, int cap)
{
    // inodeCount counts every group the superblock claims, also those past
    // the disk's end (a cut image): only inodes whose tables lie on the disk
    // can name an entry, in the groups there and the bytes there.
    qint64 inodes = std::max(r.inodeCount, 0);
    inodes = std::min(inodes, qint64(std::max(r.groupCount, 0)) * std::max(r.inodesPerGroup, 0));
    if (r.inodeSize > 0)
        inodes = std::min(inodes, std::max<qint64>(r.totalSec, 0) * 512 / r.inodeSize);
    return int(std::min<qint64>(inodes, std::max(cap, 0)));
}

bool ExtRegisterPartition(SectorReader& reader, qint64 partitionStartSector, qint64 availableSectors,
                          ExtKind* kind, QString* reason)
{
    std::vector<std::uint8_t> sbBytes(kExtSuperblockBytes);
    if (!reader.read(partitionStartSector + 2, sbBytes.data(), kExtSuperblockBytes).ok()) {
        if (reason)
            *reason = QStringLiteral("superblock unreadable");
        return false;
    }
    ExtSuperblock sb;
    const ExtParseResult res = ValidateExtSuperblock(sbBytes.data(), sbBytes.size(), availableSectors, &sb);
    if (!res.ok()) {
        if (reason)
            *reason = QString::fromLatin1(res.reason);
        return false;
    }
    DbrInfoExt record = MakeExtRecord(sb, partitionStartSector);
    record.groupDescList = ExtReadGroupDescriptors(reader, record);
    if (sb.kind == ExtKind::Ext4)
        Public::DbrList_Ext4.append(record);
    else
        Public::DbrList_Ext3.append(record);
    if (kind)
        *kind = sb.kind;
    return true;
}

template <ExtKind Kind>
ExtTreeBuilder<Kind>::ExtTreeBuilder()
    : m_public(new Public), m_diskReader(new DiskSectorReader)
{
}

template <ExtKind Kind>
ExtTreeBuilder<Kind>::~ExtTreeBuilder()
{
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::run()
{
}

template <ExtKind Kind>
QList<DbrInfoExt>& ExtTreeBuilder<Kind>::List()
{
    if constexpr (Kind == ExtKind::Ext4)
        return Public::DbrList_Ext4;
    else
        return Public::DbrList_Ext3;
}

template <ExtKind Kind>
const char* ExtTreeBuilder<Kind>::Tag()
{
    return Kind == ExtKind::Ext4 ? "Ext4" : "Ext3";
}

template <ExtKind Kind>
SectorReader& ExtTreeBuilder<Kind>::reader()
{
    return m_reader ? *m_reader : *m_diskReader;
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReserveEntries(DbrInfoExt& record)
{
    // A QVector grows by copying into a new block: every copy touches fresh
    // memory, which on this kind of machine costs more than the walk.
    const int want = ExtEntriesToReserve(record, kMaxReservedEntries);
    if (want > record.fileInfoList.capacity()) {
        record.fileInfoList.reserve(want);
        platform::AdviseHugePages(record.fileInfoList.data(), std::size_t(want) * sizeof(ExtFileInfo));
    }
}

template <ExtKind Kind>
ExtNameStore& ExtTreeBuilder<Kind>::Names() const
{
    DbrInfoExt& r = *Current();
    if (!r.names)
        r.names = std::make_shared<ExtNameStore>();
    return *r.names;
}

template <ExtKind Kind>
QList<ExtGroupDesc> ExtTreeBuilder<Kind>::ReadGroupDescriptors(qint64 partitionStartSector, int secPerBlock,
                                                              int groupCount)
{
    std::vector<std::uint8_t> sbBytes(kExtSuperblockBytes);
    if (!reader().read(partitionStartSector + 2, sbBytes.data(), kExtSuperblockBytes).ok())
        return {};
    ExtSuperblock sb;
    if (!ValidateExtSuperblock(sbBytes.data(), sbBytes.size(), 0, &sb).ok() || sb.secPerBlock != secPerBlock)
        return {};
    DbrInfoExt record = MakeExtRecord(sb, partitionStartSector);
    record.groupCount = std::max(0, std::min(groupCount, sb.groupCount));
    return ExtReadGroupDescriptors(reader(), record);
}

template <ExtKind Kind>
QList<ExtGroupDesc> ExtTreeBuilder<Kind>::ReadLayoutAndDescriptors(DbrInfoExt& record)
{
    if (!record.descriptorLayout.known)
        ExtReadVolumeLayout(reader(), &record);
    return ExtReadGroupDescriptors(reader(), record);
}

template <ExtKind Kind>
ExtTableTries& ExtTreeBuilder<Kind>::TableTries()
{
    DbrInfoExt* cur = Current();
    ExtTableTries* shared = cur ? ExtTableTriesThisPass(*cur) : nullptr;
    return shared ? *shared : m_ownTries;
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::TableBeforeCopy(qint64 g)
{
    DbrInfoExt* cur = Current();
    if (!m_target || !cur || g < 0 || g >= cur->groupDescList.size())
        return;
    if (!cur->groupDescList[static_cast<int>(g)].fromCopy)
        return;
    const ExtGroupDesc own = TableTries().own(reader(), *cur, g);
    if (own.valid)
        cur->groupDescList[static_cast<int>(g)] = own;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::ReadInodeAt(quint32 n, const ExtEntrySays& says, ExtInode* inode, bool* unreadable,
                                       bool* throughCopy)
{
    ExtInodePlace place;
    DbrInfoExt* cur = Current();
    if (!cur)
        return false;
    const qint64 g = ExtInodeGroup(*cur, n);
    if (!ExtLocateInode(*cur, n, &place)) {
        if (!ExtInodeGroupUnread(*cur, n))
            return false;
        // No copy of the group's descriptor read at the scan: its inodes are
        // unread. A folder read again for a copy reads the descriptor first,
        // and keeps it in its own record for the group's other inodes.
        ExtGroupDesc again;
        again.unread = true;
        if (m_target)
            again = TableTries().again(reader(), *cur, g);
        if (again.unread) {
            if (unreadable)
                *unreadable = true;
            return false;
        }
        cur->groupDescList[static_cast<int>(g)] = again;
        if (!ExtLocateInode(*cur, n, &place))
            return false;
    } else if (m_target && cur->groupDescList[static_cast<int>(g)].fromCopy) {
        TableBeforeCopy(g);
        if (!ExtLocateInode(*cur, n, &place))
            return false;
    }
    const std::uint8_t* sectorBuf = InodeTableSector(place.tableSec, place.tableSectors, place.sector);
    if (!sectorBuf) {
        if (unreadable)
            *unreadable = place.sector >= 0 && place.sector < place.tableSectors;
        return false;
    }
    const std::uint8_t* raw = sectorBuf + place.offset;
    std::size_t size = static_cast<std::size_t>(512 - place.offset);
    if (!ParseExtInode(raw, size, inode).ok())
        return false;
    const bool copied = cur->groupDescList[static_cast<int>(g)].fromCopy;
    if (throughCopy)
        *throughCopy = copied;
    if (!copied)
        return true;
    // Inodes larger than a sector are read whole for their checksum.
    std::vector<std::uint8_t> whole;
    if (cur->inodeSize > 512 && cur->descriptorLayout.checksum.kind == ExtDescriptorChecksum::Kind::Crc32c) {
        whole.resize(static_cast<std::size_t>(cur->inodeSize));
        if (place.sector + cur->inodeSize / 512 > place.tableSectors
            || !reader().read(place.tableSec + place.sector, whole.data(), cur->inodeSize).ok()) {
            if (unreadable)
                *unreadable = true;
            return false;
        }
        raw = whole.data();
        size = whole.size();
    }
    // Another group's inode, or no inode of this entry's: not read, so the
    // entry is listed and read again through the table.
    if (!ExtCopiedInodeHolds(raw, size, *cur, n, *inode, says)) {
        if (unreadable)
            *unreadable = true;
        return false;
    }
    return true;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::DotNamesFolder(quint32 n)
{
    const DbrInfoExt& r = *Current();
    const auto first = std::find_if(m_runs.begin(), m_runs.end(), [](const FileFragment& f) { return !f.isHole(); });
    // A folder without blocks (inline data) has no "." record to show.
    if (first == m_runs.end())
        return true;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(r.blockSize));
    const SectorReadResult read = reader().read(first->startSec, block.data(), r.blockSize);
    if (!read.ok()) {
        if (m_scanning)
            gui::AddScanErrorRow(int(read.error ? read.error : ERROR_INVALID_HANDLE), first->startSec);
        return false;
    }
    return ExtDotNamesItself(block.data(), block.size(), n);
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::ReadInodeInto(quint32 n, ExtFileInfo& w, ExtInode* parsed)
{
    DbrInfoExt* cur = Current();
    if (!cur)
        return false;
    // The progress display takes a name only while its slot is empty.
    if (m_scanning && !w.fileName.isEmpty() && Public::scanFileName.isEmpty()) {
        const QString name = w.fileName;
        if (name.size() <= 49)
            Public::scanFileName.offer(name);
    }
    ExtInode inode;
    bool unreadable = false;
    bool throughCopy = false;
    if (!ReadInodeAt(n, {w.fileType, w.deleted != 0}, &inode, &unreadable, &throughCopy)) {
        // The inode may read later: the copy maps the file from it then,
        // and until it does the file is never taken for an empty one.
        if (unreadable) {
            w.inode = n;
            w.inodeUnread = 1;
            // A folder's contents are not known either: the copy reads it again.
            if (w.fileType == 2)
                w.contentsUnread = 1;
        }
        return false;
    }
    // Mapped now for every entry: an extent out of the partition marks the
    // inode as not to be trusted, which decides the entry's size and time.
    ExtFileMap map(reader(), *cur);
    if (!map.Runs(inode, m_runs))
        return false;
    // A folder through a copied descriptor shows it is this one by its "."
    // record; another folder's blocks are not read as its own.
    if (throughCopy && inode.isDirectoryMode() && (w.fileType == 2 || w.fileType == 0) && !DotNamesFolder(n)) {
        w.inode = n;
        w.inodeUnread = 1;
        w.contentsUnread = 1;
        return false;
    }
    // Entries without a type byte (no filetype feature) take it from the mode.
    if (w.fileType == 0)
        w.fileType = ExtDirTypeFromMode(inode.mode);
    // A folder whose map is partly unread has blocks nobody can list now.
    if (w.fileType == 2 && map.mapUnread())
        w.contentsUnread = 1;
    w.accessTime = static_cast<qint64>(inode.atime);
    w.fileSize = static_cast<qint64>(inode.size);
    w.inode = n;
    if (parsed)
        *parsed = inode;
    return true;
}

template <ExtKind Kind>
const std::uint8_t* ExtTreeBuilder<Kind>::InodeTableSector(qint64 tableSec, qint64 tableSectors, qint64 index)
{
    if (index < 0 || index >= tableSectors)
        return nullptr;
    // Chunks are aligned to the table start and never pass its end.
    const qint64 first = index - index % kInodeChunkSectors;
    const qint64 count = std::min<qint64>(kInodeChunkSectors, tableSectors - first);
    if (m_chunkSec != tableSec + first || m_chunkSectors != count) {
        m_chunkSec = -1;
        m_chunk.resize(static_cast<std::size_t>(count) * 512);
        m_chunkFailed = !reader().read(tableSec + first, m_chunk.data(), static_cast<int>(count) * 512).ok();
        m_chunkSec = tableSec + first;
        m_chunkSectors = count;
    }
    if (!m_chunkFailed)
        return m_chunk.data() + (index - first) * 512;
    const SectorReadResult read = reader().read(tableSec + index, m_sector, 512);
    if (!read.ok()) {
        // Each inode of the sector asks for it: the scan says so once.
        if (m_scanning && m_lastFailedSector != tableSec + index)
            gui::AddScanErrorRow(int(read.error ? read.error : ERROR_INVALID_HANDLE), tableSec + index);
        m_lastFailedSector = tableSec + index;
        return nullptr;
    }
    return m_sector;
}

template <ExtKind Kind>
QList<FileFragment> ExtTreeBuilder<Kind>::GetFileFragment(const std::array<std::uint8_t, 60>& iBlock,
                                                          qint64 fileBlocks)
{
    QList<FileFragment> out;
    if (!Current())
        return out;
    std::vector<FileFragment> runs;
    ExtFileMap(reader(), *Current()).BlockMapRuns(iBlock, fileBlocks, runs);
    for (const FileFragment& f : runs)
        out.append(f);
    return out;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::CompleteLastEntry(quint32 n, ExtInode* parsed)
{
    DbrInfoExt* cur = Current();
    if (!cur || cur->fileInfoList.isEmpty())
        return false;
    // Filled in place: ReadInodeInto writes the entry (runs included) only
    // once the inode has been read whole, so a failure leaves it as it was
    // but for the mark of an unreadable inode.
    return ReadInodeInto(n, cur->fileInfoList.last(), parsed);
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadInode(int inodeNumber)
{
    DropInodeChunk();
    DbrInfoExt* cur = Current();
    if (!cur || inodeNumber <= 0)
        return;
    const quint32 n = static_cast<quint32>(inodeNumber);
    if (cur->fileInfoList.isEmpty()) {
        if (n != kExtRootInode)
            return;
        ExtFileInfo root;
        root.fileType = 2;
        // The root is a folder like any other: one whose inode lies on an
        // unreadable sector is kept with its mark, so the copy reads it again.
        if (ReadInodeInto(n, root) || root.inodeUnread)
            cur->fileInfoList.append(root);
        return;
    }
    if (!CompleteLastEntry(n))
        return;
    const int last = cur->fileInfoList.size() - 1;
    if (cur->fileInfoList[last].fileType == 2 && !m_visitedDirs.contains(n)) {
        m_visitedDirs.insert(n);
        ReadDir(last);
    }
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::AddDeletedChildren(const std::vector<ExtDirRecord>& records,
                                              const QSet<QByteArray>& live, qint64 blockByte,
                                              std::vector<PendingChild>& out) const
{
    ExtNameStore& names = Names();
    for (const ExtDirRecord& d : records) {
        // When a hash-tree leaf splits, the kernel moves records to a new block
        // and packs the rest, leaving their old bytes in the slack: the same
        // inode under the same name is still listed live, so it is no deleted file.
        if (live.contains(RecordKey(d.inode, d.name)))
            continue;
        PendingChild c;
        c.inode = d.inode;
        c.fileType = d.fileType;
        c.deleted = 1;
        c.entryPos = blockByte + d.offset;
        c.name = names.add(d.name);
        out.push_back(std::move(c));
    }
}

template <ExtKind Kind>
qint64 ExtTreeBuilder<Kind>::NextBlockSector(const std::vector<FileFragment>& runs, BlockCursor& c) const
{
    const DbrInfoExt& r = *Current();
    while (c.runIndex < runs.size() && c.blocksLeft > 0) {
        const FileFragment& run = runs[c.runIndex];
        if (run.isHole()) {
            c.blocksLeft -= run.endSec / std::max(1, r.secPerBlock);
            ++c.runIndex;
            c.sector = -1;
            continue;
        }
        if (run.startSec > r.endSec)
            return -1;  // a run beyond the partition ends the directory
        if (c.sector < 0)
            c.sector = run.startSec;
        if (c.sector > run.endSec) {
            ++c.runIndex;
            c.sector = -1;
            continue;
        }
        const qint64 sec = c.sector;
        c.sector += r.secPerBlock;
        --c.blocksLeft;
        return sec;
    }
    return -1;
}

template <ExtKind Kind>
QSet<QByteArray> ExtTreeBuilder<Kind>::LiveRecordsOf(const std::vector<FileFragment>& runs, qint64 blocks)
{
    const DbrInfoExt& r = *Current();
    QSet<QByteArray> live;
    std::vector<std::uint8_t> data;
    ExtDirBlock block;
    BlockCursor c;
    c.blocksLeft = blocks;
    for (qint64 sec = NextBlockSector(runs, c); sec >= 0; sec = NextBlockSector(runs, c)) {
        data.assign(static_cast<std::size_t>(r.blockSize), 0);
        if (!reader().read(sec, data.data(), r.blockSize).ok())
            continue;
        block.live.clear();
        ParseExtDirBlock(data.data(), data.size(), static_cast<quint32>(r.inodeCount), &block);
        for (const ExtDirRecord& d : block.live)
            live.insert(RecordKey(d.inode, d.name));
    }
    return live;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::LoadNextBlock(Frame& f)
{
    const DbrInfoExt& r = *Current();
    f.pending.clear();
    f.next = 0;
    for (qint64 sec = NextBlockSector(f.runs, f.cursor); sec >= 0; sec = NextBlockSector(f.runs, f.cursor)) {
        // Each directory block is read and parsed on its own, whatever the block size.
        m_block.assign(static_cast<std::size_t>(r.blockSize), 0);
        const SectorReadResult read = reader().read(sec, m_block.data(), r.blockSize);
        if (!read.ok()) {
            // The entries of this block are not known: the folder is marked,
            // so the copy reads it again, and the scan says where it failed.
            // A copy's reading keeps the block, and marks it apart from any
            // other miss (kBlocksUnread): a block an earlier reading listed
            // is known all the same.
            quint8& mark = Current()->fileInfoList[f.dirIndex].contentsUnread;
            if (m_scanning) {
                mark = 1;
                gui::AddScanErrorRow(int(read.error ? read.error : ERROR_INVALID_HANDLE), sec);
            } else {
                mark |= kBlocksUnread;
                m_failedBlocks[f.dirIndex].append({sec * 512, qint64(r.blockSize)});
            }
            continue;
        }
        ExtDirBlock& block = m_dirBlock;
        block.live.clear();
        block.slacks.clear();
        block.cleared.clear();
        ParseExtDirBlock(m_block.data(), m_block.size(), static_cast<quint32>(r.inodeCount), &block);
        ExtNameStore& names = Names();
        for (const ExtDirRecord& d : block.live) {
            if (d.inode <= 10 || d.name == "." || d.name == "..")
                continue;
            PendingChild c;
            c.inode = d.inode;
            c.fileType = d.fileType;
            c.deleted = f.deleted ? 1 : 0;
            c.entryPos = sec * 512 + d.offset;
            c.name = names.add(d.name);
            f.pending.push_back(std::move(c));
        }
        for (const ExtDirRecord& d : block.cleared) {
            if (d.name == "." || d.name == "..")
                continue;
            // Only the name is left: the entry is listed without an inode.
            PendingChild c;
            c.fileType = d.fileType;
            c.deleted = 1;
            c.entryPos = sec * 512 + d.offset;
            c.name = names.add(d.name);
            f.pending.push_back(std::move(c));
        }
        std::vector<ExtDirRecord> slackRecords;
        for (const ExtDirSlack& s : block.slacks) {
            std::vector<ExtDirRecord> found = ParseExtDeletedEntries(
                m_block.data() + s.offset, static_cast<std::size_t>(s.length), static_cast<quint32>(r.inodeCount));
            for (ExtDirRecord& d : found) {
                d.offset += s.offset;
                slackRecords.push_back(std::move(d));
            }
        }
        // The live twin of a slack record may lie in any block of the folder,
        // so the folder's live records are gathered once, and only for a
        // folder with slack records at all.
        if (!slackRecords.empty() && !f.liveRead) {
            f.live = LiveRecordsOf(f.runs, f.blocks);
            f.liveRead = true;
        }
        AddDeletedChildren(slackRecords, f.live, sec * 512, f.pending);
        return true;
    }
    return false;
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::Walk(int dirIndex)
{
    DbrInfoExt* cur = Current();
    if (!cur)
        return;
    if (dirIndex < 0 || dirIndex >= cur->fileInfoList.size())
        return;
    // The folder's blocks are mapped from its inode, or taken from m_runs
    // when its inode was the one read last.
    auto makeFrame = [&](int index, int depth, bool runsKnown) {
        const DbrInfoExt& r = *cur;
        const ExtFileInfo& dir = r.fileInfoList[index];
        Frame f;
        f.dirIndex = index;
        f.depth = depth;
        f.deleted = dir.deleted != 0;
        ExtInode inode;
        bool unreadable = false;
        if (runsKnown) {
            f.runs = m_runs;
        } else if (dir.inode == 0 || dir.inodeUnread
                   || !ReadInodeAt(dir.inode, {dir.fileType, dir.deleted != 0}, &inode, &unreadable)) {
            // An inode that just failed (its sector, or its check through a
            // copy) is not read again here: the folder stays marked.
            f.runs.clear();
            if (unreadable)
                cur->fileInfoList[index].contentsUnread = 1;
        } else {
            ExtFileMap map(reader(), r);
            if (!map.Runs(inode, f.runs))
                f.runs.clear();
            else if (map.mapUnread())
                cur->fileInfoList[index].contentsUnread = 1;
        }
        qint64 runBlocks = 0;
        for (const FileFragment& run : f.runs)
            runBlocks += (run.isHole() ? run.endSec : run.endSec - run.startSec + 1) / std::max(1, r.secPerBlock);
        const qint64 sizeBlocks = (dir.fileSize + r.blockSize - 1) / r.blockSize;
        f.blocks = sizeBlocks > 0 ? std::min(sizeBlocks, runBlocks) : runBlocks;
        f.cursor.blocksLeft = f.blocks;
        return f;
    };
    // An explicit stack: the depth of the directory tree never reaches the
    // call stack, and the visited set keeps a linked directory from being read twice.
    std::vector<Frame> stack;
    stack.push_back(makeFrame(dirIndex, 0, false));
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.pending.size()) {
            if (!LoadNextBlock(f))
                stack.pop_back();
            continue;
        }
        // A stopped tree build is the scan's own; a copy's reading stops with the copy.
        const bool stopped = m_scanning ? Public::TreeBuildStopRequested() : Public::stopCopy != 0;
        if (cur->fileInfoList.size() >= kMaxEntries || stopped) {
            // What was left unread is not known: the folder never passes for whole.
            cur->fileInfoList[f.dirIndex].contentsUnread = 1;
            break;
        }
        PendingChild& c = f.pending[f.next++];
        const int parent = f.dirIndex;
        const int depth = f.depth;
        ExtFileInfo e;
        e.fileName = std::move(c.name);
        e.deleted = c.deleted;
        e.fileType = c.fileType;
        e.entryPos = c.entryPos;
        cur->fileInfoList.append(std::move(e));
        const int index = cur->fileInfoList.size() - 1;
        cur->fileInfoList[parent].childFileIndexList.append(index);
        ExtInode inode;
        if (!CompleteLastEntry(c.inode, &inode) || cur->fileInfoList[index].fileType != 2)
            continue;
        if (depth + 1 >= kMaxDirDepth || m_visitedDirs.contains(c.inode))
            continue;
        // A deleted folder is read while its inode still maps its blocks; one
        // whose inode is a live file or folder again holds someone else's entries.
        if (c.deleted && (!inode.isDirectoryMode() || inode.inUse()))
            continue;
        m_visitedDirs.insert(c.inode);
        if (m_target)
            m_walkedDirs.push_back(index);
        stack.push_back(makeFrame(index, depth + 1, true));  // f is not used after this
    }
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadDir(int dirIndex)
{
    DropInodeChunk();
    Walk(dirIndex);
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadFolderInto(DbrInfoExt& record, TakenFolders* taken, FolderMisses* misses)
{
    if (record.fileInfoList.size() != 1 || record.fileInfoList[0].inode == 0)
        return;
    m_failedBlocks.clear();
    m_target = &record;
    m_scanning = false;
    DropInodeChunk();
    m_visitedDirs.clear();
    m_ownTries.forget();
    m_walkedDirs.clear();
    // A volume known by a record line alone reads its layout from itself
    // first: no descriptor is read by a guessed one.
    if (!record.descriptorLayout.known)
        if (const std::shared_ptr<const DbrInfoExt> layout = TableTries().withLayout(reader(), record))
            ExtTakeLayout(*layout, &record);
    const quint32 n = record.fileInfoList[0].inode;
    // The folders the copy already took are named below, not read again.
    if (taken)
        for (qint64 inode : *taken)
            if (inode > 0 && inode <= 0xFFFFFFFF)
                m_visitedDirs.insert(quint32(inode));
    m_visitedDirs.insert(n);
    ExtFileInfo& folder = record.fileInfoList[0];
    folder.fileType = 2;
    folder.contentsUnread = 0;
    folder.inodeUnread = 0;
    ExtInode inode;
    // A folder whose inode is now some other kind of file holds no entries.
    if (ReadInodeInto(n, folder, &inode) && inode.isDirectoryMode()) {
        m_walkedDirs.push_back(0);
        Walk(0);
    }
    if (taken)
        for (int i : m_walkedDirs) {
            const ExtFileInfo& e = record.fileInfoList[i];
            if (!e.contentsUnread && !e.deleted)
                taken->insert(e.inode);
        }
    // Every other miss sets the mark to 1 (a block failing after it adds
    // to it): only a folder whose mark is the blocks' alone missed nothing more.
    for (int i = 0; i < record.fileInfoList.size(); ++i) {
        quint8& mark = record.fileInfoList[i].contentsUnread;
        if (!mark)
            continue;
        if (misses && mark == kBlocksUnread)
            misses->pieces.insert(i, m_failedBlocks.value(i));
        else if (misses)
            misses->other.insert(i);
        mark = 1;
    }
    m_failedBlocks.clear();
    m_walkedDirs.clear();
    m_ownTries.forget();
    DropInodeChunk();
    m_target = nullptr;
    m_scanning = true;
}

template class ExtTreeBuilder<ExtKind::Ext4>;
template class ExtTreeBuilder<ExtKind::Ext3>;
