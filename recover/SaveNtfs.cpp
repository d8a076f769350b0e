// The NTFS copy: each file's record read again into a record of its own,
// its data runs turned into byte runs (holes, compressed units) and written
// through the completion-port engine; folders rebuilt from the node lists of
// the tree build; the node of files whose folder is lost.
#include "recover/SaveFile.h"

#include "core/SafeName.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "fs/ntfs/NtfsRecordNames.h"
#include "fs/ntfs/UnreadFolderGroups.h"
#include "fs/EntryRules.h"
#include "recover/CopyTotals.h"
#include "recover/IocpCopy.h"
#include "recover/NtfsFileRead.h"
#include "recover/NtfsRecordsAgain.h"
#include "recover/NtfsRuns.h"
#include "recover/TickedRows.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

using entryrules::NtfsKind;

// What the copy makes of a record or node by its header flags.
NtfsKind KindOf(quint8 flags) { return entryrules::NtfsKindOf(flags, Public::showDelFile != 0); }

FileTimes TimesOf(const MftRecordInfo& r) { return NtfsFileTimes(r); }

// A partly ticked folder deeper than this is left out with all below it.
constexpr int kMaxTreeFolderChars = 246;

}  // namespace

const NtfsPartitionInfo* SaveFile::ntfsPartition() const
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_NTFS.size())
        return nullptr;
    return &Public::DbrList_NTFS.at(partitionIndex);
}

bool SaveFile::ntfsNodeInRange(qint32 record) const
{
    const NtfsPartitionInfo* part = ntfsPartition();
    return part && record >= 0 && record < nodeCount && record < part->fileNodeList.size();
}

quint8 SaveFile::ntfsNodeFlags(qint32 record) const
{
    return ntfsNodeInRange(record) ? ntfsPartition()->fileNodeList.at(record).flags : 255;
}

bool SaveFile::readNtfsRecord(qint32 record, MftRecordInfo& info, QByteArray& bytes, QByteArray* residentValue)
{
    info = MftRecordInfo();
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return false;
    WaitingReader reader = waitingReader();
    return ReadNtfsRecord(reader, *part, record, info, bytes, residentValue) == NtfsRecordStatus::Read;
}

QString SaveFile::scannedNtfsName(qint32 record) const
{
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part || !part->scannedNames || !ntfsNodeInRange(record) || !part->scannedNames->has(record))
        return QString();
    const ntfs::RecordNames::Record kept = part->scannedNames->at(record);
    return QString::fromUtf8(kept.nameUtf8, kept.nameSize);
}

NtfsRecordStatus SaveFile::readNtfsFolderRecord(qint32 record, MftRecordInfo& info)
{
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return NtfsRecordStatus::NotThere;
    WaitingReader reader = waitingReader();
    QByteArray bytes;
    const NtfsRecordStatus status = ReadNtfsRecord(reader, *part, record, info, bytes);
    if (status == NtfsRecordStatus::Unread) {
        // The build read it: what lies below it is known from the nodes and
        // is copied, into a folder of the name the build read.
        qDebug() << "目录的MFT记录读不出" << record;
        info = MftRecordInfo();
        info.fileName = scannedNtfsName(record);
        if (info.fileName.isEmpty())
            info.fileName = UnreadNtfsRecordName(record);
    }
    return status;
}

void SaveFile::listUnreadNtfsRecord(const QString& relFolder, qint32 record, const QString& shownName, qint64 size)
{
    // No output is made: the name is the row's, or stands in for the
    // record's until a second copy reads it.
    BadFileInfo bad;
    bad.dirPath = relFolder;
    bad.savePath = Public::fileSavePath;
    bad.fileName = shownName.isEmpty() ? UnreadNtfsRecordName(record) : safeComponent(shownName);
    bad.fileSize = size;
    bad.unreadBytes = size;
    bad.recordAgain.volume = ntfsVolume();
    bad.recordAgain.record = record;
    bad.recordAgain.nameUnknown = shownName.isEmpty();
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}

