// The show-deleted and show-hidden refresh of the result tree. Rows are never
// taken out of the model for the options: a row is hidden in the result view,
// unticked and remembered (as the persistent index of the row itself) in
// Public::deletedRowList or Public::hiddenRowList, and shown again from there
// when its option is switched on. Ext trees record nothing and are left alone.
#include "ui/ConfigWindow.h"

#include "core/Public.h"
#include "core/ResultRows.h"
#include "ui/NtfsRowPlace.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVector>

namespace {

const QString kNtfs = QStringLiteral("NTFS");
const QString kFat32 = QStringLiteral("FAT32");
const QString kExFat = QStringLiteral("ExFat");

// The item in another column of the row whose column-0 item is head.
QStandardItem* Cell(QStandardItem* head, int column)
{
    if (!head)
        return nullptr;
    if (QStandardItem* parent = head->parent())
        return parent->child(head->row(), column);
    QStandardItemModel* model = head->model();
    return model ? model->item(head->row(), column) : nullptr;
}

QString CellText(QStandardItem* head, int column)
{
    QStandardItem* cell = Cell(head, column);
    return cell ? cell->text() : QString();
}

void SetStatus(const QString& text)
{
    if (Public::statusLabel)
        Public::statusLabel->setText(text);
}

// Hides the row of its column-0 item in the result view, unticks it (through
// the item, so the model reports it like any other tick) and remembers it.
void HideInto(QStandardItem* head, QList<HiddenRowRef>& list)
{
    const QModelIndex index = head->index();
    if (QTreeView* view = Public::treeView_DirFile)
        view->setRowHidden(index.row(), index.parent(), true);
    head->setData(Qt::Unchecked, Qt::CheckStateRole);
    HiddenRowRef ref;
    ref.index = QPersistentModelIndex(index);
    list.append(ref);
}

// Shows every remembered row, wherever a sort has moved it, and forgets them.
void ShowAll(QList<HiddenRowRef>& list)
{
    QTreeView* view = Public::treeView_DirFile;
    for (int i = list.size() - 1; i >= 0; --i) {
        const QPersistentModelIndex& index = list.at(i).index;
        if (view && index.isValid())
            view->setRowHidden(index.row(), index.parent(), false);
    }
    list.clear();
}

enum class Step { Next, Descend, EndLevel };

// Visits the rows below root depth first, each row before its children, as
// visit(parent, row) decides: go on, go down into the row, or leave the
// level. An explicit stack: the depth of a folder tree comes from the disk.
template <class Visit>
void WalkRows(QStandardItem* root, Visit visit)
{
    struct Frame {
        QStandardItem* item;
        int row;
    };
    QVector<Frame> stack{{root, 0}};
    while (!stack.isEmpty()) {
        QStandardItem* parent = stack.last().item;
        const int r = stack.last().row++;
        if (r >= parent->rowCount()) {
            stack.removeLast();
            continue;
        }
        const Step step = visit(parent, r);
        if (step == Step::EndLevel)
            stack.removeLast();
        else if (step == Step::Descend)
            stack.append({parent->child(r, 0), 0});
    }
}

// The hidden attribute of an NTFS entry, from its MFT record read again. A
// record that cannot be found or read counts as not hidden.
bool NtfsRecordHidden(int partitionIndex, int mftIndex)
{
    const qint64 sector = Public::MftIndexToSector(partitionIndex, mftIndex);
    if (sector <= 0)
        return false;
    Public::ReadMftRecord(sector, false);
    return Public::mftRecord.hidden != 0;
}

bool NtfsNodeDeleted(const NtfsFileNode& node)
{
    return node.flags == 0 || node.flags == 2;
}

}  // namespace

