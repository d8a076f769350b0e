/*
 * Builds the row of one parsed MFT record. A blank item is made for each of cells 1 to 11, and
 * SetCell then swaps in the size, the times, the sectors and the record number. The name item gets
 * its icon and a colour, and it gets a placeholder child when the folder's node lists children.
 */
#include "fs/ntfs/NtfsRow.h"

#include "core/Public.h"
#include "fs/ntfs/MftParser.h"

#include <QBrush>
#include <QStandardItem>

namespace ntfs {

namespace {

QStandardItem* TextItem(const QString& text = QString()) { return new QStandardItem(text); }

// The blank item being replaced is deleted so that it does not leak.
void SetCell(QList<QStandardItem*>& row, int column, QStandardItem* item)
{
    delete row[column];
    row[column] = item;
}

}  // namespace

QList<QStandardItem*> EntryRow(const NtfsPartitionInfo& p, const MftRecordInfo& rec, rows::RowIcons& icons)
{
    const quint8 rf = rec.recordFlags;
    const bool folder = IsFolderFlags(rf);
    const rows::RowKind kind = folder ? rows::RowKind::Folder : rows::RowKind::File;
    QStandardItem* item = rows::NameItem(rec.fileName, kind);
    icons.add(item, kind, rec.fileName);
    if (rec.hidden)
        item->setForeground(QBrush(Public::hiddenColor));
    // This runs after the hidden colour, so a hidden deleted entry shows the deleted colour.
    if (IsDeletedFlags(rf))
        item->setForeground(QBrush(Public::deletedColor));

    QList<QStandardItem*> row{item};
    // Cells 6 to 9 are never set and stay blank.
    for (int c = 1; c < 12; ++c)
        row.append(TextItem());
    if (IsSizedFileFlags(rf)) {
        auto* size = new QStandardItem;
        size->setData(QVariant::fromValue<qint64>(rec.fileSize), Qt::EditRole);
        SetCell(row, 1, size);
    }
    qint64 dataSector = rec.recordSec;
    if (rec.nonResident) {
        const QList<qint64> abs = AbsoluteClusters(rec.dataRunList);
        // With a partition start of 2048, 8 sectors a cluster and first cluster 100, this gives
        // 2848. With no runs or a negative cluster it gives 0.
        dataSector = abs.isEmpty() || abs.first() < 0 ? 0 : p.partitionStartSector + qint64(p.secPerCluster) * abs.first();
    }
    SetCell(row, 2, TextItem(Public::FileTimeText(static_cast<quint64>(rec.accessTime))));
    SetCell(row, 3, TextItem(QString::number(dataSector)));
    SetCell(row, 4, TextItem(QString::number(rec.mftIndex)));
    SetCell(row, 5, TextItem(QString::number(rec.recordSec)));
    SetCell(row, 10, TextItem(Public::FileTimeText(static_cast<quint64>(rec.createTime))));
    SetCell(row, 11, TextItem(Public::FileTimeText(static_cast<quint64>(rec.modifyTime))));
    const int n = p.fileNodeList.size();
    // The record number is checked against the node array before its children are read.
    if (folder && rec.mftIndex >= 0 && rec.mftIndex < n && !p.fileNodeList[rec.mftIndex].childIndexList.isEmpty())
        item->appendRow(TextItem());
    return row;
}

}  // namespace ntfs
