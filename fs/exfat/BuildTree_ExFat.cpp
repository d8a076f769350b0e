#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/exfat/ExFatChainRules.h"
#include "fs/exfat/ExFatRow.h"

#include "core/ByteView.h"
#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/ResultRows.h"
#include "core/VisitedRuns.h"

#include <QDebug>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QStandardItem>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace exfat;

namespace {

constexpr int kWindowBytes = 65536;
constexpr int kSectorsPerWindow = kWindowBytes / 512;

// Codes after which the first read of a folder is taken as good.
bool IsQuietCode(DWORD code)
{
    return code == 0 || code == 27 || code == 42 || code == 131 || code == 997;
}

}  // namespace

BuildTree_ExFat::BuildTree_ExFat() : BuildTree_ExFat(nullptr) {}

BuildTree_ExFat::BuildTree_ExFat(SectorReader* reader)
    : m_reader(reader), m_public(new Public), m_dirBuffer(kWindowBytes), m_setBuffer(kMaxSetEntries * kEntryBytes),
      m_fatCache(512)
{
    if (!m_reader) {
        m_ownReader.reset(new DiskSectorReader);
        m_reader = m_ownReader.get();
    }
}

BuildTree_ExFat::~BuildTree_ExFat()
{
    delete m_public;
}

void BuildTree_ExFat::run() { BuildExFatTree(); }

bool BuildTree_ExFat::stopRequested(const char* where)
{
    if (!Public::TreeBuildStopRequested())
        return false;
    status(QString::fromLatin1(where));
    return true;
}

void BuildTree_ExFat::status(const QString& text) { gui::SetText(Public::statusLabel, text); }

Geometry BuildTree_ExFat::geometry(int partition) const
{
    const DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    Geometry g;
    g.cluster0Sec = p.cluster0Sec;
    g.secPerCluster = p.secPerCluster;
    g.clusterCount = p.clusterCount;
    return g;
}

// ---- Entry sets --------------------------------------------------------

void BuildTree_ExFat::InitFileInfoExFat()
{
    m_fileInfo.fileName.clear();
    m_fileInfo.nameLength = 0;
    m_fileInfo.fileSize = 0;
    m_fileInfo.validLength = 0;
    m_fileInfo.hidden = 0;
    m_fileInfo.isDir = 0;
    m_fileInfo.deleted = 0;
    m_fileInfo.fatChain = 0;
    m_fileInfo.contentsUnread = 0;
    m_fileInfo.chainUnread = 0;
    m_fileInfo.entryPos = -1;
    m_fileInfo.parentValue = -1;
    m_fileInfo.firstCluster = -1;
    m_fileInfo.childFileIndexList.clear();
    m_fileInfo.fragmentList.clear();
    m_fileInfo.generalFlags = 0;
    m_fileInfo.dataLength = 0;
}

int BuildTree_ExFat::GetFileDirItem_1(const EntrySet& set)
{
    if (stopRequested("GetFileDirItem_1"))
        return 0;
    if ((set.type & 0x7F) != 0x05)
        return 1;
    // Times and flags come from every File entry, whatever its attributes:
    // a file without the archive bit is still a file of its own.
    m_fileInfo.createTime = StampTime(set.createStamp);
    m_fileInfo.createDate = StampDate(set.createStamp);
    m_fileInfo.modifyTime = StampTime(set.modifyStamp);
    m_fileInfo.modifyDate = StampDate(set.modifyStamp);
    m_fileInfo.accessTime = StampTime(set.accessStamp);
    m_fileInfo.accessDate = StampDate(set.accessStamp);
    m_fileInfo.hidden = set.hidden() ? 1 : 0;
    m_fileInfo.isDir = set.isDir() ? 1 : 0;
    m_fileInfo.deleted = set.deleted() ? 1 : 0;
    return 1;
}

void BuildTree_ExFat::GetFileDirItem_2(const EntrySet& set, int partition)
{
    if (stopRequested("GetFileDirItem_2") || !set.haveStream)
        return;
    const Geometry g = geometry(partition);
    // Sizes beyond what the cluster heap can hold are cut to it.
    const quint64 heap = quint64(qMax<qint64>(0, g.heapBytes()));
    m_fileInfo.nameLength = set.nameLength;
    // The file is DataLength bytes long, as Windows shows it; those past
    // ValidDataLength read as zeros. A length below the valid one (never
    // written so) keeps the valid one.
    m_fileInfo.fileSize = qint64(qMin(qMax(set.dataLength, set.validDataLength), heap));
    m_fileInfo.validLength = qint64(qMin(set.validDataLength, quint64(m_fileInfo.fileSize)));
    m_fileInfo.dataLength = qint64(qMin(set.dataLength, heap));
    m_fileInfo.generalFlags = set.generalFlags;
    m_fileInfo.firstCluster =
        set.firstCluster <= quint32(std::numeric_limits<qint32>::max()) ? qint32(set.firstCluster) : -1;
    if (set.generalFlags == 1 && m_fileInfo.fileSize > g.clusterBytes() && g.validCluster(set.firstCluster)) {
        m_fileInfo.fatChain = 1;
        GetFileFragment(partition);
    } else {
        m_fileInfo.fatChain = 0;
        m_fileInfo.fragmentList = ContiguousRun(g, set.firstCluster, m_fileInfo.fileSize);
    }
}

