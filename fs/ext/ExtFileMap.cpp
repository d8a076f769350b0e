// Inode places, extent trees and block maps turned into runs.
#include "fs/ext/ExtFileMap.h"

#include "core/ByteView.h"
#include "core/SectorReader.h"
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "fs/ext/ExtTableTries.h"

#include <QSet>

#include <algorithm>

namespace {

void AppendBlocks(std::vector<FileFragment>& runs, const DbrInfoExt& r, quint64 block, quint64 count)
{
    FileFragment f;
    f.startSec = r.partitionStartSector + static_cast<qint64>(block) * r.secPerBlock;
    f.endSec = r.partitionStartSector + static_cast<qint64>(block + count) * r.secPerBlock - 1;
    runs.push_back(f);
}

// Adds block b to the run being gathered, or closes that run and starts a new one.
void ExtendRun(std::vector<FileFragment>& runs, const DbrInfoExt& r, quint64& runStart, quint64& runLen, quint64 b)
{
    if (runLen > 0 && b == runStart + runLen) {
        ++runLen;
        return;
    }
    if (runLen > 0)
        AppendBlocks(runs, r, runStart, runLen);
    runStart = b;
    runLen = 1;
}

// Data blocks one block-map pointer at that depth stands for (0: a data block).
qint64 BlocksBelow(qint64 perBlock, int depth)
{
    qint64 n = 1;
    for (int i = 0; i < depth; ++i)
        n *= perBlock;
    return n;
}

// A hole of up to count blocks, no more than the file has left; joined to a hole just before it.
void AppendHole(std::vector<FileFragment>& runs, const DbrInfoExt& r, qint64& budget, qint64 count)
{
    const qint64 take = std::min(budget, count);
    if (take <= 0)
        return;
    budget -= take;
    const qint64 sectors = take * r.secPerBlock;
    if (!runs.empty() && runs.back().isHole())
        runs.back().endSec += sectors;
    else
        runs.push_back(FileFragment::Hole(sectors));
}

// A list of holes alone says nothing of where the bytes were (a deleted
// inode has its map cleared): no list, so the copy reports the file as not
// found whole instead of writing zeros as if they were its bytes.
void DropOnlyHoles(std::vector<FileFragment>& runs)
{
    if (std::all_of(runs.begin(), runs.end(), [](const FileFragment& f) { return f.isHole(); }))
        runs.clear();
}

// Logical blocks the inode's size covers, within what an extent can name.
quint64 SizeBlocks(const ExtInode& inode, const DbrInfoExt& r)
{
    const quint64 blockSize = static_cast<quint64>(r.blockSize);
    return std::min<quint64>(inode.size / blockSize + (inode.size % blockSize ? 1 : 0), ExtFileMap::kMaxLogicalBlocks);
}

}  // namespace

qint64 ExtInodeGroup(const DbrInfoExt& r, quint32 n)
{
    if (r.inodesPerGroup <= 0 || r.inodeSize < 128 || n == 0 || n > static_cast<quint32>(r.inodeCount))
        return -1;
    return (n - 1) / static_cast<quint32>(r.inodesPerGroup);
}

bool ExtLocateInodeBy(const DbrInfoExt& r, const ExtGroupDesc& desc, quint32 n, ExtInodePlace* place)
{
    if (ExtInodeGroup(r, n) < 0 || !desc.valid)
        return false;
    const quint32 k = (n - 1) % static_cast<quint32>(r.inodesPerGroup);
    const qint64 byteInTable = static_cast<qint64>(k) * r.inodeSize;
    place->tableSec = desc.inodeTableSec;
    // The descriptor was only marked valid with the whole table inside the file system.
    place->tableSectors = (static_cast<qint64>(r.inodesPerGroup) * r.inodeSize + 511) / 512;
    place->sector = byteInTable / 512;
    place->offset = static_cast<int>(byteInTable % 512);
    return true;
}

bool ExtLocateInode(const DbrInfoExt& r, quint32 n, ExtInodePlace* place)
{
    const qint64 g = ExtInodeGroup(r, n);
    if (g < 0 || g >= r.groupDescList.size())
        return false;
    return ExtLocateInodeBy(r, r.groupDescList[static_cast<int>(g)], n, place);
}

bool ExtInodeGroupUnread(const DbrInfoExt& r, quint32 n)
{
    const qint64 g = ExtInodeGroup(r, n);
    return g >= 0 && g < r.groupDescList.size() && r.groupDescList[static_cast<int>(g)].unread;
}

