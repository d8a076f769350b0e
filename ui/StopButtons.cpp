// The stop buttons of the main window.
#include "core/Public.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>

void MainWindow::on_pushButton_zhongzhiBuild_clicked()
{
    // At 0 no tree build has begun: there is nothing to stop.
    if (ui->buildDirTreeProgressBar->value() == 0) {
        ui::Desktop().inform(this, tr("提示"), tr("当前不能终止构建目录树"), tr("好的"));
        return;
    }
    qDebug() << "终止构建目录树";
    Public::RequestTreeBuildStop();
}

void MainWindow::on_pushButton_StopScan_clicked()
{
    // Only a running sector scan has a loop to stop; the button stays off
    // until the results are cleared.
    if (Public::scanObject.scanState != 1)
        return;
    ui->pushButton_StopScan->setEnabled(false);
    Public::scanRunning = false;
}
