/*
 * Classifies a tree row of an NTFS partition from the number in its column 4 and from its parent
 * row, then builds the row's tooltip from that class. RowCell reads a sibling cell through the
 * parent item, or through the model for a top-level row.
 */
#include "ui/NtfsRowPlace.h"

#include "fs/ntfs/NtfsRow.h"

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
    // Column 4 must parse as a number; any other text gives Invalid with number -1.
    place.number = RowCell(item, 4).toInt(&ok);
    if (!ok) {
        place.number = -1;
        return place;
    }
    // With n nodes the lost-path folder is node n - 1: with n = 50, a row numbered 49 is the
    // LostFolder and a row numbered 50 is Invalid.
    const int n = p.fileNodeList.size();
    const QStandardItem* parent = item->parent();
    // A lost-path folder is a child of the partition row; its groups are its children.
    if (parent && parent->parent() && parent->text() == ntfs::LostNodeName() &&
        RowCell(parent, 4) == QString::number(n - 1) && n > 0) {
        // group is the first lostDirList entry with the row's number and stays -1 when none has
        // it, yet the kind stays LostGroup.
        place.kind = NtfsRowKind::LostGroup;
        for (int g = 0; g < p.lostDirList.size(); ++g) {
            if (p.lostDirList[g].mftIndex == place.number) {
                place.group = g;
                break;
            }
        }
        return place;
    }
    // Only rows outside the lost-path folder get this range check.
    if (place.number < 0 || place.number >= n)
        return place;
    place.kind = place.number == n - 1 ? NtfsRowKind::LostFolder : NtfsRowKind::Record;
    return place;
}

QString NtfsRowTip(const NtfsPartitionInfo& part, const QStandardItem* item, const QString& cellText, bool* known)
{
    const NtfsRowPlace place = PlaceOfNtfsRow(part, item);
    *known = place.kind != NtfsRowKind::Invalid;
    if (!*known)
        return {};
    // The two folder texts are matched on the cell text, and only for a row whose number
    // classified as known.
    if (cellText == QStringLiteral("元文件"))
        return QStringLiteral("元文件:格式化时系统自动生成的隐藏文件");
    if (cellText == QStringLiteral("找不到路径的文件"))
        return QStringLiteral("找不到路径的文件:软件扫描到部分文件丢失上级目录放到这目录中");
    // A LostGroup row always counts as deleted and a Record by its node's flags; the LostFolder
    // row gets no deleted text.
    const bool deleted = place.kind == NtfsRowKind::LostGroup ||
                         (place.kind == NtfsRowKind::Record && ntfs::IsDeletedFlags(part.fileNodeList[place.number].flags));
    return deleted ? QStringLiteral("这是删除(剪切)过的文件,点《配置》按钮,可过滤删除过的文件。") : QString();
}

}  // namespace ui