bool ExtHasMappedBlocks(const ExtInode& in)
{
    if (in.flags & kExtInodeInlineDataFlag)
        return false;
    switch (in.mode & 0xF000) {
    case 0x8000:  // regular file
    case 0x4000:  // directory
        return true;
    case 0xA000:  // symlink: a short target lives in i_block itself
        return in.size >= 60;
    default:
        return false;
    }
}

bool ExtFileMap::Runs(const ExtInode& inode, std::vector<FileFragment>& runs)
{
    runs.clear();
    if (!ExtHasMappedBlocks(inode))
        return true;
    if (inode.flags & kExtInodeExtentsFlag)
        return ExtentRuns(inode, runs);
    const quint64 blockSize = static_cast<quint64>(m_record.blockSize);
    const qint64 fileBlocks = static_cast<qint64>((inode.size + blockSize - 1) / blockSize);
    BlockMapRuns(inode.iBlock, std::min(fileBlocks, m_record.blockCount), runs);
    return true;
}

bool ExtFileMap::ExtentRuns(const ExtInode& inode, std::vector<FileFragment>& runs)
{
    const DbrInfoExt& r = m_record;
    ExtExtentNode root;
    if (!ParseExtExtentNode(inode.iBlock.data(), inode.iBlock.size(), &root).ok())
        return true;  // no readable tree: no runs, the entry is kept
    struct Level {
        ExtExtentNode node;
        std::size_t next = 0;
    };
    // Most files keep their extents in the inode: no stack, no visited set.
    std::vector<Level> stack;
    stack.push_back({std::move(root), 0});
    QSet<quint64> visitedNodes;
    quint64 expected = 0;
    const quint64 blockCount = static_cast<quint64>(r.blockCount);
    const qint64 spb = r.secPerBlock;
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.node.entries.size()) {
            stack.pop_back();
            continue;
        }
        const ExtExtentEntry e = top.node.entries[top.next++];
        if (top.node.depth == 0) {
            // Extents come in logical order; one that goes back would put bytes twice.
            if (e.logicalBlock < expected)
                return true;
            if (e.start == 0 || e.start > blockCount || e.length > blockCount - e.start)
                return false;
            if (runs.size() + 2 > static_cast<std::size_t>(kMaxRunsPerFile))
                return true;
            // Blocks no extent maps (a sparse file) and blocks allocated but
            // never written both read as zeros.
            if (e.logicalBlock > expected)
                runs.push_back(FileFragment::Hole(static_cast<qint64>(e.logicalBlock - expected) * spb));
            if (e.unwritten)
                runs.push_back(FileFragment::Hole(static_cast<qint64>(e.length) * spb));
            else
                AppendBlocks(runs, r, e.start, e.length);
            expected = static_cast<quint64>(e.logicalBlock) + e.length;
            continue;
        }
        // An index entry: its child must be a node one level down, met once.
        // A child that cannot be followed ends the list where it is, so the
        // blocks it maps are never taken for a hole.
        const quint16 childDepth = static_cast<quint16>(top.node.depth - 1);
        if (e.start == 0 || e.start >= blockCount || visitedNodes.contains(e.start))
            return true;
        visitedNodes.insert(e.start);
        m_block.assign(static_cast<std::size_t>(r.blockSize), 0);
        const qint64 sec = r.partitionStartSector + static_cast<qint64>(e.start) * r.secPerBlock;
        if (!m_reader.read(sec, m_block.data(), r.blockSize).ok()) {
            // Blocks past the size (preallocated) are no loss; anything before it is.
            m_mapUnread = m_mapUnread || e.logicalBlock < SizeBlocks(inode, r);
            return true;
        }
        ExtExtentNode child;
        if (!ParseExtExtentNode(m_block.data(), m_block.size(), &child).ok() || child.depth != childDepth)
            return true;
        stack.push_back({std::move(child), 0});
    }
    // The file may end in a hole: the blocks past the last extent up to its size.
    const quint64 sizeBlocks = SizeBlocks(inode, r);
    if (sizeBlocks > expected)
        runs.push_back(FileFragment::Hole(static_cast<qint64>(sizeBlocks - expected) * spb));
    DropOnlyHoles(runs);
    return true;
}

