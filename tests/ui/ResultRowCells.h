// A result-tree row as the tree builders make it, for window tests: twelve
// cells, the name item of its kind, column 1 holding the size as a number.
#pragma once

#include "core/ResultRows.h"

#include <QList>
#include <QStandardItem>
#include <QString>

namespace uitest {

inline QList<QStandardItem*> ResultRowCells(const QString& name, rows::RowKind kind, qint64 size)
{
    QList<QStandardItem*> cells;
    cells << rows::NameItem(name, kind);
    auto* sizeCell = new QStandardItem;
    sizeCell->setData(size, Qt::EditRole);
    cells << sizeCell;
    for (int c = 2; c < 12; ++c)
        cells << new QStandardItem;
    return cells;
}

}  // namespace uitest
