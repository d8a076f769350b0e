// Moving between the four pages of the main window.
#include "core/Public.h"
#include "ui/MainWindow.h"
#include "ui/ScanEnd.h"
#include "ui_MainWindow.h"

void MainWindow::on_pushButton_ScanNext_clicked()
{
    ui->stackedWidget->setCurrentIndex(2);
}

void MainWindow::on_pushButton_UP_clicked()
{
    // Back on the scan page the tree build reads as complete.
    ui->buildDirTreeProgressBar->setRange(0, 100);
    Public::buildProgress = 100;
    ui->buildDirTreeProgressBar->setValue(100);
    ui->pushButton_ScanNext->show();
    ui->stackedWidget->setCurrentIndex(1);
    // Each page keeps its own step text, whatever a later page showed.
    if (!m_scanPageTips.isEmpty())
        ui->label_Tips->setText(m_scanPageTips);
}

void MainWindow::on_pushButton_next_clicked()
{
    ui->stackedWidget->setCurrentIndex(3);
}

void MainWindow::on_pushButton_Up_clicked()
{
    ui->pushButton_next->show();
    ui->stackedWidget->setCurrentIndex(2);
    ui->label_Tips->setText(scanend::ResultStepText());
}

void MainWindow::on_treeView_DirFile_doubleClicked(const QModelIndex& index) {}
