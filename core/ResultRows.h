// What every tree builder does the same way to the name item of a result row:
// how it ticks and which icon it shows.
#pragma once

#include <QIcon>
#include <QString>
#include <QVector>

class QStandardItem;

namespace rows {

enum class RowKind { Partition, Folder, File };

// Makes the name item of a result row checkable. Partition and folder rows
// are user tri-state too, so a click cycles them through unticked, partly
// ticked and ticked; file rows only tick.
void MakeCheckable(QStandardItem* item, RowKind kind);
// A new name item of that kind with the text.
QStandardItem* NameItem(const QString& text, RowKind kind);
// True for a partition or folder row (one made by MakeCheckable).
bool IsFolderRow(const QStandardItem* item);

// The name of a partition's root directory where it has to be named: its row
// in the result tree and its line in the list of what could not be copied.
QString RootFolderName();

// Icons for rows a worker builds detached: the worker records the rows, the
// GUI thread makes and sets the icons in one pass (PendingRow::onGuiThread),
// so no worker waits on the GUI thread per file.
class RowIcons {
public:
    void add(QStandardItem* item, RowKind kind, const QString& fileName = QString());
    // GUI thread only.
    void apply() const;
    int size() const { return m_jobs.size(); }

private:
    struct Job {
        QStandardItem* item;
        RowKind kind;
        QString fileName;
    };
    QVector<Job> m_jobs;
};

// Under a partition row whose root the scan could not read and that shows
// no entry: one folder row for the root itself (record 0), so the user sees
// there is something to copy and ticks it with the partition. It has no
// entries to expand; the copy reads the root again.
void AppendUnreadRoot(QStandardItem* partition, bool rootUnread, RowIcons& icons);

}  // namespace rows