void BuildTree_ExFat::GetFileDirItem_3(const QString& chars)
{
    if (stopRequested("GetFileDirItem_3"))
        return;
    m_fileInfo.fileName.append(chars);
}

bool BuildTree_ExFat::fatLookup(int partition, qint64 cluster, quint32* value)
{
    m_fatLookupFailed = false;
    const DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    // A virtual partition has no known FAT: what lies below its heap is not one.
    if (p.fatStartSec < 0 || p.extraFlag == 1 || p.rootCluster == -1 || cluster < 0)
        return false;
    const qint64 sector = p.fatStartSec + cluster / 128;
    if (sector <= 0)
        return false;
    if (partition != m_fatCachePartition || sector != m_fatCacheSector) {
        m_fatCachePartition = -1;
        const SectorReadResult r = m_reader->read(sector, m_fatCache.data(), 512);
        if (!r.ok()) {
            m_fatFailedSector = sector;
            m_fatFailedCode = r.error;
            m_fatLookupFailed = true;
            return false;
        }
        m_fatCachePartition = partition;
        m_fatCacheSector = sector;
    }
    const std::size_t off = std::size_t(cluster % 128) * 4;
    *value = bytes::ByteView(m_fatCache.data(), m_fatCache.size()).le32(off);
    return true;
}

int BuildTree_ExFat::SeekNextCluster(int partition, qint32 cluster)
{
    if (stopRequested("SeekNextCluster"))
        return -1;
    quint32 e = 0;
    if (!fatLookup(partition, cluster, &e))
        return cluster + 1;
    // The end mark, a free or bad entry and anything out of range continue
    // with the adjacent cluster: the best guess for a freed chain.
    if (!geometry(partition).validCluster(e))
        return cluster + 1;
    return qint32(e);
}

void BuildTree_ExFat::GetFileFragment(int partition)
{
    const Geometry g = geometry(partition);
    const qint64 clusterBytes = g.clusterBytes();
    if (clusterBytes <= 0)
        return;
    const qint64 n = qMin<qint64>(ClustersFor(m_fileInfo.fileSize, clusterBytes), g.clusterCount);
    const qint64 inLast = m_fileInfo.fileSize - (n - 1) * clusterBytes;
    qint64 cur = m_fileInfo.firstCluster;
    FileFragment open{g.sectorOf(cur), g.sectorOf(cur) + g.secPerCluster - 1};
    // The clusters met so far, as runs (first -> last cluster): a chain that
    // leads back into itself ends there instead of listing the same sectors
    // again on every lap, with a new run each time.
    VisitedRuns closedRuns;
    qint64 openFirst = cur;
    auto met = [&](qint64 c) { return (c >= openFirst && c <= cur) || closedRuns.contains(c); };
    bool whole = true;
    // A rebuilt volume has no FAT to follow: a live file's clusters past its
    // first are not known, and the adjacent ones would be another file's.
    // (A folder's directory is walked by its own rule, DirWalkOf.)
    const bool linksNotKnown =
        !m_fileInfo.isDir && LinksNotKnown(Public::DbrList_ExFat[partition], m_fileInfo.deleted != 0);
    for (qint64 k = 1; k < n; ++k) {
        if (Public::TreeBuildStopRequested())
            return;
        if (linksNotKnown) {
            m_fileInfo.chainUnread = 1;
            whole = false;
            break;
        }
        qint64 next = SeekNextCluster(partition, qint32(cur));
        if (next < 0)
            return;
        if (m_fatLookupFailed && !m_fileInfo.deleted) {
            // The live file's link lies on a FAT sector that did not read:
            // not known, never guessed. The file keeps the runs before it
            // and the copy reads its chain again. (A deleted file's links
            // were freed: it goes on as a free entry would.)
            m_fileInfo.chainUnread = 1;
            giveFatRow();
            whole = false;
            break;
        }
        if (!g.validCluster(next))
            next = cur + 1;
        if (!g.validCluster(next) || met(next)) {
            whole = false;  // ran off the end of the heap, or looped
            break;
        }
        if (next == cur + 1) {
            open.endSec = g.sectorOf(next) + g.secPerCluster - 1;
        } else {
            m_fileInfo.fragmentList.append(open);
            closedRuns.add(openFirst, cur);
            openFirst = next;
            open = FileFragment{g.sectorOf(next), g.sectorOf(next) + g.secPerCluster - 1};
        }
        cur = next;
    }
    if (whole)
        open.endSec = g.sectorOf(cur) + inLast / 512;
    m_fileInfo.fragmentList.append(open);
}

