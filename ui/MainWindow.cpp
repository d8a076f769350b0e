/*
 * Builds the main window and ties it to the shared state in Public. The constructor makes the
 * helpers and the settings file, builds the form, reads the options and runs InitMainWindow, which
 * styles the widgets, sets the shared colours and publishes widget pointers into Public through
 * Publish. Each Publish records a reset, and UnpublishTargets runs those resets when the window
 * goes, after every worker held in m_jobs has been stopped and waited for. Workers are therefore
 * started or tracked through m_jobs, and a tick propagation may start only while
 * Public::treeUpdateEnabled is set.
 */
#include "ui/MainWindow.h"

#include "core/AppPaths.h"
#include "core/DriveLister.h"
#include "core/Public.h"
#include "recover/AssociatedNode.h"
#include "recover/CalculFileSize.h"
#include "ui/BadTrackList.h"
#include "ui/ConfigWindow.h"
#include "scan/FastScanDisk.h"
#include "ui/Desktop.h"
#include "ui/KeFu.h"
#include "ui/ReadDiskPartition.h"
#include "ui/SelectionDisk.h"
#include "ui/Resources.h"
#include "ui/TipsWindow.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

namespace {
// The family is quoted: the style-sheet parser refuses a bare non-ASCII name.
QString ValueStyle(const char* colour)
{
    // Weight 75 at 16 px, and the colour text is pasted as given: "rgb(0, 0, 255)" yields font: 75
    // 16px "微软雅黑";color: rgb(0, 0, 255) with a trailing space, so a caller can append more rules
    // after a semicolon.
    return QStringLiteral("font: 75 16px \"微软雅黑\";color: %1 ").arg(QLatin1String(colour));
}
}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    ui::InitResources();
    m_readDiskPartition.reset(new ReadDiskPartition);
    ui = new Ui::MainWindow;
    m_fastScanDisk.reset(new FastScanDisk);
    m_driveLister.reset(new DriveLister);
    m_settings.reset(new QSettings(paths::ConfigFile(), QSettings::IniFormat));
    // The form must exist before InitMainWindow, which styles and publishes its widgets.
    ui->setupUi(this);
    WriteDefaultConfig();
    ReadConfig();
    SetupTitleBar();
    InitMainWindow();
    PartitionInforToTree(true);
    resize(1200, 800);
}

MainWindow::~MainWindow()
{
    // A worker still running would touch what is destroyed below.
    m_jobs.stopAndWait();
    SelectionDisk::Dismiss();
    // Runs after the workers have ended, so none of them can read a published pointer while it is
    // being cleared, and it runs before the form's widgets are destroyed.
    UnpublishTargets();
    delete ui;
}

