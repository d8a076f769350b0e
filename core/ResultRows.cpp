/*
 * Gives every result-tree builder the same checkable name items and the same icons. A worker
 * building rows off the GUI thread only records each name item and its kind in a RowIcons; apply
 * later makes and sets all recorded icons in one pass on the GUI thread. The user tri-state flag
 * set by MakeCheckable also marks a row as a folder or partition, which IsFolderRow tests.
 */
#include "core/ResultRows.h"

#include "core/DeferredIcon.h"
#include "core/GuiThread.h"
#include "core/Public.h"

#include <QFileIconProvider>
#include <QStandardItem>

namespace rows {

void MakeCheckable(QStandardItem* item, RowKind kind)
{
    item->setCheckable(true);
    // IsFolderRow reads this flag, so changing which kinds get it changes which rows count as
    // folders.
    item->setUserTristate(kind != RowKind::File);
}

QStandardItem* NameItem(const QString& text, RowKind kind)
{
    auto* item = new QStandardItem(text);
    MakeCheckable(item, kind);
    return item;
}

bool IsFolderRow(const QStandardItem* item)
{
    return item && (item->flags() & Qt::ItemIsUserTristate);
}

QString RootFolderName() { return QStringLiteral("根目录"); }

void AppendUnreadRoot(QStandardItem* partition, bool rootUnread, RowIcons& icons)
{
    // A partition that already has any child row gets nothing, so repeated calls add at most one
    // root row.
    if (!partition || !rootUnread || partition->rowCount() > 0)
        return;
    QList<QStandardItem*> row;
    // Twelve items, one per column; only the name and column 4 get text.
    for (int col = 0; col < 12; ++col)
        row.append(new QStandardItem);
    row[0]->setText(RootFolderName());
    MakeCheckable(row[0], RowKind::Folder);
    icons.add(row[0], RowKind::Folder);
    row[4]->setText(QStringLiteral("0"));
    partition->appendRow(row);
}

void RowIcons::add(QStandardItem* item, RowKind kind, const QString& fileName)
{
    if (item)
        m_jobs.append({item, kind, kind == RowKind::File ? fileName : QString()});
}

void RowIcons::apply() const
{
    Q_ASSERT(gui::OnGuiThread());
    // One drive and one folder icon for the whole process, read from the
    // style when a view first paints one.
    static const QIcon drive = DeferredIcon([] { return QFileIconProvider().icon(QFileIconProvider::Drive); });
    static const QIcon folder = DeferredIcon([] { return QFileIconProvider().icon(QFileIconProvider::Folder); });
    for (const Job& job : m_jobs) {
        switch (job.kind) {
        case RowKind::Partition:
            job.item->setIcon(drive);
            break;
        case RowKind::Folder:
            job.item->setIcon(folder);
            break;
        case RowKind::File:
            // Cached per suffix: one lookup per file type, not per file.
            job.item->setIcon(Public::FileTypeIcon(job.fileName));
            break;
        }
    }
}

}  // namespace rows
