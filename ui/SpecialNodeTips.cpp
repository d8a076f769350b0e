// The main window's event filter: the tooltips of the result tree (the NTFS
// tree's own folders and its deleted entries; no tooltip on other trees) and
// the save-path labels of the copy page, which open the save folder.
#include "core/Public.h"
#include "fs/ntfs/NtfsRow.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/NtfsRowPlace.h"
#include "ui_MainWindow.h"

#include <QHelpEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QToolTip>

QString MainWindow::NtfsRowTip(QStandardItem* item, const QString& cellText, bool* known)
{
    *known = false;
    QStandardItem* top = Public::TopLevelItem(item);
    bool ok = false;
    const int p = ui::RowCell(top, 9).toInt(&ok);
    if (!ok || p < 0 || p >= Public::DbrList_NTFS.size())
        return {};
    const NtfsPartitionInfo& part = Public::DbrList_NTFS[p];
    const ui::NtfsRowPlace place = ui::PlaceOfNtfsRow(part, item);
    if (place.kind == ui::NtfsRowKind::Invalid)
        return {};
    *known = true;
    if (cellText == QLatin1String("元文件"))
        return QStringLiteral("元文件:格式化时系统自动生成的隐藏文件");
    if (cellText == QLatin1String("找不到路径的文件"))
        return QStringLiteral("找不到路径的文件:软件扫描到部分文件丢失上级目录放到这目录中");
    // A "目录_k" row stands for a lost parent: deleted, whatever node has its number.
    const bool deleted = place.kind == ui::NtfsRowKind::LostGroup ||
                         (place.kind == ui::NtfsRowKind::Record && ntfs::IsDeletedFlags(part.fileNodeList[place.number].flags));
    if (deleted)
        return QStringLiteral("这是删除(剪切)过的文件,点《配置》按钮,可过滤删除过的文件。");
    return {};
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    QTreeView* view = ui->treeView_DirFile;
    if ((watched == view || watched == view->viewport()) && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The row under the pointer, in the viewport's own coordinates (below the header).
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(help->globalPos()));
        QStandardItem* cell = Public::resultModel && index.isValid() ? Public::resultModel->itemFromIndex(index) : nullptr;
        if (!cell)
            return false;
        const QString cellText = index.data(Qt::DisplayRole).toString();
        QStandardItem* item = Public::resultModel->itemFromIndex(index.sibling(index.row(), 0));
        if (ui::RowCell(Public::TopLevelItem(item), 8) != QLatin1String("NTFS"))
            return true;
        bool known = false;
        const QString tip = NtfsRowTip(item, cellText, &known);
        if (!known)
            return false;
        QToolTip::setFont(m_tooltipFont);
        QToolTip::showText(help->globalPos() + QPoint(10, -40), tip, nullptr);
        return true;
    }
    if ((watched == ui->label_12 || watched == ui->label_FileSavePath) && event->type() == QEvent::MouseButtonPress)
        ui::Desktop().openFolder(Public::fileSavePath);
    return QMainWindow::eventFilter(watched, event);
}