std::shared_ptr<const NtfsPartitionInfo> SaveFile::ntfsVolume()
{
    // One per partition and copy: every file listed from it shares it.
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return nullptr;
    if (!m_ntfsVolume || m_ntfsVolumeIndex != partitionIndex) {
        m_ntfsVolume = NtfsVolumeWithoutNodes(*part);
        m_ntfsVolumeIndex = partitionIndex;
    }
    return m_ntfsVolume;
}

bool SaveFile::copyNtfsFile(const QString& relFolder, qint32 record, const QString& shownName)
{
    if (Public::stopCopy || !ntfsNodeInRange(record))
        return false;
    const NtfsPartitionInfo& part = *ntfsPartition();
    const qint64 nodeSize = qMax<qint64>(part.fileNodeList.at(record).fileSize, 0);
    nodeBytes += nodeSize;
    createDirPath(relFolder);
    WaitingReader reader = waitingReader();
    NtfsFileRead file = ReadNtfsFile(reader, part, record, diskBytes());
    return copyNtfsFileRead(relFolder, record, file, shownName, nodeSize);
}

bool SaveFile::copyNtfsFileRead(const QString& relFolder, qint32 record, NtfsFileRead& file,
                                const QString& shownName, qint64 listedSize)
{
    if (file.status == NtfsRecordStatus::Unread) {
        // Its record lies on a sector that failed: listed, so a second copy
        // reads the record again, never dropped without a word; under the
        // name the tree showed, or the one the build read.
        notCopiedBytes += listedSize;
        // Also when the copy is stopped: what it reached and did not write stays listed.
        const QString listed = shownName.isEmpty() ? scannedNtfsName(record) : shownName;
        listUnreadNtfsRecord(relFolder, record, listed, listedSize);
        m_ntfsScopes.noteWritten(record, relFolder, Public::curCopyFile.fileName, false);
        return false;
    }
    if (file.status != NtfsRecordStatus::Read) {
        notCopiedBytes += listedSize;
        return false;
    }
    const MftRecordInfo& info = file.info;
    CopyItem& item = file.item;
    item.relFolder = relFolder;
    // Some of its names failed: the name the build read (the tree's) stands,
    // which the record read now may lack.
    if (!file.parts.unreadNameRecords.isEmpty()) {
        const QString scanned = scannedNtfsName(record);
        if (!scanned.isEmpty())
            item.name = scanned;
    }
    // The totals counted the size the tree listed; the record read now gives the one copied.
    copytotals::Add(Public::checkListFileInfo, copytotals::ForFile(true, listedSize, item.size));
    // Where it went, for an extension record of its names read later.
    const auto noteWritten = [&](bool whole) {
        if (!file.parts.extensions.isEmpty() && !Public::stopCopy)
            m_ntfsScopes.noteWritten(record, relFolder,
                                     lastWrittenName().isEmpty() ? safeComponent(item.name) : lastWrittenName(),
                                     whole);
    };
    if (file.resident) {
        if (file.tooLarge) {
            notCopiedBytes += item.size;
            return false;
        }
        MemorySectorReader recordReader(file.held);
        PlainCopyEngine engine(recordReader, bytesWritten);
        const bool whole = copyFile(item, &engine);
        noteWritten(whole);
        return whole;
    }
    const bool whole = copyFragmentsIocp(item);
    noteWritten(whole);
    if (whole && info.encrypted) {
        // The bytes are the encrypted stream as it lies on the disk: listed so the user knows.
        qDebug() << "加密文件按原样复制" << info.fileName;
        Public::curCopyFile = BadFileInfo();
        Public::curCopyFile.dirPath = relFolder;
        Public::curCopyFile.savePath = Public::fileSavePath;
        Public::curCopyFile.fileName = info.fileName;
        Public::curCopyFile.writtenName = lastWrittenName();
        Public::curCopyFile.fileSize = item.size;
        Public::curCopyFile.encrypted = true;
        Public::curCopyFile.hidden = info.hidden;
        Public::curCopyFile.creationTime = item.times.creation;
        Public::curCopyFile.modifyTime = item.times.modify;
        Public::curCopyFile.accessTime = item.times.access;
        Public::curCopyFile.runs = item.runs;
        Public::badFileList.append(Public::curCopyFile);
    }
    if (!whole && item.size > 0) {
        qDebug() << "读写失败" << info.fileName << item.size;
        // The listed file's runs, each line giving where the run before it starts.
        qint64 previousStart = 0;
        for (const CopyRun& run : item.runs) {
            if (run.hole || run.packing == CopyRun::Packing::Unit)
                continue;
            qDebug() << "upFragmentStartSec" << previousStart;
            previousStart = run.byteOffset / 512;
        }
    }
    if (m_lastWrite.missingBytes > 0)
        qDebug() << "复制出来的文件大小不一样" << Public::checkListFileInfo.copiedFileNum.load() << info.fileName
                 << item.size << item.size - m_lastWrite.missingBytes;
    return whole;
}

