// The FAT32, exFAT and Ext3/Ext4 copy: each file's fragment list from the
// tree build turned into byte runs and written by the one writer; folders
// rebuilt from the child lists, each once (the lists come from the disk and
// may loop).
#include "recover/SaveFile.h"

#include "core/GuiThread.h"
#include "core/ResultRows.h"
#include "core/SafeName.h"
#include "fs/exfat/ExFatFolderAgain.h"
#include "fs/fat32/Fat32FolderAgain.h"
#include "fs/fat32/Fat32FolderRead.h"
#include "fs/ext/ExtFileMap.h"
#include "fs/EntryRules.h"
#include "fs/FatChainAgain.h"
#include "recover/Fat32FirstCluster.h"
#include "fs/FolderAgain.h"
#include "fs/FragmentPlan.h"
#include "fs/TakenOnceWritten.h"
#include "recover/CopyTotals.h"
#include "recover/ShortNameMove.h"

#include <QDebug>
#include <QSet>

namespace {

using entryrules::IsFolder;
using entryrules::SizeOf;

bool IsHidden(const Fat32FileInfo& f) { return f.hidden != 0; }
bool IsHidden(const ExFatFileInfo& f) { return f.hidden != 0; }
bool IsHidden(const ExtFileInfo&) { return false; }
// Where a file's written bytes end; -1: at its size.
qint64 ValidBytes(const Fat32FileInfo&) { return -1; }
qint64 ValidBytes(const ExFatFileInfo& f) { return f.validLength; }
qint64 ValidBytes(const ExtFileInfo&) { return -1; }
// Deleted entries are copied by the walks only while they are shown.
template <typename Info>
bool HiddenDeleted(const Info& f) { return entryrules::LeftOut(f, Public::showDelFile != 0); }

// A folder the scan found without the entry that names it (that entry lay
// on a sector that failed), hung below its parent as "目录_<cluster>": its
// first cluster; -1 for any other entry.
qint64 StandInId(const Fat32FileInfo& f)
{
    return f.isDir && f.lostDirValue >= 0 && f.fileName == Fat32FoundFolderName(f.firstCluster)
        ? f.firstCluster
        : -1;
}
qint64 StandInId(const ExFatFileInfo&) { return -1; }
qint64 StandInId(const ExtFileInfo&) { return -1; }

// Named by an 8.3 name that stands for a long name the scan could not read.
bool NameUnsure(const Fat32FileInfo& f) { return f.nameUnsure != 0; }
bool NameUnsure(const ExFatFileInfo&) { return false; }
bool NameUnsure(const ExtFileInfo&) { return false; }

// The debug line of a file some of whose sectors could not be read.
const char* ReadFailedLine(const Fat32FileInfo&) { return "FAT32 读扇区失败"; }
const char* ReadFailedLine(const ExFatFileInfo&) { return "Exfat 读扇区失败"; }
const char* ReadFailedLine(const ExtFileInfo&) { return nullptr; }

// What the user left unticked below the partly ticked rows[node], whose
// entries go to place: a file by its entry (FolderEntryKey), a folder by its
// place (ChildFolderPlace), which leaves out everything below it.
template <template <typename> class Seq, typename Info>
QSet<QString> UntickedBelow(const QVector<RowSnapshot>& rows, int node, const Seq<Info>& list, const QString& place)
{
    QSet<QString> out;
    QList<QPair<QString, int>> stack{{place, node}};
    // Rows form a tree (a snapshot of the model), each visited once.
    while (!stack.isEmpty()) {
        const QPair<QString, int> top = stack.takeLast();
        const RowSnapshot& parent = rows[top.second];
        for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount && c < rows.size(); ++c) {
            const RowSnapshot& row = rows[c];
            if (row.index < 0 || row.index >= list.size() || row.state == Qt::Checked)
                continue;
            const Info& info = list.at(row.index);
            const QString name = QString(info.fileName);
            if (!IsFolder(info)) {
                if (row.state == Qt::Unchecked)
                    out.insert(FolderEntryKey(top.first, name, info.entryPos));
            } else if (row.state == Qt::Unchecked) {
                out.insert(ChildFolderPlace(top.first, name));
            } else {
                stack.append({ChildFolderPlace(top.first, name), c});
            }
        }
    }
    return out;
}

}  // namespace

