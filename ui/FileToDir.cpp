// "文件转目录": a folder whose entry lost its folder mark came out of the scan
// as a file. The user declares it a folder; its first cluster is read as a
// folder (FAT32, exFAT) or the records the NTFS builder linked under it are
// shown (NTFS).
#include "core/Public.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/NtfsRow.h"
#include "recover/CalculFileSize.h"
#include "ui/Desktop.h"
#include "ui/FileToDirRefusal.h"
#include "ui/MainWindow.h"
#include "ui/NtfsRowPlace.h"
#include "ui/TipsWindow.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {

void SetStatus(const QString& text)
{
    if (Public::statusLabel)
        Public::statusLabel->setText(text);
}

// The first clusters of the folder rows from item up to (not including) its
// partition row, and the partition's root: a sub-folder entry that points at
// one of them would only list the same entries again.
template <class Partition>
QSet<qint32> AncestorClusters(const Partition& part, QStandardItem* item)
{
    QSet<qint32> clusters{part.rootCluster};
    for (QStandardItem* row = item; row && row->parent(); row = row->parent()) {
        bool ok = false;
        const int f = ui::RowCell(row, 4).toInt(&ok);
        if (ok && f >= 0 && f < part.fileInfoList.size())
            clusters.insert(part.fileInfoList[f].firstCluster);
    }
    return clusters;
}

}  // namespace

