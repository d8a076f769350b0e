#include "ui/MainWindow.h"

#include "core/Public.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("数据恢复"));
    auto* label = new QLabel(QStringLiteral("步骤：1/4 请选择要恢复数据的磁盘或分区"), this);
    setCentralWidget(label);
    Public::mainWindow = this;
    Public::statusLabel = label;
    Public::deletedColor = QColor(255, 70, 0);
    Public::hiddenColor = QColor(0, 0, 255);
    Public::partitionOkColor = QColor(3, 178, 32);
    Public::partitionBadColor = QColor(255, 0, 0);
    Public::partitionUncheckedColor = QColor(255, 0, 255);
    Public::ignoreDroppedTips = false;
    Public::treeUpdateEnabled = true;
    Public::buildTreeProgress = -1;
    Public::scanCurrentSec = -1;
    Public::scanTotalSec = -1;
    Public::buildProgress = 0;
    Public::scanObject.diskNum = -1;
    resize(1200, 800);
}

void MainWindow::ScanThreadEnd() {}

void MainWindow::ShowSelectionDisk() {}

void MainWindow::SaveRecordEnd() {}