template <template <typename> class Seq, typename Info>
bool SaveFile::copyListedFile(const QString& relFolder, const Seq<Info>& list, int index, qint64 partitionBytes)
{
    if (Public::stopCopy)
        return false;
    createDirPath(relFolder);
    // A copy: the FAT32 first-cluster find may store into the shared list on
    // the GUI thread, which can move the entry this would point at.
    const Info info = list.at(index);
    // An entry of unknown kind that is a folder after all is copied as one.
    if (entryrules::KindUnknown(info)) {
        const ExtEntryKind kind = entryKindNow(info);
        if (kind == ExtEntryKind::Folder || kind == ExtEntryKind::OthersFolder) {
            const QString place = ChildFolderPlace(relFolder, QString(info.fileName));
            createFolder(place);
            // Counted as a file by the totals: it is none. Below a folder
            // read again, that folder's count of what it did not meet takes it out.
            if (m_folderAgainDepth == 0)
                copytotals::Add(Public::checkListFileInfo,
                                copytotals::ForFilesNotMet({{FolderEntryKey(relFolder, QString(info.fileName)), SizeOf(info)}}));
            // Below a folder read again, that folder's own reading covered it.
            if (kind == ExtEntryKind::Folder && m_folderAgainDepth == 0)
                copyUnreadFolder(place, list, index, partitionBytes);
            return false;
        }
    }
    CopyItem item;
    // Set first: an Ext entry whose inode the scan could not read takes its
    // size from the inode as its runs are mapped.
    item.size = SizeOf(info);
    const QList<FileFragment> fragments = fragmentsToCopy(info, index, item);
    item.relFolder = relFolder;
    item.name = info.fileName;
    item.nameUnsure = NameUnsure(info);
    // A row copied alone whose name stands for a long name the scan could
    // not read: its folder is read again now, and names it when it reads.
    std::shared_ptr<const FolderAgain> holder;
    if (item.nameUnsure && !m_folderDone && m_folderAgainDepth == 0) {
        const QString now = nameNow(list, index, holder);
        if (!now.isEmpty()) {
            item.name = now;
            item.nameUnsure = false;
        }
    }
    PlaceListedRuns(item, fragments, ValidBytes(info), partitionBytes);
    // The totals counted the size the scan listed; the copy may know better.
    copytotals::Add(Public::checkListFileInfo, copytotals::ForFile(true, SizeOf(info), item.size));
    item.hidden = IsHidden(info);
    item.entryPos = info.entryPos;
    nodeBytes += item.size;
    if (m_folderDone) {
        m_folderDone->insert(FolderEntryKey(relFolder, item.name, info.entryPos));
        // It may be a folder: its own record writes what lies below it.
        if (item.mapAgain.kindUnknown)
            m_folderDone->insert(ChildFolderPlace(relFolder, item.name));
    }
    bool whole = copyFile(item);
    if (m_folderDone && m_lastStoppedBefore)
        m_folderDone->remove(FolderEntryKey(relFolder, item.name, info.entryPos));
    // Written whole, but under the 8.3 name while its folder still fails:
    // listed for its name, which a second pass reads again.
    if (whole && item.nameUnsure && holder && !m_lastWrittenName.isEmpty()) {
        listNameNotRead(item, holder);
        whole = false;
    }
    // Below a folder that stays listed, a later reading may name it.
    if (m_folderShortNamed && !m_lastWrittenName.isEmpty())
        NoteShortNamed(*m_folderShortNamed, item, fullPath(relFolder + m_lastWrittenName));
    if (!whole && item.size > 0)
        qDebug() << "读写失败" << info.fileName << item.size;
    if (m_lastWrite.unreadBytes > 0 && ReadFailedLine(info))
        qDebug() << ReadFailedLine(info);
    return whole;
}

