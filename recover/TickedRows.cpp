#include "recover/TickedRows.h"

#include "core/GuiThread.h"
#include "core/ResultRows.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

RowSnapshot Describe(QStandardItem* parent, int row, QStandardItem* item)
{
    RowSnapshot s;
    s.text = item->text();
    s.state = item->checkState();
    s.folder = rows::IsFolderRow(item);
    auto cell = [&](int column) -> QStandardItem* {
        if (parent)
            return parent->child(row, column);
        QStandardItemModel* model = item->model();
        return model ? model->item(row, column) : nullptr;
    };
    if (QStandardItem* c4 = cell(4)) {
        bool ok = false;
        const qint32 v = c4->text().toInt(&ok);
        s.index = ok ? v : -1;
    }
    if (QStandardItem* c7 = cell(7))
        s.column7 = c7->text();
    return s;
}

}  // namespace

QVector<RowSnapshot> SnapshotRows(QStandardItem* item)
{
    QVector<RowSnapshot> out;
    if (!item)
        return out;
    out.append(Describe(item->parent(), item->row(), item));
    QVector<QStandardItem*> items{item};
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
