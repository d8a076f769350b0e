// Choosing the scan target on the disk list and opening its disk.
#include "core/Public.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/ScanTarget.h"
#include "ui_MainWindow.h"

#include <QLabel>
#include <QStandardItemModel>

void MainWindow::on_treeView_pressed(const QModelIndex& index)
{
    ChooseScanTarget(index);
}

void MainWindow::ChooseScanTarget(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // While a full scan shows its step text its target stays as it is.
    const bool fullScanShown = ui->label_Tips->text().contains(tr("正在扫描"));
    if (!fullScanShown) {
        if (ui->stackedWidget->currentIndex() == 0) {
            const target::RowTarget row = target::FromIndex(index);
            target::Apply(row, Public::scanObject);
            ui->labelCurrentScanDisk->setText(row.diskRow ? row.diskName : row.driveLetter);
            if (Public::statusLabel)
                Public::statusLabel->setText(QStringLiteral("选中的盘:%1").arg(row.rowText));
        }
        // A result shown before belongs to the earlier target.
        ui->pushButton_next->hide();
    }
    // A running worker reads through the handle held now: it is not closed under it.
    if (m_jobs.anyRunning())
        return;
    if (!Public::OpenDiskHandle(Public::scanObject.diskNum))
        ui::Desktop().inform(this, tr("提示"), tr("获取磁盘句柄失败"), tr("知道了"));
}
