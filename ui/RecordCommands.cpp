// The record commands of the main window (save a full record, open one on
// the chosen disk), the record worker's end message, and the question that
// closing the window asks.
#include "core/Public.h"
#include "record/SaveOrOpenRecord.h"
#include "ui/BadTrackList.h"
#include "ui/CommandRules.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/SaveNameSuffix.h"
#include "ui/ScanTarget.h"
#include "ui/SelectionDisk.h"
#include "ui/TipsWindow.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QTextCodec>
#include <QTextStream>

void MainWindow::on_pushButton_SaveRecord_clicked()
{
    StartRecordSave(false);
}

void MainWindow::StartRecordSave(bool forClosing)
{
    m_tipsWindow->show();
    const QString proposed =
        commands::DefaultRecordPath(Public::scanObject.diskName, Public::scanObject.driveLetter);
    const QString filter = QStringLiteral("Config Files (*.Scan)");
    // Whatever dialog answered, the record carries the suffix the open
    // dialog lists records by.
    const QString file = ui::NameWithFilterSuffix(
        ui::Desktop().saveFileName(this, tr("保存扫描记录(再次打开软件时不需要重新扫描，可以直接从这个记录打开)"),
                                   proposed, filter),
        filter);
    // A cancelled dialog still runs the worker: it reports that nothing was
    // written and sends its end message like every save.
    auto* worker = new SaveOrOpenRecord(file, QStringLiteral("save"), 1);
    if (forClosing) {
        m_closingSave = worker;
        connect(worker, &QThread::finished, this, &MainWindow::ClosingSaveEnded);
    }
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    StartJob(worker);
}

void MainWindow::on_pushButton_OpenRecord_clicked()
{
    const QModelIndex current = ui->treeView->currentIndex();
    if (Public::scanObject.diskNum == -1) {
        ui::Desktop().inform(this, tr("提示"), tr("请先选择需要恢复的盘"), tr("好的"));
        return;
    }
    const QString file = ui::Desktop().openFileName(this, tr("请选择软件扫描记录文件"), QStringLiteral("data//"),
                                                    QStringLiteral("*.Scan"));
    if (file.isEmpty())
        return;
    ui->pushButton_StopScan->setEnabled(false);
    ScanObject& object = Public::scanObject;
    // Without a current row the target stays the one the press on the list set.
    QString shown = object.driveLetter.isEmpty() ? object.diskName : object.driveLetter;
    if (current.isValid()) {
        const target::RowTarget row = target::FromIndex(current);
        object.diskNum = row.diskNum;
        object.partitionStartSector = row.diskRow ? -1 : row.partitionStartSector;
        object.driveLetter = row.diskRow ? QString() : row.driveLetter;
        object.diskName = row.diskName;
        shown = row.rowText;
    }
    ui->labelCurrentScanDisk->setText(shown);
    ui->scanProgressBar->setRange(0, 100);
    ui->scanProgressBar->setValue(100);

    QString firstLine;
    QFile record(file);
    if (record.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&record);
        stream.setCodec(QTextCodec::codecForName("GBK"));
        firstLine = stream.readLine();
    } else {
        qDebug() << "打开扫描记录失败";
    }
    // The record is applied to the disk chosen in the list, whatever disk it names.
    const int kind = commands::RecordKindOfFirstLine(firstLine);
    if (!Public::OpenDiskHandle(object.diskNum))
        return;
    Public::operationKind = 2;
    // A job of its own, running until the user stops it: its end must not
    // read the state an earlier job left.
    Public::scanRunning = true;
    Public::ResetTreeBuildStop();
    ui->stackedWidget->setCurrentIndex(1);
    ui->label_Tips->setText(tr("步骤：2/4 正在构建目录树。"));
    ui->labelCurrentScanSec->setText(QStringLiteral("%1/%2").arg(object.totalSec).arg(object.totalSec));
    auto* worker = new SaveOrOpenRecord(file, QStringLiteral("open"), kind);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    StartJob(worker);
}

void MainWindow::SaveRecordEnd()
{
    m_tipsWindow->close();
    // The save made for closing decides at its own end (ClosingSaveEnded):
    // the end of another record worker must not quit for it.
    if (Public::quitAfterSaveRecord && !m_closingSave && !Public::unsavedScanResult)
        QCoreApplication::quit();
}

void MainWindow::ClosingSaveEnded()
{
    m_closingSave = nullptr;
    if (!Public::quitAfterSaveRecord)
        return;
    if (!Public::unsavedScanResult) {
        QCoreApplication::quit();
        return;
    }
    // The record was not written: the window stays, so the result is not lost.
    Public::quitAfterSaveRecord = false;
    const QString reason = Public::statusLabel ? Public::statusLabel->text() : QString();
    ui::Desktop().inform(this, tr("提示"),
                         tr("扫描记录没有保存成功，窗口没有关闭。%1").arg(reason), tr("好的"));
}

bool MainWindow::AskToClose()
{
    if (ui->stackedWidget->currentIndex() == 0)
        return true;
    if (Public::unsavedScanResult) {
        const int answer = ui::Desktop().choose(
            this, QMessageBox::Question, tr("提示"), tr("您还没保存扫描记录，是否需要保存记录？"),
            {tr("保存记录后关闭窗口"), tr("直接关闭窗口"), tr("不关闭")}, 2, 0);
        if (answer == 0) {
            Public::quitAfterSaveRecord = true;
            StartRecordSave(true);
            return false;
        }
        return answer == 1;
    }
    const int answer = ui::Desktop().choose(this, QMessageBox::Question, tr("提示"), tr("是否要关闭窗口?"),
                                            {tr("关闭窗口"), tr("不关闭")}, 1, 1);
    return answer == 0;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Asked first: "不关闭" leaves every job running.
    if (!AskToClose()) {
        event->ignore();
        return;
    }
    // Nothing a worker uses may go away under it.
    m_jobs.stopAndWait();
    SelectionDisk::Dismiss();
    m_tipsWindow->close();
    if (m_badTrackList)
        m_badTrackList->close();
    event->accept();
}