void ExtFileMap::BlockMapRuns(const std::array<std::uint8_t, 60>& iBlock, qint64 fileBlocks,
                              std::vector<FileFragment>& runs)
{
    const DbrInfoExt& r = m_record;
    const std::array<quint32, 15> slotValues = ParseExtBlockMap(iBlock);
    qint64 budget = fileBlocks;
    const qint64 perBlock = r.blockSize / 4;
    if (perBlock <= 0)
        return;
    // Indirect blocks a map of fileBlocks blocks can need, at most.
    qint64 readsLeft = 2 * ((fileBlocks + perBlock - 1) / perBlock) + 3;
    const quint64 blockCount = static_cast<quint64>(r.blockCount);
    quint64 runStart = 0, runLen = 0;
    for (int k = 0; k < 15 && budget > 0; ++k) {
        const quint32 b = slotValues[static_cast<std::size_t>(k)];
        if (b >= blockCount)
            break;
        if (runLen > 0 && (k >= 12 || b == 0)) {
            AppendBlocks(runs, r, runStart, runLen);
            runLen = 0;
        }
        if (b == 0) {
            // A slot of 0 maps a hole (a sparse file) of every block below it.
            AppendHole(runs, r, budget, k < 12 ? 1 : BlocksBelow(perBlock, k - 11));
            continue;
        }
        if (k < 12) {
            ExtendRun(runs, r, runStart, runLen, b);
            --budget;
            continue;
        }
        // A map that cannot be read ends the list: what follows could not be placed.
        if (!ReadIndirect(k - 11, b, runs, budget, readsLeft))
            break;
    }
    if (runLen > 0)
        AppendBlocks(runs, r, runStart, runLen);
    DropOnlyHoles(runs);
}

bool ExtFileMap::ReadIndirect(int level, quint32 block, std::vector<FileFragment>& runs, qint64& budget,
                              qint64& readsLeft)
{
    // level 1: data blocks; 2: single indirect blocks; 3: double indirect blocks.
    if (budget <= 0)
        return true;
    if (readsLeft <= 0)
        return false;
    --readsLeft;
    const DbrInfoExt& r = m_record;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(r.blockSize));
    const qint64 sec = r.partitionStartSector + static_cast<qint64>(block) * r.secPerBlock;
    if (!m_reader.read(sec, buf.data(), r.blockSize).ok()) {
        m_mapUnread = true;  // read only while the file still has blocks to place
        return false;
    }
    const quint64 blockCount = static_cast<quint64>(r.blockCount);
    const qint64 perBlock = r.blockSize / 4;
    quint64 runStart = 0, runLen = 0;
    bool ok = true;
    for (int off = 0; off + 4 <= r.blockSize && budget > 0; off += 4) {
        const quint32 b = bytes::ByteView(buf.data(), buf.size()).le32(std::size_t(off));
        if (b >= blockCount) {
            ok = false;
            break;
        }
        if (runLen > 0 && (level > 1 || b == 0)) {
            AppendBlocks(runs, r, runStart, runLen);
            runLen = 0;
        }
        if (b == 0) {
            AppendHole(runs, r, budget, BlocksBelow(perBlock, level - 1));
            continue;
        }
        if (level > 1) {
            if (!ReadIndirect(level - 1, b, runs, budget, readsLeft)) {
                ok = false;
                break;
            }
            continue;
        }
        ExtendRun(runs, r, runStart, runLen, b);
        --budget;
    }
    if (runLen > 0)
        AppendBlocks(runs, r, runStart, runLen);
    return ok;
}