bool BuildTree_ExFat::ReadFileDirItem(int partition, int pos, int parent, int windowEnd, qint32 cluster)
{
    Q_UNUSED(cluster);
    const int windowEntries = windowEnd / kEntryBytes;
    const int first = pos / kEntryBytes;
    if (first < 0 || first >= windowEntries)
        return true;
    const int count = 1 + m_dirBuffer[std::size_t(pos) + 1];
    // The File entry's place on the disk, before the walk moves on.
    const qint64 entryPos =
        (m_cursor.geo.sectorOf(m_currentCluster) + qint64(m_windowIndex) * kSectorsPerWindow) * 512 + pos;
    int have = qMin(count, windowEntries - first);
    std::memcpy(m_setBuffer.data(), m_dirBuffer.data() + pos, std::size_t(have) * kEntryBytes);
    m_entryPosition = qint16(first + have - 1);
    bool advanceFailed = false;
    bool crossed = false;
    while (have < count) {
        // The set runs on into the next window (or cluster).
        if (!UpDateReadClusterAndDirItemNum_Index(partition, m_currentCluster)) {
            advanceFailed = true;
            break;
        }
        if (m_cursor.windowPassedOver) {
            // The rest of the set lay on the window that did not read: the
            // set is dropped, and the walk goes on at the start of this one.
            m_entryPosition = -1;
            return true;
        }
        crossed = true;
        const int take = qMin(count - have, windowEntries);
        std::memcpy(m_setBuffer.data() + std::size_t(have) * kEntryBytes, m_dirBuffer.data(),
                    std::size_t(take) * kEntryBytes);
        have += take;
        m_entryPosition = qint16(take - 1);
    }
    if (crossed)
        ++m_setsAcrossWindows;

    if (crossed && m_cursor.guessOpen) {
        // The set ran on into a cluster guessed for a FAT entry that did not
        // read: the rest is its own only when the set's checksum holds.
        if (!SetChecksumHolds(m_setBuffer.data(), std::size_t(have) * kEntryBytes))
            return true;
        m_cursor.guessOpen = false;
    }
    const EntrySetParse parsed = ParseEntrySet(m_setBuffer.data(), std::size_t(have) * kEntryBytes);
    if (parsed.status != ParseStatus::Ok)
        return !advanceFailed;
    const EntrySet& set = parsed.set;
    if (advanceFailed && !set.haveStream)
        return false;  // the Stream Extension entry lay beyond a window that could not be read
    if (advanceFailed && folderMarked())
        return false;  // cut by a cluster that did not read: reading the folder again gives it whole
    GetFileDirItem_1(set);
    GetFileDirItem_2(set, partition);
    GetFileDirItem_3(set.name);
    if (m_fileInfo.fileName.isEmpty() || Public::TreeBuildStopRequested())
        return !advanceFailed;
    m_fileInfo.entryPos = entryPos;

    DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    // Each record is a set of at least two entries of the heap (plus the root
    // and the orphan folders). More can only come from folders whose clusters
    // overlap, each listing the same sets again: the walk ends there.
    const qint64 recordCap = geometry(partition).heapBytes() / (2 * kEntryBytes)
        + Public::exFatDirSectorList.size() + 1;
    if (p.fileInfoList.size() >= recordCap)
        return false;
    if (Public::scanFileName.offer(m_fileInfo.fileName))
        status(QStringLiteral("Exfat_文件数%2").arg(p.fileInfoList.size()));
    const int index = p.fileInfoList.size();
    p.fileInfoList.append(m_fileInfo);
    if (parent >= 0 && parent < index)
        p.fileInfoList[parent].childFileIndexList.append(index);
    if (m_fileInfo.isDir)
        queueDir(partition, index);
    return !advanceFailed;
}

void BuildTree_ExFat::queueDir(int partition, int recordIndex)
{
    const ExFatFileInfo& rec = Public::DbrList_ExFat[partition].fileInfoList[recordIndex];
    if (!geometry(partition).validCluster(rec.firstCluster))
        return;
    // One read per first cluster: a folder reached twice (a live and a deleted
    // set, or a link back to an ancestor) is read once. A live set takes over
    // a deleted one that has not been read yet.
    auto it = m_queuedClusters.constFind(rec.firstCluster);
    if (it != m_queuedClusters.constEnd()) {
        ExFatDirRef& ref = m_dirQueue[it.value()];
        if (ref.deleted && !rec.deleted && it.value() > m_queueReadPos) {
            ref.recordIndex = recordIndex;
            ref.name = rec.fileName;
            ref.deleted = 0;
        }
        return;
    }
    ExFatDirRef ref;
    ref.recordIndex = recordIndex;
    ref.firstCluster = rec.firstCluster;
    ref.name = rec.fileName;
    ref.deleted = rec.deleted;
    m_queuedClusters.insert(ref.firstCluster, m_dirQueue.size());
    m_dirQueue.append(ref);
}

