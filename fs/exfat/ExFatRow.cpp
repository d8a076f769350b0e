/*
 * Builds the twelve cells of one exFAT record for the result tree: checkable name with its icon,
 * size, times, first sector and index. Columns 5 to 9 stay empty.
 */
#include "fs/exfat/ExFatRow.h"

#include "core/Public.h"

#include <QBrush>
#include <QStandardItem>

namespace exfat {

QList<QStandardItem*> EntryRow(const DbrInfoExFat& p, int index, rows::RowIcons& icons)
{
    const ExFatFileInfo& e = p.fileInfoList[index];
    QList<QStandardItem*> r;
    for (int col = 0; col < 12; ++col)
        r.append(new QStandardItem());
    QStandardItem* name = r[0];
    name->setText(e.fileName);
    const rows::RowKind kind = e.isDir ? rows::RowKind::Folder : rows::RowKind::File;
    rows::MakeCheckable(name, kind);
    icons.add(name, kind, e.fileName);
    // An empty child makes the view show an expander before the folder's entries are read.
    if (e.isDir && !e.childFileIndexList.isEmpty())
        name->appendRow(new QStandardItem(QString()));
    if (!e.isDir)
        r[1]->setData(QVariant::fromValue<quint64>(quint64(e.fileSize)), Qt::DisplayRole);
    r[2]->setText(Public::FatDateText(e.modifyDate) + QLatin1Char(' ') + Public::FatTimeText(e.modifyTime));
    // Example: cluster0Sec 2048, 8 sectors per cluster and first cluster 5 give 2048 + 40 = 2088.
    r[3]->setText(QString::number(p.cluster0Sec + qint64(p.secPerCluster) * e.firstCluster));
    r[4]->setText(QString::number(index));
    r[10]->setText(Public::FatDateText(e.createDate) + QLatin1Char(' ') + Public::FatTimeText(e.createTime));
    r[11]->setText(Public::FatDateText(e.accessDate));
    if (e.hidden)
        name->setForeground(QBrush(Public::hiddenColor));
    // Set after the hidden colour, so a hidden deleted entry shows the deleted colour.
    if (e.deleted)
        name->setForeground(QBrush(Public::deletedColor));
    return r;
}

}  // namespace exfat