namespace {

enum class InodeRead { Ok, Unreadable, NotAnInode };

InodeRead ReadInode(SectorReader& reader, const DbrInfoExt& record, quint32 n, ExtInode* inode,
                    const ExtEntrySays& says, bool* tableAgain = nullptr)
{
    const qint64 g = ExtInodeGroup(record, n);
    if (g < 0 || g >= record.groupDescList.size())
        return InodeRead::NotAnInode;
    ExtGroupDesc desc = record.groupDescList[static_cast<int>(g)];
    // Outside a pass nothing is kept from one inode to the next.
    ExtTableTries once;
    ExtTableTries* shared = ExtTableTriesThisPass(record);
    ExtTableTries& tries = shared ? *shared : once;
    // The record with the volume's own layout, read from its superblock
    // where a record line left it unknown.
    std::shared_ptr<const DbrInfoExt> volume;
    if (!desc.valid) {
        // The scan could read no copy of the group's descriptor: it is read
        // again first, and the inode stays unreadable while none reads.
        if (!desc.unread)
            return InodeRead::NotAnInode;
        volume = tries.withLayout(reader, record);
        if (!volume)
            return InodeRead::Unreadable;
        desc = tries.again(reader, *volume, g);
        if (desc.unread)
            return InodeRead::Unreadable;
    } else if (desc.fromCopy) {
        // The table's own descriptor beats its copies wherever it reads.
        volume = tries.withLayout(reader, record);
        const ExtGroupDesc own = volume ? tries.own(reader, *volume, g) : ExtGroupDesc();
        if (own.valid) {
            desc = own;
            if (tableAgain)
                *tableAgain = true;
        }
    }
    const DbrInfoExt& r = volume ? *volume : record;
    ExtInodePlace place;
    if (!ExtLocateInodeBy(r, desc, n, &place) || place.sector >= place.tableSectors)
        return InodeRead::NotAnInode;
    // The whole inode where a copy's must show its checksum (one sector
    // holds it unless the inodes are larger).
    const bool check = desc.fromCopy;
    const int bytes = check && r.inodeSize > 512 ? r.inodeSize : 512;
    if (place.sector + bytes / 512 > place.tableSectors)
        return InodeRead::NotAnInode;
    std::uint8_t sector[512];
    std::vector<std::uint8_t> larger(bytes > 512 ? static_cast<std::size_t>(bytes) : 0);
    std::uint8_t* buffer = bytes > 512 ? larger.data() : sector;
    if (!reader.read(place.tableSec + place.sector, buffer, bytes).ok())
        return InodeRead::Unreadable;
    const std::uint8_t* raw = buffer + place.offset;
    const std::size_t size = static_cast<std::size_t>(bytes - place.offset);
    if (!ParseExtInode(raw, size, inode).ok())
        return InodeRead::NotAnInode;
    // Through a copy, an inode that is not the entry's is not read: it
    // waits, listed, for the table.
    if (check && !ExtCopiedInodeHolds(raw, size, r, n, *inode, says))
        return InodeRead::Unreadable;
    return InodeRead::Ok;
}

}  // namespace

bool ExtReadInode(SectorReader& reader, const DbrInfoExt& record, quint32 n, ExtInode* inode, const ExtEntrySays& says)
{
    return ReadInode(reader, record, n, inode, says) == InodeRead::Ok;
}

ExtInodeRuns ExtMapInode(SectorReader& reader, const DbrInfoExt& record, quint32 n, const ExtEntrySays& says)
{
    ExtInodeRuns out;
    ExtInode inode;
    const InodeRead read = n == 0 ? InodeRead::NotAnInode : ReadInode(reader, record, n, &inode, says, &out.tableAgain);
    if (read != InodeRead::Ok) {
        out.mapRead = read != InodeRead::Unreadable;
        out.tableAgain = false;
        return out;
    }
    std::vector<FileFragment> runs;
    ExtFileMap map(reader, record);
    if (!map.Runs(inode, runs))
        return out;
    out.mapRead = !map.mapUnread();
    out.size = static_cast<qint64>(inode.size);  // 48 bits at most
    out.folder = inode.isDirectoryMode();
    out.runs.reserve(static_cast<int>(runs.size()));
    for (const FileFragment& f : runs)
        out.runs.append(f);
    return out;
}

ExtEntryKind ExtKindOfInode(const ExtInode& inode, bool deletedEntry)
{
    if (!inode.isDirectoryMode())
        return ExtEntryKind::File;
    // As the walk reads a deleted folder: only while its inode is not a live one.
    return deletedEntry && inode.inUse() ? ExtEntryKind::OthersFolder : ExtEntryKind::Folder;
}

ExtEntryKind ExtReadEntryKind(SectorReader& reader, const DbrInfoExt& record, quint32 n, bool deletedEntry)
{
    ExtInode inode;
    const ExtEntrySays says{0, deletedEntry};
    switch (n == 0 ? InodeRead::NotAnInode : ReadInode(reader, record, n, &inode, says)) {
    case InodeRead::Ok:
        return ExtKindOfInode(inode, deletedEntry);
    case InodeRead::Unreadable:
        return ExtEntryKind::NotRead;
    case InodeRead::NotAnInode:
        break;
    }
    return ExtEntryKind::File;
}

QList<FileFragment> ExtEntryRuns(SectorReader& reader, const DbrInfoExt& record, const ExtFileInfo& entry)
{
    return ExtMapInode(reader, record, entry.inode, {entry.fileType, entry.deleted != 0}).runs;
}

std::shared_ptr<const DbrInfoExt> ExtMapGeometry(const DbrInfoExt& record)
{
    auto geometry = std::make_shared<DbrInfoExt>(record);
    geometry->fileInfoList = QVector<ExtFileInfo>();
    geometry->names.reset();
    return geometry;
}
