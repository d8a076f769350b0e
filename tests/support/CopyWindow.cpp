#include "support/CopyWindow.h"

#include "core/Public.h"
#include "recover/SaveBadFile.h"
#include "ui/BadTrackList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>

namespace testmodel {

void ResetCopyState(const QString& savePath)
{
    Public::fileSavePath = savePath;
    Public::stopCopy = 0;
    Public::badFileList.clear();
    Public::ResetCopyTotals();
    Public::diskDropped = false;
    Public::waitingWorker = 0;
    Public::ignoreDroppedTips = false;
    // copyMutex is given here, as each answering slot below does, so a copy state left mid-pause
    // does not carry into the next test.
    Public::copyMutex.give();
}

void TickAllRows(QStandardItemModel* model, const QString& skip)
{
    // Propagation is off so that each setCheckState only ticks its own row; the walk reaches every
    // row anyway.
    Public::treeUpdateEnabled = false;
    QList<QStandardItem*> stack;
    for (int r = 0; r < model->rowCount(); ++r)
        stack.append(model->item(r, 0));
    while (!stack.isEmpty()) {
        QStandardItem* item = stack.takeLast();
        // A skipped row is dropped before its children are pushed, so its whole subtree stays
        // unticked.
        if (!item || (!skip.isEmpty() && item->text() == skip))
            continue;
        if (item->isCheckable())
            item->setCheckState(Qt::Checked);
        for (int r = 0; r < item->rowCount(); ++r)
            stack.append(item->child(r, 0));
    }
    Public::treeUpdateEnabled = true;
}

bool RunSecondPass(BadTrackList& list, CopyWindow& window)
{
    // The count is taken before the click, so success means exactly one more BadSaveEnd arrived.
    const int before = window.badEnds;
    QPushButton* all = list.findChild<QPushButton*>("pushButton_All");
    if (!all)
        return false;
    all->click();
    QElapsedTimer t;
    t.start();
    // Events are pumped in 10 ms slices with short sleeps until an end arrives or 60000 ms pass.
    while (window.badEnds == before && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // Deferred deletes are flushed so that objects the copy deleted later are gone before the
    // caller checks anything.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.badEnds == before + 1;
}

bool RunSecondPass(CopyWindow& window)
{
    BadTrackList list;
    return RunSecondPass(list, window);
}

bool WaitForSecondPass(BadTrackList& list, const std::function<void()>& sample)
{
    // A QPointer goes null when the worker is destroyed, and that is how the end is detected.
    QPointer<SaveBadFile> worker = list.worker();
    if (worker.isNull())
        return false;
    QElapsedTimer t;
    t.start();
    while (!worker.isNull() && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (sample)
            sample();
    }
    if (!worker.isNull())
        return false;
    // One more pass delivers what the worker queued before it went away.
    QCoreApplication::processEvents();
    return true;
}

// The previous main window is kept and put back by the destructor, so nested windows unwind in
// reverse order.
CopyWindow::CopyWindow() : m_previous(Public::mainWindow) { Public::mainWindow = this; }

CopyWindow::~CopyWindow() { Public::mainWindow = m_previous; }

void CopyWindow::SaveFileEnd() { ++ends; }

void CopyWindow::SaveFileUnLock()
{
    ++unlocks;
    // An empty answer stops the copy (stopCopy = 1); any other answer redirects saving to that
    // path.
    if (newSavePath.isEmpty())
        Public::stopCopy = 1;
    else
        Public::fileSavePath = newSavePath;
    Public::copyMutex.give();
}

void CopyWindow::ShowSelectionDisk()
{
    ++selections;
    if (onDiskLost)
        onDiskLost();
    Public::copyMutex.give();
}

}  // namespace testmodel
