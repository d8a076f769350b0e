#include "ui/ResultColumns.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

namespace ui {

namespace {

// The longest texts the columns hold: a size and a date with its time.
const char kWidestSize[] = "1023.99 MB";
const char kWidestTime[] = "2026/12/31 23:59:59";

bool IsTimeColumn(int column) { return column == 2 || column == 10 || column == 11; }

}  // namespace

int NeededColumnWidth(const QTreeView& view, int column)
{
    // The header's own hint holds its text, its margins and the sort arrow.
    int needed = view.header()->sectionSizeHint(column);
    const char* widest = column == 1 ? kWidestSize : IsTimeColumn(column) ? kWidestTime : nullptr;
    if (widest) {
        const QFontMetrics metrics(view.font());
        // The item's text margins on both sides, as the style lays them out.
        const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
        needed = qMax(needed, metrics.horizontalAdvance(QString::fromUtf8(widest)) + 2 * margin + 4);
    }
    return needed;
}

void SetResultColumnWidths(QTreeView& view, const ColumnWidths& widths)
{
    for (const auto& w : widths)
        view.setColumnWidth(w.first, qMax(w.second, NeededColumnWidth(view, w.first)));
}

}  // namespace ui
