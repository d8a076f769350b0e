// The copy commands of the main window: the copy of every ticked row and of
// the chosen row, the save-path question, the progress of the copy page, the
// stop and full-target questions, and the end of a copy.
#include "core/CopyBar.h"
#include "core/Public.h"
#include "platform/FilePaths.h"
#include "platform/SaveTarget.h"
#include "platform/ShownPath.h"
#include "recover/AssociatedNode.h"
#include "recover/CalculFileSize.h"
#include "recover/CopyEnd.h"
#include "recover/SaveFile.h"
#include "recover/SaveOneFileOrDir.h"
#include "ui/BadPassEnd.h"
#include "ui/BadTrackList.h"
#include "ui/CommandRules.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/OpenSavedFolder.h"
#include "ui/WindowPlacement.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTimer>

bool ShutdownComputer()
{
    ui::Desktop().shutdown();
    return true;
}

void MainWindow::WaitForPropagations()
{
    // The walk runs on this thread through queued calls: they are served here.
    while (AssociatedNode::running() > 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
}

void MainWindow::TickAndPropagate(QStandardItem* item, bool withChildren)
{
    if (!item)
        return;
    WaitForPropagations();
    if (withChildren)
        Public::SetCheckStateRecursive(item, true);
    else
        item->setCheckState(Qt::Checked);
    WaitForPropagations();
}

void MainWindow::on_pushButton_SaveFile_clicked()
{
    QStandardItemModel* model = Public::resultModel;
    // One copy at a time: a second one would mix its totals and texts into the running one's.
    if (!model || m_copyRunning)
        return;
    bool anyTicked = false;
    for (int r = 0; r < model->rowCount() && !anyTicked; ++r)
        anyTicked = model->item(r, 0) && model->item(r, 0)->checkState() != Qt::Unchecked;
    if (!anyTicked) {
        // One at a time: a tick made while a propagation runs is dropped.
        for (int r = 0; r < model->rowCount(); ++r)
            TickAndPropagate(model->item(r, 0), false);
    }
    WaitForPropagations();
    StartJob(m_calculFileSize.get());
    SavePath();
    if (Public::fileSavePath.isEmpty())
        return;

    ShowCopyRunning(true);
    // The totals worker counts this copy's totals afresh while the timer below
    // shows them; the copy resets its counters only once it has the gate.
    Public::ResetCopiedCounts();
    delete copyTimer;
    copyTimer = new QTimer(this);
    Public::stopCopy = 0;
    connect(copyTimer, &QTimer::timeout, this, &MainWindow::saveFileUpDate);
    copyTimer->start(100);
    ui->label_FileSavePath->setText(platform::ShownPath(Public::fileSavePath));
    m_pageSteps.keep(ui->stackedWidget->currentIndex(), ui->label_Tips->text());
    ui->stackedWidget->setCurrentIndex(3);
    ui->label_FileSavePath->setMaximumWidth(ui->progressBar_CopyFileTatalPro->width());
    ui->label_Tips->setText(tr("步骤：4/4 等数据完全复制出来就可以了。"));
    ui->tableWidget->setRowCount(0);
    Public::badFileList.clear();
    m_listedBeforeCopy = 0;
    if (m_badTrackList)
        m_badTrackList->refreshBadFileTable();

    auto* copy = new SaveFile;
    copy->waitBeforeTotals(m_calculFileSize.get());
    connect(copy, &QThread::finished, copy, &QObject::deleteLater);
    StartJob(copy);
}

void MainWindow::ShowCopyRunning(bool running)
{
    m_copyRunning = running;
    ui->pushButton_SaveFile->setEnabled(!running);
    ui->pushButton_Up->setEnabled(!running);
    ui->pushButton_stopCopy->setEnabled(running);
    // The lists' copy buttons too: the settings window opens lists of its own.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* list = qobject_cast<BadTrackList*>(widget))
            list->setCopyAllowed(!running);
}

void MainWindow::EnterCopyPage()
{
    m_pageSteps.keep(ui->stackedWidget->currentIndex(), ui->label_Tips->text());
    ui->stackedWidget->setCurrentIndex(3);
    ShowCopyRunning(true);
}

void MainWindow::SaveOneFile()
{
    const QModelIndex current = ui->treeView_DirFile->currentIndex();
    QStandardItemModel* model = Public::resultModel;
    if (!current.isValid() || !model || m_copyRunning)
        return;
    // Its own propagation has ended before the copy totals what is ticked.
    TickAndPropagate(model->itemFromIndex(current.sibling(current.row(), 0)), true);
    SavePath();
    if (Public::fileSavePath.isEmpty())
        return;
    m_pageSteps.keep(ui->stackedWidget->currentIndex(), ui->label_Tips->text());
    ui->label_Tips->setText(tr("步骤：4/4 等数据完全复制出来就可以了。"));
    if (Public::statusLabel)
        Public::statusLabel->clear();
    ui->label_FileSavePath->setText(platform::ShownPath(Public::fileSavePath));
    Public::stopCopy = 0;
    // What earlier copies listed stays listed; this copy's end counts what it
    // adds, and the page's error rows are this copy's own.
    m_listedBeforeCopy = Public::badFileList.size();
    ui->tableWidget->setRowCount(0);
    // Before the timer below shows them: the worker resets the totals once it has the gate.
    Public::ResetCopiedCounts();
    auto* copy = new SaveOneFileOrDir(current);
    connect(copy, &QThread::finished, copy, &QObject::deleteLater);
    StartJob(copy);
    ui->stackedWidget->setCurrentIndex(3);
    ShowCopyRunning(true);
    delete copyTimer;
    copyTimer = new QTimer(this);
    connect(copyTimer, &QTimer::timeout, this, &MainWindow::saveFileUpDate);
    copyTimer->start(200);
}

QString MainWindow::AskSavePath()
{
    const QChar letter = commands::TargetDriveLetter(Public::scanObject.driveLetter);
    for (;;) {
        ui::Desktop().inform(this, tr("重要提示！！！"), tr("恢复的数据不能直接保存到原盘，请将数据保存到其它盘。"),
                             tr("知道了"));
        const QString folder = ui::Desktop().existingDirectory(
            this, tr("保存数据---直接将数据保存到正在恢复的盘,会破坏数据,请将数据保存到其它盘."), QString());
        if (folder.isEmpty())
            return QString();
        // Linux has no drive letters: the device the folder lies on is compared too.
        if (commands::OnTargetDrive(folder, letter))
            continue;
        if (Public::scanObject.diskNum >= 0
            && platform::PathLiesOnDisk(platform::LocalPath(folder).toStdString(), Public::scanObject.diskNum))
            continue;
        return commands::NormaliseSavePath(folder);
    }
}

void MainWindow::SavePath()
{
    Public::fileSavePath = AskSavePath();
}

void MainWindow::saveFileUpDate()
{
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    ui->label_FileProgress->setText(
        QStringLiteral("%1/%2").arg(totals.copiedFileNum.load()).arg(totals.copyFileNum.load()));
    ui->label_copyFileSize->setText(QStringLiteral("%1/%2").arg(Public::FileSizeText(totals.copiedByte),
                                                                Public::FileSizeText(totals.fileTotalByte)));
    ShowCopyBar(false);
}

void MainWindow::ShowCopyBar(bool allDone)
{
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    // The range follows the totals: a folder read again by the copy adds to them.
    const copybar::Bar bar = copybar::BarOf(totals.copiedByte, totals.fileTotalByte,
                                                  totals.copyFileNum - totals.copiedFileNum, allDone);
    ui->progressBar_CopyFileTatalPro->setRange(0, bar.maximum);
    ui->progressBar_CopyFileTatalPro->setValue(bar.value);
}

void MainWindow::on_pushButton_stopCopy_clicked()
{
    const int answer = ui::Desktop().choose(this, QMessageBox::Information, tr("提示"), tr("确认终止文件复制?"),
                                            {tr("终止复制"), tr("继续复制")}, 1, 0);
    if (answer == 0)
        Public::stopCopy = 1;
}

void MainWindow::SaveFileUnLock()
{
    const int answer = ui::Desktop().choose(this, QMessageBox::Information, tr("提示"),
                                            tr("这个分区已满，请换个位置保存文件"), {tr("更改路径"), tr("取消")}, 1, 1);
    QString path;
    if (answer == 0) {
        const CheckListFileInfo& totals = Public::checkListFileInfo;
        const qint64 remaining = totals.fileTotalByte - totals.copiedByte;
        // Asked again while the new place has less room than what is still to copy.
        do {
            path = AskSavePath();
        } while (!path.isEmpty() && SaveFile::FreeBytesAt(path) < remaining);
    }
    if (path.isEmpty()) {
        // "取消", or a cancelled folder dialog: the copy ends as the stop button ends it.
        Public::stopCopy = 1;
    } else {
        Public::fileSavePath = path;
        ui->label_FileSavePath->setText(ui->label_FileSavePath->text() + QStringLiteral(" | ")
                                         + platform::ShownPath(path));
    }
    // Always given: the worker never stays blocked on it.
    Public::copyMutex.give();
}

void MainWindow::SaveFileEnd()
{
    qDebug() << "SaveFileEnd()";
    // Nothing is left to stop; another copy may start.
    ShowCopyRunning(false);
    if (copyTimer) {
        copyTimer->stop();
        copyTimer->deleteLater();
        copyTimer = nullptr;
    }
    // A stopped copy says so, and the computer is not shut down under the user.
    const bool stopped = Public::stopCopy != 0;
    // Entries this copy left on the list of files on unreadable sectors are
    // said, not passed for success; an earlier copy's entries are not this copy's.
    const int left = copyend::LeftNotCopied(Public::badFileList, m_listedBeforeCopy);
    ui->label_Tips->setText(copyend::FirstCopyText(stopped, left));
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    ui->label_FileProgress->setText(
        QStringLiteral("%1/%2").arg(totals.copiedFileNum.load()).arg(totals.copyFileNum.load()));
    ui->label_copyFileSize->setText(
        QStringLiteral("%1/%2").arg(Public::FileSizeText(totals.copiedByte), totals.sizeText.get()));
    ShowCopyBar(!stopped && left == 0);
    if (Public::OpenUrl && !Public::fileSavePath.isEmpty())
        ui::OpenSaveFolder(Public::fileSavePath);
    if (left > 0 && m_badTrackList) {
        // Over the main window, where the user looks when the copy ends.
        ui::CentreOnMainWindow(m_badTrackList.get());
        m_badTrackList->show();
        m_badTrackList->refreshBadFileTable();
    }
    ui::Desktop().playSound(QStringLiteral("qrc:/MP3/copy.mp3"), Public::copyEndVoice_value);
    if (Public::closeComputer && !stopped)
        ShutdownComputer();
}

void MainWindow::BadSaveEnd()
{
    ShowCopyRunning(false);
    if (!m_badTrackList)
        return;
    if (!badpassend::Decide(Public::badFileList).showList) {
        m_badTrackList->close();
        return;
    }
    // Entries still to copy stay in sight, those copied again in red.
    ui::CentreOnMainWindow(m_badTrackList.get());
    m_badTrackList->show();
    m_badTrackList->refreshBadFileTable();
}
