/*
 * Lists the records of Public::badFileList in a table, newest on top, and starts a second copy of
 * all rows or of the selected ones. Each row carries hidden cells for its number, folder, save
 * path and record index. The copy buttons gather table row numbers, and copyRows resets the shared
 * totals, sums sizes through the hidden index cell, switches to the copy page and hands a
 * SaveBadFile worker to the main window, or to the desktop when there is none. The table is
 * published as Public::tableWidget_bad while this window owns it.
 */
#include "ui/BadTrackList.h"

#include "core/CopyBar.h"
#include "recover/SaveBadFile.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui/OpenSavedFolder.h"
#include "ui_BadTrackList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>

namespace {

// Columns 0, 3, 4 and 5 are hidden. kColIndex holds the record's position in Public::badFileList,
// which copyRows reads back because the table order is the reverse of the list order.
constexpr int kColNumber = 0;
constexpr int kColName = 1;
constexpr int kColSize = 2;
constexpr int kColFolder = 3;
constexpr int kColSavePath = 4;
constexpr int kColIndex = 5;

// Null when Public::mainWindow is not a MainWindow, and each caller then falls back: to the
// stacked widget, to the desktop, or to treating no copy as running.
MainWindow* Window()
{
    return qobject_cast<MainWindow*>(Public::mainWindow);
}

}  // namespace

BadTrackList::BadTrackList(QWidget* parent) : QWidget(parent), ui(new Ui::BadTrackList)
{
    ui->setupUi(this);
    setWindowTitle(Public::softName);
    // The table's corner button selects every row; Qt gives it no name to say.
    if (auto* corner = ui->tableWidget_bad->findChild<QAbstractButton*>())
        corner->setAccessibleName(tr("全选"));
    refreshBadFileTable();
    // Both copy buttons start disabled when the main window is already copying.
    setCopyAllowed(!(Window() && Window()->CopyRunning()));
}

BadTrackList::~BadTrackList()
{
    // The shared pointer is cleared only while it still names this table, so a table that another
    // list registered later is left alone.
    if (Public::tableWidget_bad == ui->tableWidget_bad)
        Public::tableWidget_bad = nullptr;
    delete ui;
}

SaveBadFile* BadTrackList::worker() const
{
    return m_worker;
}

void BadTrackList::setCopyAllowed(bool allowed)
{
    ui->pushButton_All->setEnabled(allowed);
    ui->pushButton_Selection->setEnabled(allowed);
}

void BadTrackList::refreshBadFileTable()
{
    QTableWidget* table = ui->tableWidget_bad;
    for (int c : {kColNumber, kColFolder, kColSavePath, kColIndex})
        table->setColumnHidden(c, true);
    // Published here and cleared in the destructor; it stays set between those two points.
    Public::tableWidget_bad = table;
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{background-color: rgb(225, 250, 255);color: rgb(225, 0, 0);}"));
    table->verticalHeader()->setVisible(false);
    // Indexed by column. The name column is set to 300 again after the rows go in.
    const int widths[] = {60, 150, 100, 300, 60, 60};
    for (int c = 0; c < 6; ++c)
        table->setColumnWidth(c, widths[c]);
    // Emptied first, so a second refresh rebuilds the rows instead of adding to them.
    table->setRowCount(0);
    // Each row is inserted at the top, so with 3 records table row 0 holds record 2 and row 2
    // holds record 0.
    for (int i = 0; i < Public::badFileList.size(); ++i)
        addBadFileRow(i);
    table->setColumnWidth(kColName, 300);
}

void BadTrackList::addBadFileRow(int i)
{
    if (i < 0 || i >= Public::badFileList.size())
        return;
    const BadFileInfo& r = Public::badFileList.at(i);
    QTableWidget* table = ui->tableWidget_bad;
    // Every row goes to the top: the last listed file comes first.
    table->insertRow(0);
    // A folder whose contents could not be read shows as a folder, not as a file of 0 bytes.
    const QString size = r.folder ? QStringLiteral("文件夹") : Public::FileSizeText(r.fileSize);
    // The folder as it lies in the save folder: one whose name a file holds has its counted name.
    const QString folder = m_places.placeOf(r.savePath, r.dirPath);
    // The number is the row count after the insert, so the top row of 3 records shows 3. The last
    // cell is the record index that copyRows reads.
    const QString texts[] = {QString::number(table->rowCount()), r.fileName, size, folder, r.savePath,
                             QString::number(i)};
    for (int c = 0; c < 6; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        if (r.folder && c == kColName)
            item->setIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
        // Records marked copied show their name and size in red.
        if (r.copied && (c == kColName || c == kColSize))
            item->setForeground(QColor(255, 0, 0));
        table->setItem(0, c, item);
    }
}

