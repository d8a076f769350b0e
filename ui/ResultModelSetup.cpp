// The result model of page 2 and its view.
#include "core/Public.h"
#include "ui/Delegate.h"
#include "ui/MainWindow.h"
#include "ui/ResultColumns.h"
#include "ui/ResultModel.h"
#include "ui_MainWindow.h"

#include <QStandardItemModel>

namespace {
const char* const kResultColumns[] = {"文件名/盘符名", "文件大小", "最后访问时间", "所在扇区",
                                      "MFT(文件)索引", "MFT项扇区号", "分区大小字节数", "更新",
                                      "文件系统", "分区数组序号", "创建时间", "修改时间"};
}

void MainWindow::SetupResultModel()
{
    QTreeView* view = ui->treeView_DirFile;
    view->setSortingEnabled(true);
    auto* model = new ResultModel(view);
    view->setModel(model);
    // The view owns its delegates' lifetime only by pointer: parent it here.
    auto* delegate = new Delegate;
    delegate->setParent(view);
    view->setItemDelegateForColumn(1, delegate);
    QStringList headers;
    for (const char* text : kResultColumns)
        headers << QString::fromUtf8(text);
    model->setHorizontalHeaderLabels(headers);
    Publish(Public::resultModel, model);
    // Every check change goes to the tick propagation.
    connect(model, &QStandardItemModel::itemChanged, this, &MainWindow::treeItemChanged);
    ui::SetResultColumnWidths(*view, {{0, 400}, {1, 100}, {2, 300}, {8, 50}, {10, 100}, {11, 100}});
    for (int column : {3, 4, 5, 6, 7, 8, 9})
        view->setColumnHidden(column, true);
}
