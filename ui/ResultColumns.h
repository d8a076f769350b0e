// The starting widths of the result tree's columns: each at least its usual
// width, and wide enough for its header and, in the time columns, a full date
// and time, measured in the fonts the view really draws with.
#pragma once

#include <QList>
#include <QPair>

class QTreeView;

namespace ui {

// (column, usual width in pixels)
using ColumnWidths = QList<QPair<int, int>>;

// The width column needs at the least, in the view's fonts.
int NeededColumnWidth(const QTreeView& view, int column);

// Gives each listed column its usual width or what it needs, whichever is more.
void SetResultColumnWidths(QTreeView& view, const ColumnWidths& widths);

}  // namespace ui
