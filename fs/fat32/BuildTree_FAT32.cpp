#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/fat32/Fat32Row.h"

#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/ResultRows.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItem>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int kDirBufferBytes = 65536;
// A FAT directory holds at most 65,536 entries of 32 bytes (2 MiB): the
// walk reads no further into a chain, however long the FAT makes it.
constexpr qint64 kMaxDirSlots = 65536;

bool IsQuietCode(DWORD e)
{
    return e == 0 || e == 27 || e == 42 || e == 131 || e == 997;
}

bool Stopping() { return Public::TreeBuildStopRequested(); }

bool ValidIndex(int k) { return k >= 0 && k < Public::DbrList_FAT32.size(); }

// ERROR_NOT_ENOUGH_MEMORY: the error row of a partition whose entries do not fit.
constexpr int kOutOfMemory = 8;

}  // namespace

qint64 Fat32EntryCap(const DbrInfoFat32& p)
{
    // Every entry takes 32 bytes of some cluster of the heap; the root, the
    // lost-files folder and the folders the full scan found come on top.
    const qint64 clusters = qMax<qint64>(0, qint64(p.clusterCount) - 2);
    return clusters * qMax(0, p.secPerCluster) * (512 / kFat32EntryBytes) + p.dirList.size() + 2;
}

namespace {

}  // namespace

BuildTree_FAT32::BuildTree_FAT32(SectorReader* reader)
    : m_reader(reader), m_dirBuffer(kDirBufferBytes, '\0')
{
    if (!m_reader) {
        m_ownReader = std::make_unique<DiskSectorReader>();
        m_reader = m_ownReader.get();
    }
}

BuildTree_FAT32::~BuildTree_FAT32() = default;

void BuildTree_FAT32::run() { BuildFat32Tree(); }

// ---- Entries ----------------------------------------------------------------

void BuildTree_FAT32::ClearFileInfo()
{
    // The five time words stay: every recorded entry sets them again.
    m_cur.fileName.clear();
    m_cur.fileSize = 0;
    m_cur.isDir = 0;
    m_cur.hidden = 0;
    m_cur.deleted = 0;
    m_cur.contentsUnread = 0;
    m_cur.chainUnread = 0;
    m_cur.nameUnsure = 0;
    m_cur.entryPos = -1;
    m_cur.lostDirValue = -1;
    m_cur.firstCluster = 0;
    m_cur.childFileIndexList.clear();
    m_cur.fragmentList.clear();
}

QString BuildTree_FAT32::GetLongFileName(int offset, int count)
{
    if (Stopping()) {
        qDebug() << "GetLongFileName";
        return QStringLiteral("0");
    }
    if (offset < 0 || count <= 0
        || offset + static_cast<qint64>(count) * kFat32EntryBytes > m_dirBuffer.size())
        return QString();
    return Fat32LongNameText(reinterpret_cast<const uchar*>(m_dirBuffer.constData()) + offset, count);
}

void BuildTree_FAT32::ReadShortDirItem(int index, int offset)
{
    if (offset < 0 || offset + kFat32EntryBytes > m_dirBuffer.size())
        return;
    const uchar* e = reinterpret_cast<const uchar*>(m_dirBuffer.constData()) + offset;
    const Fat32ShortEntry s = ParseFat32ShortEntry(e);
    if (s.attr == 0x0F)
        return;
    m_cur.createTime = s.createTime;
    m_cur.createDate = s.createDate;
    m_cur.accessDate = s.accessDate;
    m_cur.writeTime = s.writeTime;
    m_cur.writeDate = s.writeDate;
    m_cur.firstCluster = s.firstCluster;
    m_cur.fileSize = s.fileSize;
    if (s.hidden)
        m_cur.hidden = 1;
    if (s.deleted)
        m_cur.deleted = 1;
    if (s.isDir)
        m_cur.isDir = 1;
    // After the flags: a live file's chain is read by other rules than a deleted one's.
    GetFileFragment(index);
}

