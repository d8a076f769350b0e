#include "ui/MainWindow.h"

#include "core/Public.h"
#include "recover/AssociatedNode.h"

#include <QDebug>
#include <QLabel>
#include <QTreeView>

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

std::function<QString()> MainWindow::askNewSavePath;

void MainWindow::ScanThreadEnd() {}

void MainWindow::treeItemChanged(QStandardItem* item)
{
    if (!AssociatedNode::TakeCheckChange(item) || !Public::treeUpdateEnabled)
        return;
    // Cleared here, before the worker runs, so a second click cannot start a second walk.
    Public::treeUpdateEnabled = false;
    auto* node = new AssociatedNode(item);
    connect(node, &QThread::finished, node, &QObject::deleteLater);
    node->start(QThread::InheritPriority);
    if (Public::treeView_DirFile)
        Public::treeView_DirFile->viewport()->update();
}

void MainWindow::SaveFileEnd()
{
    qDebug() << "SaveFileEnd()";
    if (Public::label_Tips)
        Public::label_Tips->setText(QStringLiteral("文件已全部复制完成，请检查下恢复出来的文件。"));
}

void MainWindow::SaveFileUnLock()
{
    QString path = askNewSavePath ? askNewSavePath() : QString();
    if (path.isEmpty()) {
        // Cancelled: the copy ends as the stop button ends it, never left waiting.
        Public::stopCopy = 1;
    } else {
        if (!path.endsWith(QLatin1Char('\\')) && !path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('\\');
        Public::fileSavePath = path;
    }
    Public::copyMutex.give();
}

void MainWindow::ShowSelectionDisk() {}

void MainWindow::SaveRecordEnd() {}
