/*
 * Builds one twelve-cell result row from entry index of the partition's file list; cells 3 and 5
 * to 11 are left empty.
 */
#include "fs/ext/ExtRow.h"

#include "core/Public.h"

#include <QBrush>
#include <QStandardItem>

namespace ext {

QList<QStandardItem*> EntryRow(const DbrInfoExt& r, int index, rows::RowIcons& icons)
{
    const ExtFileInfo& e = r.fileInfoList[index];
    QList<QStandardItem*> row;
    for (int col = 0; col < 12; ++col)
        row.append(new QStandardItem);
    QStandardItem* item = row[0];
    item->setText(e.fileName);
    // Type 2 is the directory-entry type byte for a directory.
    const bool folder = e.fileType == 2;
    rows::MakeCheckable(item, folder ? rows::RowKind::Folder : rows::RowKind::File);
    if (folder) {
        icons.add(item, rows::RowKind::Folder);
        // A placeholder child is added only when the folder has entries, so an empty folder gets
        // none.
        if (!e.childFileIndexList.isEmpty())
            item->appendRow(new QStandardItem);
    } else {
        icons.add(item, rows::RowKind::File, e.fileName);
        row[1]->setData(e.fileSize, Qt::DisplayRole);
    }
    row[2]->setText(Public::UnixTimeText(e.accessTime));
    row[4]->setText(QString::number(index));
    if (e.deleted == 1)
        item->setForeground(QBrush(Public::deletedColor));
    return row;
}

}  // namespace ext