// ---- Chains -----------------------------------------------------------------

Fat32FatReader::Entry BuildTree_FAT32::LookupFat(int index, qint64 cluster)
{
    if (!ValidIndex(index))
        return {};
    return m_fat.entry(*m_reader, Public::DbrList_FAT32[index], cluster);
}

qint64 BuildTree_FAT32::GetNextCluster(int index, qint64 cluster)
{
    if (Stopping())
        return -1;
    const Fat32FatReader::Entry e = LookupFat(index, cluster);
    if (e.status == Fat32FatReader::Status::Unread && !m_cur.deleted) {
        // Neither FAT copy gives the live file's link: not known, never
        // guessed. A deleted file's links were freed, so it goes on with
        // the next cluster as a free entry would.
        ReportFatFailures(e);
        return kFatLinkUnread;
    }
    if (e.status != Fat32FatReader::Status::Ok)
        return -1;
    const qint64 next = Fat32LinkTarget(e.value, Public::DbrList_FAT32[index].clusterCount);
    return next < 0 ? cluster + 1 : next;
}

void BuildTree_FAT32::GetFileFragment(int index)
{
    m_cur.fragmentList.clear();
    if (Stopping()) {
        qDebug() << "GetFileFragment";
        return;
    }
    if (!ValidIndex(index))
        return;
    const DbrInfoFat32& p = Public::DbrList_FAT32[index];
    const Fat32Geometry geo{p.cluster0Sec, p.secPerCluster, p.clusterCount};
    bool stopped = false;
    bool unread = false;
    m_cur.fragmentList = Fat32FragmentsFor(
        m_cur.fileSize, m_cur.firstCluster, geo, [this, index](qint32 c) { return GetNextCluster(index, c); },
        &Stopping, &stopped, &unread);
    m_cur.chainUnread = unread ? 1 : 0;
    if (stopped)
        qDebug() << "fileClusterNum";
}

qint64 BuildTree_FAT32::GetDirHighCluster(int index, qint64 cluster)
{
    if (Stopping()) {
        qDebug() << "GetDirHighCluster";
        return cluster;
    }
    if (!ValidIndex(index) || cluster < 0)
        return cluster;
    const DbrInfoFat32& p = Public::DbrList_FAT32[index];
    QByteArray sector(512, '\0');
    for (qint64 candidate = cluster; candidate < p.clusterCount; candidate += 65536) {
        if (candidate < 2)
            continue;
        const SectorReadResult r = m_reader->read(p.ClusterSector(candidate), sector.data(), 512);
        if (r.result == 0 || !(r.error == 0 || r.error == ERROR_IO_PENDING))
            continue;
        if (Fat32IsDotCluster(reinterpret_cast<const uchar*>(sector.constData()), sector.size(), candidate))
            return candidate;
    }
    return cluster;
}

int BuildTree_FAT32::MarkDirClusterVisited(qint64 cluster)
{
    if (Stopping())
        return 1;
    const qint32 c = static_cast<qint32>(cluster);
    if (m_visited.contains(c))
        return 1;
    m_visited.insert(c);
    return 0;
}

// ---- Directory walk ---------------------------------------------------------

bool BuildTree_FAT32::ReadClusterBytes(qint64 sector, int bytes)
{
    for (int attempt = 0;; ++attempt) {
        const SectorReadResult r = m_reader->read(sector, m_dirBuffer.data(), bytes);
        if (r.result == 0)
            return false;  // failed wait: the handle was re-opened, the cluster is skipped
        Public::buildTreeMutex.take();
        const DWORD e = r.error;
        bool retry = false;
        if (!IsQuietCode(e)) {
            gui::AddScanErrorRow(static_cast<int>(e), sector);
            qDebug() << "errorCode" << e << sector;
            // The cluster is read again once after a lost disk came back.
            retry = attempt == 0 && diskdrop::WaitForDiskBack(Public::buildTreeMutex, diskdrop::TreeBuild, e, true);
        }
        Public::buildTreeMutex.give();
        if (retry)
            continue;  // the disk is back: read the cluster again
        // A failed read leaves the directory unread, never parsed from old bytes.
        return IsQuietCode(e);
    }
}