BuildTree_ExFat::FolderTimes BuildTree_ExFat::GetLastModifiedTime(int partition, int dir)
{
    FolderTimes best;
    if (stopRequested("GetLastModifiedTime"))
        return best;
    const QList<ExFatFileInfo>& list = Public::DbrList_ExFat[partition].fileInfoList;
    if (dir < 0 || dir >= list.size())
        return best;
    for (int c : list[dir].childFileIndexList) {
        if (c <= 0 || c >= list.size())
            break;
        const ExFatFileInfo& e = list[c];
        if (e.modifyDate > best.modifyDate || (e.modifyDate == best.modifyDate && e.modifyTime > best.modifyTime)) {
            best.createTime = e.createTime;
            best.createDate = e.createDate;
            best.modifyTime = e.modifyTime;
            best.modifyDate = e.modifyDate;
            best.accessDate = e.accessDate;
            best.accessTime = e.accessTime;
        }
    }
    return best;
}

// ---- Directory walk ----------------------------------------------------

bool BuildTree_ExFat::readWindow(qint64 lba, bool firstRead, qint32 cluster)
{
    const int bytes = m_cursor.windowBytes;
    SectorReadResult r = m_reader->read(lba, m_dirBuffer.data(), bytes);
    if (!firstRead)
        return r.ok();
    if (r.result == 0)
        return false;  // the wait failed and the handle was re-opened: leave the folder unread
    if (r.ok())
        return true;
    const DWORD code = r.error;
    // Only the first read of a folder reports its error. Whatever the code,
    // a failed read leaves the folder unread: its buffer holds no directory.
    if (IsQuietCode(code))
        return false;
    const bool onGui = gui::OnGuiThread();
    if (!onGui)
        Public::buildTreeMutex.take();
    gui::AddScanErrorRow(int(code), lba);
    qDebug() << "errorCode" << code << lba << cluster;
    const bool reread = diskdrop::WaitForDiskBack(Public::buildTreeMutex, diskdrop::TreeBuild, code, !onGui);
    if (!onGui)
        Public::buildTreeMutex.give();
    if (reread && !Public::TreeBuildStopRequested()) {
        r = m_reader->read(lba, m_dirBuffer.data(), bytes);
        return r.ok();
    }
    return false;
}

bool BuildTree_ExFat::folderMarked() const
{
    const DirCursor& c = m_cursor;
    if (c.partition < 0 || c.partition >= Public::DbrList_ExFat.size())
        return false;
    const QList<ExFatFileInfo>& list = Public::DbrList_ExFat[c.partition].fileInfoList;
    return c.record >= 0 && c.record < list.size() && list[c.record].contentsUnread;
}

void BuildTree_ExFat::markContentsUnread()
{
    const DirCursor& c = m_cursor;
    if (c.partition < 0 || c.partition >= Public::DbrList_ExFat.size())
        return;
    QList<ExFatFileInfo>& list = Public::DbrList_ExFat[c.partition].fileInfoList;
    if (c.record >= 0 && c.record < list.size() && list[c.record].isDir)
        list[c.record].contentsUnread = 1;
}

void BuildTree_ExFat::guessFailed()
{
    m_cursor.guessOpen = false;
    markContentsUnread();
    giveFatRow();
}

void BuildTree_ExFat::giveFatRow()
{
    // The FAT sector is named once, as the first read of a folder is.
    const qint64 sector = m_fatFailedSector;
    if (sector < 0 || IsQuietCode(m_fatFailedCode) || m_fatRowsGiven.contains(sector))
        return;
    m_fatRowsGiven.insert(sector);
    gui::AddScanErrorRow(int(m_fatFailedCode), sector);
}

