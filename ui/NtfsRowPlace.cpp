#include "ui/NtfsRowPlace.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace ui {

QString RowCell(const QStandardItem* item, int column)
{
    if (!item)
        return {};
    const QStandardItem* cell = nullptr;
    if (QStandardItem* parent = item->parent())
        cell = parent->child(item->row(), column);
    else if (item->model())
        cell = item->model()->item(item->row(), column);
    return cell ? cell->text() : QString();
}

NtfsRowPlace PlaceOfNtfsRow(const NtfsPartitionInfo& p, const QStandardItem* item)
{
    NtfsRowPlace place;
    if (!item)
        return place;
    bool ok = false;
    place.number = RowCell(item, 4).toInt(&ok);
    if (!ok) {
        place.number = -1;
        return place;
    }
    const int n = p.fileNodeList.size();
    const QStandardItem* parent = item->parent();
    // A lost-path folder is a child of the partition row; its groups are its children.
    if (parent && parent->parent() && parent->text() == ntfs::LostNodeName() &&
        RowCell(parent, 4) == QString::number(n - 1) && n > 0) {
        place.kind = NtfsRowKind::LostGroup;
        for (int g = 0; g < p.lostDirList.size(); ++g) {
            if (p.lostDirList[g].mftIndex == place.number) {
                place.group = g;
                break;
            }
        }
        return place;
    }
    if (place.number < 0 || place.number >= n)
        return place;
    place.kind = place.number == n - 1 ? NtfsRowKind::LostFolder : NtfsRowKind::Record;
    return place;
}

}  // namespace ui
