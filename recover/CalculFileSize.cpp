/*
 * Adds up the file count, byte total and folder count of what the copy would write, from the ticks
 * in the result model, for FAT32, exFAT, Ext3, Ext4, NTFS and by-type branches. Each pass reads
 * one top-level row at a time through walkRows. The row reading runs on the GUI thread, while
 * record-only subtree walks queued by recordWalk run afterwards on the calling thread. All walks
 * add into the shared Public::checkListFileInfo counters and read the members partitionIndex and
 * nodeCount. A nonzero config/fileTotalByte setting replaces the walked totals.
 */
#include "recover/CalculFileSize.h"

#include "core/AppPaths.h"
#include "core/GuiThread.h"
#include "core/ResultRows.h"
#include "fs/EntryRules.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/FileTypeTree.h"
#include "recover/TickedRows.h"

#include <QDebug>
#include <QLabel>
#include <QSettings>
#include <QStandardItem>
#include <QStandardItemModel>

// The walkers carry the length of the path they are at, but count every
// path: the copy writes long paths too, and the totals count what it writes.
namespace {

// Starting path length for FAT32, exFAT and NTFS walks; Ext walks pass 0 and never grow it.
constexpr qint32 kStartPath = 3;     // "X:\"
// Added to the path length when entering the NTFS lost-path folder, in place of that row's own
// name length.
constexpr qint32 kLostFolderPath = 8;
// A row is taken as the NTFS lost-path folder only when its text equals this and its index is
// nodeCount - 1.
const QString kLostFolderName = QStringLiteral("找不到路径的文件");
// Folder rows under the lost-path folder whose text starts with this are lost groups, keyed by the
// mftIndex in their column 4.
const QString kLostGroupPrefix = QStringLiteral("目录_");

// Walks only add to these counters; run, calculPartitionTotals and showPartitionFileSize are the
// places that reset them.
CheckListFileInfo& Totals() { return Public::checkListFileInfo; }

// Folder and partition rows are the tri-state ones (rows::MakeCheckable).
bool IsFolderRow(const QStandardItem* item)
{
    return rows::IsFolderRow(item);
}

// Column 4 of a child row: the entry index (record number on NTFS); -1 when absent.
qint32 RowIndex(QStandardItem* parent, int row)
{
    QStandardItem* cell = parent->child(row, 4);
    if (!cell)
        return -1;
    bool ok = false;
    // Text that is not a number also gives -1, so an empty or garbled cell reads as absent rather
    // than as record 0.
    const qint32 value = cell->text().toInt(&ok);
    return ok ? value : -1;
}

// The file always counts: AddFile(-1) raises copyFileNum by 1 and fileTotalByte by 0.
void AddFile(qint64 bytes)
{
    Totals().copyFileNum++;
    // A record never read carries size -1: it adds nothing.
    Totals().fileTotalByte += qMax<qint64>(bytes, 0);
}

// Read on every call, so each entry is judged by the flag's value at that moment.
bool ShowDeleted() { return Public::showDelFile != 0; }

// The walk below a ticked folder, over the records. Iterative, and each entry
// is visited once, so damaged child lists can neither loop nor nest deeply.
template <template <typename> class Seq, class Entry>
void SumRecordTree(const Seq<Entry>& list, qint32 start, qint32 pathLength, bool usePath)
{
    // The start entry is marked visited and not counted here; each caller counts the ticked folder
    // once in dirNum itself.
    if (start < 0 || start >= list.size())
        return;
    QVector<bool> visited(list.size(), false);
    visited[start] = true;
    // Each stack entry pairs an entry index with the path length up to it; with usePath false that
    // length stays 0.
    QList<QPair<qint32, qint32>> stack{{start, pathLength}};
    while (!stack.isEmpty()) {
        const QPair<qint32, qint32> top = stack.takeLast();
        for (qint32 c : list.at(top.first).childFileIndexList) {
            // Out-of-range child indexes and entries already visited are skipped, which bounds the
            // walk at one visit per entry.
            if (c < 0 || c >= list.size() || visited[c])
                continue;
            const Entry& e = list.at(c);
            // Entries that entryrules::LeftOut rejects under the current show-deleted flag add
            // nothing, and nothing below them is walked.
            if (entryrules::LeftOut(e, ShowDeleted()))
                continue;
            // Marked before it is pushed, so a child list that points back up, or an entry under
            // two folders, is taken once.
            visited[c] = true;
            if (entryrules::IsFolder(e)) {
                Totals().dirNum++;
                // At length 3, a folder named "Docs" pushes 3 + 4 = 7 as the length for its own
                // children.
                stack.append({c, usePath ? top.second + qint32(e.fileName.size()) : 0});
            } else {
                AddFile(entryrules::SizeOf(e));
            }
        }
    }
}

// The rows below a partition row or a partly ticked folder row.
template <template <typename> class Seq, class Entry, class Subtree, class Self>
void SumItemRows(QStandardItem* item, qint32 pathLength, bool usePath, const Seq<Entry>& list,
                 Subtree subtree, Self self)
{
    // Each child row is looked up in the record list by its column-4 index. A row with no valid
    // index, or whose entry is left out, adds nothing even when ticked.
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        if (!child)
            continue;
        const qint32 k = RowIndex(item, r);
        if (k < 0 || k >= list.size())
            continue;
        const Entry& e = list.at(k);
        if (entryrules::LeftOut(e, ShowDeleted()))
            continue;
        // With usePath false, as for Ext, every length stays 0.
        const qint32 childPath = usePath ? pathLength + qint32(child->text().size()) : 0;
        const Qt::CheckState state = child->checkState();
        // A ticked folder takes its whole record subtree, and a partly ticked one recurses through
        // its rows. Either way it counts once in dirNum; unticked folders add nothing.
        if (IsFolderRow(child)) {
            if (state == Qt::Checked) {
                subtree(k, childPath);  // may be deferred to the worker (recordWalk)
                Totals().dirNum++;
            } else if (state == Qt::PartiallyChecked) {
                self(child, childPath);
                Totals().dirNum++;
            }
        } else if (state == Qt::Checked) {
            // Only fully ticked file rows count; a file row never takes the partial state.
            AddFile(entryrules::SizeOf(e));
        }
    }
}

