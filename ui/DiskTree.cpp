// The disk list of the first page: every disk with its partitions and the
// larger free gaps between them.
#include "core/DriveLetters.h"
#include "core/Public.h"
#include "core/RefreshDisk.h"
#include "platform/Volumes.h"
#include "ui/DiskTreeRows.h"
#include "ui/MainWindow.h"
#include "ui/ScanTarget.h"
#include "ui_MainWindow.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

const QColor kDiskColour(255, 0, 0);
const QColor kFreeColour(25, 198, 76);
// The model text some virtual disks report; the settings may give it a name.
const QString kVirtualDiskModel = QStringLiteral("Msft     Virtual Disk    ");

QStandardItem* Cell(const QString& text, const QColor* colour)
{
    auto* item = new QStandardItem(text);
    if (colour)
        item->setForeground(QBrush(*colour));
    return item;
}

}  // namespace

void MainWindow::on_pushButton_Refresh_clicked()
{
    PartitionInforToTree(true);
}

void MainWindow::InitDiskTreeModel()
{
    QTreeView* view = Public::treeView ? Public::treeView : ui->treeView;
    ui->treeView->setIconSize(QSize(50, 50));
    QAbstractItemModel* oldModel = view->model();
    QItemSelectionModel* oldSelection = view->selectionModel();
    // A list filled again keeps the widths it had (the user's too); only a
    // new list takes its share of the view.
    const bool filledBefore = oldModel && oldModel->columnCount() >= 2;
    const int width0 = view->columnWidth(0);
    const int width1 = view->columnWidth(1);
    auto* model = new QStandardItemModel(view);
    view->setModel(model);
    // The view leaves both of the replaced ones to us.
    if (oldSelection && oldSelection != view->selectionModel())
        oldSelection->deleteLater();
    if (oldModel && oldModel != model && oldModel->parent() == view)
        oldModel->deleteLater();
    m_diskModel = model;
    model->clear();
    model->setHorizontalHeaderLabels({tr("设备名称"), tr("设备大小"), tr("盘序"), tr("分区起始扇区号"), tr("大小扇区数")});
    view->setColumnWidth(0, filledBefore ? width0 : int(view->width() * 0.75));
    view->setColumnWidth(1, filledBefore ? width1 : int(view->width() * 0.25));
    for (int column = 2; column <= 4; ++column) {
        view->setColumnWidth(column, 100);
        ui->treeView->setColumnHidden(column, true);
        view->setColumnHidden(column, true);  // also in the re-selection window's list
    }
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (view == ui->treeView) {
        // The target follows the current row also when the keyboard moves it.
        // Queued: a mouse press has chosen it by then, and nothing is done twice.
        // Only a row the user chose counts: a keyboard move selects the row,
        // while the list taking focus makes its first row current unselected,
        // and that is no choice of a disk to recover.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) {
                    const QPersistentModelIndex chosen(current);
                    QMetaObject::invokeMethod(
                        this,
                        [this, chosen] {
                            if (!chosen.isValid() || chosen != ui->treeView->currentIndex())
                                return;
                            if (!ui->treeView->selectionModel()->isSelected(chosen))
                                return;
                            if (!target::Holds(Public::scanObject, target::FromIndex(chosen)))
                                ChooseScanTarget(chosen);
                        },
                        Qt::QueuedConnection);
                });
    }
}

void MainWindow::PartitionInforToTree(bool getPartitionInfor)
{
    if (getPartitionInfor) {
        RefreshDisk refresh;
        refresh.GetDiskPartitionInfo();
    }
    InitDiskTreeModel();
    QStandardItemModel* model = m_diskModel;
    const QIcon diskIcon = m_iconProvider.icon(QFileIconProvider::Drive);
    for (DiskInfo& disk : Public::diskInfoList) {
        QIcon icon = diskIcon;
        if (disk.diskModel == kVirtualDiskModel && !m_virtualDiskName.isEmpty())
            disk.diskModel = m_virtualDiskName;

        auto* name = Cell(disktree::DiskRowText(disk), &kDiskColour);
        name->setIcon(icon);
        model->appendRow({name, Cell(disk.sizeText, &kDiskColour), Cell(QString::number(disk.diskNum), &kDiskColour),
                          Cell(QString(), nullptr), Cell(QString::number(disk.totalSec), &kDiskColour)});

        QList<PartitionInfo*> mine;
        QList<PartitionInfo> listed;
        for (PartitionInfo& p : Public::partitionInfoList) {
            if (p.diskNum != disk.diskNum)
                continue;
            disktree::NameUnnamed(p);
            mine.append(&p);
            listed.append(p);
        }
        for (const disktree::ChildRow& child : disktree::ChildRows(disk.totalSec, listed)) {
            QList<QStandardItem*> cells;
            if (child.kind == disktree::RowKind::FreeSpace) {
                auto* text = Cell(tr("空闲空间"), &kFreeColour);
                text->setIcon(icon);
                cells = {text, Cell(Public::SectorsToSizeText(quint64(child.size)), &kFreeColour),
                         Cell(QString(), nullptr), Cell(QString::number(child.start), &kFreeColour),
                         Cell(QString::number(child.size), &kFreeColour)};
            } else {
                const PartitionInfo& p = *mine[child.partition];
                // A lettered partition shows the icon of its drive; others a plain drive.
                icon = diskIcon;
                const QChar letter = disks::DriveLetterChar(p.driveLetter);
                if (!letter.isNull()) {
                    const std::string root = platform::DriveRootPath(char(letter.unicode()));
                    if (!root.empty())
                        icon = m_iconProvider.icon(QFileInfo(QString::fromLocal8Bit(root.c_str())));
                }
                auto* text = Cell(disktree::PartitionRowText(p), nullptr);
                text->setIcon(icon);
                cells = {text, Cell(Public::SectorsToSizeText(quint64(p.partitionSizeSec)), nullptr),
                         Cell(QString(), nullptr), Cell(QString::number(p.partitionStartSector), nullptr),
                         Cell(QString::number(p.partitionSizeSec), nullptr)};
            }
            name->appendRow(cells);
        }
    }
    (Public::treeView ? Public::treeView : ui->treeView)->expandAll();
}