bool SaveFile::copyFragmentsIocp(const CopyItem& item)
{
    if (m_reader != &m_diskReader) {
        // Another source (tests): the same writer over it, written in place.
        PlainCopyEngine engine(*m_reader, bytesWritten);
        return copyFile(item, &engine);
    }
    IocpCopyEngine engine(Public::scanObject.diskNum);
    const bool whole = copyFile(item, &engine);
    return whole;
}

void SaveFile::copyNtfsDir(const QString& relFolder, qint32 record)
{
    // Records the build could not read that lie below it go here too.
    m_ntfsScopes.takeFolder(record, relFolder);
    // Iterative, each folder once: the node lists come from the disk and may loop.
    QSet<qint32> visited{record};
    QList<QPair<QString, qint32>> stack{{relFolder, record}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, qint32> top = stack.takeLast();
        if (!ntfsNodeInRange(top.second))
            continue;
        const QList<qint32> children = ntfsPartition()->fileNodeList.at(top.second).childIndexList;
        QList<QPair<QString, qint32>> folders;
        for (qint32 e : children) {
            if (Public::stopCopy)
                return;
            if (!ntfsNodeInRange(e)) {
                qDebug() << "mftIndex超出范围" << e;
                continue;
            }
            switch (KindOf(ntfsNodeFlags(e))) {
            case NtfsKind::File:
                copyNtfsFile(top.first, e);
                break;
            case NtfsKind::Folder: {
                if (visited.contains(e))
                    break;
                visited.insert(e);
                MftRecordInfo info;
                const NtfsRecordStatus status = readNtfsFolderRecord(e, info);
                if (status == NtfsRecordStatus::NotThere)
                    break;
                const QString child = top.first + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
                createDirNtfs(child, TimesOf(info));
                if (status == NtfsRecordStatus::Unread)
                    listNtfsFolderNotRead(child, e);
                folders.append({child, e});
                break;
            }
            case NtfsKind::None: break;
            }
        }
        // Children in list order: the stack takes the last first.
        for (int i = folders.size() - 1; i >= 0; --i)
            stack.append(folders[i]);
    }
}

void SaveFile::copyNtfsLostDir(const QString& folder, const NtfsLostDir& lost, bool chosenRow)
{
    for (qint32 e : lost.childIndexList) {
        if (Public::stopCopy)
            return;
        if (!ntfsNodeInRange(e))
            continue;
        const NtfsKind kind = KindOf(ntfsNodeFlags(e));
        if (kind == NtfsKind::File) {
            copyNtfsFile(folder, e);
        } else if (kind == NtfsKind::Folder) {
            MftRecordInfo info;
            const NtfsRecordStatus status = readNtfsFolderRecord(e, info);
            if (status == NtfsRecordStatus::NotThere)
                continue;
            const QString sub = folder + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
            if (chosenRow)
                qDebug() << (Public::showDelFile ? "bia显示删除过的文件" : "bia11111oji") << info.recordFlags << e;
            if (!QFileInfo::exists(localFolder(sub)))
                qDebug() << "文件不存在,创建文件夹" << sub;
            createDirNtfs(sub, TimesOf(info));
            if (status == NtfsRecordStatus::Unread)
                listNtfsFolderNotRead(sub, e);
            copyNtfsDir(sub, e);
        }
    }
}

