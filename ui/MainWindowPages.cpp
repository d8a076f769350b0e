// Moving between the four pages of the main window.
#include "core/Public.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"

void MainWindow::ShowPage(int page)
{
    const int from = ui->stackedWidget->currentIndex();
    ui->stackedWidget->setCurrentIndex(page);
    // Each page shows the step text it had when it was left, whatever the
    // page left now showed.
    ui->label_Tips->setText(m_pageSteps.move(from, page, ui->label_Tips->text()));
}

void MainWindow::on_pushButton_ScanNext_clicked()
{
    ShowPage(2);
}

void MainWindow::on_pushButton_UP_clicked()
{
    // Back on the scan page the tree build reads as complete.
    ui->buildDirTreeProgressBar->setRange(0, 100);
    Public::buildProgress = 100;
    ui->buildDirTreeProgressBar->setValue(100);
    ui->pushButton_ScanNext->show();
    ShowPage(1);
}

void MainWindow::on_pushButton_next_clicked()
{
    ShowPage(3);
}

void MainWindow::on_pushButton_Up_clicked()
{
    ui->pushButton_next->show();
    ShowPage(2);
}

void MainWindow::on_treeView_DirFile_doubleClicked(const QModelIndex& index) {}
