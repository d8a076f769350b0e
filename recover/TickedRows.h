// A copy of the rows below a result-tree item, taken on the GUI thread in
// one step, so the copy walks read plain values on their own thread.
#pragma once

#include <QString>
#include <QVector>
#include <Qt>

class QStandardItem;

struct RowSnapshot {
    QString text;              // column 0
    qint32 index = -1;         // column 4 as a number; -1 when empty or not a number
    QString column7;
    Qt::CheckState state = Qt::Unchecked;
    bool folder = false;       // a partition or folder row (tri-state)
    int firstChild = -1;       // children are stored one after the other
    int childCount = 0;
};

// Node 0 is the item itself; the rest in breadth-first order, so the
// children of every node are contiguous. GUI thread only.
QVector<RowSnapshot> SnapshotRows(QStandardItem* item);

// The same from any thread: one blocking call to the GUI thread. The model
// is not changed while a copy runs, so the item stays valid.
QVector<RowSnapshot> ReadRowsOnGuiThread(QStandardItem* item);