void MainWindow::InitMainWindow()
{
    setMouseTracking(true);
    m_maximised = 0;
    Publish(Public::pushButton_StopScan, ui->pushButton_StopScan);

    // Scans and copies take long; the computer must not sleep under them.
    ui::Desktop().keepAwake();
    UpTimer();

    Public::deletedColor = QColor(255, 70, 0);
    const QString deletedTip = QStringLiteral("这种颜色表示: 删除或剪切过的文件");
    // The legend uses the same rgb(255, 70, 0) as Public::deletedColor; label_Del draws its text
    // in its background colour, so it shows as a plain swatch.
    ui->label_Color_Del->setStyleSheet(QStringLiteral("color: rgb(255, 70, 0);background: transparent;"));
    ui->label_Del->setStyleSheet(QStringLiteral("background-color: rgb(255, 70, 0);color: rgb(255, 70, 0)"));
    ui->label_Color_Del->setToolTip(deletedTip);
    ui->label_Del->setToolTip(deletedTip);
    Public::hiddenColor = QColor(0, 0, 255);
    // RequestAllWorkersStop sets this flag when the window stops its workers; it starts cleared,
    // so workers may still wait for a dropped disk.
    Public::ignoreDroppedTips = false;
    Public::partitionOkColor = QColor(3, 178, 32);
    Public::partitionUncheckedColor = QColor(255, 0, 255);
    Public::partitionBadColor = QColor(255, 0, 0);

    m_dataDir.setPath(paths::DataDir());
    // QDir::mkdir makes only the last folder, here "data" under the base folder, and fails if the
    // base folder itself is missing.
    if (!m_dataDir.exists())
        QDir(paths::BaseDir()).mkdir(QStringLiteral("data"));

    setWindowTitle(QStringLiteral("%1 - Quorvin科技").arg(Public::softName));

    m_public.reset(new Public);
    m_tipsWindow.reset(new TipsWindow);
    // FileToDir shows this window while its loop serves events, so being modal keeps the user from
    // changing the tree meanwhile.
    m_tipsWindow->setAttribute(Qt::WA_ShowModal);

    ui->label_Tips->setText(tr("步骤：1/4 请选择需要恢复的盘，点《开始恢复》按钮"));
    for (QWidget* w : {static_cast<QWidget*>(ui->label_Tips), static_cast<QWidget*>(ui->label_2),
                       static_cast<QWidget*>(ui->label_ScanFileName), static_cast<QWidget*>(ui->toolBar),
                       static_cast<QWidget*>(ui->stackedWidget), static_cast<QWidget*>(ui->labelCurrentScanSec),
                       static_cast<QWidget*>(ui->label_CurrentScanSec),
                       static_cast<QWidget*>(ui->label_CurrentScanDisk), static_cast<QWidget*>(ui->label_FileName),
                       static_cast<QWidget*>(ui->labelCurrentScanDisk)})
        w->setAttribute(Qt::WA_TranslucentBackground);
    ui->stackedWidget->setCurrentIndex(0);

    auto* statusLabel = new QLabel;
    statusLabel->setStyleSheet(ValueStyle("rgb(255, 0,0 )") + QStringLiteral(";background:transparent"));
    statusLabel->setAlignment(Qt::AlignCenter);
    // The minimum comes from the size hint of the still empty label.
    statusLabel->setMinimumSize(statusLabel->sizeHint());
    ui->statusBar->addWidget(statusLabel, 0);
    // Published so code outside the window, such as FileToDir's SetStatus, can write status text;
    // the null check there covers the time after the window has gone.
    Publish(Public::statusLabel, statusLabel);

    ui->label_CurrentScanSec->resize(ui->label_CurrentScanSec->sizeHint());
    ui->label_Tips->setAlignment(Qt::AlignHCenter);
    ui->treeView->header()->setStyleSheet(ValueStyle("rgb(0, 0, 255)"));
    for (QLabel* value : {ui->labelCurrentScanDisk, ui->labelCurrentScanSec, ui->label_ScanFileName})
        value->setStyleSheet(ValueStyle("rgb(255, 0, 255)"));

    ui->scanProgressBar->setRange(0, 100);
    // The tree-build bar counts in thousandths: a value of 250 shows a quarter, while the scan bar
    // counts in whole percent.
    ui->buildDirTreeProgressBar->setRange(0, 1000);
    ui->treeView_DirFile->setEditTriggers(QAbstractItemView::NoEditTriggers);

    for (QObject* o : {static_cast<QObject*>(ui->treeView_DirFile), static_cast<QObject*>(ui->label_Tips),
                       static_cast<QObject*>(ui->label_FileSavePath), static_cast<QObject*>(ui->label_12),
                       static_cast<QObject*>(ui->treeView_DirFile->viewport())})
        o->installEventFilter(this);

    PublishTargets();
    m_tooltipFont.setFamily(QStringLiteral("微软雅黑"));
    m_tooltipFont.setPixelSize(15);

    CreateContextActions();
    Public::scanObject.diskNum = -1;
    SetupResultModel();
    SetupTables();
    // Hidden until a copy ends with files on unreadable sectors.
    m_badTrackList.reset(new BadTrackList);
}

