/*
 * Carries a checkbox change through the result tree. TakeCheckChange lets through only real
 * changes of an item's tick. The constructor keeps the changed item as a persistent index and
 * counts the worker as running, and run() looks the item up again inside a blocking GUI call
 * before dispatching. dispatch reads the file system and partition index from columns 8 and 9 of
 * the top-level row and picks a downward walk by file system. It then makes any tick on a folder a
 * full tick, updates the ancestors and ticks or unticks the folder's descendants.
 * Public::treeUpdateEnabled stays false for the whole of run().
 */
#include "recover/AssociatedNode.h"

#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/ResultRows.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <functional>

// The number of workers constructed whose run() has not yet finished.
std::atomic<int> AssociatedNode::s_running{0};

namespace {

// Where the last tick seen by the slot is kept on each item.
constexpr int kSeenCheckRole = Qt::UserRole + 41;

int StateOf(const QStandardItem* item)
{
    const QVariant v = item->data(Qt::CheckStateRole);
    // An item without a check state reads as 0, unchecked.
    return v.isValid() ? v.toInt() : 0;
}

void SetState(QStandardItem* item, int state) { item->setData(state, Qt::CheckStateRole); }

bool Checkable(const QStandardItem* item) { return item->flags() & Qt::ItemIsUserCheckable; }

// Column c of the row that holds item.
QStandardItem* Cell(QStandardItem* item, int column)
{
    // A child row's columns hang under its parent, a top-level row's under the model; an item with
    // neither gives null.
    if (QStandardItem* parent = item->parent())
        return parent->child(item->row(), column);
    QStandardItemModel* model = item->model();
    return model ? model->item(item->row(), column) : nullptr;
}

int CellInt(QStandardItem* item, int column, int fallback)
{
    QStandardItem* c = Cell(item, column);
    bool ok = false;
    // A missing cell or non-numeric text gives the fallback.
    const int v = c ? c->text().toInt(&ok) : 0;
    return ok ? v : fallback;
}

void Repaint()
{
    if (Public::treeView_DirFile)
        Public::treeView_DirFile->viewport()->update();
}

}  // namespace

AssociatedNode::AssociatedNode(QStandardItem* changed)
    : item(changed)
    , m_index(changed && changed->model() ? QPersistentModelIndex(changed->index()) : QPersistentModelIndex())
{
    ++s_running;
}

AssociatedNode::~AssociatedNode()
{
    wait();
}

bool AssociatedNode::TakeCheckChange(QStandardItem* changed)
{
    if (!changed)
        return false;
    const int now = StateOf(changed);
    const QVariant seen = changed->data(kSeenCheckRole);
    // An item never marked compares as 0, so a first change that leaves it unchecked is not
    // reported.
    if ((seen.isValid() ? seen.toInt() : 0) == now)
        return false;
    // The mark is this filter's alone: written without a signal, or every
    // tick of a walk would raise a second item-changed (and a repaint) for it.
    const QSignalBlocker quiet(changed->model());
    changed->setData(now, kSeenCheckRole);
    return true;
}

void AssociatedNode::run()
{
    Public::treeUpdateEnabled = false;
    gui::RunBlocking([this] {
        QStandardItemModel* model = Public::resultModel;
        // The row may be gone or the model replaced since construction; then nothing is
        // dispatched, but the view is still repainted.
        item = model && m_index.isValid() && m_index.model() == model ? model->itemFromIndex(m_index) : nullptr;
        if (item)
            dispatch();
        Repaint();
    });
    Public::treeUpdateEnabled = true;
    --s_running;
}

void AssociatedNode::dispatch()
{
    QStandardItem* top = Public::TopLevelItem(item);
    QStandardItem* fsCell = top ? Cell(top, 8) : nullptr;
    const QString fs = fsCell ? fsCell->text() : QString();
    qDebug() << "节点被点击" << fs;
    checkState = StateOf(item);
    // Column 9 missing or not a number gives -1, which inRange rejects.
    partitionIndex = top ? CellInt(top, 9, -1) : -1;
    if (!Checkable(item))
        return;
    using Down = void (AssociatedNode::*)(QStandardItem*, bool);
    Down down = nullptr;
    auto inRange = [this](int size) { return partitionIndex >= 0 && partitionIndex < size; };
    if (fs == QLatin1String("NTFS")) {
        if (!inRange(Public::DbrList_NTFS.size()))
            return;
        // nodeCount bounds the node indices propagateCheckState follows.
        nodeCount = Public::DbrList_NTFS.at(partitionIndex).fileNodeList.size();
        down = &AssociatedNode::propagateCheckState;
    } else if (fs == QLatin1String("FAT32") || fs == QLatin1String("ExFat") || fs == QLatin1String("Ext3")
               || fs == QLatin1String("Ext4")) {
        const int size = fs == QLatin1String("FAT32") ? Public::DbrList_FAT32.size()
            : fs == QLatin1String("ExFat")             ? Public::DbrList_ExFat.size()
            : fs == QLatin1String("Ext3")              ? Public::DbrList_Ext3.size()
                                                       : Public::DbrList_Ext4.size();
        if (!inRange(size))
            return;
        down = &AssociatedNode::setChildrenCheckStateFs;
    } else if (fs == QLatin1String("Bitlocker")) {
        down = &AssociatedNode::setChildrenCheckStateFs;
    } else if (fs == Public::fileTypeTag) {
        qDebug() << "按文件类型恢复自动关联";
        down = &AssociatedNode::setChildrenCheckState;
    } else {
        return;
    }
    const bool folder = rows::IsFolderRow(item);
    // A click cycles a folder through partly ticked: any tick ticks it whole.
    if (folder && checkState != 0) {
        SetState(item, Qt::Checked);
        checkState = Qt::Checked;
    }
    // Ancestors are updated for files too; only folders walk downward.
    updateAncestorsCheckState(item);
    if (folder)
        (this->*down)(item, checkState == Qt::Checked);
}