bool BuildTree_FAT32::InDeletedTree(int index, int fileIndex) const
{
    if (m_deletedTree.contains(fileIndex))
        return true;
    const DbrInfoFat32& p = Public::DbrList_FAT32[index];
    return fileIndex >= 0 && fileIndex < p.fileInfoList.size() && p.fileInfoList[fileIndex].deleted;
}

qint64 BuildTree_FAT32::NextDirCluster(int index, qint64 cluster, int dirIndex, bool liveDir, bool crossing)
{
    const Fat32FatReader::Entry fr = LookupFat(index, cluster);
    if (Stopping())
        return -1;
    const bool fatRead = fr.status == Fat32FatReader::Status::Ok;
    if (fr.status == Fat32FatReader::Status::Unread && liveDir) {
        // No copy of the FAT says whether the folder goes on: what it lists
        // past here is not known. It is marked, so the copy reads it again.
        MarkContentsUnread(index, dirIndex);
        ReportFatFailures(fr);
        return -1;
    }
    const DbrInfoFat32& p = Public::DbrList_FAT32[index];
    qint64 next = fatRead ? Fat32LinkTarget(fr.value, p.clusterCount) : -1;
    if (next == cluster)
        next = -1;
    if (next < 0) {
        // A live directory ends where its chain ends. A deleted one lost its
        // chain: its next cluster is guessed, and checked once read. Without
        // a usable FAT only a long name that crosses the cluster end goes on.
        if (liveDir)
            return -1;
        if (!fatRead && !crossing)
            return -1;
        next = cluster + 1;
    }
    if (next < 2 || next >= p.clusterCount)
        return -1;
    if (MarkDirClusterVisited(next) == 1)
        return -1;
    return next;
}

void BuildTree_FAT32::ReportFatFailures(const Fat32FatReader::Entry& entry)
{
    for (int i = 0; i < entry.failedCount; ++i) {
        const Fat32FatReader::Failure& f = entry.failed[i];
        if (IsQuietCode(f.error) || m_reportedFatSectors.contains(f.sector))
            continue;
        m_reportedFatSectors.insert(f.sector);
        gui::AddScanErrorRow(static_cast<int>(f.error), f.sector);
        qDebug() << "FAT sector errorCode" << f.error << f.sector;
    }
}