template <template <typename> class Seq, typename Info>
void SaveFile::copyListedDir(const QString& relFolder, const Seq<Info>& list, int index, qint64 partitionBytes)
{
    QSet<int> visited{index};
    QList<QPair<QString, int>> stack{{relFolder, index}};
    TakenOnceWritten taken(m_takenFolders.get(), [] { return Public::stopCopy != 0; });
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, int> top = stack.takeLast();
        if (top.second < 0 || top.second >= list.size())
            continue;
        // Only a folder the scan marked is read again: a healthy disk's
        // folders are read once, by the scan.
        if (list.at(top.second).contentsUnread && m_folderAgainDepth == 0) {
            copyUnreadFolder(top.first, list, top.second, partitionBytes);
            continue;
        }
        // Taken whole: a folder read again that names it leaves it to this copy.
        if (!list.at(top.second).contentsUnread && !list.at(top.second).deleted)
            taken.take(takenId(list.at(top.second), top.second));
        const QList<int> children = list.at(top.second).childFileIndexList;
        QList<QPair<QString, int>> folders;
        for (int c : children) {
            if (Public::stopCopy)
                return;
            if (c < 0 || c >= list.size())
                continue;
            const Info& child = list.at(c);
            if (HiddenDeleted(child))
                continue;
            if (!IsFolder(child)) {
                copyListedFile(top.first, list, c, partitionBytes);
                continue;
            }
            if (visited.contains(c))
                continue;
            visited.insert(c);
            const QString sub = top.first + safeComponent(Public::SanitizeFileName(child.fileName)) + QLatin1Char('\\');
            createFolder(sub);
            noteStandIn(child, sub);
            folders.append({sub, c});
        }
        for (int i = folders.size() - 1; i >= 0; --i)
            stack.append(folders[i]);
    }
}

template <template <typename> class Seq, typename Info>
void SaveFile::copyUnreadFolder(const QString& place, const Seq<Info>& list, int index, qint64 partitionBytes,
                                const QVector<RowSnapshot>* rows, int node)
{
    const std::shared_ptr<const FolderAgain> again = folderAgainOf(list.at(index), index);
    FolderContents contents;
    TakenOnceWritten taken(m_takenFolders.get(), [] { return Public::stopCopy != 0; });
    if (again) {
        WaitingReader reader = waitingReader();
        contents = again->readAgain(reader, place, taken.forReading());
        taken.keepReading();
    }
    // What the user unticked is left out as if written already, and was
    // never counted.
    QSet<QString> done = rows ? UntickedBelow(*rows, node, list, place) : QSet<QString>();
    const QHash<QString, qint64> counted =
        copytotals::CountedBelow(list, index, place, Public::showDelFile != 0, done);
    ShortNamedFiles shortNamed;
    if (!contents.whole) {
        // What the scan did read of it is copied as it stands, as ticked.
        m_folderDone = &done;
        m_folderShortNamed = &shortNamed;
        ++m_folderAgainDepth;
        if (rows)
            copyTickedRows(place, *rows, node, list, partitionBytes);
        else
            copyListedDir(place, list, index, partitionBytes);
        --m_folderAgainDepth;
        m_folderDone = nullptr;
        m_folderShortNamed = nullptr;
    }
    copyFolderContents(place, contents, done, shortNamed, counted);
    // The root (record 0) has no name of its own: it is listed as its row names it.
    const QString name = index == 0 ? rows::RootFolderName() : QString(list.at(index).fileName);
    if (Public::stopCopy) {
        // Stopped before all of it was written: listed with what was, so
        // that a pass writes the rest.
        listFolderNotRead(place, name, again, done, shortNamed, index == 0);
        return;
    }
    if (contents.whole)
        return;
    // Pieces that failed now but that the scan or this reading listed an
    // entry of were read whole once: every entry of the folder is written
    // (or listed on its own), so the folder itself is not listed.
    // Only a reading that can tell its misses so takes (and keeps) them.
    KnownEntries known;
    if (!contents.unreadPieces.isEmpty()) {
        known = EntriesKnownBelow(list, index, Public::showDelFile != 0);
        known.known = SortedPositions(known.known + EntryPositionsOf(contents));
        if (PiecesKnown(contents.unreadPieces, known))
            return;
    }
    listFolderNotRead(place, name, again, done, shortNamed, index == 0, &known);
}

