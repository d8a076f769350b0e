// The table of the copy page: a click copies the file's place, a double-click
// opens its folder.
#include "core/Public.h"
#include "core/SafeName.h"
#include "platform/Paths.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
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
    if (!index.isValid() || Public::fileSavePath.isEmpty())
        return;
    // Only a folder that exists and lies in the save folder is opened: the
    // text comes from the copy, which named it after recovered names.
    const QFileInfo folder(platform::OsPath(CellText(index, kColFolder)));
    const QFileInfo saveFolder(platform::OsPath(Public::fileSavePath));
    if (!folder.isDir() || !saveFolder.isDir())
        return;
    const QString path = folder.canonicalFilePath();
    const QString root = saveFolder.canonicalFilePath();
    if (path != root && !isPathUnder(root, path))
        return;
    ui::Desktop().openFolder(path);
}