qint64 BuildTree_ExFat::nextDirCluster()
{
    DirCursor& c = m_cursor;
    c.nextGuessed = true;
    c.fatGuessed = false;
    const qint64 cur = m_currentCluster;
    // Its first cluster is used up without the folder's end: the clusters
    // after it follow a FAT that is not known, and the adjacent one may be
    // another folder's. The folder is not known whole.
    if (c.unreadPastFirst) {
        markContentsUnread();
        return -1;
    }
    if (c.clusterLimit > 0 && c.clustersRead >= c.clusterLimit)
        return -1;  // the folder's data length is used up
    qint64 next = -1;
    switch (c.mode) {
    case ChainMode::Length:
        next = cur + 1;
        c.nextGuessed = false;
        break;
    case ChainMode::Guess:
        next = cur + 1;
        // Without a FAT, never run into a folder of its own.
        if (m_queuedClusters.contains(qint32(next)))
            return -1;
        break;
    case ChainMode::Fat: {
        quint32 e = 0;
        if (!fatLookup(c.partition, cur, &e)) {
            next = cur + 1;  // FAT unreadable: the adjacent cluster is the best guess
            c.fatGuessed = !c.deleted;
        } else if (e == 0xFFFFFFFFu) {
            return -1;       // end of the chain
        } else if (c.geo.validCluster(e)) {
            next = e;
            c.nextGuessed = false;
        } else if (c.deleted && c.clusterLimit > 0) {
            next = cur + 1;  // a deleted folder's chain was freed; its length still bounds it
        } else {
            return -1;
        }
        break;
    }
    }
    if (!c.geo.validCluster(next) || c.visited.contains(qint32(next)))
        return -1;
    return next;
}

bool BuildTree_ExFat::UpDateReadClusterAndDirItemNum_Index(int partition, qint32 cluster)
{
    Q_UNUSED(cluster);
    if (stopRequested("UpDateReadClusterAndDirItemNum_Index"))
        return false;
    DirCursor& c = m_cursor;
    c.windowPassedOver = false;
    // Further windows of the same cluster; an unreadable one is skipped.
    while (m_windowIndex + 1 < c.windowsPerCluster) {
        ++m_windowIndex;
        const qint64 lba = c.geo.sectorOf(m_currentCluster) + qint64(m_windowIndex) * kSectorsPerWindow;
        if (readWindow(lba, false, m_currentCluster)) {
            m_entryPosition = 0;
            return true;
        }
        markContentsUnread();  // a window of the folder's own cluster is passed over
        c.windowPassedOver = true;
    }
    if (c.guessOpen) {
        guessFailed();  // a whole guessed cluster without a set of the folder
        return false;
    }
    const qint64 next = nextDirCluster();
    if (next < 0)
        return false;
    const qint64 sector = c.geo.sectorOf(next);
    if (sector != m_lastStatusSector) {
        m_lastStatusSector = sector;
        status(QStringLiteral("当前目录扇区%1,文件数%2")
                   .arg(sector)
                   .arg(Public::DbrList_ExFat[partition].fileInfoList.size()));
    }
    if (!readWindow(sector, false, qint32(next))) {
        // The rest of the folder is lost with this cluster, unless it was
        // only a guess at where the folder goes on.
        if (!c.nextGuessed)
            markContentsUnread();
        else if (c.fatGuessed)
            guessFailed();
        return false;
    }
    c.guessOpen = c.fatGuessed;
    c.visited.insert(qint32(next));
    ++c.clustersRead;
    m_currentCluster = qint32(next);
    m_windowIndex = 0;
    m_entryPosition = 0;
    return true;
}

void BuildTree_ExFat::ReadDir(int partition, int parent, qint32 firstCluster, const QString& path)
{
    Q_UNUSED(path);
    if (stopRequested("ReadDir"))
        return;
    if (partition < 0 || partition >= Public::DbrList_ExFat.size())
        return;
    const DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    if (parent < 0 || parent >= p.fileInfoList.size() || p.secPerCluster <= 0 || p.clusterCount <= 0)
        return;
    DirCursor& c = m_cursor;
    c = DirCursor();
    c.partition = partition;
    c.geo = geometry(partition);
    if (!c.geo.validCluster(firstCluster))
        return;
    const ExFatFileInfo& rec = p.fileInfoList[parent];
    const DirWalk walk = DirWalkOf(p, rec, c.geo.clusterBytes());
    c.mode = walk.chain == DirChain::Guess ? ChainMode::Guess
        : walk.chain == DirChain::Length   ? ChainMode::Length
                                           : ChainMode::Fat;
    c.clusterLimit = walk.clusterLimit;
    c.unreadPastFirst = walk.unreadPastFirst;
    c.deleted = rec.deleted;
    c.record = parent;
    const bool large = p.secPerCluster > kSectorsPerWindow;
    c.large = large;
    c.windowsPerCluster = large ? p.secPerCluster / kSectorsPerWindow : 1;
    c.windowBytes = large ? kWindowBytes : p.secPerCluster * 512;

    m_entryPosition = 0;
    m_windowIndex = 0;
    m_currentCluster = firstCluster;
    c.visited.insert(firstCluster);
    c.clustersRead = 1;
    if (!readWindow(c.geo.sectorOf(firstCluster), true, firstCluster)) {
        markContentsUnread();
        return;
    }

    if (firstCluster == p.rootCluster && (m_dirBuffer[0] & 0x7F) == 0x03)
        Public::DbrList_ExFat[partition].volumeLabel = ParseVolumeLabel(m_dirBuffer.data(), kEntryBytes);

    readDirWindows(partition, parent);
    // The folder ended in a cluster guessed for a FAT entry that did not
    // read, before any set of its own: where it really goes on is unknown.
    if (c.guessOpen && !Public::TreeBuildStopRequested())
        guessFailed();
}

