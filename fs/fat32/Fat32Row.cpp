/*
 * Builds the twelve cells of one tree row for the entry at index in a volume's file list, with its
 * name, size, write, create and access times, and its colour.
 */
#include "fs/fat32/Fat32Row.h"

#include "core/Public.h"

#include <QBrush>
#include <QStandardItem>

namespace fat32 {

QList<QStandardItem*> EntryRow(const DbrInfoFat32& p, int index, rows::RowIcons& icons)
{
    const Fat32FileInfo& e = p.fileInfoList[index];
    QList<QStandardItem*> cells;
    for (int col = 0; col < 12; ++col)
        cells.append(new QStandardItem());
    QStandardItem* item = cells[0];
    item->setText(e.fileName);
    const rows::RowKind kind = e.isDir ? rows::RowKind::Folder : rows::RowKind::File;
    rows::MakeCheckable(item, kind);
    icons.add(item, kind, e.fileName);
    // Folders leave the size cell empty.
    if (!e.isDir)
        cells[1]->setData(static_cast<quint32>(e.fileSize), Qt::DisplayRole);
    cells[2]->setText(QStringLiteral("%1 %2").arg(Public::FatDateText(e.writeDate), Public::FatTimeText(e.writeTime)));
    cells[4]->setText(QString::number(index));
    cells[10]->setText(
        QStringLiteral("%1 %2").arg(Public::FatDateText(e.createDate), Public::FatTimeText(e.createTime)));
    cells[11]->setText(Public::FatDateText(e.accessDate));
    if (e.hidden)
        item->setForeground(QBrush(Public::hiddenColor));
    // Set after the hidden colour, so a hidden entry that is also deleted shows the deleted
    // colour.
    if (e.deleted)
        item->setForeground(QBrush(Public::deletedColor));
    // An empty child row gives a folder with children something to expand.
    if (e.isDir && !e.childFileIndexList.isEmpty())
        item->appendRow(new QStandardItem());
    return cells;
}

}  // namespace fat32