void BadTrackList::on_tableWidget_bad_doubleClicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    QTableWidget* table = ui->tableWidget_bad;
    // Both cells are hidden columns; a row missing either one is ignored.
    const QTableWidgetItem* savePath = table->item(index.row(), kColSavePath);
    const QTableWidgetItem* folder = table->item(index.row(), kColFolder);
    if (!savePath || !folder)
        return;
    // The folder opened is the save path followed by the folder text, with the save path passed as
    // the second argument.
    ui::OpenSavedFolder(savePath->text() + folder->text(), savePath->text());
}

void BadTrackList::on_pushButton_No_clicked()
{
    close();
}

void BadTrackList::on_pushButton_Selection_clicked()
{
    QList<int> rows;
    for (const QTableWidgetSelectionRange& range : ui->tableWidget_bad->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r)
            rows.append(r);
    copyRows(rows);
}

void BadTrackList::on_pushButton_All_clicked()
{
    QList<int> rows;
    // Every row from the top, so the newest record comes first.
    for (int r = 0; r < ui->tableWidget_bad->rowCount(); ++r)
        rows.append(r);
    copyRows(rows);
}

void BadTrackList::copyRows(const QList<int>& rows)
{
    // One copy at a time, a pass never beside another copy: the running one
    // owns the totals, the texts and the rows.
    MainWindow* window = Window();
    // A press while this window's own worker or any main-window copy is running does nothing at
    // all, not even close the window.
    if ((m_worker && m_worker->isRunning()) || (window && window->CopyRunning()))
        return;
    if (Public::tableWidget)
        Public::tableWidget->setRowCount(0);
    // The window closes first, then the copy page is shown. Page 3 of Public::stackedWidget is
    // used only when there is no main window.
    close();
    if (window)
        window->EnterCopyPage();
    else if (Public::stackedWidget)
        Public::stackedWidget->setCurrentIndex(3);
    if (Public::statusLabel)
        Public::statusLabel->clear();

    // These are table row numbers, not record indexes, and the worker is later given the table
    // itself.
    Public::selectedBadFileRows.clear();
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.dirNum = 0;
    totals.copyFileNum = 0;
    totals.fileTotalByte = 0;
    totals.copiedByte = 0;
    totals.copiedFileNum = 0;
    QTableWidget* table = ui->tableWidget_bad;
    // Each row adds one to copyFileNum, even a row whose index cell is missing, non-numeric or out
    // of range; such a row adds no bytes. A negative size counts as 0.
    for (int row : rows) {
        Public::selectedBadFileRows.append(row);
        totals.copyFileNum++;
        const QTableWidgetItem* cell = table->item(row, kColIndex);
        bool ok = false;
        const int i = cell ? cell->text().toInt(&ok) : -1;
        if (ok && i >= 0 && i < Public::badFileList.size())
            totals.fileTotalByte += qMax<qint64>(Public::badFileList.at(i).fileSize, 0);
    }
    totals.sizeText.set(Public::FileSizeText(totals.fileTotalByte));
    // The bar's maximum is taken from copybar::BarOf over the byte total. It is applied through a
    // queued call, so it runs on a later turn of the bar's event loop.
    const int maximum = copybar::BarOf(0, totals.fileTotalByte, 0, false).maximum;
    if (Public::progressBar_CopyFileTatalPro)
        QMetaObject::invokeMethod(Public::progressBar_CopyFileTatalPro, "setRange", Qt::QueuedConnection,
                                  Q_ARG(int, 0), Q_ARG(int, maximum));

    auto* worker = new SaveBadFile(table);
    // The worker deletes itself when it finishes. m_worker is a QPointer, so it then reads null
    // and the running check above lets a new copy start.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    // The main window waits for it when it closes.
    if (window)
        window->StartJob(worker);
    else
        ui::Desktop().startJob(worker);
}