void MainWindow::FileToDir()
{
    // The loop below serves events; a second conversion meanwhile would read
    // into the lists the first one is walking. Nor while a folder is being
    // filled: the conversion would change rows and the NTFS partition that
    // fill reads with. Nor while the totals walk the lists.
    const QString refusal =
        ui::FileToDirRefusal(m_converting, m_fillingFolder, m_calculFileSize && m_calculFileSize->isRunning());
    if (!refusal.isEmpty()) {
        qDebug() << "文件转目录" << refusal;
        SetStatus(refusal);
        return;
    }
    QStandardItemModel* model = Public::resultModel;
    if (!model)
        return;
    const QModelIndex current = ui->treeView_DirFile->currentIndex();
    QStandardItem* item = current.isValid() ? model->itemFromIndex(current.sibling(current.row(), 0)) : nullptr;
    if (!item)
        return;
    QStandardItem* top = Public::TopLevelItem(item);
    const QString fs = ui::RowCell(top, 8);
    qDebug() << "文件转目录" << fs;
    if (rows::IsFolderRow(item)) {
        ui::Desktop().informOk(this, tr("提示"), tr("这本来就是一个目录，不需要转换"));
        return;
    }
    bool ok = false;
    const int p = ui::RowCell(top, 9).toInt(&ok);
    if (!ok)
        return;

    const bool fat32 = fs == QLatin1String("FAT32");
    if (fat32 || fs == QLatin1String("ExFat")) {
        if (ui::Desktop().choose(this, QMessageBox::Information, tr("提示"), tr("确认这是一个目录"),
                                 {tr("确认"), tr("取消")}, 1, 1) != 0)
            return;
        const int f = ui::RowCell(item, 4).toInt(&ok);
        const int partitions = fat32 ? Public::DbrList_FAT32.size() : Public::DbrList_ExFat.size();
        if (!ok || p < 0 || p >= partitions)
            return;
        const int records =
            fat32 ? Public::DbrList_FAT32[p].fileInfoList.size() : Public::DbrList_ExFat[p].fileInfoList.size();
        if (f < 0 || f >= records)
            return;
        m_converting = true;
        // A stopped tree build leaves its stop request set: the readers would
        // return at once and the conversion would silently add nothing.
        Public::ResetTreeBuildStop();
        QSet<qint32> read;
        if (fat32) {
            Public::DbrList_FAT32[p].fileInfoList[f].isDir = 1;
            read = AncestorClusters(Public::DbrList_FAT32[p], item->parent());
        } else {
            Public::DbrList_ExFat[p].fileInfoList[f].isDir = 1;
            read = AncestorClusters(Public::DbrList_ExFat[p], item->parent());
        }
        rows::MakeCheckable(item, rows::RowKind::Folder);
        item->setIcon(m_iconProvider.icon(QFileIconProvider::Folder));
        const int before = records;
        qDebug() << QStringLiteral("前有%1数").arg(before);

        BuildTree_FAT32 fatReader;
        BuildTree_ExFat exFatReader;
        auto firstCluster = [&](int i) {
            return fat32 ? Public::DbrList_FAT32[p].fileInfoList[i].firstCluster
                         : Public::DbrList_ExFat[p].fileInfoList[i].firstCluster;
        };
        auto count = [&] {
            return fat32 ? Public::DbrList_FAT32[p].fileInfoList.size() : Public::DbrList_ExFat[p].fileInfoList.size();
        };
        // Each folder cluster is read once: "." and ".." and a damaged entry
        // pointing at an ancestor would list the same entries over and over.
        auto readFolder = [&](int i) {
            const qint32 cluster = firstCluster(i);
            if (read.contains(cluster))
                return;
            read.insert(cluster);
            if (fat32)
                fatReader.ReadDir(p, cluster, i, false, QString());
            else
                exFatReader.ReadDir(p, i, cluster);
        };
        if (!fat32)
            qDebug() << "文件转目录" << firstCluster(f);
        readFolder(f);
        item->appendRow(new QStandardItem);
        if (fat32)
            qDebug() << "更新前后的文件数" << before << count();
        if (count() > before) {
            if (fat32)
                qDebug() << "Public::DbrList_FAT32[partitionIndex].fileInfoList.count()" << count();
            // Modal while the loop serves events: the tree stays as it is.
            m_tipsWindow->show();
            for (int i = before; i < count(); ++i) {
                if (fat32)
                    qDebug() << "i" << i;
                QCoreApplication::processEvents();
                SetStatus(QStringLiteral("更新文件数:%1").arg(count() - before));
                const bool dir = fat32 ? Public::DbrList_FAT32[p].fileInfoList[i].isDir
                                       : Public::DbrList_ExFat[p].fileInfoList[i].isDir;
                if (dir)
                    readFolder(i);
            }
            m_tipsWindow->close();
            SetStatus(QStringLiteral("更新文件数完成！"));
            ui->treeView_DirFile->expand(item->index());
            qDebug() << QStringLiteral("后有%1数").arg(count());
        }
        m_converting = false;
        return;
    }

    if (fs == QLatin1String("NTFS")) {
        rows::MakeCheckable(item, rows::RowKind::Folder);
        item->setIcon(m_iconProvider.icon(QFileIconProvider::Folder));
        if (p < 0 || p >= Public::DbrList_NTFS.size()) {
            qDebug() << "分区索引不正确" << p;
            return;
        }
        const NtfsPartitionInfo part = Public::DbrList_NTFS[p];
        const int q = ui::RowCell(item, 4).toInt(&ok);
        if (!ok || q < 0 || q >= part.fileNodeList.size()) {
            qDebug() << "文件索引不正确" << q;
            return;
        }
        Public::curNtfsPartition = part;
        const bool ticked = item->checkState() == Qt::Checked;
        rows::RowIcons icons;
        for (qint32 c : part.fileNodeList[q].childIndexList) {
            const qint64 sector = Public::MftIndexToSector(p, c);
            if (sector <= 0)
                continue;
            Public::ReadMftRecord(sector, false);
            const MftRecordInfo rec = Public::mftRecord;
            if (rec.fileName.trimmed().isEmpty())
                continue;
            QList<QStandardItem*> row = ntfs::EntryRow(part, rec, icons);
            if (ticked)
                row[0]->setCheckState(Qt::Checked);
            item->appendRow(row);
        }
        icons.apply();
        if (QStandardItem* parent = item->parent())
            parent->setChild(item->row(), 7, new QStandardItem(QStringLiteral("1")));
        // The new rows follow the options like any expanded folder's rows.
        ApplyNodeVisibility(item);
    }
}
