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

// What the copy of one chosen row needs to know of it and of the rows above it.
struct ChosenRow {
    bool valid = false;
    RowSnapshot row;         // the row itself (no children listed)
    QString fsText;          // its own column 8: the file system on a partition row
    qint64 size = 0;         // column 1 as a number
    QString topFs;           // column 8 of its top-level row
    qint32 partition = -1;   // column 9 of its top-level row; -1 when not a number
    QString parentText;      // column 0 of its parent; empty at the top level
    qint32 parentIndex = -1; // column 4 of its parent
};

// From any thread, through one blocking call to the GUI thread.
ChosenRow ReadChosenRow(QStandardItem* item);
