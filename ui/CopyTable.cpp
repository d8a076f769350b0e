// The table of the copy page: a click copies the file's place, a double-click
// opens its folder.
#include "core/Public.h"
#include "ui/MainWindow.h"
#include "ui/OpenSavedFolder.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

namespace {

constexpr int kColName = 1;
constexpr int kColFolder = 3;

QString CellText(const QModelIndex& index, int column)
{
    return index.sibling(index.row(), column).data().toString();
}

}  // namespace

void MainWindow::on_tableWidget_clicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QString place = CellText(index, kColFolder) + CellText(index, kColName);
    if (Public::statusLabel)
        Public::statusLabel->setText(place);
    QApplication::clipboard()->setText(place);
}

void MainWindow::on_tableWidget_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    ui::OpenSavedFolder(CellText(index, kColFolder), Public::fileSavePath);
}
