// The Ext work body and item trees: rows built detached on the job's thread
// and handed to the GUI thread in one step.
#include "fs/ext/BuildTree_Ext.h"

#include "core/GuiThread.h"
#include "core/Public.h"

#include <QDebug>
#include <QFileIconProvider>
#include <QLabel>
#include <QStandardItem>

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::BuildTree()
{
    QList<DbrInfoExt>& list = List();
    if (list.isEmpty())
        return;
    Public::operationKind = 3;
    gui::SetText(Public::statusLabel, QStringLiteral("正在构建%1文件目录树，请稍等").arg(QLatin1String(Tag())));
    for (int i = 0; i < list.size(); ++i) {
        const DbrInfoExt& r = list[i];
        if (Kind == ExtKind::Ext4)
            qDebug() << "Ext4" << r.blocksPerGroup << r.inodesPerGroup;
        else
            qDebug() << "Ext3" << r.partitionStartSector << r.totalSec;
        // A partition read by an earlier job keeps its entries; reading it
        // again would list its root and children twice.
        if (!r.fileInfoList.isEmpty())
            continue;
        m_current = i;
        m_visitedDirs.clear();
        m_visitedDirs.insert(kExtRootInode);
        ReadInode(static_cast<int>(kExtRootInode));
        if (!list[i].fileInfoList.isEmpty())
            ReadDir(0);
    }
    showDirTree();
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::FetchIcons()
{
    if (m_iconsFetched)
        return;
    // Icons are made on the GUI thread; the rows take copies of them.
    gui::RunBlocking([&] {
        if (!m_iconProvider)
            m_iconProvider = new QFileIconProvider;
        m_driveIcon = m_iconProvider->icon(QFileIconProvider::Drive);
        m_folderIcon = m_iconProvider->icon(QFileIconProvider::Folder);
        m_fileIcon = m_iconProvider->icon(QFileIconProvider::File);
    });
    m_iconsFetched = true;
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::showDirTree()
{
    FetchIcons();
    QList<DbrInfoExt>& list = List();
    const QString tag = QLatin1String(Tag());
    for (int p = 0; p < list.size(); ++p) {
        const DbrInfoExt& r = list[p];
        gui::PendingRow pending;
        for (int c = 0; c < 12; ++c)
            pending.row.append(new QStandardItem);
        QStandardItem* top = pending.row[0];
        icon = m_driveIcon;
        top->setIcon(icon);
        top->setText(tag + QStringLiteral("分区"));
        top->setCheckable(true);
        top->setAutoTristate(true);
        pending.row[3]->setData(r.partitionStartSector, Qt::DisplayRole);
        pending.row[8]->setText(tag);
        pending.row[9]->setText(QString::number(p));
        pending.uniqueBaseName = tag + QStringLiteral("分区");

        if (!r.fileInfoList.isEmpty()) {
            const int size = r.fileInfoList.size();
            for (int c : r.fileInfoList[0].childFileIndexList) {
                if (c <= 0 || c >= size)
                    continue;
                const ExtFileInfo& e = r.fileInfoList[c];
                QList<QStandardItem*> row;
                for (int col = 0; col < 12; ++col)
                    row.append(new QStandardItem);
                QStandardItem* item = row[0];
                item->setText(e.fileName);
                item->setCheckable(true);
                if (e.fileType == 2) {
                    item->setAutoTristate(true);
                    icon = m_folderIcon;
                    if (!e.childFileIndexList.isEmpty())
                        item->appendRow(new QStandardItem);
                } else {
                    icon = m_fileIcon;
                    row[1]->setData(e.fileSize, Qt::DisplayRole);
                }
                item->setIcon(icon);
                row[2]->setText(e.timeText);
                row[4]->setText(QString::number(c));
                if (e.deleted == 1)
                    item->setForeground(QBrush(Public::deletedColor));
                top->appendRow(row);
            }
        }
        gui::AppendPartitionRow(std::move(pending));
        gui::SetText(Public::statusLabel,
                     QStringLiteral("正在构建%1分区目录树%2/%3").arg(tag).arg(p + 1).arg(list.size()));
    }
}

template void ExtTreeBuilder<ExtKind::Ext4>::BuildTree();
template void ExtTreeBuilder<ExtKind::Ext3>::BuildTree();
template void ExtTreeBuilder<ExtKind::Ext4>::showDirTree();
template void ExtTreeBuilder<ExtKind::Ext3>::showDirTree();
template void ExtTreeBuilder<ExtKind::Ext4>::FetchIcons();
template void ExtTreeBuilder<ExtKind::Ext3>::FetchIcons();