void BuildTree_ExFat::readDirWindows(int partition, int parent)
{
    DirCursor& c = m_cursor;
    const bool large = c.large;
    const int windowEntries = c.windowBytes / kEntryBytes;
    int i = 0;
    for (;;) {
        const DirWindowParse w = ParseDirWindow(m_dirBuffer.data(), std::size_t(c.windowBytes), i, large);
        bool endedAtEnd = w.setEndedAtEnd;
        bool moved = false;
        for (const DirItem& item : w.items) {
            if (stopRequested("ReadDir"))
                return;
            if (item.kind == DirItemKind::End)
                return;
            if (item.kind != DirItemKind::EntrySet)
                continue;
            c.guessOpen = false;  // a set begins in the guessed cluster: the guess holds
            InitFileInfoExFat();
            const qint32 clusterBefore = m_currentCluster;
            const qint16 windowBefore = m_windowIndex;
            if (!ReadFileDirItem(partition, item.index * kEntryBytes, parent, c.windowBytes, m_currentCluster))
                return;
            if (m_currentCluster != clusterBefore || m_windowIndex != windowBefore) {
                moved = true;  // the set ran into the next window: go on after it there
                break;
            }
        }
        if (moved) {
            i = m_entryPosition + 1;
            if (i < windowEntries)
                continue;
            endedAtEnd = true;
        } else if (w.ended) {
            return;
        }
        // The window is used up. With a known chain the folder goes on while
        // its chain does; without one, only when a set ended on the last entry.
        if (c.mode == ChainMode::Guess && !endedAtEnd && m_windowIndex + 1 >= c.windowsPerCluster) {
            if (c.unreadPastFirst)
                markContentsUnread();  // it goes on past its first cluster, where is not known
            return;
        }
        if (!UpDateReadClusterAndDirItemNum_Index(partition, m_currentCluster))
            return;
        i = 0;
    }
}

void BuildTree_ExFat::readQueue(int partition)
{
    for (m_queueReadPos = 0; m_queueReadPos < m_dirQueue.size(); ++m_queueReadPos) {
        const ExFatDirRef ref = m_dirQueue[m_queueReadPos];
        if (ref.firstCluster >= 0)
            ReadDir(partition, ref.recordIndex, ref.firstCluster, ref.name);
    }
}

void BuildTree_ExFat::readPartitionFromRoot(int partition)
{
    m_dirQueue.clear();
    m_queuedClusters.clear();
    // A second build over the same list starts afresh instead of listing
    // the root's entries twice under the first root.
    DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    p.fileInfoList.clear();
    InitFileInfoExFat();
    m_fileInfo.isDir = 1;
    p.fileInfoList.append(m_fileInfo);
    ExFatDirRef root;
    root.recordIndex = 0;
    root.firstCluster = p.rootCluster;
    root.name = QStringLiteral("root");
    m_queuedClusters.insert(root.firstCluster, 0);
    m_dirQueue.append(root);
    readQueue(partition);
}

void BuildTree_ExFat::readOrphanFolders(int partition)
{
    qDebug() << partition << "虚拟的DBR 读取找到的孤立目录";
    m_dirQueue.clear();
    m_queuedClusters.clear();
    DbrInfoExFat& p = Public::DbrList_ExFat[partition];
    p.fileInfoList.clear();
    InitFileInfoExFat();
    m_fileInfo.isDir = 1;
    p.fileInfoList.append(m_fileInfo);
    if (p.secPerCluster <= 0)
        return;
    // Found sectors of other heaps lie on this one's cluster boundaries too:
    // only its own are read through its layout.
    const QSet<qint64> own(p.folderSectors.begin(), p.folderSectors.end());
    const QSet<qint64> unread(p.unreadFolderSectors.begin(), p.unreadFolderSectors.end());
    int n = 0;
    for (int k = 0; k < Public::exFatDirSectorList.size(); ++k) {
        const qint64 j = Public::exFatDirSectorList[k];
        if (unread.contains(j)) {
            // Borne out by no layout alone: listed, never read through this one.
            InitFileInfoExFat();
            m_fileInfo.fileName = QStringLiteral("目录_%1").arg(++n);
            m_fileInfo.isDir = 1;
            m_fileInfo.contentsUnread = 1;
            p.fileInfoList[0].childFileIndexList.append(p.fileInfoList.size());
            p.fileInfoList.append(m_fileInfo);
            continue;
        }
        if (!own.isEmpty() && !own.contains(j))
            continue;
        if ((j - p.cluster0Sec) % p.secPerCluster != 0)
            continue;
        // A found sector outside this partition's heap (another volume's,
        // or a record's line) holds no folder of it: no empty row for it.
        const qint64 cluster = (j - p.cluster0Sec) / p.secPerCluster;
        if (!geometry(partition).validCluster(cluster) || cluster > std::numeric_limits<qint32>::max())
            continue;
        ++n;
        InitFileInfoExFat();
        m_fileInfo.fileName = QStringLiteral("目录_%1").arg(n);
        m_fileInfo.isDir = 1;
        m_fileInfo.firstCluster = qint32(cluster);
        const int index = p.fileInfoList.size();
        p.fileInfoList[0].childFileIndexList.append(index);
        ExFatDirRef ref;
        ref.recordIndex = index;
        ref.firstCluster = m_fileInfo.firstCluster;
        ref.name = QStringLiteral("目录%1").arg(k);
        if (!m_queuedClusters.contains(ref.firstCluster)) {
            m_queuedClusters.insert(ref.firstCluster, m_dirQueue.size());
            m_dirQueue.append(ref);
        }
        p.fileInfoList.append(m_fileInfo);
    }
    readQueue(partition);
}

