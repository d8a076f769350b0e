// The end of every job that fills the result tree, on the main window.
#include "ui/ScanEnd.h"

#include "core/GuiThread.h"
#include "core/Public.h"
#include "recover/FileTypeTree.h"
#include "ui/ConfigWindow.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/ResultColumns.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QLabel>
#include <QSettings>
#include <QStandardItemModel>

namespace scanend {

QString ResultStepText()
{
    return QStringLiteral("步骤：3/4 勾选需要恢复的文件，点《另存为》按钮，将文件复制出来。");
}

// Kind 6, the follow-up full scan, is not quick, so Decide never asks for another follow-up after
// it.
bool IsQuick(qint32 operationKind)
{
    return operationKind == 1 || operationKind == 3 || operationKind == 5;
}

Decision Decide(const Input& in)
{
    Decision d;
    // A stopped job shows what it found: the user asked for no more scanning.
    const bool quick = IsQuick(in.operationKind) && !in.stopped;
    // Example: 3 rows with 2 hidden by the partition filter leave 1 visible.
    const int visible = in.rows - in.hidden;
    // Files listed by type never lead to a follow-up scan: one visible row turns the filter off
    // for good, and two only expand row 0.
    if (in.filesByType) {
        if (visible == 1) {
            d.filterOffStored = true;
            d.expandRow0 = true;
        } else if (visible == 2) {
            d.expandRow0 = true;
        }
        return d;
    }
    if (visible == 1) {
        d.expandRow0 = true;
        if (!in.row0HasTotal)
            return d;
        const QString& fs = in.row0Fs;
        // Example: a quick NTFS job totalling 100 MiB (104857600 bytes) gets FollowUp1, while
        // exactly 200 MiB is above the limit and shows the result.
        if (quick && fs == QLatin1String("NTFS") && in.row0Total <= kSmallNtfsBytes)
            d.road = Road::FollowUp1;
        else if (quick && (fs == QLatin1String("FAT32") || fs == QLatin1String("ExFat")) && in.row0Total <= kSmallFatBytes)
            d.road = Road::FollowUp2;
        return d;
    }
    // Also taken with no rows at all (0 == 0). A quick job then follows up, and any other job
    // plays the sorry sound; rows that are all hidden only switch the filter off.
    if (in.hidden == in.rows) {
        d.filterOffForRun = true;
        if (quick)
            d.road = Road::FollowUp3;
        else if (in.rows == 0)
            d.sorrySound = true;
    }
    return d;
}

}  // namespace scanend

// Collects Decide's inputs from the model and the shared state and applies its decision. It then
// either shows page 2 or clears the result and starts the follow-up full scan.
void MainWindow::ScanThreadEnd()
{
    QStandardItemModel* model = Public::resultModel;
    QTreeView* view = ui->treeView_DirFile;
    // Queued like the progress texts of the filter that runs below, so the
    // texts take effect in the order they are set and the last one stays.
    gui::SetText(Public::statusLabel, QStringLiteral("ScanThreadEnd"));
    Public::unsavedScanResult = true;

    ui::SetResultColumnWidths(*view, {{0, 300}, {1, 100}, {2, 200}, {8, 100}, {10, 100}, {11, 100}});
    for (int column : {3, 4, 5, 6, 7, 9})
        view->setColumnHidden(column, true);
    view->sortByColumn(1, Qt::DescendingOrder);

    ConfigWindow().refreshAllNodes();

    // Page 1's tips text is kept before it is replaced, then the new text is kept for page 2;
    // swapping these lines would store the wrong text.
    m_pageSteps.keep(1, ui->label_Tips->text());
    ui->label_Tips->setText(scanend::ResultStepText());
    m_pageSteps.keep(2, ui->label_Tips->text());
    Public::scanObject.afterScanState = 2;
    QString sound = QStringLiteral("qrc:/MP3/scan.mp3");

    scanend::Input in;
    in.filesByType = !Public::fileTypeHash.isEmpty();
    in.rows = model ? model->rowCount() : 0;
    in.hidden = Public::filteredPartitionRows.size();
    in.operationKind = Public::operationKind;
    // A job counts as stopped when scanning is no longer marked running or a tree-build stop was
    // requested.
    in.stopped = !Public::scanRunning || Public::TreeBuildStopRequested();
    if (model && in.rows > 0) {
        if (QStandardItem* total = model->item(0, 1)) {
            in.row0HasTotal = true;
            // EditRole gives the byte count the cell keeps, not the size text the view draws.
            in.row0Total = total->data(Qt::EditRole).toLongLong();
        }
        if (QStandardItem* fs = model->item(0, 8))
            in.row0Fs = fs->text();
    }
    const scanend::Decision d = scanend::Decide(in);

    if (d.filterOffStored || d.filterOffForRun) {
        Public::filterPartition = 0;
        if (d.filterOffStored)
            m_settings->setValue(QStringLiteral("/config/filterPartition"), 0);
        // The filter value is set before filtering again, so the hidden rows come back.
        Public::FilterPartitionRows();
    }
    if (d.expandRow0 && model)
        view->expand(model->index(0, 0));
    if (d.sorrySound)
        sound = QStringLiteral("qrc:/MP3/sorry.mp3");

    if (d.road == scanend::Road::Result) {
        BuildFileTypeTree();
        ui::Desktop().playSound(sound, Public::scanEndVoice_value);
        qDebug() << "MainWindow::ScanThreadEnd()2";
        ui->stackedWidget->setCurrentIndex(2);
        gui::SetText(Public::statusLabel, QStringLiteral("请勾选需要恢复的文件复制出来。"));
        return;
    }

    // The follow-up number, 1 to 3, used in the log and status texts.
    const int road = d.road == scanend::Road::FollowUp1 ? 1 : d.road == scanend::Road::FollowUp2 ? 2 : 3;
    // The target is copied out before the results are cleared and written back afterwards, so the
    // follow-up scan reads the same target.
    const ScanObject target = Public::scanObject;
    Public::ClearScanResults();
    ui->stackedWidget->setCurrentIndex(0);
    Public::scanObject = target;
    if (road == 2)
        qDebug() << QStringLiteral("虚拟完全扫描2") + QStringLiteral("%1分区总文件大小:%2 ")
                                                      .arg(in.row0Fs, Public::FileSizeText(in.row0Total));
    else
        qDebug() << QStringLiteral("虚拟完全扫描%1").arg(road);
    gui::SetText(Public::statusLabel, QStringLiteral("完全扫描%1").arg(road));
    StartVirtualFullScan();
}

void MainWindow::BuildFileTypeTree()
{
    QStandardItemModel* model = Public::resultModel;
    if (!model)
        return;
    typetree::AppendBranch(*model, Public::fileTypeHash);
    // Marker rows hold no file and cannot be ticked: the user does not see them.
    QStandardItem* branch = model->item(model->rowCount() - 1, 0);
    for (const auto& marker : typetree::MarkerRows(branch))
        ui->treeView_DirFile->setRowHidden(marker.second, marker.first->index(), true);
}
