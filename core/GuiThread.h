// The one road from a worker to the GUI thread. Workers never touch a widget
// or the result model; they hand work to these helpers instead.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;
class QStandardItem;

namespace gui {

// True on the thread that owns the application object.
bool OnGuiThread();
// Runs fn on the GUI thread and waits for it; runs it at once when already
// there (so tree builders also work when called from a GUI slot). Without an
// application object fn runs directly.
void RunBlocking(const std::function<void()>& fn);
// Queues fn on the GUI thread without waiting.
void Post(std::function<void()> fn);

// Queued "setText" / "setRange" / "setValue" on a published widget; a null
// target does nothing.
void SetText(QObject* target, const QString& text);
void SetRange(QObject* target, int minimum, int maximum);
void SetValue(QObject* target, int value);
// Queued call by method name without arguments on the main window.
void CallMainWindow(const char* method);
// A row at the top of the read-error table: code, sector and WinErrorText.
void AddScanErrorRow(int code, qint64 sector);
// The same for several sectors at once, named by sectorText ("100-101, 250-251").
void AddScanErrorRow(int code, const QString& sectorText);

// A partition row built detached by a tree builder: the 12 column items of
// the top-level row, its children already attached to row[0].
struct PendingRow {
    enum class ListKind { None, Hidden, Deleted };
    struct Mark {
        QStandardItem* item = nullptr;  // column-0 item of the row to mark
        bool hide = false;              // hide the row now
        ListKind list = ListKind::None; // remember it in hiddenRowList / deletedRowList
    };
    QList<QStandardItem*> row;
    QList<Mark> marks;
    // The GUI thread names the row with UniqueTopLevelName(baseName) when set.
    QString uniqueBaseName;
    // Runs on the GUI thread just before the row is appended: the place for
    // what may only be made there (icons from the icon provider).
    std::function<void()> onGuiThread;
};

// Appends the row to Public::resultModel on the GUI thread in one step, then
// hides the marked rows in Public::treeView_DirFile and records them as
// persistent indexes. Blocks until done. Returns the new top-level row number
// (-1 without a model; the items are then deleted).
int AppendPartitionRow(PendingRow pending);

}  // namespace gui