bool NtfsIsFile(quint8 flags)
{
    return entryrules::NtfsKindOf(flags, ShowDeleted()) == entryrules::NtfsKind::File;
}

bool NtfsIsFolder(quint8 flags)
{
    return entryrules::NtfsKindOf(flags, ShowDeleted()) == entryrules::NtfsKind::Folder;
}

template <class List>
bool InRange(const List& list, qint32 index)
{
    return index >= 0 && index < list.size();
}

qint32 ColumnInt(QStandardItemModel* model, int row, int column)
{
    QStandardItem* item = model->item(row, column);
    // A missing cell gives -1, but text that is no number gives 0 through toInt.
    return item ? item->text().toInt() : -1;
}

}  // namespace

// The INI settings are read by applySettingsOverride and calculPartitionTotals for the override
// totals.
CalculFileSize::CalculFileSize()
    : settings(new QSettings(paths::ConfigFile(), QSettings::IniFormat))
{
}

CalculFileSize::~CalculFileSize()
{
    // Blocks until run() has returned, so the object is not destroyed while its thread is still
    // walking.
    wait();
}

// ---- FAT32 ---------------------------------------------------------------

void CalculFileSize::sumFat32Partition(QStandardItem* item, qint32 pathLength)
{
    if (!item || !InRange(Public::DbrList_FAT32, partitionIndex))
        return;
    const QList<Fat32FileInfo>& list = Public::DbrList_FAT32.at(partitionIndex).fileInfoList;
    // Ticked folders go through recordWalk to sumFat32Subtree; partly ticked folders recurse here
    // with the folder row as the new item.
    SumItemRows(
        item, pathLength, true, list, [this](qint32 k, qint32 l) { recordWalk([this, k, l] { sumFat32Subtree(k, l); }); },
        [this](QStandardItem* c, qint32 l) { sumFat32Partition(c, l); });
}

void CalculFileSize::sumFat32Subtree(qint32 index, qint32 pathLength)
{
    // Checked again because a deferred walk runs later, with the partitionIndex restored by
    // recordWalk.
    if (!InRange(Public::DbrList_FAT32, partitionIndex))
        return;
    SumRecordTree(Public::DbrList_FAT32.at(partitionIndex).fileInfoList, index, pathLength, true);
}

// ---- exFAT ---------------------------------------------------------------

void CalculFileSize::sumExfatPartition(QStandardItem* item, qint32 pathLength)
{
    if (!item || !InRange(Public::DbrList_ExFat, partitionIndex))
        return;
    const QList<ExFatFileInfo>& list = Public::DbrList_ExFat.at(partitionIndex).fileInfoList;
    SumItemRows(
        item, pathLength, true, list, [this](qint32 k, qint32 l) { recordWalk([this, k, l] { sumExfatSubtree(k, l); }); },
        [this](QStandardItem* c, qint32 l) { sumExfatPartition(c, l); });
    // Logs the running byte total after each exFAT row level, nested calls included.
    qDebug() << "Public::checkListFileInfo.fileTotalByte" << Totals().fileTotalByte.load();
}