template <template <typename> class Seq, typename Info>
void SaveFile::copyListedTree(const QString& base, const QVector<RowSnapshot>& rows, const Seq<Info>& list,
                              qint64 partitionBytes)
{
    if (rows.isEmpty())
        return;
    // The partition row ticked whole: everything below the root.
    if (rows[0].state == Qt::Checked) {
        copyListedDir(base, list, 0, partitionBytes);
        return;
    }
    // A root the scan could not read whole is read again, ticked in part.
    if (!list.isEmpty() && list.at(0).contentsUnread && m_folderAgainDepth == 0) {
        copyUnreadFolder(base, list, 0, partitionBytes, &rows, 0);
        return;
    }
    copyTickedRows(base, rows, 0, list, partitionBytes);
}

template <template <typename> class Seq, typename Info>
void SaveFile::copyTickedRows(const QString& base, const QVector<RowSnapshot>& rows, int node, const Seq<Info>& list,
                              qint64 partitionBytes)
{
    QList<QPair<QString, int>> stack{{base, node}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, int> top = stack.takeLast();
        const RowSnapshot& parent = rows[top.second];
        QList<QPair<QString, int>> partly;
        for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount && c < rows.size(); ++c) {
            if (Public::stopCopy)
                return;
            const RowSnapshot& row = rows[c];
            if (row.index < 0 || row.index >= list.size() || row.state == Qt::Unchecked)
                continue;
            const Info& info = list.at(row.index);
            if (HiddenDeleted(info))
                continue;
            if (IsFolder(info)) {
                const QString sub = top.first + safeComponent(Public::SanitizeFileName(row.text)) + QLatin1Char('\\');
                createFolder(sub);
                noteStandIn(info, sub);
                if (row.state == Qt::Checked)
                    copyListedDir(sub, list, row.index, partitionBytes);
                else if (info.contentsUnread && m_folderAgainDepth == 0)
                    // Read again whatever its ticks: what the scan could not
                    // list, nobody could untick.
                    copyUnreadFolder(sub, list, row.index, partitionBytes, &rows, c);
                else
                    partly.append({sub, c});
            } else if (row.state == Qt::Checked) {
                copyListedFile(top.first, list, row.index, partitionBytes);
            }
        }
        for (int i = partly.size() - 1; i >= 0; --i)
            stack.append(partly[i]);
    }
}

template <typename Info>
void SaveFile::noteStandIn(const Info& info, const QString& place)
{
    const qint64 id = StandInId(info);
    if (id >= 0 && m_standIns && !m_standIns->contains(id))
        m_standIns->insert(id, place);
}

QString SaveFile::nameNow(const QList<Fat32FileInfo>& list, int index, std::shared_ptr<const FolderAgain>& holder)
{
    holder.reset();
    for (int k = 0; k < list.size(); ++k) {
        if (!list.at(k).isDir || !list.at(k).childFileIndexList.contains(index))
            continue;
        holder = folderAgainOf(list.at(k), k);
        if (!holder)
            return QString();
        WaitingReader reader = waitingReader();
        return holder->nameAgain(reader, list.at(index).entryPos);
    }
    return QString();
}

qint64 SaveFile::takenId(const Fat32FileInfo& info, int index) const
{
    // The root's entry names no cluster: its directory begins at the root cluster.
    if (index == 0 && partitionIndex >= 0 && partitionIndex < Public::DbrList_FAT32.size())
        return Public::DbrList_FAT32.at(partitionIndex).rootCluster;
    return info.firstCluster;
}

qint64 SaveFile::takenId(const ExFatFileInfo& info, int index) const
{
    if (index == 0 && partitionIndex >= 0 && partitionIndex < Public::DbrList_ExFat.size())
        return Public::DbrList_ExFat.at(partitionIndex).rootCluster;
    return info.firstCluster;
}

QList<FileFragment> SaveFile::fragmentsToCopy(const ExFatFileInfo& info, int, CopyItem& item)
{
    if (info.chainUnread && partitionIndex >= 0 && partitionIndex < Public::DbrList_ExFat.size())
        return chainToCopy(ExFatChainAgain(Public::DbrList_ExFat.at(partitionIndex), info), item);
    return info.fragmentList;
}