QString SaveFile::ntfsUnreadFolderPlace(qint32 record, MftRecordInfo& info)
{
    const NtfsPartitionInfo* part = ntfsPartition();
    // Only a folder whose record failed in the build: a group of any other
    // parent (free, a file, reused) is where the build put it.
    if (!part || record < ntfs::kFirstUserRecord || ntfsNodeFlags(record) != 255
        || !ntfs::RecordRunsContain(part->unreadRecords, record))
        return QString();
    WaitingReader reader = waitingReader();
    QByteArray bytes;
    if (ReadNtfsRecord(reader, *part, record, info, bytes) != NtfsRecordStatus::Read || info.baseMftIndex >= 0
        || KindOf(info.recordFlags) != NtfsKind::Folder || info.recordFlags != 3)
        return QString();
    // Placed as a file of that folder's parent would be read again.
    NtfsRecordPlacer placer(reader, *part, m_ntfsScopes, ntfs::MetaNodeIndex(nodeCount - 3));
    // A folder has one parent: its first place is its place.
    QStringList places;
    if (placer.placeOf(record, info, places) != NtfsRecordPlacer::Outcome::Placed)
        return QString();
    return places.first() + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
}

void SaveFile::noteNtfsStandIn(qint32 record, const QString& place)
{
    const NtfsPartitionInfo* part = ntfsPartition();
    if (part && record >= ntfs::kFirstUserRecord && ntfsNodeFlags(record) == 255
        && ntfs::RecordRunsContain(part->unreadRecords, record) && !m_ntfsScopes.standIns.contains(record))
        m_ntfsScopes.standIns.insert(record, place);
}

bool SaveFile::copyNtfsLostDirToItsPlace(const NtfsLostDir& lost)
{
    MftRecordInfo info;
    const QString place = ntfsUnreadFolderPlace(lost.mftIndex, info);
    if (place.isEmpty())
        return false;
    qDebug() << "目录的MFT记录重新读出" << lost.mftIndex << place;
    createDirPath(place.left(place.lastIndexOf(QLatin1Char('\\'), -2) + 1));
    createDirNtfs(place, TimesOf(info));
    // Records read again below it go there too.
    m_ntfsScopes.takeFolder(lost.mftIndex, place);
    copyNtfsLostDir(place, lost);
    return true;
}

void SaveFile::copyNtfsLostPathFiles(const QString& folder)
{
    if (Public::stopCopy)
        return;
    qDebug() << "正在保存丢失路径的文件";
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return;
    takeNtfsLostFolder(folder);
    const QList<NtfsLostDir> lost = part->lostDirList;
    int placed = 0;
    int groups = 0;
    for (int n = 0; n < lost.size() && !Public::stopCopy; ++n) {
        // As in the tree: a group with no record gives no folder.
        if (ntfs::IsEmptyLostGroup(lost[n]))
            continue;
        ++groups;
        // A folder whose record reads now goes to its own place, no stand-in.
        if (copyNtfsLostDirToItsPlace(lost[n])) {
            ++placed;
            continue;
        }
        const QString dir = folder + QStringLiteral("目录_%1\\").arg(n + 1);
        qDebug() << "pathFileName" << dir;
        noteNtfsStandIn(lost[n].mftIndex, dir);
        createFolder(dir);
        copyNtfsLostDir(dir, lost[n]);
    }
    // Every group went to its own folder: no empty lost-path folder is left.
    if (placed == groups && placed > 0)
        QDir().rmdir(localFolder(folder));
}

