// What the main window provides to a scan, for the scan tests.
#pragma once

#include "ImageFixtures.h"
#include "support/ResultModel.h"

#include <QTreeView>

namespace testmodel {

// What the main window provides to a scan: the result model, its view, the
// colours, the settings values and a receiver of the end of the job.
class ResultScope {
public:
    ResultScope()
    {
        view.setModel(model.model.get());
        Public::treeView_DirFile = &view;
        Public::deletedColor = QColor(255, 70, 0);
        Public::hiddenColor = QColor(0, 0, 255);
        Public::partitionOkColor = QColor(3, 178, 32);
        Public::partitionBadColor = QColor(255, 0, 0);
        Public::partitionUncheckedColor = QColor(255, 0, 255);
        Public::showDelFile = 0;
        Public::showHideFile = 1;
        Public::MaxPath256 = true;
        Public::filterPartition = 1;
        Public::filteredPartitionRows.clear();
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::exFatDirSectorList.clear();
        Public::ResetTreeBuildStop();
        Public::treeUpdateEnabled = true;
        images::ClearLists();
    }
    ~ResultScope()
    {
        Public::treeView_DirFile = nullptr;
        Public::filterPartition = 0;
        Public::deletedRowList.clear();
        Public::hiddenRowList.clear();
        images::ClearLists();
    }
    QStandardItemModel* rows() { return model.model.get(); }
    ResultModelScope model;
    QTreeView view;
    EndReceiver receiver;
};

}  // namespace testmodel
