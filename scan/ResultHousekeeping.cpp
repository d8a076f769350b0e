// Housekeeping of the result tree: the reset between jobs, the file-type
// icons, and the colouring and filtering of the partition rows.
#include "core/DeferredIcon.h"
#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/SectorReader.h"
#include "scan/PartitionQuality.h"

#include <QBrush>
#include <QDebug>
#include <QLabel>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

constexpr qint64 kSmallPartitionBytes = 5242879;     // 5 MiB - 1: no quality check below
constexpr qint64 kLargeNtfsBytes = 1073741823;       // 1 GiB - 1: NTFS taken as sound above
constexpr qint64 kFilterSmallBytes = 10485759;       // 10 MiB - 1

qint64 RowTotal(QStandardItemModel* model, int row)
{
    QStandardItem* item = model->item(row, 1);
    return item ? item->data(Qt::EditRole).toLongLong() : 0;
}

QString RowText(QStandardItemModel* model, int row, int column)
{
    QStandardItem* item = model->item(row, column);
    return item ? item->text() : QString();
}

bool ForegroundIs(const QStandardItem* item, const QColor& color)
{
    // A foreground stored as a colour converts to a solid brush.
    const QBrush brush = qvariant_cast<QBrush>(item->data(Qt::ForegroundRole));
    return brush == QBrush(color);
}

// The suffix an icon is chosen by: the text after the last dot, lower-cased,
// and only when it looks like a suffix at all. Nothing else of a name that
// came from the disk is used.
QString IconSuffix(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString suffix = fileName.mid(dot + 1).toLower();
    if (suffix.isEmpty() || suffix.size() > 16)
        return QString();
    for (const QChar c : suffix) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
            || u == '+';
        if (!ok)
            return QString();
    }
    return suffix;
}

}  // namespace

void Public::ClearScanResults()
{
    DbrList_Ext3.clear();
    DbrList_Ext4.clear();
    diskDropped = false;
    unsavedScanResult = false;
    quitAfterSaveRecord = false;
    deletedRowList.clear();
    hiddenRowList.clear();
    attrListRefList.clear();
    DbrList_NTFS.clear();
    DbrList_ExFat.clear();
    mftStartFragmentList.clear();
    mftFragmentList.clear();
    diskInfoList.clear();
    partitionInfoList.clear();
    delPartitionRows.clear();
    ResetCopyTotals();
    selectedBadFileRows.clear();
    fileSavePath.clear();
    expandingNode = false;
    gui::RunBlocking([] {
        if (pushButton_StopScan)
            pushButton_StopScan->setEnabled(true);
        if (resultModel && resultModel->rowCount() > 0)
            resultModel->removeRows(0, resultModel->rowCount());
    });
    scanObject.diskNum = -1;
    scanObject.driveLetter.clear();
    scanObject.partitionStartSector = 0;
    scanObject.totalSec = 0;
    scanObject.scanState = 0;
    scanObject.afterScanState = 0;
    scanObject.imageSource = 0;
    scanCurrentSec = 0;
    scanTotalSec = 0;
    scanFileName.clear();
    // A stop asked of the builders of the old results must not stop the next build.
    ResetTreeBuildStop();
    buildTreeProgress = 0;
    operationKind = 0;
    tempDbrList.clear();
    badFileList.clear();
    filteredPartitionRows.clear();
    DbrList_FAT32.clear();
    curNtfsPartition.secPerCluster = -1;
    curNtfsPartition.mftFragmentList.clear();
    curNtfsPartition.diskNum = -1;
    curNtfsPartition.fileNodeList.clear();
    curNtfsPartition.fsType.clear();
    curNtfsPartition.lostDirList.clear();
    curNtfsPartition.mftStartSec = -1;
    curNtfsPartition.partitionSizeSec = 0;
    curNtfsPartition.partitionStartSector = -1;
    foundFat32DirList.clear();
    // The files found by type and the exFAT directory sectors belong to the
    // disk just scanned: left in place they would show, and be copied, as
    // results of the next disk.
    fileTypeHash.clear();
    exFatDirSectorList.clear();
}

QIcon Public::FileTypeIcon(const QString& fileName)
{
    // Icons belong to the GUI thread; a worker gets its icon from there.
    if (!gui::OnGuiThread()) {
        QIcon icon;
        gui::RunBlocking([&] { icon = FileTypeIcon(fileName); });
        return icon;
    }
    static QHash<QString, QIcon> cache;
    const QString suffix = IconSuffix(fileName);
    auto it = cache.constFind(suffix);
    if (it != cache.constEnd())
        return it.value();
    // Looked up when a view first paints it. The type comes from a MIME
    // lookup by the suffix alone: no file is made.
    const QIcon icon = rows::DeferredIcon([suffix] {
        QMimeDatabase db;
        const QMimeType type = suffix.isEmpty()
            ? db.mimeTypeForName(QStringLiteral("application/octet-stream"))
            : db.mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
        QIcon made = QIcon::fromTheme(type.iconName());
        if (made.isNull())
            made = QIcon::fromTheme(type.genericIconName());
        if (made.isNull())
            made = QFileIconProvider().icon(QFileIconProvider::File);
        return made;
    });
    cache.insert(suffix, icon);
    return icon;
}

