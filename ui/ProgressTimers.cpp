// The two 100 ms timers that show the progress the workers leave in Public.
#include "core/Public.h"
#include "ui/MainWindow.h"
#include "ui/ProgressRules.h"
#include "ui_MainWindow.h"

#include <QTimer>

void MainWindow::UpTimer()
{
    Public::buildProgress = 0;
    Public::scanCurrentSec = 0;
    Public::scanFileName.clear();
    if (!m_scanTimer) {
        m_scanTimer = new QTimer(this);
        connect(m_scanTimer, &QTimer::timeout, this, &MainWindow::scanUpDate);
        m_fileNameTimer = new QTimer(this);
        connect(m_fileNameTimer, &QTimer::timeout, this, &MainWindow::fileNameUpDate);
    }
    m_scanTimer->start(100);
    m_fileNameTimer->start(100);
}

void MainWindow::scanUpDate()
{
    const qint32 kind = Public::operationKind;
    if (kind == 0 || kind == 5 || kind == 6) {
        const progress::SectorCounter counter =
            progress::ScanCounter(Public::scanCurrentSec, Public::scanTotalSec,
                                  Public::scanObject.scanStartSec, Public::buildProgress != 0);
        ui->labelCurrentScanSec->setText(counter.text);
        ui->scanProgressBar->setValue(counter.barValue);
    }
    if (kind == 3)
        progress::AdvanceBuildProgress(Public::buildProgress);
    ui->buildDirTreeProgressBar->setValue(Public::buildProgress);
}

void MainWindow::fileNameUpDate()
{
    // Taking the name frees the slot at once, so the workers can offer the
    // next one; a name too long for the label is dropped, not left to block it.
    const QString name = Public::scanFileName.take();
    if (name.isEmpty())
        return;
    m_shownFileName = name;
    if (name.size() > progress::kMaxShownNameLength)
        return;
    ui->label_ScanFileName->setText(name);
}

void MainWindow::EqualizeProgressWidths()
{
    const int a = ui->label_FileName->width();
    const int b = ui->label_CurrentScanDisk->width();
    if (a > b) {
        for (QWidget* w : {ui->label_CurrentScanDisk, ui->label_CurrentScanSec, ui->label_2, ui->label_3})
            w->setMinimumWidth(a);
    } else if (a < b) {
        ui->label_FileName->setMinimumWidth(b);
    }
}
