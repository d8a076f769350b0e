/*
 * Carries work from worker threads to the thread that owns the application object. RunBlocking
 * waits for the work and Post does not; both run it directly when there is no application. The
 * widget setters queue a call by method name, so the target must have a matching invokable method.
 * AddScanErrorRow and AppendPartitionRow build on Post and RunBlocking, and only touch the table,
 * model and view on the GUI thread.
 */
#include "core/GuiThread.h"

#include "core/Public.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThread>
#include <QTreeView>

namespace gui {

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunBlocking(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call made from the GUI thread to itself would never return, so same-thread
    // callers run fn directly.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void Post(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, fn runs at once on the caller's thread.
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void SetText(QObject* target, const QString& text)
{
    // The method is looked up by name when the call is made, not when it is compiled.
    if (target)
        QMetaObject::invokeMethod(target, "setText", Qt::QueuedConnection, Q_ARG(QString, text));
}

void SetRange(QObject* target, int minimum, int maximum)
{
    if (target)
        QMetaObject::invokeMethod(target, "setRange", Qt::QueuedConnection, Q_ARG(int, minimum),
                                  Q_ARG(int, maximum));
}

void SetValue(QObject* target, int value)
{
    if (target)
        QMetaObject::invokeMethod(target, "setValue", Qt::QueuedConnection, Q_ARG(int, value));
}

void CallMainWindow(const char* method)
{
    if (Public::mainWindow)
        QMetaObject::invokeMethod(Public::mainWindow, method, Qt::QueuedConnection);
}

void AddScanErrorRow(int code, qint64 sector) { AddScanErrorRow(code, QString::number(sector)); }

void AddScanErrorRow(int code, const QString& sectorText)
{
    // The error text is worked out on the caller's thread before the insertion is queued.
    const QString text = Public::WinErrorText(code);
    Post([code, sectorText, text] {
        // The table is read when the queued work runs, so a table removed in between is caught
        // here.
        QTableWidget* table = Public::tableWidget_scan;
        if (!table)
            return;
        // Inserting at row 0 keeps the newest error at the top.
        table->insertRow(0);
        table->setItem(0, 0, new QTableWidgetItem(QString::number(code)));
        table->setItem(0, 1, new QTableWidgetItem(sectorText));
        table->setItem(0, 2, new QTableWidgetItem(text));
    });
}

int AppendPartitionRow(PendingRow pending)
{
    // The lambda captures this by reference. RunBlocking returns only after the lambda has run, so
    // it is set by then.
    int result = -1;
    RunBlocking([&] {
        QStandardItemModel* model = Public::resultModel;
        if (!model) {
            // Detached items have no owner, so they are deleted when there is no model to take
            // them.
            qDeleteAll(pending.row);
            return;
        }
        if (pending.onGuiThread)
            pending.onGuiThread();
        if (!pending.uniqueBaseName.isEmpty() && !pending.row.isEmpty())
            pending.row[0]->setText(Public::UniqueTopLevelName(pending.uniqueBaseName));
        model->appendRow(pending.row);
        // The appended row is the last top-level row.
        result = model->rowCount() - 1;
        for (const PendingRow::Mark& mark : pending.marks) {
            if (!mark.item)
                continue;
            // Indexes exist only once the row is in the model; items not found in it are skipped.
            const QModelIndex index = mark.item->index();
            if (!index.isValid())
                continue;
            HiddenRowRef ref;
            // The column-0 sibling is kept, so the reference follows its row through a sort.
            ref.index = QPersistentModelIndex(index.sibling(index.row(), 0));
            if (mark.hide && Public::treeView_DirFile)
                Public::treeView_DirFile->setRowHidden(index.row(), index.parent(), true);
            if (mark.list == PendingRow::ListKind::Hidden)
                Public::hiddenRowList.append(ref);
            else if (mark.list == PendingRow::ListKind::Deleted)
                Public::deletedRowList.append(ref);
        }
    });
    return result;
}

}  // namespace gui