void SaveFile::takeNtfsLostFolder(const QString& place)
{
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part || m_ntfsScopes.lostTaken)
        return;
    m_ntfsScopes.takeLost(place);
    m_ntfsScopes.groupNumbers = std::make_shared<NtfsLostGroupNumbers>(part->lostDirList);
}

bool SaveFile::isLostNode(const RowSnapshot& row) const
{
    return row.text == ntfs::LostNodeName() && row.index == nodeCount - 1;
}

void SaveFile::copyNtfsNoPathFiles(const QString& folder, const QVector<RowSnapshot>& rows, int node)
{
    if (Public::stopCopy || node < 0 || node >= rows.size())
        return;
    const NtfsPartitionInfo* part = ntfsPartition();
    const RowSnapshot& parent = rows[node];
    // Groups the user never saw are taken with the node; those unticked stay out.
    takeNtfsLostFolder(folder);
    for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount && !Public::stopCopy; ++c) {
        const RowSnapshot& row = rows[c];
        if (!ntfsNodeInRange(row.index) || !part)
            continue;
        if (row.folder) {
            if (row.state == Qt::Unchecked) {
                m_ntfsScopes.groupsLeftOut.insert(row.index);
                continue;
            }
            const QString dir = folder + safeComponent(row.text) + QLatin1Char('\\');
            if (row.state == Qt::Checked) {
                const NtfsLostDir* group = nullptr;
                for (const NtfsLostDir& lost : part->lostDirList)
                    if (lost.mftIndex == row.index && !group)
                        group = &lost;
                if (group && copyNtfsLostDirToItsPlace(*group))
                    continue;
                createFolder(dir);
                noteNtfsStandIn(row.index, dir);
                if (group)
                    copyNtfsLostDir(dir, *group);
            } else {
                createFolder(dir);
                copyNtfsTree(dir, rows, c);
            }
        } else if (row.state == Qt::Checked && KindOf(ntfsNodeFlags(row.index)) == NtfsKind::File) {
            copyNtfsFile(folder, row.index, row.text);
        }
    }
}

void SaveFile::copyNtfsTree(const QString& base, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    const QVector<RowSnapshot> rows = ReadRowsOnGuiThread(item);
    if (rows.isEmpty())
        return;
    m_ntfsScopes.clear();
    // The root's records read again go to base whether the volume is taken
    // whole or partly: the user never saw them, so could not untick them.
    if (rows[0].state != Qt::Unchecked) {
        m_ntfsScopes.takeFolder(ntfs::kRootRecord, base);
        // Without groups the tree shows no lost-path folder to untick; one
        // is made where the copy would make it, while deleted entries show.
        bool lostRow = false;
        for (int c = rows[0].firstChild; c >= 0 && c < rows[0].firstChild + rows[0].childCount && c < rows.size(); ++c)
            lostRow = lostRow || isLostNode(rows[c]);
        if (!lostRow && Public::showDelFile != 0)
            takeNtfsLostFolder(base + safeComponent(Public::SanitizeFileName(ntfs::LostNodeName())) + QLatin1Char('\\'));
    }
    copyNtfsTree(base, rows, 0);
    copyNtfsUnreadRecords(base);
}