void MainWindow::PublishTargets()
{
    Publish(Public::mainWindow, static_cast<QObject*>(this));
    Publish(Public::label_Tips, ui->label_Tips);
    Publish(Public::treeView, ui->treeView);
    Publish(Public::stackedWidget, ui->stackedWidget);
    Publish(Public::label_ScanFileName, ui->label_ScanFileName);
    Publish(Public::labelCurrentScanSec, ui->labelCurrentScanSec);
    Publish(Public::scanProgressBar, ui->scanProgressBar);
    Publish(Public::buildDirTreeProgressBar, ui->buildDirTreeProgressBar);
    Publish(Public::progressBar_CopyFileTatalPro, ui->progressBar_CopyFileTatalPro);
    Publish(Public::tableWidget, ui->tableWidget);
    Publish(Public::tableWidget_scan, ui->tableWidget_scan);
    Publish(Public::label_copyFileSize, ui->label_copyFileSize);
    Publish(Public::label_FileProgress, ui->label_FileProgress);
    Publish(Public::label_fileSystem, ui->label_fileSystem);
    // The progress counters start at -1 and 0 before any job runs; treeUpdateEnabled starts set so
    // the first check change can start a propagation.
    Public::buildTreeProgress = -1;
    Public::scanCurrentSec = -1;
    Public::scanTotalSec = -1;
    Public::buildProgress = 0;
    Public::treeUpdateEnabled = true;
    Publish(Public::treeView_DirFile, ui->treeView_DirFile);
}

void MainWindow::UnpublishTargets()
{
    // Nothing may reach the widgets of a window that is gone.
    for (const std::function<void()>& reset : m_published)
        reset();
    m_published.clear();
}

void MainWindow::SetupTables()
{
    const QString headerStyle =
        QStringLiteral("QHeaderView::section{background-color: rgb(225, 250, 255);color: rgb(225, 0, 0);}");
    ui->tableWidget->setColumnWidth(0, 90);
    ui->tableWidget->setColumnWidth(1, 200);
    ui->tableWidget->setColumnWidth(2, 200);
    // Column 3 stays in the model but is hidden from the user.
    ui->tableWidget->setColumnHidden(3, true);
    ui->tableWidget_scan->setColumnWidth(0, 60);
    ui->tableWidget_scan->setColumnWidth(1, 150);
    ui->tableWidget_scan->setColumnWidth(2, 100);
    for (QTableWidget* table : {ui->tableWidget, ui->tableWidget_scan}) {
        // The last column takes whatever width the fixed columns leave.
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->setVisible(false);
        table->horizontalHeader()->setStyleSheet(headerStyle);
    }
}

void MainWindow::StartJob(QThread* job)
{
    // Going through m_jobs means the destructor's stopAndWait also waits for this job.
    m_jobs.start(job);
}

void MainWindow::ShowSelectionDisk()
{
    SelectionDisk::ShowOne();
}

void MainWindow::on_action_config_triggered()
{
    auto* config = new ConfigWindow;
    config->setAttribute(Qt::WA_ShowModal);
    config->setAttribute(Qt::WA_DeleteOnClose);  // a new window each opening
    config->show();
}

void MainWindow::on_action_help_triggered()
{
    auto* help = new KeFu;
    help->setAttribute(Qt::WA_ShowModal);
    help->setAttribute(Qt::WA_DeleteOnClose);  // one window a click otherwise stays behind
    help->show();
}

void MainWindow::treeItemChanged(QStandardItem* item)
{
    // Only a check change that TakeCheckChange accepts starts a walk, and none starts while
    // another walk has the flag cleared.
    if (!AssociatedNode::TakeCheckChange(item) || !Public::treeUpdateEnabled)
        return;
    // Cleared here, before the worker runs, so a second click cannot start a second walk.
    Public::treeUpdateEnabled = false;
    auto* node = new AssociatedNode(item);
    // The thread object deletes itself after it ends; the QPointer in m_jobs then becomes null and
    // is pruned at the next track.
    connect(node, &QThread::finished, node, &QObject::deleteLater);
    // Its walk runs on this thread through a queued call: closing the window
    // serves that call and waits for the end before the model goes.
    m_jobs.track(node);
    node->start(QThread::InheritPriority);
    if (Public::treeView_DirFile)
        Public::treeView_DirFile->viewport()->update();
}