void BuildTree_FAT32::ReadDir(int index, qint64 cluster, int parent, bool checkDots, const QString& carried)
{
    if (Stopping()) {
        qDebug() << "ReadDir";
        return;
    }
    if (!ValidIndex(index))
        return;
    {
        const DbrInfoFat32& p = Public::DbrList_FAT32[index];
        if (p.secPerCluster < 1 || p.secPerCluster > 128)
            return;
    }
    const bool liveDir = !InDeletedTree(index, parent);
    Fat32Carry carry;
    carry.active = !carried.isEmpty();
    carry.text = carried;
    carry.verify = false;  // a text handed in comes without its entries' checksum
    bool first = true;
    bool guessed = false;
    qint64 slotsRead = 0;
    // One pass per cluster of the directory: an explicit loop, so no disk
    // data decides how deep the stack grows.
    for (;;) {
        if (Stopping() || m_entriesFull)
            return;
        const DbrInfoFat32& p = Public::DbrList_FAT32[index];
        if (cluster < 2 || cluster >= p.clusterCount || slotsRead >= kMaxDirSlots)
            return;
        slotsRead += p.secPerCluster * 512 / kFat32EntryBytes;
        m_visited.insert(static_cast<qint32>(cluster));
        m_clusterBytes = p.secPerCluster * 512;
        const qint64 s = p.ClusterSector(cluster);
        gui::SetText(Public::statusLabel, QStringLiteral("正在构建FAT32目录树%1/%2_%3_%4，请稍等。。。")
                                              .arg(index + 1)
                                              .arg(Public::DbrList_FAT32.size())
                                              .arg(p.partitionStartSector)
                                              .arg(s));
        if (!ReadClusterBytes(s, m_clusterBytes)) {
            // A cluster of the folder's own chain failed: the folder is
            // marked, so the copy reads it again. A guessed cluster of a
            // deleted folder was never known to be its own.
            if (!guessed)
                MarkContentsUnread(index, parent);
            // A live folder's FAT still names the clusters after it: only
            // this one's entries stay behind. Not past a first cluster that
            // must show its "." and "..": nothing then says a folder begins there.
            if (!liveDir || (first && checkDots))
                return;
            const qint64 next = NextDirCluster(index, cluster, parent, liveDir, false);
            if (next < 0)
                return;
            // A name cut by the hole is lost with it; what leads the next
            // cluster goes by its 8.3 name until a later reading names it.
            carry = Fat32Carry();
            carry.afterHole = true;
            cluster = next;
            first = false;
            continue;
        }
        const uchar* data = reinterpret_cast<const uchar*>(m_dirBuffer.constData());
        if (first && checkDots && !Fat32IsDotCluster(data, m_clusterBytes, cluster))
            return;
        if (guessed && !Fat32LooksLikeDirCluster(data, m_clusterBytes))
            return;
        const Fat32DirClusterParse parsed = ParseFat32DirCluster(data, m_clusterBytes, carry);
        if (parsed.status != Fat32Status::Ok)
            return;
        for (const Fat32DirItem& item : parsed.items) {
            if (Stopping())
                return;
            ClearFileInfo();
            if (item.kind == Fat32DirItem::Kind::Label) {
                DbrInfoFat32& pw = Public::DbrList_FAT32[index];
                if (pw.driveLetter.isEmpty())
                    pw.driveLetter = item.name;
                continue;
            }
            if (item.offset < 0 || item.offset + kFat32EntryBytes > m_dirBuffer.size())
                continue;
            m_cur.fileName = Fat32EntryName(data + item.offset, item);
            m_cur.nameUnsure = item.nameUnsure ? 1 : 0;
            if (item.useShortName && m_cur.fileName.size() < 50 && !m_cur.fileName.isEmpty())
                Public::scanFileName.offer(m_cur.fileName);
            if (Stopping())
                return;
            ReadShortDirItem(index, item.offset);
            if (Stopping())
                return;  // an entry cut short by a stop is not recorded
            m_cur.entryPos = s * 512 + item.offset;
            RecordEntry(index, parent);
        }
        if (parsed.end == Fat32DirEnd::EndMark)
            return;
        const bool crossing = parsed.end == Fat32DirEnd::Crossing;
        const qint64 next = NextDirCluster(index, cluster, parent, liveDir, crossing);
        if (next < 0)
            return;
        // Every further cluster of a deleted folder is checked for the shape of
        // a directory: its chain may be gone or lead into another file.
        guessed = !liveDir;
        carry = crossing ? parsed.carry : Fat32Carry();
        cluster = next;
        first = false;
    }
}

void BuildTree_FAT32::MarkContentsUnread(int index, int dirIndex)
{
    QList<Fat32FileInfo>& files = Public::DbrList_FAT32[index].fileInfoList;
    if (dirIndex >= 0 && dirIndex < files.size() && files[dirIndex].isDir)
        files[dirIndex].contentsUnread = 1;
}