QColor Public::CheckPartitionQuality(int index, const QString& fs)
{
    DiskSectorReader reader;
    if (fs == QLatin1String("NTFS")) {
        if (index < 0 || index >= DbrList_NTFS.size())
            return partitionBadColor;
        return ToColor(CheckNtfsQuality(index, reader));
    }
    if (fs == QLatin1String("FAT32")) {
        if (index < 0 || index >= DbrList_FAT32.size())
            return partitionBadColor;
        const DbrInfoFat32& p = DbrList_FAT32.at(index);
        return ToColor(CheckSampleQuality(PickSample(p.fileInfoList), p.cluster0Sec,
                                          p.secPerCluster, reader));
    }
    if (fs == QLatin1String("ExFat")) {
        if (index < 0 || index >= DbrList_ExFat.size())
            return partitionBadColor;
        const DbrInfoExFat& p = DbrList_ExFat.at(index);
        return ToColor(CheckSampleQuality(PickSample(p.fileInfoList), p.cluster0Sec,
                                          p.secPerCluster, reader));
    }
    return partitionUncheckedColor;
}

void Public::MarkPartitionColor()
{
    int n = 0;
    gui::RunBlocking([&] { n = resultModel ? resultModel->rowCount() : 0; });
    for (int r = 0; r < n; ++r) {
        gui::SetText(statusLabel, QStringLiteral("标记分区颜色%1/%2").arg(r).arg(n));
        bool present = false;
        qint64 total = 0;
        QString fs;
        int index = -1;
        gui::RunBlocking([&] {
            if (!resultModel || r >= resultModel->rowCount() || !resultModel->item(r, 0))
                return;
            present = true;
            total = RowTotal(resultModel, r);
            fs = RowText(resultModel, r, 8);
            index = RowText(resultModel, r, 9).toInt();
        });
        if (!present)
            continue;
        if (total > kSmallPartitionBytes) {
            QColor color = CheckPartitionQuality(index, fs);
            if (total > kLargeNtfsBytes && fs == QLatin1String("NTFS"))
                color = partitionOkColor;
            gui::RunBlocking([&] {
                if (resultModel && r < resultModel->rowCount()) {
                    if (QStandardItem* item = resultModel->item(r, 0))
                        item->setForeground(QBrush(color));
                }
            });
        } else if (fs == QLatin1String("FAT32")) {
            if (index >= 0 && index < DbrList_FAT32.size())
                DbrList_FAT32[index].extraFlag = 0;
        } else if (fs == QLatin1String("ExFat")) {
            if (index >= 0 && index < DbrList_ExFat.size())
                DbrList_ExFat[index].extraFlag = 0;
        }
    }
}

void Public::FilterPartitionRows()
{
    gui::RunBlocking([] {
        QStandardItemModel* model = resultModel;
        QTreeView* view = treeView_DirFile;
        const QModelIndex root = view ? view->rootIndex() : QModelIndex();
        const int mode = filterPartition;
        if (mode == 0) {
            // The rows themselves, wherever a sort has moved them since.
            for (const QPersistentModelIndex& index : qAsConst(filteredPartitionRows)) {
                if (view && index.isValid())
                    view->setRowHidden(index.row(), index.parent(), false);
            }
            filteredPartitionRows.clear();
        } else if ((mode == 1 || mode == 2) && model && view) {
            const int n = model->rowCount();
            for (int r = 0; r < n; ++r) {
                gui::SetText(statusLabel, QStringLiteral("过滤分区%1/%2").arg(r + 1).arg(n));
                QStandardItem* item = model->item(r, 0);
                if (!item)
                    continue;
                bool hide = false;
                if (ForegroundIs(item, partitionBadColor)) {
                    hide = true;
                } else if (ForegroundIs(item, partitionUncheckedColor)) {
                    const qint64 total = RowTotal(model, r);
                    hide = mode == 2 || (total >= 0 && total <= kFilterSmallBytes);
                }
                if (!hide || view->isRowHidden(r, root))
                    continue;
                if (mode == 1)
                    qDebug() << "隐藏节点" << item->text();
                filteredPartitionRows.append(QPersistentModelIndex(item->index()));
                view->setRowHidden(r, root, true);
            }
        }
        // Never leave a result whose every partition is hidden. Only partition
        // rows count: the files-by-type branch comes after the first filtering,
        // and counting it would let every later filtering hide all partitions.
        const int rows = model ? model->rowCount() : 0;
        int partitions = 0;
        for (int r = 0; r < rows; ++r) {
            if (RowText(model, r, 8) != fileTypeTag)
                ++partitions;
        }
        int hidden = 0;
        for (const QPersistentModelIndex& index : qAsConst(filteredPartitionRows)) {
            if (index.isValid())
                ++hidden;
        }
        if (partitions == hidden) {
            for (int r = 0; r < rows; ++r) {
                if (view)
                    view->setRowHidden(r, root, false);
            }
            filteredPartitionRows.clear();
        }
    });
}