QList<FileFragment> SaveFile::chainToCopy(const FatChainAgain& again, CopyItem& item)
{
    // The FAT reads wait out a lost disk as the data reads do.
    WaitingReader reader = waitingReader();
    const FatChainRead read = ReadFatChainAgain(reader, again);
    if (!read.whole)
        item.chainAgain = again;
    return read.fragments;
}
// Ext runs are not kept per entry: they are mapped from the inode again.
QList<FileFragment> SaveFile::fragmentsToCopy(const ExtFileInfo& info, int, CopyItem& item)
{
    if (!m_extRecord)
        return {};
    // The mapping reads (inode, extent and indirect blocks) wait out a lost
    // disk as the data reads do, instead of leaving the file unmapped.
    WaitingReader reader = waitingReader();
    ExtInodeRuns mapped = ExtMapInode(reader, *m_extRecord, info.inode, {info.fileType, info.deleted != 0});
    // An entry of unknown kind is never written from a folder's blocks: it
    // waits, listed, for its inode (its kind was asked just before, but the
    // sector may have failed again or read since).
    const bool kindUnknown = entryrules::KindUnknown(info) && (mapped.size < 0 || mapped.folder);
    if (kindUnknown)
        mapped = ExtInodeRuns();
    const bool sizeUnknown = info.inodeUnread && mapped.size < 0;
    // Read through the table where the scan read a copy: the inode's own size.
    if ((info.inodeUnread || mapped.tableAgain) && mapped.size >= 0)
        item.size = mapped.size;
    if (!mapped.mapRead || sizeUnknown) {
        // Part of the map is on unreadable sectors: the file is mapped again
        // from its inode by a second copy.
        if (!m_extGeometry)
            m_extGeometry = ExtMapGeometry(*m_extRecord);
        item.mapAgain = {m_extGeometry, info.inode, sizeUnknown, kindUnknown, info.deleted != 0, info.fileType};
    }
    return mapped.runs;
}

// A deleted file of a type with a known header may have lost the high half
// of its first cluster: its data is looked for at each possible high half.
// Only a match moves the file; a live file keeps the chain its FAT gives.
QList<FileFragment> SaveFile::fragmentsToCopy(const Fat32FileInfo& info, int index, CopyItem& item)
{
    if (info.chainUnread && partitionIndex >= 0 && partitionIndex < Public::DbrList_FAT32.size())
        return chainToCopy(Fat32ChainAgain(Public::DbrList_FAT32.at(partitionIndex), info), item);
    if (!info.deleted || info.isDir)
        return info.fragmentList;
    const QString suffix = SearchedSuffix(info.fileName);
    if (suffix.isEmpty() || partitionIndex < 0 || partitionIndex >= Public::DbrList_FAT32.size())
        return info.fragmentList;
    const DbrInfoFat32& part = Public::DbrList_FAT32.at(partitionIndex);
    const qint32 found = FindClusterBySignature(
        info.firstCluster, part.clusterCount,
        [&](qint32 c) {
            return m_public.CheckFileSignature(part.cluster0Sec + qint64(c) * part.secPerCluster, suffix);
        },
        [] { return Public::stopCopy != 0; });
    if (found <= 0xFFFF)
        return info.fragmentList;  // no match, or the recorded cluster itself: nothing changes
    const QList<FileFragment> run =
        ContiguousFat32Run(part.cluster0Sec, part.secPerCluster, found, qint64(info.fileSize));
    // Kept in the shared entry for later copies and the scan record. The
    // write is the GUI thread's: a write from here races its readers, and on
    // lists still shared with a record's content (implicit sharing) it would
    // reallocate a list under them.
    const int partition = partitionIndex;
    gui::RunBlocking([&] {
        if (partition < 0 || partition >= Public::DbrList_FAT32.size()
            || index < 0 || index >= Public::DbrList_FAT32.at(partition).fileInfoList.size())
            return;
        Fat32FileInfo& shared = Public::DbrList_FAT32[partition].fileInfoList[index];
        shared.firstCluster = found;
        shared.fragmentList = run;
    });
    return run;
}

ExtEntryKind SaveFile::entryKindNow(const ExtFileInfo& info)
{
    if (!m_extRecord)
        return ExtEntryKind::NotRead;
    WaitingReader reader = waitingReader();
    return ExtReadEntryKind(reader, *m_extRecord, info.inode, info.deleted != 0);
}