void SaveFile::copyNtfsUnreadRecords(const QString& entryPlace)
{
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part || part->unreadRecords.isEmpty() || m_ntfsScopes.takesNothing() || Public::stopCopy)
        return;
    qDebug() << "重新读取读不出的MFT记录" << ntfs::RecordRunsCount(part->unreadRecords);
    WaitingReader reader = waitingReader();
    // Only the records the build has nothing of: the run list may name more.
    const auto skip = [this](qint32 r) { return !ntfsNodeInRange(r) || ntfsNodeFlags(r) != 255; };
    const auto stop = [] { return Public::stopCopy != 0; };
    // Records read, but reached by a stop before their file was written.
    QVector<ntfs::RecordRun> notWritten;
    const auto onFile = [this, &notWritten](qint32 r, NtfsFileRead& file, const QString& place) {
        nodeBytes += qMax<qint64>(file.item.size, 0);
        // The tree had nothing of this record, so the totals never counted it.
        copytotals::Add(Public::checkListFileInfo, copytotals::ForFile(false, 0, file.item.size));
        createDirPath(place);
        m_lastStoppedBefore = false;
        copyNtfsFileRead(place, r, file, QString(), qMax<qint64>(file.item.size, 0));
        if (m_lastStoppedBefore)
            ntfs::AddRecordRun(notWritten, r, 1);
    };
    NtfsRecordsAgainResult result =
        ReadRecordsAgain(reader, *part, part->unreadRecords, m_ntfsScopes, ntfs::MetaNodeIndex(nodeCount - 3),
                         Public::showDelFile != 0, diskBytes(), skip, stop, onFile);
    // Folders of owed groups placed now, empty ones too; their times once all is in.
    for (const QPair<QString, FileTimes>& folder : result.folders) {
        createDirPath(folder.first);
        if (folder.second.any() && !Public::stopCopy)
            m_folderTimes.append(folder);
    }
    // A stop leaves listed what it did not reach, to be read by a pass.
    for (const ntfs::RecordRun& run : notWritten)
        ntfs::AddRecordRun(result.stillUnread, run.first, run.count,
                           int(result.stillUnread.size()) + ntfs::kMaxRecordRuns);
    if (result.stillUnread.isEmpty())
        return;
    // The entry owes only the groups of folders still unread.
    for (auto it = m_ntfsScopes.owedGroups.begin(); it != m_ntfsScopes.owedGroups.end();)
        it = ntfs::RecordRunsContain(result.stillUnread, it.key()) ? std::next(it) : m_ntfsScopes.owedGroups.erase(it);
    listNtfsRecordsNotRead(entryPlace, result.stillUnread);
}

void SaveFile::copyNtfsTree(const QString& base, const QVector<RowSnapshot>& rows, int node)
{
    // Iterative over the rows the program built.
    QList<QPair<QString, int>> stack{{base, node}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, int> top = stack.takeLast();
        if (top.second < 0 || top.second >= rows.size())
            continue;
        const RowSnapshot& parent = rows[top.second];
        QList<QPair<QString, int>> partly;
        for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount; ++c) {
            if (Public::stopCopy)
                return;
            const RowSnapshot& row = rows[c];
            const qint32 d = row.index;
            if (!ntfsNodeInRange(d))
                continue;
            if (row.folder && row.state == Qt::Unchecked) {
                // What lies below a folder the user unticked stays out, also
                // the records read again.
                if (!isLostNode(row))
                    m_ntfsScopes.leftOut.insert(d);
            } else if (row.folder) {
                const QString folder = top.first + safeComponent(Public::SanitizeFileName(row.text)) + QLatin1Char('\\');
                if (row.state == Qt::PartiallyChecked && folder.size() > kMaxTreeFolderChars) {
                    m_ntfsScopes.leftOut.insert(d);
                    continue;
                }
                if (isLostNode(row)) {
                    createDirNtfs(folder, FileTimes());
                    if (row.state == Qt::Checked)
                        copyNtfsLostPathFiles(folder);
                    else
                        copyNtfsNoPathFiles(folder, rows, c);
                    continue;
                }
                // The row names the folder; a folder without a record of its
                // own (the metadata node) keeps the time of the copy, and one
                // whose record cannot be read is listed.
                MftRecordInfo info;
                const bool meta = d == nodeCount - 2;
                const NtfsRecordStatus status = meta ? NtfsRecordStatus::NotThere : readNtfsFolderRecord(d, info);
                createDirNtfs(folder, status == NtfsRecordStatus::Read ? TimesOf(info) : FileTimes());
                if (status == NtfsRecordStatus::Unread)
                    listNtfsFolderNotRead(folder, d);
                if (row.state == Qt::Checked) {
                    copyNtfsDir(folder, d);
                } else {
                    // Records read again below it go here too: the user
                    // unticked only what the tree showed.
                    m_ntfsScopes.takeFolder(d, folder);
                    partly.append({folder, c});
                }
            } else if (!row.folder && row.state == Qt::Checked) {
                copyNtfsFile(top.first, d, row.text);
            }
        }
        for (int i = partly.size() - 1; i >= 0; --i)
            stack.append(partly[i]);
    }
}