void CalculFileSize::sumExfatSubtree(qint32 index, qint32 pathLength)
{
    if (!InRange(Public::DbrList_ExFat, partitionIndex))
        return;
    SumRecordTree(Public::DbrList_ExFat.at(partitionIndex).fileInfoList, index, pathLength, true);
}

// ---- Ext (no path limit) -------------------------------------------------

void CalculFileSize::sumExt4Partition(QStandardItem* item)
{
    if (!item || !InRange(Public::DbrList_Ext4, partitionIndex))
        return;
    // Ext rows carry no path length: both callbacks ignore their length argument.
    SumItemRows(
        item, 0, false, Public::DbrList_Ext4.at(partitionIndex).fileInfoList,
        [this](qint32 k, qint32) { recordWalk([this, k] { sumExt4Subtree(k); }); },
        [this](QStandardItem* c, qint32) { sumExt4Partition(c); });
}

void CalculFileSize::sumExt4Subtree(qint32 index)
{
    if (!InRange(Public::DbrList_Ext4, partitionIndex))
        return;
    SumRecordTree(Public::DbrList_Ext4.at(partitionIndex).fileInfoList, index, 0, false);
}

void CalculFileSize::sumExt3Partition(QStandardItem* item)
{
    if (!item || !InRange(Public::DbrList_Ext3, partitionIndex))
        return;
    SumItemRows(
        item, 0, false, Public::DbrList_Ext3.at(partitionIndex).fileInfoList,
        [this](qint32 k, qint32) { recordWalk([this, k] { sumExt3Subtree(k); }); },
        [this](QStandardItem* c, qint32) { sumExt3Partition(c); });
}

void CalculFileSize::sumExt3Subtree(qint32 index)
{
    if (!InRange(Public::DbrList_Ext3, partitionIndex))
        return;
    SumRecordTree(Public::DbrList_Ext3.at(partitionIndex).fileInfoList, index, 0, false);
}

// ---- NTFS ----------------------------------------------------------------

qint32 CalculFileSize::nameLengthSum(qint32 record, qint32 pathLength) const
{
    // The child's path length comes from Public::NtfsNameLengthSum for this partition and record,
    // not from the row text.
    return Public::NtfsNameLengthSum(partitionIndex, record, pathLength);
}

void CalculFileSize::countNtfsRecord(qint32 child, qint32 pathLength,
                                     QList<QPair<qint32, qint32>>& stack, QVector<bool>& visited)
{
    const auto& nodes = Public::DbrList_NTFS.at(partitionIndex).fileNodeList;
    // Indexes at or beyond nodeCount are ignored as well as those past the list, so every walk
    // stays within the count set for the pass.
    if (child < 0 || child >= nodeCount || child >= nodes.size() || visited[child])
        return;
    const NtfsFileNode& node = nodes.at(child);
    if (NtfsIsFile(node.flags)) {
        // Not marked: a file of several names is written under each of its
        // names below the folder, and counted as often.
        AddFile(node.fileSize);
    } else if (NtfsIsFolder(node.flags)) {
        // Only folders are marked visited, so a folder reached through two parents is counted and
        // walked once.
        visited[child] = true;
        Totals().dirNum++;
        // The pushed length is this folder's own path length, which its children extend.
        stack.append({child, nameLengthSum(child, pathLength)});
    }
}

// Takes the stack by value, so the caller's list is left as it was; visited is shared with the
// caller.
void CalculFileSize::walkNtfsRecords(QList<QPair<qint32, qint32>> stack, QVector<bool>& visited)
{
    const auto& nodes = Public::DbrList_NTFS.at(partitionIndex).fileNodeList;
    while (!stack.isEmpty()) {
        const QPair<qint32, qint32> top = stack.takeLast();
        // The children are copied before the loop, because countNtfsRecord appends to the stack
        // inside it.
        const QList<qint32> children = nodes.at(top.first).childIndexList;
        for (qint32 c : children)
            countNtfsRecord(c, top.second, stack, visited);
    }
}