void ConfigWindow::refreshAllNodes()
{
    QStandardItemModel* model = Public::resultModel;
    const int n = model ? model->rowCount() : 0;
    for (int i = 0; i < n; ++i) {
        QStandardItem* top = model->item(i, 0);
        if (!top)
            continue;
        m_partitionIndex = CellText(top, 9).toInt();
        const QString fs = CellText(top, 8);
        if (fs == kNtfs) {
            if (m_partitionIndex >= 0 && m_partitionIndex < Public::DbrList_NTFS.size()) {
                nodeCount = Public::DbrList_NTFS.at(m_partitionIndex).fileNodeList.size();
                refreshNtfsNodes(top);
            }
        } else if (fs == kFat32) {
            refreshFat32Nodes(top);
        } else if (fs == kExFat) {
            refreshExfatNodes(top);
        }
        SetStatus(QStringLiteral("更新节点%1/%2").arg(i + 1).arg(n));
    }
    SetStatus(QStringLiteral("更新完成"));
}

void ConfigWindow::refreshNtfsNodes(QStandardItem* item)
{
    if (!item || m_partitionIndex < 0 || m_partitionIndex >= Public::DbrList_NTFS.size())
        return;
    const QVector<NtfsFileNode>& nodes = Public::DbrList_NTFS.at(m_partitionIndex).fileNodeList;
    const NtfsPartitionInfo& part = Public::DbrList_NTFS.at(m_partitionIndex);
    WalkRows(item, [&](QStandardItem* parent, int r) {
        QStandardItem* head = parent->child(r, 0);
        QStandardItem* indexCell = parent->child(r, 4);
        const QString indexText = indexCell ? indexCell->text() : QString();
        // The placeholder of a folder not loaded yet has no index: the level ends.
        if (indexText.isEmpty())
            return Step::EndLevel;
        // A "目录_k" row carries a lost parent's number, which may be any
        // number: it is known by its parent row, stands for a deleted folder
        // and holds records.
        const ui::NtfsRowPlace place = ui::PlaceOfNtfsRow(part, head);
        if (!head || place.kind == ui::NtfsRowKind::Invalid)
            return Step::Next;
        const int idx = place.number;
        const bool lostGroup = place.kind == ui::NtfsRowKind::LostGroup;
        if (Public::showDelFile) {
            ShowAll(Public::deletedRowList);
        } else if (lostGroup || NtfsNodeDeleted(nodes.at(idx)) || idx == nodeCount - 1) {
            HideInto(head, Public::deletedRowList);
        }
        if (Public::showHideFile) {
            ShowAll(Public::hiddenRowList);
        } else if (!lostGroup && (idx == nodeCount - 2 || NtfsRecordHidden(m_partitionIndex, idx))) {
            HideInto(head, Public::hiddenRowList);
        }
        // Folder rows (the tri-state ones) are walked into.
        return rows::IsFolderRow(head) ? Step::Descend : Step::Next;
    });
}

namespace {

// The FAT32 and exFAT walk: the same but for the entry list.
template <class Entry>
void WalkListedNodes(QStandardItem* item, const QList<Entry>& entries)
{
    WalkRows(item, [&](QStandardItem* parent, int r) {
        QStandardItem* head = parent->child(r, 0);
        QStandardItem* indexCell = parent->child(r, 4);
        const int idx = indexCell ? indexCell->text().toInt() : 0;
        // An index outside the entry list ends the level.
        if (idx < 0 || idx >= entries.size())
            return Step::EndLevel;
        if (!head)
            return Step::Next;
        const Entry& entry = entries.at(idx);
        if (Public::showDelFile)
            ShowAll(Public::deletedRowList);
        else if (entry.deleted)
            HideInto(head, Public::deletedRowList);
        if (Public::showHideFile)
            ShowAll(Public::hiddenRowList);
        else if (entry.hidden)
            HideInto(head, Public::hiddenRowList);
        return head->hasChildren() ? Step::Descend : Step::Next;
    });
}

}  // namespace

void ConfigWindow::refreshFat32Nodes(QStandardItem* item)
{
    if (!item || m_partitionIndex < 0 || m_partitionIndex >= Public::DbrList_FAT32.size())
        return;
    WalkListedNodes(item, Public::DbrList_FAT32.at(m_partitionIndex).fileInfoList);
}

void ConfigWindow::refreshExfatNodes(QStandardItem* item)
{
    if (!item || m_partitionIndex < 0 || m_partitionIndex >= Public::DbrList_ExFat.size())
        return;
    WalkListedNodes(item, Public::DbrList_ExFat.at(m_partitionIndex).fileInfoList);
}

