// The main window's event filter: the tooltips of the result tree (the NTFS
// tree's own folders and its deleted entries; no tooltip on other trees) and
// the save-path labels of the copy page, which open the save folder.
#include "core/Public.h"
#include "ui/MainWindow.h"
#include "ui/NtfsRowPlace.h"
#include "ui/OpenSavedFolder.h"
#include "ui_MainWindow.h"

#include <QHelpEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QToolTip>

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
        bool ok = false;
        const int p = ui::RowCell(Public::TopLevelItem(item), 9).toInt(&ok);
        if (!ok || p < 0 || p >= Public::DbrList_NTFS.size())
            return false;
        bool known = false;
        const QString tip = ui::NtfsRowTip(Public::DbrList_NTFS[p], item, cellText, &known);
        if (!known)
            return false;
        QToolTip::setFont(m_tooltipFont);
        QToolTip::showText(help->globalPos() + QPoint(10, -40), tip, nullptr);
        return true;
    }
    if ((watched == ui->label_12 || watched == ui->label_FileSavePath) && event->type() == QEvent::MouseButtonPress)
        ui::OpenSaveFolder(Public::fileSavePath);
    return QMainWindow::eventFilter(watched, event);
}
