// A main window over the three-partition disk and two blank disks, with the
// desktop scripted. Tests set the drive-letter map, then open the window.
#pragma once

#include "DiskListImages.h"
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>

#include <memory>

namespace disklist {

struct LetterMapScope {
    LetterMapScope() { Clear(); }
    ~LetterMapScope() { Clear(); }
    static void Clear()
    {
        platform::ClearVolumeMap();
        platform::registry::ClearMountedDevices();
    }
};

class ListWindow {
public:
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    fixture::TempDir dir;
    LetterMapScope letters;
    Disk disk = MakeDisk(dir);
    QString blank3M = Blank(QStringLiteral("blank3m.img"), 3000000);
    QString blank2M = Blank(QStringLiteral("blank2m.img"), 2000000);
    std::unique_ptr<fixture::DiskTableScope> table;
    std::unique_ptr<MainWindow> w;

    ~ListWindow()
    {
        w.reset();
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        platform::fault::Clear();
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
        Public::operationKind = 0;
        Public::scanRunning = false;
        Public::ResetTreeBuildStop();
    }

    bool ready() const { return !disk.image.isEmpty() && !blank3M.isEmpty() && !blank2M.isEmpty(); }

    // The three disks become disks 0, 1 and 2; the window lists them at start.
    void open()
    {
        Public::DbrList_NTFS.clear();
        Public::DbrList_FAT32.clear();
        Public::DbrList_ExFat.clear();
        Public::DbrList_Ext3.clear();
        Public::DbrList_Ext4.clear();
        table.reset(new fixture::DiskTableScope({disk.image, blank3M, blank2M}));
        w.reset(new MainWindow);
        w->show();
    }

    template <class T>
    T* get(const char* name)
    {
        return w->findChild<T*>(QLatin1String(name));
    }
    QTreeView* list() { return get<QTreeView>("treeView"); }
    QStandardItemModel* listModel() { return qobject_cast<QStandardItemModel*>(list()->model()); }

    // The row of the disk list whose text is `text`, anywhere in the tree.
    QModelIndex row(const QString& text)
    {
        const QModelIndexList found = listModel()->match(listModel()->index(0, 0), Qt::DisplayRole, text, 1,
                                                         Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }

    // Lets a started job run to its end (it deletes itself when done).
    static void WaitFor(QThread* job)
    {
        QPointer<QThread> p(job);
        while (p && !p->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
    }

private:
    QString Blank(const QString& name, qint64 sectors)
    {
        const QString path = dir.file(name);
        return fixture::MakeSparseImage(path, sectors * 512) ? path : QString();
    }
};

}  // namespace disklist
