// The right-click menus of the disk list, the result tree and the copy table.
#include "core/Public.h"
#include "recover/CalculFileSize.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/ScanRange.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QStandardItem>
#include <QStandardItemModel>

void MainWindow::CreateContextActions()
{
    // ActionsContextMenu turns each view's list of added actions into its right-click menu, so no
    // menu handler is needed.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ui->treeView_DirFile),
                                    static_cast<QAbstractItemView*>(ui->treeView),
                                    static_cast<QAbstractItemView*>(ui->tableWidget)})
        view->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Each action belongs to the main window and calls slot on it. The view only lists it, so a
    // view's menu follows the order of the add calls for that view.
    auto add = [this](QWidget* view, const QIcon& icon, const QString& text, void (MainWindow::*slot)()) {
        auto* action = new QAction(icon, text, this);
        connect(action, &QAction::triggered, this, slot);
        view->addAction(action);
    };
    add(ui->treeView_DirFile, QIcon(QStringLiteral(":/images/Calculation.png")), tr("计算勾选的文件大小"),
        &MainWindow::CalculFileSize_main);
    // CalculFileSize_main hands this one worker to StartJob.
    m_calculFileSize.reset(new CalculFileSize);
    add(ui->treeView, QIcon(QStringLiteral(":/images/ScanRange.png")), tr("完全扫描"), &MainWindow::SetScanRange);
    add(ui->treeView, QIcon(QStringLiteral(":/images/shandian.png")), tr("快速扫描"), &MainWindow::FastScanDisk_2);
    add(ui->treeView_DirFile, QIcon(QStringLiteral(":/images/save.png")), tr("复制选中的文件"),
        &MainWindow::SaveOneFile);
    add(ui->treeView_DirFile, m_iconProvider.icon(QFileIconProvider::Folder), tr("文件转目录"),
        &MainWindow::FileToDir);
    add(ui->treeView, QIcon(QStringLiteral(":/images/Record.png")), tr("打开扫描记录"),
        &MainWindow::on_pushButton_OpenRecord_clicked);
    add(ui->tableWidget, QIcon(), tr("清空"), &MainWindow::EmptyTips);
}

void MainWindow::CalculFileSize_main()
{
    QStandardItemModel* model = Public::resultModel;
    if (!model)
        return;
    // The row under the cursor is ticked through its column-0 item, whichever column was
    // right-clicked.
    const QModelIndex current = ui->treeView_DirFile->currentIndex();
    if (current.isValid()) {
        // Ticking starts the propagation; the check below does not wait for it.
        if (QStandardItem* item = model->itemFromIndex(current.sibling(current.row(), 0)))
            item->setCheckState(Qt::Checked);
    }
    // Only top-level rows are tested. A partly ticked top row (Qt::PartiallyChecked) counts as
    // ticked too.
    for (int row = 0; row < model->rowCount(); ++row) {
        QStandardItem* top = model->item(row, 0);
        if (top && top->checkState() != Qt::Unchecked) {
            StartJob(m_calculFileSize.get());
            return;
        }
    }
    // Reached also when the model has no rows, because nothing was found ticked.
    ui::Desktop().inform(this, tr("提示"), tr("请先勾选需要计算的文件。"), tr("好的"));
}

void MainWindow::EmptyTips()
{
    // Everything goes, the header texts too; the row and column counts stay.
    ui->tableWidget->clear();
}

void MainWindow::SetScanRange()
{
    // Here -1 means no disk has been chosen, so the range window is not opened.
    if (Public::scanObject.diskNum == -1) {
        ui::Desktop().inform(this, tr("提示"), tr("请先选择需要恢复的盘，再右击设置扫描范围。"), tr("好的"));
        return;
    }
    ui->pushButton_ScanNext->hide();
    // Modal and without parent; it goes when closed, each opening reads the target afresh.
    auto* range = new ScanRange;
    range->setAttribute(Qt::WA_ShowModal);
    range->setAttribute(Qt::WA_DeleteOnClose);
    range->show();
}
