// The real main window over disk images registered as physical disks, with
// a scripted desktop and a temporary working folder: the tests of the result
// tree build partitions into it and act on its view as the user does.
#pragma once

#include "core/AppPaths.h"
#include "core/Public.h"
#include "core/ResultRows.h"
#include "platform/WinApi.h"
#include "scan/FastScan.h"
#include "support/Fixture.h"
#include "support/ResultModel.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

namespace testwin {

struct ResultWindow {
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    fixture::DiskTableScope disks;
    MainWindow w;
    QTreeView* view = nullptr;

    explicit ResultWindow(const QStringList& images) : disks(images)
    {
        view = w.findChild<QTreeView*>(QStringLiteral("treeView_DirFile"));
        // Partitions an earlier test left would be built into this window too.
        ClearLists();
        Public::scanObject.diskNum = 0;
        if (!images.isEmpty()) {
            EXPECT_TRUE(Public::OpenDiskHandle(0));
        }
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::ResetTreeBuildStop();
    }
    ~ResultWindow()
    {
        CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        ClearLists();
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::ResetCurNtfsPartition();
        Public::ResetTreeBuildStop();
    }
    // The fast scan of the volume at start, as a click on its row starts it;
    // its builders put their rows into the window's tree. False when it did
    // not end within a minute.
    bool ScanVolume(qint64 start, qint64 sectors, qint64 diskSectors)
    {
        Public::scanObject.diskNum = 0;
        Public::scanObject.partitionStartSector = start;
        Public::scanObject.scanStartSec = start;
        Public::scanObject.totalSec = sectors;
        Public::scanObject.scanEndSec = start + sectors;
        Public::scanObject.diskTotalSec = diskSectors;
        Public::ResetTreeBuildStop();
        // The scan's end goes to a stand-in: the window's own end of a job
        // would follow a small find with a full sector scan.
        QObject* window = Public::mainWindow;
        testmodel::EndReceiver end;
        FastScan scan;
        QElapsedTimer timer;
        timer.start();
        scan.start();
        while (!scan.isFinished() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool ended = scan.isFinished();
        if (!ended) {
            Public::RequestTreeBuildStop();
            scan.wait();
        }
        QCoreApplication::processEvents();
        Public::mainWindow = window;
        return ended && end.ends == 1;
    }
    static void ClearLists()
    {
        Public::DbrList_FAT32.clear();
        Public::foundFat32DirList.clear();
        Public::DbrList_ExFat.clear();
        Public::exFatDirSectorList.clear();
        Public::DbrList_Ext3.clear();
        Public::DbrList_Ext4.clear();
        Public::DbrList_NTFS.clear();
        Public::tempDbrList.clear();
    }
    QStandardItemModel* model() const { return Public::resultModel; }
    // The first partition row whose file-system column reads fs.
    QStandardItem* partition(const QString& fs, int nth = 0) const
    {
        for (int r = 0; r < model()->rowCount(); ++r) {
            QStandardItem* fsCell = model()->item(r, 8);
            if (fsCell && fsCell->text() == fs && nth-- == 0)
                return model()->item(r, 0);
        }
        return nullptr;
    }
    // The child row of parent with that text, or null.
    static QStandardItem* child(QStandardItem* parent, const QString& text)
    {
        for (int r = 0; parent && r < parent->rowCount(); ++r)
            if (parent->child(r, 0) && parent->child(r, 0)->text() == text)
                return parent->child(r, 0);
        return nullptr;
    }
    // The status line once the folder row is expanded as the user does and
    // every text queued meanwhile has arrived, with the partition filter on
    // as a fresh settings file has it (its pass runs after each expansion).
    QString StatusAfterExpanding(QStandardItem* folder)
    {
        QSettings(paths::ConfigFile(), QSettings::IniFormat).setValue(QStringLiteral("config/filterPartition"), 1);
        view->expand(folder->index());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return Public::statusLabel ? Public::statusLabel->text() : QString();
    }
    static QString cell(QStandardItem* item, int column)
    {
        QStandardItem* parent = item->parent();
        QStandardItem* c = parent ? parent->child(item->row(), column) : nullptr;
        return c ? c->text() : QString();
    }
};

}  // namespace testwin