void SaveFile::setExtRecord(const DbrInfoExt* record)
{
    m_extRecord = record;
    m_extGeometry.reset();
}

void SaveFile::copyFat32Tree(const QString& base, QStandardItem* item)
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_FAT32.size())
        return;
    const DbrInfoFat32& part = Public::DbrList_FAT32.at(partitionIndex);
    beginPartitionCopy();
    copyListedTree(base, ReadRowsOnGuiThread(item), part.fileInfoList, part.totalSec * 512);
}

void SaveFile::copyExfatTree(const QString& base, QStandardItem* item)
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_ExFat.size())
        return;
    const DbrInfoExFat& part = Public::DbrList_ExFat.at(partitionIndex);
    beginPartitionCopy();
    copyListedTree(base, ReadRowsOnGuiThread(item), part.fileInfoList, ExFatPartitionBytes(part));
}

void SaveFile::copyExtTree(const QString& base, QStandardItem* item, bool ext4)
{
    const QList<DbrInfoExt>& parts = ext4 ? Public::DbrList_Ext4 : Public::DbrList_Ext3;
    if (partitionIndex < 0 || partitionIndex >= parts.size())
        return;
    const DbrInfoExt& part = parts.at(partitionIndex);
    setExtRecord(&part);
    beginPartitionCopy();
    copyListedTree(base, ReadRowsOnGuiThread(item), part.fileInfoList, part.totalSec * 512);
    setExtRecord(nullptr);
}

namespace {

template <template <typename> class Seq, typename Info>
bool NameAndSize(const Seq<Info>& list, int index, QString& name, qint64& size)
{
    if (index < 0 || index >= list.size())
        return false;
    name = list.at(index).fileName;
    size = qMax<qint64>(qint64(list.at(index).fileSize), 0);
    return true;
}

}  // namespace

void SaveFile::copyListedEntry(const QString& fs, const QString& relFolder, int index, bool folder)
{
    if (Public::stopCopy || listedFileCount(fs, partitionIndex) <= index || index < 0)
        return;
    beginPartitionCopy();
    auto one = [&](const auto& list, qint64 partitionBytes) {
        if (folder)
            copyListedDir(relFolder, list, index, partitionBytes);
        else
            copyListedFile(relFolder, list, index, partitionBytes);
    };
    if (fs == QLatin1String("FAT32")) {
        const DbrInfoFat32& part = Public::DbrList_FAT32.at(partitionIndex);
        one(part.fileInfoList, part.totalSec * 512);
    } else if (fs == QLatin1String("ExFat")) {
        const DbrInfoExFat& part = Public::DbrList_ExFat.at(partitionIndex);
        one(part.fileInfoList, ExFatPartitionBytes(part));
    } else if (fs == QLatin1String("Ext3") || fs == QLatin1String("Ext4")) {
        const DbrInfoExt& part = (fs == QLatin1String("Ext4") ? Public::DbrList_Ext4 : Public::DbrList_Ext3).at(partitionIndex);
        setExtRecord(&part);
        one(part.fileInfoList, part.totalSec * 512);
        setExtRecord(nullptr);
    } else {
        qDebug() << "还不能复制这个文件系统" << fs;
    }
}

bool SaveFile::listedNameAndSize(const QString& fs, int index, QString& name, qint64& size) const
{
    if (listedFileCount(fs, partitionIndex) < 0)
        return false;
    if (fs == QLatin1String("FAT32"))
        return NameAndSize(Public::DbrList_FAT32.at(partitionIndex).fileInfoList, index, name, size);
    if (fs == QLatin1String("ExFat"))
        return NameAndSize(Public::DbrList_ExFat.at(partitionIndex).fileInfoList, index, name, size);
    if (fs == QLatin1String("Ext3"))
        return NameAndSize(Public::DbrList_Ext3.at(partitionIndex).fileInfoList, index, name, size);
    if (fs == QLatin1String("Ext4"))
        return NameAndSize(Public::DbrList_Ext4.at(partitionIndex).fileInfoList, index, name, size);
    return false;
}