void BuildTree_FAT32::RecordEntry(int index, int parent)
{
    const QString& name = m_cur.fileName;
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    DbrInfoFat32& p = Public::DbrList_FAT32[index];
    if (m_cur.firstCluster < 0 || m_cur.firstCluster >= p.clusterCount)
        return;
    const bool newFolderResidue = m_cur.deleted && name.startsWith(QStringLiteral("新建"));
    if (m_cur.isDir) {
        if (m_cur.deleted && !newFolderResidue && m_cur.firstCluster <= 0xFFFF)
            m_cur.firstCluster = static_cast<qint32>(GetDirHighCluster(index, m_cur.firstCluster));
        RemoveFoundDirRef(index, m_cur.firstCluster);
    }
    DbrInfoFat32& pw = Public::DbrList_FAT32[index];
    if (pw.fileInfoList.size() >= Fat32EntryCap(pw)) {
        // More entries than the cluster heap holds can only be the same
        // clusters listed again: the walk ends here.
        m_entriesFull = true;
        return;
    }
    // Names repeat (copies, damaged folders of one record): the repeat
    // shares the earlier text instead of holding its own.
    if (m_cur.fileName == m_lastName)
        m_cur.fileName = m_lastName;
    else
        m_lastName = m_cur.fileName;
    pw.fileInfoList.append(m_cur);
    const int x = pw.fileInfoList.size() - 1;
    if (parent < 0 || parent >= x)
        return;
    if (pw.fileInfoList[parent].isDir)
        pw.fileInfoList[parent].childFileIndexList.append(x);
    if (m_cur.isDir && !newFolderResidue) {
        if (m_cur.deleted || InDeletedTree(index, parent))
            m_deletedTree.insert(x);
        Enqueue(x, m_cur.firstCluster);
    }
}

void BuildTree_FAT32::Enqueue(int fileIndex, qint32 firstCluster)
{
    const Fat32PendingDir pending{fileIndex, firstCluster};
    if (m_lostStep)
        m_lostQueue.append(pending);
    else
        m_mainQueue.append(pending);
}

void BuildTree_FAT32::RemoveFoundDirRef(int index, qint64 cluster)
{
    if (Stopping() || !ValidIndex(index))
        return;
    QList<Fat32DirRef>& list = Public::DbrList_FAT32[index].dirList;
    if (list.isEmpty())
        return;
    auto it = std::lower_bound(list.begin(), list.end(), cluster,
                               [](const Fat32DirRef& r, qint64 c) { return r.cluster < c; });
    if (it != list.end() && it->cluster == cluster)
        list.erase(it);
}

Fat32DirTimes BuildTree_FAT32::GetDirLatestTime(int index, int dirIndex)
{
    Fat32DirTimes best;
    if (!ValidIndex(index))
        return best;
    const QList<Fat32FileInfo>& files = Public::DbrList_FAT32[index].fileInfoList;
    if (dirIndex < 0 || dirIndex >= files.size())
        return best;
    quint32 bestKey = 0;
    for (int c : files[dirIndex].childFileIndexList) {
        if (c <= 0 || c >= files.size())
            break;
        const Fat32FileInfo& f = files[c];
        const quint32 key = (static_cast<quint32>(f.writeDate) << 16) | f.writeTime;
        if (key > bestKey) {
            bestKey = key;
            best = Fat32DirTimes{f.createTime, f.createDate, f.writeTime, f.writeDate, f.accessDate, f.spare};
        }
    }
    return best;
}

