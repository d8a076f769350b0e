/*
 * Copies result-tree rows into plain structs for threads that must not touch the model.
 * SnapshotRows flattens an item's subtree, and DescribeChosen gathers one row together with
 * columns of its parent and of its top-level row. The public readers run these on the GUI thread
 * through gui::RunBlocking. Cell reaches another column of a row through the parent item, or
 * through the model for a top-level row.
 */
#include "recover/TickedRows.h"

#include "core/GuiThread.h"
#include "core/ResultRows.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// Another column of the row that item heads.
QStandardItem* Cell(QStandardItem* parent, int row, QStandardItem* item, int column)
{
    if (parent)
        return parent->child(row, column);
    // A top-level item has no parent item, so its other columns come from the model; an item
    // outside any model gives null.
    QStandardItemModel* model = item->model();
    return model ? model->item(row, column) : nullptr;
}

qint32 NumberIn(QStandardItem* cell)
{
    bool ok = false;
    const qint32 v = cell ? cell->text().toInt(&ok) : 0;
    // A missing cell and text that is not a number both give -1.
    return ok ? v : -1;
}

RowSnapshot Describe(QStandardItem* parent, int row, QStandardItem* item)
{
    RowSnapshot s;
    s.text = item->text();
    s.state = item->checkState();
    s.folder = rows::IsFolderRow(item);
    s.index = NumberIn(Cell(parent, row, item, 4));
    if (QStandardItem* c7 = Cell(parent, row, item, 7))
        s.column7 = c7->text();
    return s;
}

ChosenRow DescribeChosen(QStandardItem* item)
{
    ChosenRow c;
    if (!item)
        return c;
    QStandardItem* parent = item->parent();
    c.valid = true;
    c.row = Describe(parent, item->row(), item);
    if (QStandardItem* c8 = Cell(parent, item->row(), item, 8))
        c.fsText = c8->text();
    if (QStandardItem* c1 = Cell(parent, item->row(), item, 1))
        c.size = c1->data(Qt::EditRole).toLongLong();
    QStandardItem* top = item;
    // Climbs to the top-level row, so topFs and partition come from it however deep the chosen
    // item lies.
    while (top->parent())
        top = top->parent();
    if (QStandardItem* c8 = Cell(nullptr, top->row(), top, 8))
        c.topFs = c8->text();
    c.partition = NumberIn(Cell(nullptr, top->row(), top, 9));
    if (parent) {
        c.parentText = parent->text();
        c.parentIndex = NumberIn(Cell(parent->parent(), parent->row(), parent, 4));
    }
    return c;
}

}  // namespace

QVector<RowSnapshot> SnapshotRows(QStandardItem* item)
{
    QVector<RowSnapshot> out;
    if (!item)
        return out;
    out.append(Describe(item->parent(), item->row(), item));
    QVector<QStandardItem*> items{item};
    // items[n] and out[n] describe the same item, since each child is appended to both at once.
    // Example: an item with children A and B, where A has child C, gives out = item, A, B, C; the
    // item's firstChild is 1 with count 2, and A's firstChild is 3 with count 1.
    for (int n = 0; n < items.size(); ++n) {
        QStandardItem* parent = items[n];
        const int first = out.size();
        int count = 0;
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r, 0);
            if (!child)
                continue;
            out.append(Describe(parent, r, child));
            items.append(child);
            ++count;
        }
        out[n].firstChild = count ? first : -1;
        out[n].childCount = count;
    }
    return out;
}

QVector<RowSnapshot> ReadRowsOnGuiThread(QStandardItem* item)
{
    QVector<RowSnapshot> out;
    gui::RunBlocking([&] { out = SnapshotRows(item); });
    return out;
}

ChosenRow ReadChosenRow(QStandardItem* item)
{
    ChosenRow out;
    gui::RunBlocking([&] { out = DescribeChosen(item); });
    return out;
}