// Marks the start folder visited so a child list pointing back at it cannot re-enter it. The
// caller counts the folder itself.
void CalculFileSize::sumNtfsByIndex(qint32 index, qint32 pathLength)
{
    if (!InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const auto& nodes = Public::DbrList_NTFS.at(partitionIndex).fileNodeList;
    if (index < 0 || index >= nodeCount || index >= nodes.size())
        return;
    QVector<bool> visited(nodes.size(), false);
    visited[index] = true;
    walkNtfsRecords({{index, pathLength}}, visited);
}

// Sums the children of every lost directory of the partition with one shared visited array. A
// folder listed in two lost directories is therefore walked once.
void CalculFileSize::sumNtfsChildren(qint32 pathLength)
{
    if (!InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(partitionIndex);
    QVector<bool> visited(p.fileNodeList.size(), false);
    QList<QPair<qint32, qint32>> stack;
    for (const NtfsLostDir& dir : p.lostDirList) {
        for (qint32 c : dir.childIndexList)
            countNtfsRecord(c, pathLength, stack, visited);
    }
    walkNtfsRecords(stack, visited);
}

void CalculFileSize::sumNtfsPartition(QStandardItem* item, qint32 pathLength)
{
    if (!item || !InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const auto& nodes = Public::DbrList_NTFS.at(partitionIndex).fileNodeList;
    // Same scheme as SumItemRows, with the NTFS name-length sum for paths and special handling for
    // the lost-path folder row.
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        if (!child)
            continue;
        const qint32 c = RowIndex(item, r);
        if (c < 0 || c >= nodeCount || c >= nodes.size())
            continue;
        const qint32 childPath = nameLengthSum(c, pathLength);
        // With 1000 nodes, only the row named kLostFolderName whose column-4 index is 999 is the
        // lost-path folder.
        const bool lostFolder = child->text() == kLostFolderName && c == nodeCount - 1;
        const Qt::CheckState state = child->checkState();
        if (IsFolderRow(child)) {
            if (state == Qt::Checked) {
                // A ticked folder row with no child rows is skipped completely, including its
                // dirNum count.
                if (child->rowCount() == 0)
                    continue;
                // The lost-path folder takes every lost directory's children, with kLostFolderPath
                // added to this level's length.
                if (lostFolder)
                    recordWalk([this, pathLength] { sumNtfsChildren(pathLength + kLostFolderPath); });
                else
                    recordWalk([this, c, childPath] { sumNtfsByIndex(c, childPath); });
                Totals().dirNum++;
            } else if (state == Qt::PartiallyChecked) {
                // The lost-path folder's rows hold lost groups and loose entries, so
                // sumNtfsSubtree reads them instead of this loop.
                if (lostFolder)
                    sumNtfsSubtree(child, pathLength + kLostFolderPath);
                else
                    sumNtfsPartition(child, childPath);
            }
        } else if (state == Qt::Checked) {
            // A ticked file row adds the fileSize of its node.
            AddFile(nodes.at(c).fileSize);
        }
    }
}

void CalculFileSize::sumNtfsSubtree(QStandardItem* item, qint32 pathLength)
{
    if (!item || !InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(partitionIndex);
    // Reads the rows under the lost-path folder. These are lost groups, recognised by their text
    // prefix, and ordinary folders and files keyed by node index.
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        if (!child)
            continue;
        const qint32 c = RowIndex(item, r);
        const Qt::CheckState state = child->checkState();
        // A group's column-4 index is compared with lostDirList mftIndex values, not used as a
        // node, so it is handled before the node range check.
        if (IsFolderRow(child) && child->text().startsWith(kLostGroupPrefix)) {
            if (state == Qt::Checked) {
                recordWalk([this, c, pathLength] { sumNtfsLostGroup(c, pathLength); });
                Totals().dirNum++;
            } else if (state == Qt::PartiallyChecked) {
                // A partly ticked group's rows are ordinary node rows, read at the group's own
                // path length.
                sumNtfsPartition(child, pathLength);
            }
            continue;
        }
        if (c < 0 || c >= nodeCount || c >= p.fileNodeList.size())
            continue;
        const qint32 childPath = nameLengthSum(c, pathLength);
        if (IsFolderRow(child)) {
            // A folder of its own directly under the lost-path folder.
            if (state == Qt::Checked && child->rowCount() > 0) {
                recordWalk([this, c, childPath] { sumNtfsByIndex(c, childPath); });
                Totals().dirNum++;
            } else if (state == Qt::PartiallyChecked) {
                sumNtfsPartition(child, childPath);
            }
        } else if (state == Qt::Checked && NtfsIsFile(p.fileNodeList.at(c).flags)) {
            AddFile(p.fileNodeList.at(c).fileSize);
        }
    }
}

void CalculFileSize::sumNtfsLostGroup(qint32 c, qint32 pathLength)
{
    if (!InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const NtfsPartitionInfo& part = Public::DbrList_NTFS.at(partitionIndex);
    QVector<bool> visited(part.fileNodeList.size(), false);
    QList<QPair<qint32, qint32>> stack;
    // Every lost directory with this mftIndex contributes, all through one visited array; with
    // none matching, nothing is added.
    for (const NtfsLostDir& dir : part.lostDirList) {
        if (dir.mftIndex != c)
            continue;
        for (qint32 k : dir.childIndexList)
            countNtfsRecord(k, pathLength, stack, visited);
    }
    walkNtfsRecords(stack, visited);
}

// ---- Files found by type -------------------------------------------------

void CalculFileSize::sumTypeNodes(QStandardItem* item)
{
    if (!item)
        return;
    // Depth is that of the by-type branch, which the program builds two levels deep.
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r, 0);
        // The marker row that heads each category and type is no file, though
        // tick propagation ticks it with its folder: the copy writes nothing for it.
        if (!child || !child->isCheckable() || child->text().isEmpty())
            continue;
        const Qt::CheckState state = child->checkState();
        // A folder row here is a category or a type; any tick state other than unticked counts it
        // once.
        if (IsFolderRow(child)) {
            if (state == Qt::Unchecked)
                continue;
            Totals().dirNum++;
            // A ticked type is copied whole, the files beyond the rows shown
            // too: its rows (and the overflow row) would count short.
            const auto found = Public::fileTypeHash.constFind(child->text());
            if (found != Public::fileTypeHash.constEnd()) {
                const typetree::TypeCopyTotals whole = typetree::WholeTypeTotals(found.value());
                Totals().copyFileNum += whole.files;
                Totals().fileTotalByte += whole.bytes;
                continue;
            }
            sumTypeNodes(child);
        } else if (state == Qt::Checked) {
            // Size comes from column 1 as a 64-bit edit-role value; a missing cell counts the file
            // with 0 bytes.
            QStandardItem* size = item->child(r, 1);
            AddFile(size ? size->data(Qt::EditRole).toLongLong() : 0);
        }
    }
}

// ---- Whole passes ----------------------------------------------------------

void CalculFileSize::recordWalk(std::function<void()> walk)
{
    // With no deferral, for example when called on the GUI thread, the walk runs at once inside
    // the row reading.
    if (!m_deferRecords) {
        walk();
        return;
    }
    // Captured now and restored when the walk runs, so the walk does not depend on what later row
    // reading leaves in these members.
    const qint32 index = partitionIndex;
    const qint32 nodes = nodeCount;
    m_deferred.append([this, index, nodes, walk] {
        partitionIndex = index;
        nodeCount = nodes;
        walk();
    });
}

template <class Fn>
void CalculFileSize::walkRows(Fn onGuiThread)
{
    // The rows are read on the GUI thread; the walks below ticked folders
    // read only the records and run on this thread afterwards.
    m_deferRecords = !gui::OnGuiThread();
    gui::RunBlocking(onGuiThread);
    m_deferRecords = false;
    // The queue is taken out and cleared before the walks run, so the next walkRows starts empty.
    const QList<std::function<void()>> deferred = std::move(m_deferred);
    m_deferred.clear();
    for (const auto& walk : deferred)
        walk();
}

// Column 8 names the file system and column 9 gives the partition index. The result is false only
// when a known file system's index is out of range; an unknown name or the type tag gives true.
bool CalculFileSize::walkRow(QStandardItem* row)
{
    QStandardItemModel* model = Public::resultModel;
    const int r = row->row();
    const QString fs = model->item(r, 8) ? model->item(r, 8)->text() : QString();
    partitionIndex = ColumnInt(model, r, 9);
    if (fs == QLatin1String("NTFS")) {
        if (!InRange(Public::DbrList_NTFS, partitionIndex))
            return false;
        // nodeCount bounds every record index in the NTFS walks and identifies the lost-path
        // folder, so it must be set before sumNtfsPartition.
        nodeCount = Public::DbrList_NTFS.at(partitionIndex).fileNodeList.size();
        sumNtfsPartition(row, kStartPath);
    } else if (fs == QLatin1String("FAT32")) {
        if (!InRange(Public::DbrList_FAT32, partitionIndex))
            return false;
        totalFat32Partition(row);
    } else if (fs == QLatin1String("ExFat")) {
        if (!InRange(Public::DbrList_ExFat, partitionIndex))
            return false;
        totalExfatPartition(row);
    } else if (fs == QLatin1String("Ext4")) {
        if (!InRange(Public::DbrList_Ext4, partitionIndex))
            return false;
        totalExt4Partition(row);
    } else if (fs == QLatin1String("Ext3")) {
        if (!InRange(Public::DbrList_Ext3, partitionIndex))
            return false;
        totalExt3Partition(row);
    } else if (fs == Public::fileTypeTag) {
        sumTypeNodes(row);
    }
    return true;
}

void CalculFileSize::totalFat32Partition(QStandardItem* row)
{
    // Re-reads column 9 so the call needs only the row; walkRow has already checked the same
    // index.
    partitionIndex = ColumnInt(Public::resultModel, row->row(), 9);
    if (!InRange(Public::DbrList_FAT32, partitionIndex))
        return;
    fileCount = Public::DbrList_FAT32.at(partitionIndex).fileInfoList.size();
    sumFat32Partition(row, kStartPath);
}

void CalculFileSize::totalExfatPartition(QStandardItem* row)
{
    partitionIndex = ColumnInt(Public::resultModel, row->row(), 9);
    if (!InRange(Public::DbrList_ExFat, partitionIndex))
        return;
    fileCount = Public::DbrList_ExFat.at(partitionIndex).fileInfoList.size();
    sumExfatPartition(row, kStartPath);
}

void CalculFileSize::totalExt3Partition(QStandardItem* row)
{
    partitionIndex = ColumnInt(Public::resultModel, row->row(), 9);
    if (!InRange(Public::DbrList_Ext3, partitionIndex))
        return;
    fileCount = Public::DbrList_Ext3.at(partitionIndex).fileInfoList.size();
    sumExt3Partition(row);
}

void CalculFileSize::totalExt4Partition(QStandardItem* row)
{
    partitionIndex = ColumnInt(Public::resultModel, row->row(), 9);
    if (!InRange(Public::DbrList_Ext4, partitionIndex))
        return;
    fileCount = Public::DbrList_Ext4.at(partitionIndex).fileInfoList.size();
    sumExt4Partition(row);
}

void CalculFileSize::walkAllRows(bool withTexts)
{
    int n = 0;
    // The row count is read once. Each row's lambda re-checks the model and its bounds, since the
    // model may change between GUI calls.
    gui::RunBlocking([&] { n = Public::resultModel ? Public::resultModel->rowCount() : 0; });
    for (int f = 0; f < n; ++f) {
        walkRows([&] {
            QStandardItemModel* model = Public::resultModel;
            if (!model || f >= model->rowCount())
                return;
            QStandardItem* row = model->item(f, 0);
            if (!row)
                return;
            if (withTexts)
                gui::SetText(Public::statusLabel,
                             QStringLiteral("正在计算扫描到的分区文件数大小%1/%2").arg(f + 1).arg(n));
            walkRow(row);
        });
    }
}

// A nonzero config/fileTotalByte replaces both the byte total and the file count, while dirNum
// keeps its walked value. A zero or missing value keeps the walked totals, and the result is
// false.
bool CalculFileSize::applySettingsOverride()
{
    bool applied = false;
    gui::RunBlocking([&] {
        const qint64 total = settings->value(QStringLiteral("config/fileTotalByte"), 0).toLongLong();
        if (total == 0)
            return;
        Totals().fileTotalByte = total;
        // The stored file count is read as 64 bits, then narrowed to qint32.
        Totals().copyFileNum =
            static_cast<qint32>(settings->value(QStringLiteral("config/fileNum"), 0).toLongLong());
        applied = true;
    });
    return applied;
}

// Resets all three counters, walks every row with progress texts, applies the override, then
// stores the formatted size in sizeText before showing it.
void CalculFileSize::run()
{
    Totals().fileTotalByte = 0;
    Totals().copyFileNum = 0;
    Totals().dirNum = 0;
    walkAllRows(true);
    applySettingsOverride();
    Totals().sizeText.set(Public::FileSizeText(Totals().fileTotalByte));
    gui::SetText(Public::statusLabel, QStringLiteral("勾选的文件大小:%1，文件数:%2 ")
                                          .arg(Totals().sizeText.get())
                                          .arg(Totals().copyFileNum.load()));
}

// The counters are not reset here; the walk adds to their current values, and no progress texts
// are shown.
void CalculFileSize::calculCheckedSize()
{
    walkAllRows(false);
    applySettingsOverride();
    gui::SetText(Public::statusLabel, QStringLiteral("勾选的文件大小:%1，文件数:%2 ")
                                          .arg(Public::FileSizeText(Totals().fileTotalByte))
                                          .arg(Totals().copyFileNum.load()));
}

// ---- The copy of one chosen row ---------------------------------------------
// Its totals are what that copy writes, walked as the copy walks: a partition
// row by its ticked rows, a folder row by every entry below it (the copy of a
// folder row takes all of them), a file row as itself.

void CalculFileSize::calculChosenRowSize(QStandardItem* item)
{
    // With a null item nothing is walked, but the override and status text still apply to the
    // current counters.
    if (item)
        walkRows([&] { sumChosenRow(item); });
    applySettingsOverride();
    gui::SetText(Public::statusLabel, QStringLiteral("勾选的文件大小:%1，文件数:%2 ")
                                          .arg(Public::FileSizeText(Totals().fileTotalByte))
                                          .arg(Totals().copyFileNum.load()));
}

void CalculFileSize::sumChosenRow(QStandardItem* item)
{
    // The model may have changed since the row was chosen.
    if (!Public::resultModel || item->model() != Public::resultModel)
        return;
    // A top-level row is summed like a full pass over that partition's ticks.
    if (!item->parent()) {
        walkRow(item);
        return;
    }
    const ChosenRow chosen = ReadChosenRow(item);  // here on the GUI thread: read at once
    if (!chosen.valid)
        return;
    const QString& fs = chosen.topFs;
    partitionIndex = chosen.partition;
    if (fs == Public::fileTypeTag) {
        sumChosenTypeRow(item, chosen.row.folder, chosen.size);
        return;
    }
    if (fs == QLatin1String("NTFS")) {
        sumChosenNtfsRow(chosen.row.index, chosen.row.folder, chosen.parentText, chosen.parentIndex);
        return;
    }
    const qint32 k = chosen.row.index;
    // A folder row takes its whole record subtree from kStartPath and counts once in dirNum; a
    // file row adds its own size. fileCount is set whenever the partition exists.
    auto listed = [&](const auto& parts, const std::function<void(qint32)>& subtree) {
        if (!InRange(parts, partitionIndex))
            return;
        const auto& list = parts.at(partitionIndex).fileInfoList;
        fileCount = list.size();
        if (!InRange(list, k))
            return;
        if (!chosen.row.folder) {
            AddFile(entryrules::SizeOf(list.at(k)));
            return;
        }
        // Only k and the subtree callback are captured; recordWalk itself restores partitionIndex.
        recordWalk([k, subtree] { subtree(k); });
        Totals().dirNum++;
    };
    if (fs == QLatin1String("FAT32"))
        listed(Public::DbrList_FAT32, [this](qint32 i) { sumFat32Subtree(i, kStartPath); });
    else if (fs == QLatin1String("ExFat"))
        listed(Public::DbrList_ExFat, [this](qint32 i) { sumExfatSubtree(i, kStartPath); });
    else if (fs == QLatin1String("Ext3"))
        listed(Public::DbrList_Ext3, [this](qint32 i) { sumExt3Subtree(i); });
    else if (fs == QLatin1String("Ext4"))
        listed(Public::DbrList_Ext4, [this](qint32 i) { sumExt4Subtree(i); });
}

void CalculFileSize::sumChosenNtfsRow(qint32 k, bool folder, const QString& parentText, qint32 parentIndex)
{
    if (!InRange(Public::DbrList_NTFS, partitionIndex))
        return;
    const auto& nodes = Public::DbrList_NTFS.at(partitionIndex).fileNodeList;
    // Set here because this road skips walkRow, and the NTFS walks bound their indexes by it.
    nodeCount = nodes.size();
    if (k < 0 || k >= nodeCount)
        return;
    if (!folder) {
        AddFile(nodes.at(k).fileSize);
        return;
    }
    // The same three roads as the copy of an NTFS folder row.
    if (k == nodeCount - 1)
        recordWalk([this] { sumNtfsChildren(kStartPath + kLostFolderPath); });
    else if (parentText == ntfs::LostNodeName() && parentIndex == nodeCount - 1)
        recordWalk([this, k] { sumNtfsLostGroup(k, kStartPath); });
    else
        recordWalk([this, k] { sumNtfsByIndex(k, kStartPath); });
    Totals().dirNum++;
}

// A file row adds the size read from the row; a folder row is a category or type.
void CalculFileSize::sumChosenTypeRow(QStandardItem* item, bool folder, qint64 size)
{
    if (!folder) {
        AddFile(size);
        return;
    }
    Totals().dirNum++;
    // A type is copied whole, as when it is ticked below its category.
    const auto found = Public::fileTypeHash.constFind(item->text());
    if (found != Public::fileTypeHash.constEnd()) {
        const typetree::TypeCopyTotals whole = typetree::WholeTypeTotals(found.value());
        Totals().copyFileNum += whole.files;
        Totals().fileTotalByte += whole.bytes;
        return;
    }
    sumTypeNodes(item);
}

void CalculFileSize::calculPartitionTotals()
{
    // File and folder counts are reset once for all rows, while fileTotalByte is reset per row, so
    // only the byte total in column 1 is per partition.
    Totals().copyFileNum = 0;
    Totals().dirNum = 0;
    int n = 0;
    gui::RunBlocking([&] { n = Public::resultModel ? Public::resultModel->rowCount() : 0; });
    for (int i = 0; i < n; ++i) {
        Totals().fileTotalByte = 0;
        bool walked = false;
        walkRows([&] {
            QStandardItemModel* model = Public::resultModel;
            if (!model || i >= model->rowCount())
                return;
            QStandardItem* row = model->item(i, 0);
            if (!row)
                return;
            const QString fs = model->item(i, 8) ? model->item(i, 8)->text() : QString();
            if (fs == Public::fileTypeTag)
                return;  // keeps the total its branch was built with
            walked = walkRow(row);  // false: a partition index outside its list, no total
        });
        // Rows skipped by the walk, such as the type branch or a bad partition index, keep their
        // column 1 unchanged.
        if (!walked)
            continue;
        gui::RunBlocking([&] {
            QStandardItemModel* model = Public::resultModel;
            if (!model || i >= model->rowCount())
                return;
            // setItem gives the new item to the model, which deletes any item previously at (i,
            // 1).
            model->setItem(i, 1, new QStandardItem());
            // A nonzero setting replaces every partition's total with the same configured value.
            const qint64 total =
                settings->value(QStringLiteral("config/fileTotalByte"), 0).toLongLong();
            if (total != 0) {
                Totals().fileTotalByte = total;
                Totals().copyFileNum = static_cast<qint32>(
                    settings->value(QStringLiteral("config/fileNum"), 0).toLongLong());
            }
            // Stored as a 64-bit value in the edit role, as sumTypeNodes reads column 1 back.
            model->item(i, 1)->setData(QVariant::fromValue<qint64>(Totals().fileTotalByte),
                                       Qt::EditRole);
        });
    }
}

// Ticks each partition whole, stores per-partition totals, removes the ticks again, then marks
// colours, filters rows and tells the main window the scan ended.
void CalculFileSize::showPartitionFileSize()
{
    int n = 0;
    gui::RunBlocking([&] { n = Public::resultModel ? Public::resultModel->rowCount() : 0; });
    qDebug() << "CalculFileSize::showPartitionFileSize分区数" << n;
    // The temporary ticks must start no tick propagation.
    Public::treeUpdateEnabled = false;
    for (int i = 0; i < n; ++i) {
        gui::SetText(Public::statusLabel,
                     QStringLiteral("正在计算每个分区总文件大小%1/%2").arg(i + 1).arg(n));
        // Resets the byte total before each partition is ticked.
        Totals().fileTotalByte = 0;
        gui::RunBlocking([&] {
            if (Public::resultModel && i < Public::resultModel->rowCount())
                Public::SetCheckStateRecursive(Public::resultModel->item(i, 0), true);
        });
    }
    // Runs while every partition is still ticked; the unticking loop must come after it.
    calculPartitionTotals();
    for (int i = 0; i < n; ++i) {
        Totals().fileTotalByte = 0;
        gui::RunBlocking([&] {
            if (Public::resultModel && i < Public::resultModel->rowCount())
                Public::SetCheckStateRecursive(Public::resultModel->item(i, 0), false);
        });
    }
    // Re-enabled only after every temporary tick is removed, so none of them starts propagation.
    Public::treeUpdateEnabled = true;
    Totals().fileTotalByte = 0;

    gui::SetText(Public::statusLabel, QStringLiteral("标记分区颜色"));
    // Colours come before filtering, and the main window is notified only after both.
    m_public.MarkPartitionColor();
    gui::SetText(Public::statusLabel, QStringLiteral("过滤没用的分区"));
    Public::FilterPartitionRows();
    gui::CallMainWindow("ScanThreadEnd");
}
