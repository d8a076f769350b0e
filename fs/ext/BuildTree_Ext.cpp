// The Ext work body and item trees: rows built detached on the job's thread
// and handed to the GUI thread in one step.
#include "fs/ext/BuildTree_Ext.h"

#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/ResultRows.h"
#include "fs/ext/ExtRow.h"

#include <QDebug>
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
        if (Public::TreeBuildStopRequested())
            return;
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
        DropInodeChunk();
        ReserveEntries(list[i]);
        m_visitedDirs.clear();
        m_visitedDirs.insert(kExtRootInode);
        ReadInode(static_cast<int>(kExtRootInode));
        if (!list[i].fileInfoList.isEmpty())
            ReadDir(0);
        if (Public::TreeBuildStopRequested()) {
            // A half-read partition would be kept by the next build as if whole.
            list[i].fileInfoList.clear();
            m_visitedDirs.clear();
            DropInodeChunk();
            return;
        }
    }
    showDirTree();
}

template <ExtKind Kind>
void ExtTreeBuilder<Kind>::showDirTree()
{
    QList<DbrInfoExt>& list = List();
    const QString tag = QLatin1String(Tag());
    for (int p = 0; p < list.size(); ++p) {
        const DbrInfoExt& r = list[p];
        gui::PendingRow pending;
        for (int c = 0; c < 12; ++c)
            pending.row.append(new QStandardItem);
        QStandardItem* top = pending.row[0];
        rows::RowIcons icons;
        icons.add(top, rows::RowKind::Partition);
        top->setText(tag + QStringLiteral("分区"));
        rows::MakeCheckable(top, rows::RowKind::Partition);
        pending.row[3]->setData(r.partitionStartSector, Qt::DisplayRole);
        pending.row[8]->setText(tag);
        pending.row[9]->setText(QString::number(p));
        pending.uniqueBaseName = tag + QStringLiteral("分区");

        if (!r.fileInfoList.isEmpty()) {
            const int size = r.fileInfoList.size();
            for (int c : r.fileInfoList[0].childFileIndexList) {
                if (c <= 0 || c >= size)
                    continue;
                top->appendRow(ext::EntryRow(r, c, icons));
            }
        }
        rows::AppendUnreadRoot(top, !r.fileInfoList.isEmpty() && r.fileInfoList[0].contentsUnread, icons);
        // Icons are made on the GUI thread, all of a partition in one pass.
        pending.onGuiThread = [icons] { icons.apply(); };
        gui::AppendPartitionRow(std::move(pending));
        gui::SetText(Public::statusLabel,
                     QStringLiteral("正在构建%1分区目录树%2/%3").arg(tag).arg(p + 1).arg(list.size()));
    }
}

template void ExtTreeBuilder<ExtKind::Ext4>::BuildTree();
template void ExtTreeBuilder<ExtKind::Ext3>::BuildTree();
template void ExtTreeBuilder<ExtKind::Ext4>::showDirTree();
template void ExtTreeBuilder<ExtKind::Ext3>::showDirTree();