void BuildTree_FAT32::BuildLostDir(int index)
{
    if (Stopping()) {
        qDebug() << "BuildLostDir";
        return;
    }
    if (!ValidIndex(index))
        return;
    m_lostStep = true;
    // Parents the walk read: the main queue first, then the folders this step
    // has read so far, so a later pass can place a folder under a lost one.
    QHash<qint32, int> parents;
    {
        const QList<Fat32FileInfo>& files = Public::DbrList_FAT32[index].fileInfoList;
        for (const Fat32PendingDir& r : m_mainQueue)
            if (!parents.contains(r.firstCluster) && r.fileIndex < files.size() && files[r.fileIndex].isDir)
                parents.insert(r.firstCluster, r.fileIndex);
        for (auto it = m_lostParents.constBegin(); it != m_lostParents.constEnd(); ++it)
            if (!parents.contains(it.key()))
                parents.insert(it.key(), it.value());
    }
    auto readLostQueue = [&]() {
        for (int q = 0; q < m_lostQueue.size(); ++q) {
            if (Stopping())
                return;
            const Fat32PendingDir r = m_lostQueue[q];
            if (m_visited.contains(r.firstCluster))
                continue;
            ReadDir(index, r.firstCluster, r.fileIndex, true, QString());
            if (!parents.contains(r.firstCluster))
                parents.insert(r.firstCluster, r.fileIndex);
            if (!m_lostParents.contains(r.firstCluster))
                m_lostParents.insert(r.firstCluster, r.fileIndex);
        }
    };
    auto lostFolder = [](const Fat32DirRef& ref, int parentIndex, quint8 deleted) {
        Fat32FileInfo f;
        f.fileName = Fat32FoundFolderName(ref.cluster);
        f.isDir = 1;
        f.deleted = deleted;
        f.lostDirValue = parentIndex;
        f.firstCluster = ref.cluster;
        return f;
    };

    int j = 0;
    for (;;) {
        if (Stopping())
            break;
        DbrInfoFat32& p = Public::DbrList_FAT32[index];
        if (j >= p.dirList.size())
            break;
        m_lostQueue.clear();
        const Fat32DirRef ref = p.dirList[j];
        const bool underRoot = ref.parentCluster == 0 || ref.parentCluster == p.rootCluster;
        const int parentIndex = underRoot ? -1 : parents.value(ref.parentCluster, -1);
        if (ref.cluster < 2 || ref.cluster >= p.clusterCount) {
            ++j;  // not a cluster of this partition
            continue;
        }
        // Read already, under its entry or an earlier find of the same
        // cluster (a record may name one many times): a folder of it here
        // would list nothing, so it gives no row.
        if (m_visited.contains(ref.cluster)) {
            p.dirList.removeAt(j);
            continue;
        }
        if (parentIndex >= 0) {
            const quint8 deleted = p.fileInfoList[parentIndex].deleted;
            p.fileInfoList.append(lostFolder(ref, parentIndex, deleted));
            const int x = p.fileInfoList.size() - 1;
            p.fileInfoList[parentIndex].childFileIndexList.append(x);
            if (InDeletedTree(index, parentIndex))
                m_deletedTree.insert(x);
            m_lostQueue.append({x, ref.cluster});
            p.dirList.removeAt(j);
            readLostQueue();
        } else if (underRoot || ref.parentCluster < ref.cluster) {
            int holder = 0;
            if (!underRoot) {
                if (p.extraValue == -1) {
                    Fat32FileInfo folder;
                    folder.fileName = QStringLiteral("找不到路径的文件");
                    folder.isDir = 1;
                    folder.deleted = 1;
                    folder.lostDirValue = 0;
                    folder.createTime = folder.createDate = folder.writeTime = folder.writeDate = 0;
                    folder.accessDate = folder.spare = 0;
                    p.fileInfoList.append(folder);
                    p.extraValue = p.fileInfoList.size() - 1;
                    p.fileInfoList[0].childFileIndexList.append(p.extraValue);
                    m_deletedTree.insert(p.extraValue);
                }
                holder = p.extraValue;
            }
            p.fileInfoList.append(lostFolder(ref, holder, 0));
            const int x = p.fileInfoList.size() - 1;
            p.fileInfoList[holder].childFileIndexList.append(x);
            if (holder != 0)
                m_deletedTree.insert(x);
            m_lostQueue.append({x, ref.cluster});
            p.dirList2.append(ref);
            p.dirList.removeAt(j);
            readLostQueue();
        } else {
            ++j;
        }
    }
    m_lostQueue.clear();
    m_lostStep = false;
}

