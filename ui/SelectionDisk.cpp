#include "ui/SelectionDisk.h"

#include "core/DiskDrop.h"
#include "core/Public.h"
#include "ui/Desktop.h"
#include "ui/DiskTreeRows.h"
#include "ui_SelectionDisk.h"

#include <QCloseEvent>
#include <QDebug>
#include <QTimer>
#include <QTreeView>

namespace reselect {

DiskIdentity Listed(const DiskInfo& disk)
{
    return {disk.diskNum, disktree::DiskRowText(disk).trimmed(), disk.totalSec};
}

DiskIdentity LostDisk(const ScanObject& target, const QList<DiskInfo>& disks)
{
    DiskIdentity lost{target.diskNum, target.diskName, target.diskTotalSec};
    for (const DiskInfo& disk : disks) {
        const DiskIdentity listed = Listed(disk);
        if (listed.diskNum == lost.diskNum && listed.text == lost.text) {
            lost.totalSec = listed.totalSec;
            break;
        }
    }
    return lost;
}

bool SameDisk(const DiskIdentity& lost, const DiskIdentity& found)
{
    return lost.diskNum >= 0 && found.diskNum == lost.diskNum && found.text == lost.text
        && (lost.totalSec <= 0 || found.totalSec == lost.totalSec);
}

}  // namespace reselect

namespace {
QPointer<SelectionDisk> g_window;

// Asks the main window for a new disk list, shown in whatever view is the disk view now.
void ListDisks(bool enumerate)
{
    if (Public::mainWindow)
        QMetaObject::invokeMethod(Public::mainWindow, "PartitionInforToTree", Qt::QueuedConnection,
                                  Q_ARG(bool, enumerate));
}
}  // namespace

SelectionDisk::SelectionDisk(QWidget* parent) : QWidget(parent), ui(new Ui::SelectionDisk)
{
    ui->setupUi(this);
    setWindowTitle(Public::softName);
    // Taken before the lists are enumerated again: the disk as it was when it was chosen.
    m_lost = reselect::LostDisk(Public::scanObject, Public::diskInfoList);
    m_mainDiskView = Public::treeView;
    Public::treeView = ui->treeView;
    ListDisks(true);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &SelectionDisk::RefreshDisk);
    m_timer->start(kRefreshMs);
}

SelectionDisk::~SelectionDisk()
{
    GiveBackDiskView();
    delete ui;
}

SelectionDisk* SelectionDisk::ShowOne()
{
    if (g_window && g_window->isVisible()) {
        g_window->raise();
        g_window->activateWindow();
        return g_window;
    }
    auto* window = new SelectionDisk;
    window->setAttribute(Qt::WA_ShowModal);
    // It holds the disk models listed while it was open; they go with it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A close button is the way out when the disk does not come back.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                           | Qt::WindowCloseButtonHint);
    window->show();
    g_window = window;
    return window;
}

SelectionDisk* SelectionDisk::Current()
{
    return g_window;
}

void SelectionDisk::Dismiss()
{
    if (!g_window)
        return;
    g_window->m_dismissed = true;
    delete g_window.data();
}

void SelectionDisk::on_treeView_doubleClicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    // A partition row stands for its disk.
    QModelIndex row = index.sibling(index.row(), 0);
    if (index.sibling(index.row(), 2).data().toString().isEmpty())
        row = row.parent();
    if (!row.isValid())
        return;
    const reselect::DiskIdentity found{row.sibling(row.row(), 2).data().toString().toInt(),
                                       row.data().toString().trimmed(),
                                       row.sibling(row.row(), 4).data().toString().toLongLong()};
    if (!reselect::SameDisk(m_lost, found)) {
        ui::Desktop().inform(this, tr("提示"),
                             tr("当前选中的盘和之前扫描的盘不一样，请重新选择\n%1。").arg(m_lost.text), tr("好的"));
        return;
    }
    Resume(found.diskNum);
}

void SelectionDisk::StopScan()
{
    if (Public::treeView)
        on_treeView_doubleClicked(Public::treeView->currentIndex());
    Public::scanRunning = false;
}

void SelectionDisk::RefreshDisk()
{
    // Runs after this slot: the checks below see the list of the previous tick.
    ListDisks(true);
    // Until a listing made while this window is open has arrived, the list is
    // the one from before the drop, and its entry may no longer be the disk
    // that is there now.
    if (!ui->treeView->model())
        return;
    qDebug() << "磁盘数" << Public::diskInfoList.size();
    for (const DiskInfo& disk : Public::diskInfoList) {
        if (disk.diskNum != m_lost.diskNum)
            continue;
        qDebug() << "磁盘" << disk.diskModel << m_lost.text;
        if (reselect::SameDisk(m_lost, reselect::Listed(disk))) {
            qDebug() << "检测到坏硬盘已经重插了，自动继续扫描";
            Resume(disk.diskNum);
        }
        return;
    }
}

bool SelectionDisk::Resume(int diskNum)
{
    // A disk that is listed but cannot be opened yet: the next tick or
    // double-click tries again.
    if (!Public::OpenDiskHandle(diskNum)) {
        qDebug() << "重新打开磁盘失败" << diskNum;
        return false;
    }
    Public::scanObject.diskNum = qint16(diskNum);
    m_timer->stop();
    m_resumed = true;
    close();
    // Only a worker that waits at its gate is let go; an open gate stays open.
    switch (Public::waitingWorker.load()) {
    case diskdrop::SectorScan:
        if (Public::scanMutex.hasWaiter()) {
            Public::scanObject.scanState = 1;
            Public::scanMutex.give();
        }
        break;
    case diskdrop::TreeBuild:
        if (Public::buildTreeMutex.hasWaiter())
            Public::buildTreeMutex.give();
        break;
    case diskdrop::Copy:
        if (Public::copyMutex.hasWaiter())
            Public::copyMutex.give();
        break;
    default:
        break;
    }
    return true;
}

void SelectionDisk::StopWaitingJob()
{
    // The user gave up on the disk: the waiting job is stopped as its stop
    // button stops it and let go, so it ends with what it has.
    WaitGate* gate = nullptr;
    switch (Public::waitingWorker.load()) {
    case diskdrop::SectorScan:
        gate = &Public::scanMutex;
        break;
    case diskdrop::TreeBuild:
        gate = &Public::buildTreeMutex;
        break;
    case diskdrop::Copy:
        gate = &Public::copyMutex;
        break;
    default:
        return;
    }
    if (!gate->hasWaiter())
        return;
    qDebug() << "关闭磁盘选择窗口，停止等待的任务" << int(Public::waitingWorker.load());
    if (gate == &Public::scanMutex) {
        // What follows the sector loop reads the same lost disk.
        Public::scanRunning = false;
        Public::RequestTreeBuildStop();
    } else if (gate == &Public::buildTreeMutex) {
        Public::RequestTreeBuildStop();
    } else {
        Public::stopCopy = 1;
    }
    gate->give();
}

void SelectionDisk::closeEvent(QCloseEvent* event)
{
    m_timer->stop();
    if (!m_resumed && !m_dismissed)
        StopWaitingJob();
    GiveBackDiskView();
    // The main window's list shows the current disks again, in a model of its own.
    if (!m_dismissed)
        ListDisks(false);
    QWidget::closeEvent(event);
}

void SelectionDisk::GiveBackDiskView()
{
    if (Public::treeView == ui->treeView)
        Public::treeView = m_mainDiskView;
}