// ---- Entries of the copy of one chosen row -------------------------------------

void SaveFile::copyNtfsItem(int partition, qint32 record, const QString& shownName)
{
    if (Public::stopCopy)
        return;
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    copyNtfsFile(QString(), record, shownName);
}

void SaveFile::copyNtfsTreeItem(QStandardItem* item, int partition)
{
    if (Public::stopCopy)
        return;
    qDebug() << "复制整个分区的文件";
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    copyNtfsTree(QString(), item);
    applyFolderTimes();
}

void SaveFile::copyNtfsNoPathItem(int partition, qint32 record, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    if (!part || nodeCount <= 0)
        return;
    const ChosenRow chosen = ReadChosenRow(item);
    m_ntfsScopes.clear();
    const QString lostRoot = ntfs::LostNodeName() + QLatin1Char('\\');
    if (record == nodeCount - 1) {
        createDirNtfs(lostRoot, FileTimes());
        copyNtfsLostPathFiles(lostRoot);
    } else if (chosen.parentText == ntfs::LostNodeName() && chosen.parentIndex == nodeCount - 1) {
        // A lost folder: numbered as the whole node numbers it.
        const QList<NtfsLostDir> lost = part->lostDirList;
        for (int n = 0; n < lost.size(); ++n) {
            if (lost[n].mftIndex != record)
                continue;
            const QString dir = QStringLiteral("目录_%1\\").arg(n + 1);
            createFolder(dir);
            copyNtfsLostDir(dir, lost[n], true);
            break;
        }
    } else {
        // The metadata node has no record of its own: it goes by its row's
        // name, as does a folder whose record cannot be read, which is listed.
        MftRecordInfo info;
        const bool meta = record == nodeCount - 2;
        const NtfsRecordStatus status = meta ? NtfsRecordStatus::NotThere : readNtfsFolderRecord(record, info);
        if (!meta && status == NtfsRecordStatus::NotThere) {
            qDebug() << "读不出目录的MFT记录" << record;
            return;
        }
        const bool byRow = meta || (status == NtfsRecordStatus::Unread && !chosen.row.text.isEmpty());
        const QString name = byRow ? chosen.row.text : info.fileName;
        const QString folder = safeComponent(Public::SanitizeFileName(name)) + QLatin1Char('\\');
        createDirNtfs(folder, status == NtfsRecordStatus::Read ? TimesOf(info) : FileTimes());
        if (status == NtfsRecordStatus::Unread)
            listNtfsFolderNotRead(folder, record);
        copyNtfsDir(folder, record);
        // No lost-path folder is taken: a folder whose record failed in the
        // build may lie below this one, and what lies below it with it.
        m_ntfsScopes.owedGroups = ntfs::UnreadFolderGroups(*part, Public::showDelFile != 0);
    }
    copyNtfsUnreadRecords(QString());
    applyFolderTimes();
}

NtfsRecordStatus SaveFile::readNtfsNameAndSize(int partition, qint32 record, QString& name, qint64& size)
{
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    if (!ntfsNodeInRange(record))
        return NtfsRecordStatus::NotThere;
    MftRecordInfo info;
    QByteArray bytes;
    WaitingReader reader = waitingReader();
    const NtfsRecordStatus status = ReadNtfsRecord(reader, *part, record, info, bytes);
    if (status == NtfsRecordStatus::Read) {
        name = info.fileName;
        size = qMax<qint64>(info.fileSize, 0);
    } else if (status == NtfsRecordStatus::Unread) {
        // What the build read of it stands in until a second copy reads it.
        name = scannedNtfsName(record);
        size = qMax<qint64>(part->fileNodeList.at(record).fileSize, 0);
    }
    return status;
}