void BuildTree_FAT32::RunMainQueue(int index)
{
    // Breadth-first over the main queue, live folders before deleted ones, and
    // each cluster read once: a deleted folder whose cluster a live folder
    // took again does not list the live folder's entries.
    QList<int> deferred;
    int cursor = 0;
    for (;;) {
        if (Stopping())
            return;
        int pos = -1;
        while (cursor < m_mainQueue.size()) {
            const int at = cursor++;
            if (m_deletedTree.contains(m_mainQueue[at].fileIndex)) {
                deferred.append(at);
                continue;
            }
            pos = at;
            break;
        }
        if (pos < 0) {
            if (deferred.isEmpty())
                return;
            pos = deferred.takeFirst();
        }
        const Fat32PendingDir r = m_mainQueue[pos];
        if (m_visited.contains(r.firstCluster))
            continue;
        ReadDir(index, r.firstCluster, r.fileIndex, true, QString());
    }
}

void BuildTree_FAT32::WalkPartition(int index)
{
    {
        DbrInfoFat32& p = Public::DbrList_FAT32[index];
        // A rebuild starts from an empty list, so nothing is listed twice; the
        // directory finds stay sorted for the removal search.
        p.fileInfoList.clear();
        std::stable_sort(p.dirList.begin(), p.dirList.end(),
                         [](const Fat32DirRef& a, const Fat32DirRef& b) { return a.cluster < b.cluster; });
    }
    if (!Stopping())
        ClearFileInfo();
    m_cur.isDir = 1;
    Fat32FileInfo root = m_cur;
    root.fileName.clear();
    root.fileSize = 0;
    root.firstCluster = 0;
    root.lostDirValue = -1;
    root.fragmentList.clear();
    root.childFileIndexList.clear();
    Public::DbrList_FAT32[index].fileInfoList.append(root);

    const qint32 rootCluster = Public::DbrList_FAT32[index].rootCluster;
    if (rootCluster != -1)
        ReadDir(index, rootCluster, 0, false, QString());
    RunMainQueue(index);
    for (int pass = 0; pass < 3; ++pass)
        BuildLostDir(index);

    DbrInfoFat32& p = Public::DbrList_FAT32[index];
    for (int i = 0; i < p.fileInfoList.size(); ++i) {
        Fat32FileInfo& f = p.fileInfoList[i];
        if (!f.isDir || !f.fileName.startsWith(QStringLiteral("目录_")))
            continue;
        qDebug() << f.fileName;
        const Fat32DirTimes t = GetDirLatestTime(index, i);
        Fat32FileInfo& g = p.fileInfoList[i];
        g.createTime = t.createTime;
        g.createDate = t.createDate;
        g.writeTime = t.writeTime;
        g.writeDate = t.writeDate;
        g.accessDate = t.accessDate;
        g.spare = t.spare;
    }
}

