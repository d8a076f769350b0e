// The Ext walk: descriptors, inodes, extents, block maps and directories.
#include "fs/ext/BuildTree_Ext.h"

#include "core/ByteView.h"
#include "core/Public.h"
#include "core/SectorReader.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr int kChunkBytes = 65536;
constexpr int kChunkSectors = kChunkBytes / 512;

// True when the inode's i_block names data blocks (not a device number, a
// fast symlink's target or inline data).
bool HasMappedBlocks(const ExtInode& in)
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

void AppendBlocks(QList<FileFragment>& runs, const DbrInfoExt& r, quint64 block, quint64 count)
{
    FileFragment f;
    f.startSec = r.partitionStartSector + static_cast<qint64>(block) * r.secPerBlock;
    f.endSec = r.partitionStartSector + static_cast<qint64>(block + count) * r.secPerBlock - 1;
    runs.append(f);
}

// Adds block b to the run being gathered, or closes that run and starts a new one.
void ExtendRun(QList<FileFragment>& runs, const DbrInfoExt& r, quint64& runStart, quint64& runLen, quint64 b)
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
void AppendHole(QList<FileFragment>& runs, const DbrInfoExt& r, qint64& budget, qint64 count)
{
    const qint64 take = std::min(budget, count);
    if (take <= 0)
        return;
    budget -= take;
    const qint64 sectors = take * r.secPerBlock;
    if (!runs.isEmpty() && runs.last().isHole())
        runs.last().endSec += sectors;
    else
        runs.append(FileFragment::Hole(sectors));
}

// A list of holes alone says nothing of where the bytes were (a deleted
// inode has its map cleared): no list, so the copy reports the file as not
// found whole instead of writing zeros as if they were its bytes.
QList<FileFragment> WithoutOnlyHoles(QList<FileFragment> runs)
{
    for (const FileFragment& f : runs)
        if (!f.isHole())
            return runs;
    return {};
}

}  // namespace