void BuildTree_ExFat::giveFolderTimes(int partition)
{
    QList<ExFatFileInfo>& list = Public::DbrList_ExFat[partition].fileInfoList;
    for (int k = 0; k < list.size(); ++k) {
        if (!list[k].isDir || !list[k].fileName.startsWith(QStringLiteral("目录_")))
            continue;
        qDebug() << "\"" + list[k].fileName + "\"";
        const FolderTimes t = GetLastModifiedTime(partition, k);
        ExFatFileInfo& e = list[k];
        e.createTime = t.createTime;
        e.createDate = t.createDate;
        e.modifyTime = t.modifyTime;
        e.modifyDate = t.modifyDate;
        e.accessDate = t.accessDate;
        e.accessTime = t.accessTime;
    }
}

// ---- Virtual boot sector -----------------------------------------------

void BuildTree_ExFat::OrganizeDir()
{
    if (stopRequested("OrganizeDir"))
        return;
    m_cursor.windowBytes = kWindowBytes;
    m_foundFolders.clear();
    for (qint64 s : Public::exFatDirSectorList) {
        if (stopRequested("OrganizeDir"))
            return;
        // An unreadable found sector names nothing; it may still be named.
        FoundFolder f;
        f.sector = s;
        if (m_reader->read(s, m_dirBuffer.data(), kWindowBytes).ok())
            f.named = SubfoldersNamedIn(m_dirBuffer.data(), m_dirBuffer.size());
        m_foundFolders.append(f);
    }
    SortFromSmallToLarge();
}

void BuildTree_ExFat::SortFromSmallToLarge()
{
    if (stopRequested("SortFromSmallToLarge"))
        return;
    // What lies where a tied layout puts cluster 2, the allocation bitmap.
    const LayoutCheck bitmapBearsOut = [this](const HeapLayout& l, const QList<NamedSubfolder>& named) {
        const qint64 bitmapBytes = qMin<qint64>(BitmapBytesFor(named), kBitmapBytesRead);
        std::vector<std::uint8_t> bitmap(std::size_t((bitmapBytes + 511) / 512 * 512));
        if (bitmap.empty() || !m_reader->read(l.cluster0Sec + 2 * l.secPerCluster, bitmap.data(), int(bitmap.size())).ok())
            return false;
        return BitmapMarksInUse(QByteArray(reinterpret_cast<const char*>(bitmap.data()), int(bitmapBytes)), named);
    };
    const QList<FolderGroup> groups = GroupFoundFolders(m_foundFolders, bitmapBearsOut);
    // Without a layout that a second match bears out there is nothing to
    // place the folders on: files read through a guess would hold other bytes.
    for (const FolderGroup& g : groups) {
        const HeapLayout& layout = g.layout;
        qDebug() << "VP2" << layout.secPerCluster << layout.cluster0Sec << layout.matches << g.folders.size();
        const qint64 bestBase = layout.cluster0Sec;
        const qint64 bestSpc = layout.secPerCluster;
        DbrInfoExFat p;
        p.diskNum = Public::scanObject.diskNum;
        p.partitionStartSector = bestBase - 2;
        p.volumeLength = Public::scanObject.scanEndSec - bestBase + 2;
        p.secPerCluster = qint32(bestSpc);
        p.bytesPerSector = 512;
        p.volumeLabel = QStringLiteral("Exfat");
        p.fatStartSec = bestBase - 1;
        p.fatLength = 1;
        p.heapStartSec = bestBase;
        p.rootCluster = -1;
        p.cluster0Sec = bestBase;
        p.clusterCount = qint32(qBound<qint64>(0, (Public::scanObject.scanEndSec - bestBase) / bestSpc,
                                               std::numeric_limits<qint32>::max() - 2));
        p.extraFlag = 1;
        p.folderSectors = g.folders;
        p.unreadFolderSectors = g.unread;
        Public::DbrList_ExFat.append(p);
    }
}