void BuildTree_FAT32::BuildFat32Tree()
{
    gui::SetRange(Public::scanProgressBar, 0, 100);
    gui::SetValue(Public::scanProgressBar, 100);
    gui::SetRange(Public::buildDirTreeProgressBar, 0, 100000);
    Public::operationKind = 3;
    // The stop flag is left alone: a stop asked for during an earlier builder still holds.
    Public::buildProgress = 0;
    if (Public::DbrList_FAT32.isEmpty())
        return;
    gui::SetText(Public::statusLabel, QStringLiteral("正在构建Fat32文件目录树，请稍等"));
    const int count = Public::DbrList_FAT32.size();
    for (int k = 0; k < count; ++k) {
        DbrInfoFat32& p = Public::DbrList_FAT32[k];
        gui::SetText(Public::statusLabel, QStringLiteral("正在构建FAT32目录树%1/%2_%3，请稍等。。。")
                                              .arg(k + 1)
                                              .arg(count)
                                              .arg(p.partitionStartSector));
        m_visited.clear();
        m_visited.insert(2);
        m_reportedFatSectors.clear();
        m_lostQueue.clear();
        m_lostParents.clear();
        m_deletedTree.clear();
        m_lostStep = false;
        p.extraValue = -1;
        p.dirList2.clear();
        m_mainQueue.clear();
        m_clusterBytes = p.secPerCluster * 512;
        m_entriesFull = false;
        m_lastName.clear();
        try {
            WalkPartition(k);
        } catch (const std::bad_alloc&) {
            // This partition's entries did not fit in memory: it ends with an
            // error row and no entries; the others are still built.
            DbrInfoFat32& failed = Public::DbrList_FAT32[k];
            qDebug() << "FAT32 partition" << failed.partitionStartSector << "out of memory";
            failed.fileInfoList = QList<Fat32FileInfo>();
            m_mainQueue = QList<Fat32PendingDir>();
            m_lostQueue = QList<Fat32PendingDir>();
            m_visited = QSet<qint32>();
            m_deletedTree = QSet<int>();
            gui::AddScanErrorRow(kOutOfMemory, failed.partitionStartSector);
        }
    }
    qDebug() << "构建FAT32目录结束";
    showDirTree();
}

// ---- Item tree --------------------------------------------------------------

void BuildTree_FAT32::showDirTree()
{
    const int count = Public::DbrList_FAT32.size();
    qDebug() << "Public::DbrList_FAT32" << count;
    for (int k = 0; k < count; ++k) {
        const DbrInfoFat32& p = Public::DbrList_FAT32[k];
        qDebug() << "DBR信息" << p.partitionStartSector << p.cluster0Sec << p.secPerCluster;
        const QString baseName = p.driveLetter.isEmpty() ? QStringLiteral("分区") : p.driveLetter;

        gui::PendingRow pending;
        pending.uniqueBaseName = baseName;
        QList<QStandardItem*> row;
        for (int col = 0; col < 12; ++col)
            row.append(new QStandardItem());
        QStandardItem* part = row[0];
        part->setText(baseName);
        gui::SetText(Public::statusLabel, QStringLiteral("正在构建FAT32分区目录树%1/%2").arg(k + 1).arg(count));
        rows::MakeCheckable(part, rows::RowKind::Partition);
        row[3]->setText(QStringLiteral("%1").arg(p.partitionStartSector));
        row[3]->setData(p.partitionStartSector, Qt::DisplayRole);
        row[8]->setText(QStringLiteral("FAT32"));
        row[9]->setText(QStringLiteral("%1").arg(k));
        part->setForeground(QBrush(Public::partitionUncheckedColor));

        rows::RowIcons icons;
        icons.add(part, rows::RowKind::Partition);
        if (!p.fileInfoList.isEmpty()) {
            const int n = p.fileInfoList.size();
            for (int c : p.fileInfoList[0].childFileIndexList) {
                if (c <= 0 || c >= n)
                    continue;
                const Fat32FileInfo& e = p.fileInfoList[c];
                QList<QStandardItem*> cells = fat32::EntryRow(p, c, icons);
                QStandardItem* item = cells[0];
                if (Public::showHideFile == 0 && e.hidden) {
                    item->setCheckState(Qt::Unchecked);
                    pending.marks.append({item, true, gui::PendingRow::ListKind::Hidden});
                }
                if (Public::showDelFile == 0 && e.deleted) {
                    item->setCheckState(Qt::Unchecked);
                    pending.marks.append({item, true, gui::PendingRow::ListKind::Deleted});
                }
                part->appendRow(cells);
            }
        }
        rows::AppendUnreadRoot(part, !p.fileInfoList.isEmpty() && p.fileInfoList[0].contentsUnread, icons);
        // Icons come from the icon provider, which lives on the GUI thread.
        pending.onGuiThread = [icons]() { icons.apply(); };
        pending.row = row;
        gui::AppendPartitionRow(std::move(pending));
    }
}