QList<ExtGroupDesc> ExtReadGroupDescriptors(SectorReader& reader, const DbrInfoExt& r)
{
    QList<ExtGroupDesc> result;
    if (r.groupCount <= 0 || r.secPerBlock <= 0 || r.descSize <= 0 || r.descSize > kChunkBytes)
        return result;
    const ExtGeometry g = ExtGeometryOf(r);
    const qint64 table = ExtDescriptorTableSector(r.partitionStartSector, r.firstDataBlock, r.secPerBlock);
    const int perChunk = kChunkBytes / r.descSize;
    std::vector<std::uint8_t> chunk(kChunkBytes);
    int taken = 0;
    for (qint64 c = 0; taken < r.groupCount; ++c) {
        const int count = std::min(perChunk, r.groupCount - taken);
        std::vector<ExtGroupDesc> descs;
        descs.reserve(static_cast<std::size_t>(count));
        if (reader.read(table + c * kChunkSectors, chunk.data(), kChunkBytes).ok())
            ParseExtGroupDescs(chunk.data(), chunk.size(), r.descSize, count, g, &descs);
        // A chunk that cannot be read keeps its groups' places with invalid entries.
        descs.resize(static_cast<std::size_t>(count));
        for (const ExtGroupDesc& d : descs)
            result.append(d);
        taken += count;
    }
    return result;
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
bool ExtTreeBuilder<Kind>::ReadInodeInto(quint32 n, ExtFileInfo& w, ExtInode* parsed)
{
    QList<DbrInfoExt>& list = List();
    if (m_current < 0 || m_current >= list.size())
        return false;
    const DbrInfoExt& r = list[m_current];
    if (!w.fileName.isEmpty() && w.fileName.size() <= 49)
        Public::scanFileName.offer(w.fileName);
    if (r.inodesPerGroup <= 0 || r.inodeSize < 128 || n == 0 || n > static_cast<quint32>(r.inodeCount))
        return false;
    const quint32 g = (n - 1) / static_cast<quint32>(r.inodesPerGroup);
    const quint32 k = (n - 1) % static_cast<quint32>(r.inodesPerGroup);
    if (g >= static_cast<quint32>(r.groupDescList.size()) || !r.groupDescList[static_cast<int>(g)].valid)
        return false;
    const qint64 byteInTable = static_cast<qint64>(k) * r.inodeSize;
    // The descriptor was only marked valid with the whole table inside the file system.
    const qint64 tableSectors = (static_cast<qint64>(r.inodesPerGroup) * r.inodeSize + 511) / 512;
    const int offset = static_cast<int>(byteInTable % 512);
    const std::uint8_t* sectorBuf =
        InodeTableSector(r.groupDescList[static_cast<int>(g)].inodeTableSec, tableSectors, byteInTable / 512);
    if (!sectorBuf)
        return false;
    ExtInode inode;
    if (!ParseExtInode(sectorBuf + offset, static_cast<std::size_t>(512 - offset), &inode).ok())
        return false;

    QList<FileFragment> runs;
    if (HasMappedBlocks(inode)) {
        if (inode.flags & kExtInodeExtentsFlag) {
            if (!ExtentRuns(inode, runs))
                return false;
        } else {
            const qint64 fileBlocks = static_cast<qint64>((inode.size + static_cast<quint64>(r.blockSize) - 1)
                                                          / static_cast<quint64>(r.blockSize));
            runs = GetFileFragment(inode.iBlock, std::min(fileBlocks, r.blockCount));
        }
    }
    w.accessTime = static_cast<qint64>(inode.atime);
    w.fileSize = static_cast<qint64>(inode.size);
    w.fragmentList = std::move(runs);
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
    if (!reader().read(tableSec + index, m_sector, 512).ok())
        return nullptr;
    return m_sector;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::ExtentRuns(const ExtInode& inode, QList<FileFragment>& runs)
{
    const DbrInfoExt& r = List()[m_current];
    ExtExtentNode root;
    if (!ParseExtExtentNode(inode.iBlock.data(), inode.iBlock.size(), &root).ok())
        return true;  // no readable tree: no runs, the entry is kept
    struct Level {
        ExtExtentNode node;
        std::size_t next = 0;
    };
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
            if (runs.size() + 2 > kMaxRunsPerFile)
                return true;
            // Blocks no extent maps (a sparse file) and blocks allocated but
            // never written both read as zeros.
            if (e.logicalBlock > expected)
                runs.append(FileFragment::Hole(static_cast<qint64>(e.logicalBlock - expected) * spb));
            if (e.unwritten)
                runs.append(FileFragment::Hole(static_cast<qint64>(e.length) * spb));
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
        if (!reader().read(sec, m_block.data(), r.blockSize).ok())
            return true;
        ExtExtentNode child;
        if (!ParseExtExtentNode(m_block.data(), m_block.size(), &child).ok() || child.depth != childDepth)
            return true;
        stack.push_back({std::move(child), 0});
    }
    // The file may end in a hole: the blocks past the last extent up to its size.
    const quint64 sizeBlocks = std::min<quint64>(
        inode.size / static_cast<quint64>(r.blockSize) + (inode.size % static_cast<quint64>(r.blockSize) ? 1 : 0),
        kMaxLogicalBlocks);
    if (sizeBlocks > expected)
        runs.append(FileFragment::Hole(static_cast<qint64>(sizeBlocks - expected) * spb));
    runs = WithoutOnlyHoles(std::move(runs));
    return true;
}

template <ExtKind Kind>
QList<FileFragment> ExtTreeBuilder<Kind>::GetFileFragment(const std::array<std::uint8_t, 60>& iBlock,
                                                          qint64 fileBlocks)
{
    QList<FileFragment> runs;
    if (m_current < 0 || m_current >= List().size())
        return runs;
    const DbrInfoExt& r = List()[m_current];
    const std::array<quint32, 15> slotValues = ParseExtBlockMap(iBlock);
    qint64 budget = fileBlocks;
    const qint64 perBlock = r.blockSize / 4;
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
    return WithoutOnlyHoles(runs);
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::ReadIndirect(int level, quint32 block, QList<FileFragment>& runs, qint64& budget,
                                        qint64& readsLeft)
{
    // level 1: data blocks; 2: single indirect blocks; 3: double indirect blocks.
    if (budget <= 0)
        return true;
    if (readsLeft <= 0)
        return false;
    --readsLeft;
    const DbrInfoExt& r = List()[m_current];
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(r.blockSize));
    const qint64 sec = r.partitionStartSector + static_cast<qint64>(block) * r.secPerBlock;
    if (!reader().read(sec, buf.data(), r.blockSize).ok())
        return false;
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

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::CompleteLastEntry(quint32 n, ExtInode* parsed)
{
    QList<DbrInfoExt>& list = List();
    // Filled in place: ReadInodeInto writes the entry (runs included) only
    // once the inode has been read whole, so a failure leaves it as it was.
    return ReadInodeInto(n, list[m_current].fileInfoList.last(), parsed);
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadInode(int inodeNumber)
{
    DropInodeChunk();
    QList<DbrInfoExt>& list = List();
    if (m_current < 0 || m_current >= list.size() || inodeNumber <= 0)
        return;
    const quint32 n = static_cast<quint32>(inodeNumber);
    if (list[m_current].fileInfoList.isEmpty()) {
        if (n != kExtRootInode)
            return;
        ExtFileInfo root;
        root.fileType = 2;
        if (ReadInodeInto(n, root))
            list[m_current].fileInfoList.append(root);
        return;
    }
    if (!CompleteLastEntry(n))
        return;
    const int last = list[m_current].fileInfoList.size() - 1;
    if (list[m_current].fileInfoList[last].fileType == 2 && !m_visitedDirs.contains(n)) {
        m_visitedDirs.insert(n);
        ReadDir(last);
    }
}

template <ExtKind Kind>
std::vector<typename ExtTreeBuilder<Kind>::PendingChild>
ExtTreeBuilder<Kind>::DeletedChildren(const std::uint8_t* data, std::size_t size) const
{
    std::vector<PendingChild> out;
    const DbrInfoExt& r = List()[m_current];
    for (const ExtDirRecord& d : ParseExtDeletedEntries(data, size, static_cast<quint32>(r.inodeCount))) {
        PendingChild c;
        c.inode = d.inode;
        c.fileType = d.fileType;
        c.deleted = 1;
        c.name = QString::fromUtf8(d.name);
        out.push_back(std::move(c));
    }
    return out;
}

template <ExtKind Kind>
bool ExtTreeBuilder<Kind>::LoadNextBlock(Frame& f)
{
    const DbrInfoExt& r = List()[m_current];
    f.pending.clear();
    f.next = 0;
    while (f.runIndex < f.runs.size() && f.blocksLeft > 0) {
        const FileFragment& run = f.runs[f.runIndex];
        if (run.isHole()) {
            f.blocksLeft -= run.endSec / std::max(1, r.secPerBlock);
            ++f.runIndex;
            f.sector = -1;
            continue;
        }
        if (run.startSec > r.endSec)
            return false;  // a run beyond the partition ends the directory
        if (f.sector < 0)
            f.sector = run.startSec;
        if (f.sector > run.endSec) {
            ++f.runIndex;
            f.sector = -1;
            continue;
        }
        const qint64 sec = f.sector;
        f.sector += r.secPerBlock;
        --f.blocksLeft;
        // Each directory block is read and parsed on its own, whatever the block size.
        m_block.assign(static_cast<std::size_t>(r.blockSize), 0);
        if (!reader().read(sec, m_block.data(), r.blockSize).ok())
            continue;
        ExtDirBlock block;
        ParseExtDirBlock(m_block.data(), m_block.size(), static_cast<quint32>(r.inodeCount), &block);
        for (const ExtDirRecord& d : block.live) {
            if (d.inode <= 10 || d.name == "." || d.name == "..")
                continue;
            PendingChild c;
            c.inode = d.inode;
            c.fileType = d.fileType;
            c.deleted = f.deleted ? 1 : 0;
            c.name = QString::fromUtf8(d.name);
            f.pending.push_back(std::move(c));
        }
        for (const ExtDirRecord& d : block.cleared) {
            if (d.name == "." || d.name == "..")
                continue;
            // Only the name is left: the entry is listed without an inode.
            PendingChild c;
            c.fileType = d.fileType;
            c.deleted = 1;
            c.name = QString::fromUtf8(d.name);
            f.pending.push_back(std::move(c));
        }
        for (const ExtDirSlack& s : block.slacks) {
            std::vector<PendingChild> del = DeletedChildren(m_block.data() + s.offset, static_cast<std::size_t>(s.length));
            for (PendingChild& c : del)
                f.pending.push_back(std::move(c));
        }
        return true;
    }
    return false;
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::Walk(int dirIndex, std::vector<PendingChild> initial, bool readBlocks)
{
    QList<DbrInfoExt>& list = List();
    if (m_current < 0 || m_current >= list.size())
        return;
    if (dirIndex < 0 || dirIndex >= list[m_current].fileInfoList.size())
        return;
    auto makeFrame = [&](int index, int depth, bool blocks) {
        const DbrInfoExt& r = list[m_current];
        const ExtFileInfo& dir = r.fileInfoList[index];
        Frame f;
        f.dirIndex = index;
        f.depth = depth;
        f.deleted = dir.deleted != 0;
        if (blocks) {
            f.runs = dir.fragmentList;
            qint64 runBlocks = 0;
            for (const FileFragment& run : f.runs)
                runBlocks += (run.isHole() ? run.endSec : run.endSec - run.startSec + 1) / std::max(1, r.secPerBlock);
            const qint64 sizeBlocks = (dir.fileSize + r.blockSize - 1) / r.blockSize;
            f.blocksLeft = sizeBlocks > 0 ? std::min(sizeBlocks, runBlocks) : runBlocks;
        }
        return f;
    };
    // An explicit stack: the depth of the directory tree never reaches the
    // call stack, and the visited set keeps a linked directory from being read twice.
    std::vector<Frame> stack;
    stack.push_back(makeFrame(dirIndex, 0, readBlocks));
    stack.back().pending = std::move(initial);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.pending.size()) {
            if (!LoadNextBlock(f))
                stack.pop_back();
            continue;
        }
        if (list[m_current].fileInfoList.size() >= kMaxEntries || Public::TreeBuildStopRequested())
            break;
        const PendingChild c = f.pending[f.next++];
        const int parent = f.dirIndex;
        const int depth = f.depth;
        ExtFileInfo e;
        e.fileName = c.name;
        e.deleted = c.deleted;
        e.fileType = c.fileType;
        list[m_current].fileInfoList.append(e);
        const int index = list[m_current].fileInfoList.size() - 1;
        list[m_current].fileInfoList[parent].childFileIndexList.append(index);
        ExtInode inode;
        if (!CompleteLastEntry(c.inode, &inode) || c.fileType != 2)
            continue;
        if (depth + 1 >= kMaxDirDepth || m_visitedDirs.contains(c.inode))
            continue;
        // A deleted folder is read while its inode still maps its blocks; one
        // whose inode is a live file or folder again holds someone else's entries.
        if (c.deleted && (!inode.isDirectoryMode() || inode.inUse()))
            continue;
        m_visitedDirs.insert(c.inode);
        stack.push_back(makeFrame(index, depth + 1, true));  // f is not used after this
    }
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadDir(int dirIndex)
{
    DropInodeChunk();
    Walk(dirIndex, {}, true);
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::ReadDirEntries(const QList<QByteArray>& slacks, int dirIndex)
{
    DropInodeChunk();
    if (m_current < 0 || m_current >= List().size())
        return;
    std::vector<PendingChild> children;
    for (const QByteArray& s : slacks) {
        std::vector<PendingChild> del =
            DeletedChildren(reinterpret_cast<const std::uint8_t*>(s.constData()), static_cast<std::size_t>(s.size()));
        for (PendingChild& c : del)
            children.push_back(std::move(c));
    }
    Walk(dirIndex, std::move(children), false);
}

template class ExtTreeBuilder<ExtKind::Ext4>;
template class ExtTreeBuilder<ExtKind::Ext3>;