int AssociatedNode::calcParentCheckState(QStandardItem* child)
{
    QStandardItem* parent = child->parent();
    // For a top-level item its own state is returned.
    if (!parent)
        return StateOf(child);
    int ticked = 0;
    int unticked = 0;
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem* c = parent->child(r, 0);
        const int s = c ? StateOf(c) : 0;
        // A partly ticked child, or a mix of ticked and unticked ones, ends the scan early: states
        // Checked then Unchecked give partial at the second child. Any non-zero state counts as
        // ticked.
        if (s == Qt::PartiallyChecked)
            return Qt::PartiallyChecked;
        if (s != 0)
            ++ticked;
        else
            ++unticked;
        if (ticked && unticked)
            return Qt::PartiallyChecked;
    }
    return unticked == 0 ? Qt::Checked : Qt::Unchecked;
}

void AssociatedNode::updateAncestorsCheckState(QStandardItem* start)
{
    QStandardItem* cur = start;
    // While Public::expandingNode is set, no ancestor is changed.
    while (cur && !Public::expandingNode) {
        const int s = calcParentCheckState(cur);
        QStandardItem* parent = cur->parent();
        if (!parent)
            break;
        if (Checkable(parent)) {
            // Partial is set only on folder parents; a non-folder parent over mixed children keeps
            // its state.
            if (s == Qt::PartiallyChecked && rows::IsFolderRow(parent))
                SetState(parent, Qt::PartiallyChecked);
            else if (s == Qt::Checked || s == Qt::Unchecked)
                SetState(parent, s);
        }
        cur = parent;
    }
}

void AssociatedNode::setChildrenCheckState(QStandardItem* root, bool ticked)
{
    // Iterative: every row below, placeholders of folders not loaded included.
    QList<QStandardItem*> stack{root};
    // Each folder's rows are all set before its subfolders are visited; a folder is pushed after
    // it has been set.
    while (!stack.isEmpty()) {
        QStandardItem* parent = stack.takeLast();
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r, 0);
            if (!child)
                continue;
            SetState(child, ticked ? Qt::Checked : Qt::Unchecked);
            if (rows::IsFolderRow(child))
                stack.append(child);
        }
    }
}

void AssociatedNode::setChildrenCheckStateFs(QStandardItem* root, bool ticked)
{
    // Forwards to the generic walk with the same arguments.
    setChildrenCheckState(root, ticked);
}

void AssociatedNode::propagateCheckState(QStandardItem* root, bool ticked)
{
    // A file row with no rows below has nothing to walk.
    if (!rows::IsFolderRow(root) && root->rowCount() == 0)
        return;
    const NtfsPartitionInfo& part = Public::DbrList_NTFS.at(partitionIndex);
    const int state = ticked ? Qt::Checked : Qt::Unchecked;
    // Post-order without recursion: a descended child is set after its subtree.
    struct Frame {
        QStandardItem* item;
        int row;
    };
    QList<Frame> stack{{root, 0}};
    while (!stack.isEmpty()) {
        Frame& top = stack.last();
        QStandardItem* parent = top.item;
        // A finished frame sets its own item; the root frame is the last one removed, so the root
        // keeps the state dispatch gave it.
        if (top.row >= parent->rowCount()) {
            stack.removeLast();
            if (!stack.isEmpty())
                SetState(parent, state);
            continue;
        }
        const int r = top.row++;
        QStandardItem* child = parent->child(r, 0);
        if (!child)
            continue;
        // Column 4 holds the row's index into fileNodeList; a row without a valid index is neither
        // set nor descended into.
        const int i = CellInt(child, 4, -1);
        if (i < 0 || i >= nodeCount || i >= part.fileNodeList.size())
            continue;
        const int parentIndex = CellInt(parent, 4, -1);
        const QString text = child->text();
        const quint8 flags = part.fileNodeList.at(i).flags;
        // Only these rows are descended into: "元文件" as node nodeCount-2, "找不到路径的文件" as node
        // nodeCount-1, "目录_" rows under that last node, and nodes with flags 2, 3 or 7. Every
        // other row gets the state without its children being visited.
        const bool descend = (text == QStringLiteral("元文件") && i == nodeCount - 2)
            || (text == QStringLiteral("找不到路径的文件") && i == nodeCount - 1)
            || (text.startsWith(QStringLiteral("目录_")) && parentIndex == nodeCount - 1)
            || flags == 2 || flags == 3 || flags == 7;
        if (descend)
            stack.append({child, 0});
        else
            SetState(child, state);
    }
}