void ConfigWindow::applyNodeVisibility(QStandardItem* item)
{
    if (!item)
        return;
    QStandardItem* top = Public::TopLevelItem(item);
    m_partitionIndex = CellText(top, 9).toInt();
    const QString fs = CellText(top, 8);
    const int own = CellText(item, 4).toInt();
    const int p = m_partitionIndex;

    if (fs == kNtfs) {
        if (p < 0 || p >= Public::DbrList_NTFS.size())
            return;
        const NtfsPartitionInfo& part = Public::DbrList_NTFS.at(p);
        const QVector<NtfsFileNode>& nodes = part.fileNodeList;
        nodeCount = nodes.size();
        // The expanded row and its children are told apart as the expansion
        // tells them apart ("目录_k" rows by their parent row); a partition
        // row has no number of its own.
        if (item->parent() && ui::PlaceOfNtfsRow(part, item).kind == ui::NtfsRowKind::Invalid)
            return;
        for (int j = 0; j < item->rowCount(); ++j) {
            QStandardItem* child = item->child(j, 0);
            if (!child)
                continue;
            const ui::NtfsRowPlace place = ui::PlaceOfNtfsRow(part, child);
            if (place.kind == ui::NtfsRowKind::Invalid)
                continue;
            const int idx = place.number;
            const bool lostGroup = place.kind == ui::NtfsRowKind::LostGroup;
            if (!Public::showDelFile && (lostGroup || NtfsNodeDeleted(nodes.at(idx))))
                HideInto(child, Public::deletedRowList);
            if (!Public::showHideFile && !lostGroup && (idx == nodeCount - 2 || NtfsRecordHidden(p, idx)))
                HideInto(child, Public::hiddenRowList);
        }
        return;
    }

    auto hideDeleted = [&](const auto& entries) {
        if (own >= entries.size())
            return;
        for (int j = 0; j < item->rowCount(); ++j) {
            QStandardItem* child = item->child(j, 0);
            if (!child)
                continue;
            const int idx = CellText(child, 4).toInt();
            if (idx < 0 || idx >= entries.size())
                continue;
            // The hidden attribute is not tested here: the builders and the
            // whole-tree refresh hide those rows.
            if (!Public::showDelFile && entries.at(idx).deleted)
                HideInto(child, Public::deletedRowList);
        }
    };
    if (fs == kFat32) {
        if (p >= 0 && p < Public::DbrList_FAT32.size())
            hideDeleted(Public::DbrList_FAT32.at(p).fileInfoList);
    } else if (fs == kExFat) {
        if (p >= 0 && p < Public::DbrList_ExFat.size())
            hideDeleted(Public::DbrList_ExFat.at(p).fileInfoList);
    }
}

void ConfigWindow::switchShowDeleted()
{
    refreshAllNodes();
    QTreeView* view = Public::treeView_DirFile;
    if (Public::showDelFile) {
        for (const QPersistentModelIndex& index : qAsConst(Public::delPartitionRows)) {
            if (view && index.isValid())
                view->setRowHidden(index.row(), index.parent(), false);
        }
        Public::delPartitionRows.clear();
    } else {
        hideEmptiedFat32Partitions();
    }
    Public::FilterPartitionRows();
}

void ConfigWindow::hideEmptiedFat32Partitions()
{
    QStandardItemModel* model = Public::resultModel;
    QTreeView* view = Public::treeView_DirFile;
    if (!model || !view)
        return;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* top = model->item(r, 0);
        if (!top || CellText(top, 8) != kFat32)
            continue;
        bool allHidden = true;
        for (int c = 0; c < top->rowCount() && allHidden; ++c)
            allHidden = !top->child(c, 0) || view->isRowHidden(c, top->index());
        if (!allHidden)
            continue;
        // Nothing is unticked here: the entry rows were.
        view->setRowHidden(r, root, true);
        Public::delPartitionRows.append(QPersistentModelIndex(top->index()));
    }
}

void ConfigWindow::switchShowHidden()
{
    refreshAllNodes();
    Public::FilterPartitionRows();
}
