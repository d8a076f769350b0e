// Starting the jobs on the scan target: the lost-partition search of a whole
// disk, the fast scan of a partition, the full sector scan, and the listing of
// a BitLocker-protected drive through its file system.
#include "core/BitLocker.h"
#include "core/DriveLister.h"
#include "core/Public.h"
#include "platform/Volumes.h"
#include "scan/FastScan.h"
#include "scan/FastScanDisk.h"
#include "scan/ScanDiskThread.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/ScanTarget.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QStandardItemModel>

namespace {

void ClearResultTree()
{
    QStandardItemModel* model = Public::resultModel;
    if (!model)
        return;
    const int rows = model->rowCount();
    for (int i = 0; i < rows; ++i)
        model->removeRow(0);
}

// The drive of the letter holds the folders of an installed system.
bool HoldsSystemFolders(QChar letter)
{
    const std::string root = platform::DriveRootPath(char(letter.unicode()));
    if (root.empty())
        return false;
    // Drive paths ignore case where these folders come from.
    const QStringList folders =
        QDir(QString::fromLocal8Bit(root.c_str())).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    auto has = [&folders](const QString& name) {
        return folders.contains(name, Qt::CaseInsensitive);
    };
    return has(QStringLiteral("windows")) && has(QStringLiteral("boot"));
}

bool HandleOpen()
{
    return Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool MainWindow::DiskReadyForJob()
{
    if (HandleOpen())
        return true;
    ui::Desktop().inform(this, tr("提示"), tr("获取磁盘句柄失败"), tr("知道了"));
    return false;
}

void MainWindow::StartFullScanWorker()
{
    // Every job start clears an earlier stop, or the new build would end at once.
    Public::ResetTreeBuildStop();
    Public::scanObject.scanState = 1;
    auto* scan = new ScanDiskThread;
    scan->setParent(this);
    connect(scan, &QThread::finished, scan, &QObject::deleteLater);
    m_fullScan = scan;
    StartJob(scan);
}

void MainWindow::Scan()
{
    Public::operationKind = 0;
    if (Public::scanObject.diskNum == -1) {
        ui::Desktop().inform(this, tr("提示"), tr("请先选择需要恢复的盘，再点这个按钮。"), tr("好的"));
        return;
    }
    if (!DiskReadyForJob())
        return;
    Public::scanRunning = true;
    ui->label_Tips->setText(tr("步骤：2/4 正在扫描磁盘，请稍等。。。"));
    PartitionInforToTree(false);
    ui->stackedWidget->setCurrentIndex(1);
    EqualizeProgressWidths();
    StartFullScanWorker();
}

void MainWindow::StartVirtualFullScan()
{
    if (!DiskReadyForJob())
        return;
    ui->pushButton_StopScan->setEnabled(true);
    Public::operationKind = 6;
    Public::scanRunning = true;
    ui->stackedWidget->setCurrentIndex(1);
    ui->label_Tips->setText(tr("步骤：2/4 正在扫描磁盘，请稍等。。。"));
    EqualizeProgressWidths();
    qDebug() << "开始虚拟完全扫描";
    StartFullScanWorker();
}

void MainWindow::StartPartitionSearch(qint64 diskTotalSec, qint32 kind)
{
    Public::ResetTreeBuildStop();
    ui->label_Tips->setText(tr("步骤：2/4 正在快速扫描丢失的分区，请稍等。。。"));
    Public::scanRunning = true;
    Public::scanObject.totalSec = diskTotalSec;
    PartitionInforToTree(false);
    ui->stackedWidget->setCurrentIndex(1);
    EqualizeProgressWidths();
    Public::scanObject.scanState = 1;
    Public::operationKind = kind;
    UpTimer();
    StartJob(m_fastScanDisk.get());
}

void MainWindow::on_treeView_doubleClicked(const QModelIndex& index)
{
    StartOnRow(index, 0);
}

void MainWindow::StartOnRow(const QModelIndex& index, qint32 searchKind)
{
    if (!index.isValid())
        return;
    // The target comes from the press; without one there is nothing to read.
    if (Public::scanObject.diskNum == -1) {
        ui::Desktop().inform(this, tr("提示"), tr("请先选择需要恢复的盘，再点这个按钮。"), tr("好的"));
        return;
    }
    const target::RowTarget row = target::FromIndex(index);
    target::JobInput in;
    in.diskRow = row.diskRow;
    in.diskTotalSec = Public::scanObject.diskTotalSec;
    in.totalSec = Public::scanObject.totalSec;
    in.driveLetterLength = Public::scanObject.driveLetter.size();
    // Only a row that ends in a drive text has a drive to ask about.
    const QChar letter = row.diskRow ? QChar() : target::RowDriveLetter(Public::scanObject.driveLetter);
    if (!letter.isNull()) {
        qDebug() << "卷标" << Public::scanObject.driveLetter << letter;
        in.bitLockerStatus = GetBitLockerStatus(QString(letter));
        in.systemFolders = HoldsSystemFolders(letter);
    }
    const target::Job job = target::DecideJob(in);
    // The listing of a protected drive reads its files, not the disk.
    if (job != target::Job::BitLockerListing && !DiskReadyForJob())
        return;

    Public::ResetTreeBuildStop();
    ClearResultTree();
    ui->pushButton_ScanNext->hide();
    ui->labelCurrentScanSec->setText(
        QStringLiteral("%1/%2").arg(Public::scanObject.totalSec).arg(Public::scanObject.totalSec));

    switch (job) {
    case target::Job::PartitionSearch:
        StartPartitionSearch(row.diskTotalSec, searchKind);
        return;
    case target::Job::BitLockerListing:
        qDebug() << "分区是否加密bitlockState" << in.bitLockerStatus;
        m_driveLister->ShowDriveDirTree(QString(letter));
        ui->stackedWidget->setCurrentIndex(2);
        return;
    case target::Job::FullScan:
        Scan();
        return;
    case target::Job::FastScan:
        break;
    }
    ui->stackedWidget->setCurrentIndex(1);
    Public::scanTotalSec = Public::scanObject.totalSec;
    ui->scanProgressBar->setRange(0, 100);
    ui->scanProgressBar->setValue(100);
    ui->labelCurrentScanDisk->setText(row.rowText);
    Public::operationKind = 1;
    ui->pushButton_StopScan->setEnabled(false);
    ui->label_Tips->setText(tr("步骤：2/4 快速构建目录树中"));
    auto* scan = new FastScan;
    scan->setParent(this);
    connect(scan, &QThread::finished, scan, &QObject::deleteLater);
    StartJob(scan);
}

void MainWindow::on_pushButton_fastScan_clicked()
{
    Public::ResetTreeBuildStop();
    const QModelIndex current = ui->treeView->currentIndex();
    if (Public::scanObject.diskNum == -1) {
        ui::Desktop().inform(this, tr("提示"), tr("请先选择需要恢复的盘，再点这个按钮。"), tr("好的"));
        return;
    }
    // The double-click road clears the result tree and hides the forward
    // button once it knows the job can start.
    on_treeView_doubleClicked(current);
}

void MainWindow::FastScanDisk_2()
{
    const QModelIndex current = ui->treeView->currentIndex();
    const target::RowTarget row = target::FromIndex(current);
    if (current.isValid() && row.diskRow)
        StartOnRow(current, 5);
    else
        on_pushButton_fastScan_clicked();
}