// ---- Work body and rows ------------------------------------------------

void BuildTree_ExFat::BuildExFatTree()
{
    gui::SetRange(Public::buildDirTreeProgressBar, 0, 100000);
    Public::operationKind = 3;
    qDebug() << "Public::DbrList_ExFat.count()" << Public::DbrList_ExFat.size();
    // With no exFAT partition there is nothing to settle or show: the wait
    // would only delay every fast scan.
    if (Public::DbrList_ExFat.isEmpty())
        return;
    if (m_settleMs > 0)
        QThread::msleep(static_cast<unsigned long>(m_settleMs));
    status(QStringLiteral("正在构建ExFat文件目录树，请稍等"));
    m_fatCachePartition = -1;
    m_fatRowsGiven.clear();
    m_setsAcrossWindows = 0;
    for (int i = 0; i < Public::DbrList_ExFat.size(); ++i) {
        const DbrInfoExFat& p = Public::DbrList_ExFat[i];
        if (p.rootCluster != -1) {
            qDebug().noquote() << QStringLiteral("==Exfat分区%1起始扇区%2，簇大小%3，根目录起始扇区%4")
                                      .arg(i)
                                      .arg(p.partitionStartSector)
                                      .arg(p.secPerCluster)
                                      .arg(p.cluster0Sec + qint64(p.rootCluster) * p.secPerCluster);
            readPartitionFromRoot(i);
        } else {
            readOrphanFolders(i);
        }
        giveFolderTimes(i);
    }
    showDirTree();
}

void BuildTree_ExFat::showDirTree()
{
    qDebug() << "BuildTree_ExFat::showDirTree()";
    const int total = Public::DbrList_ExFat.size();
    for (int k = 0; k < total; ++k) {
        const DbrInfoExFat& p = Public::DbrList_ExFat[k];
        gui::PendingRow pending;
        pending.uniqueBaseName = p.volumeLabel.isEmpty() ? QStringLiteral("分区") : p.volumeLabel;
        status(QStringLiteral("正在构建ExFat分区目录树%1/%2").arg(k + 1).arg(total));

        auto* top = new QStandardItem(pending.uniqueBaseName);
        rows::MakeCheckable(top, rows::RowKind::Partition);
        top->setForeground(QBrush(Public::partitionUncheckedColor));
        QList<QStandardItem*> row;
        for (int col = 0; col < 12; ++col)
            row.append(col == 0 ? top : new QStandardItem());
        row[3]->setData(QVariant::fromValue<qint64>(p.partitionStartSector), Qt::DisplayRole);
        row[8]->setText(QStringLiteral("ExFat"));
        row[9]->setText(QString::number(k));

        if (!p.fileInfoList.isEmpty()) {
            qDebug() << k << "0号簇的起始扇区" << p.cluster0Sec << p.rootCluster;
            qDebug() << "根目录的起始簇号" << p.rootCluster;
            qDebug() << "根目录的文件Public::DbrList_ExFat[i].fileInfoList[0].childFileIndexList.count()"
                     << p.fileInfoList[0].childFileIndexList.size();
            qDebug() << "分区文件数Public::DbrList_ExFat[i].fileInfoList.count()" << p.fileInfoList.size();
        }
        rows::RowIcons icons;
        icons.add(top, rows::RowKind::Partition);
        if (!p.fileInfoList.isEmpty()) {
            for (int c : p.fileInfoList[0].childFileIndexList) {
                if (c <= 0 || c >= p.fileInfoList.size())
                    continue;
                const ExFatFileInfo& e = p.fileInfoList[c];
                QList<QStandardItem*> r = exfat::EntryRow(p, c, icons);
                QStandardItem* name = r[0];
                top->appendRow(r);
                if (Public::showHideFile == 0 && e.hidden) {
                    name->setCheckState(Qt::Unchecked);
                    pending.marks.append({name, true, gui::PendingRow::ListKind::Hidden});
                }
                if (Public::showDelFile == 0 && e.deleted) {
                    name->setCheckState(Qt::Unchecked);
                    pending.marks.append({name, true, gui::PendingRow::ListKind::Deleted});
                }
            }
        }
        rows::AppendUnreadRoot(top, !p.fileInfoList.isEmpty() && p.fileInfoList[0].contentsUnread, icons);
        pending.row = row;
        // Icons are pixmaps: they are made on the GUI thread.
        pending.onGuiThread = [icons] { icons.apply(); };
        gui::AppendPartitionRow(pending);
    }
}
