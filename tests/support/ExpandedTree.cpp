/*
 * Builds two path-keyed listings of a volume for a test to compare: one by walking the result
 * view's model and expanding its folder rows, one by parsing the output of The Sleuth Kit's fls.
 * Both key entries by the "/"-joined path under the partition, so equal maps mean the view and fls
 * agree. Multimaps keep two entries of one path, such as a live and a deleted file of the same
 * name, as separate values.
 */
#include "support/ExpandedTree.h"

#include "core/Public.h"
#include "core/ResultRows.h"
#include "support/Fixture.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <gtest/gtest.h>

namespace testtree {

QString Describe(const QString& path, const Entry& e)
{
    // Folders print size 0, so a message shows only the fields that operator== compares.
    return QStringLiteral("%1|%2|%3|%4").arg(path).arg(e.folder ? "folder" : "file").arg(e.deleted).arg(e.folder ? 0 : e.size);
}

QMultiMap<QString, Entry> ExpandAll(QTreeView* view, QStandardItem* top, const QStringList& skipTop)
{
    QMultiMap<QString, Entry> out;
    struct Todo {
        QStandardItem* item;
        QString path;
    };
    QList<Todo> todo{{top, QString()}};
    for (int i = 0; i < todo.size(); ++i) {
        const Todo t = todo[i];
        // The top row itself is never expanded. Expansion runs before rowCount is read, so rows
        // that exist after expansion are the ones listed.
        if (t.item != top)
            view->expand(t.item->index());
        for (int r = 0; r < t.item->rowCount(); ++r) {
            QStandardItem* child = t.item->child(r, 0);
            if (!child)
                continue;
            // skipTop applies only to direct children of top; a deeper row of the same name is
            // still listed.
            if (t.item == top && skipTop.contains(child->text()))
                continue;
            Entry e;
            e.folder = rows::IsFolderRow(child);
            // Deleted is judged by colour alone: a row in any other foreground counts as live.
            e.deleted = child->foreground().color() == Public::deletedColor;
            // A row without a column-1 cell keeps size 0.
            if (QStandardItem* size = t.item->child(r, 1))
                e.size = size->data(Qt::EditRole).toLongLong();
            // First-level rows get no prefix, so paths are relative to top, e.g. "docs/a.txt".
            const QString path = t.path.isEmpty() ? child->text() : t.path + "/" + child->text();
            out.insert(path, e);
            if (e.folder)
                todo.append({child, path});
        }
    }
    return out;
}

QMultiMap<QString, Entry> FlsListing(const QString& image, qint64 offsetSectors, const QStringList& extraArgs)
{
    QMultiMap<QString, Entry> out;
    QStringList args{"-r", "-p", "-l"};
    if (offsetSectors > 0)
        args << "-o" << QString::number(offsetSectors);
    args << extraArgs << image;
    const fixture::ToolResult r = fixture::Run("fls", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList cols = line.split('\t');
        // Column 6 is read as the size, so lines with fewer than seven tab columns are skipped.
        if (cols.size() < 7)
            continue;
        const QString path = cols[1];
        // Every path beginning with "$" is dropped, which also drops everything under
        // $OrphanFiles.
        if (path.startsWith(QLatin1Char('$')))
            continue;
        Entry e;
        // cols[0] is the type field: a '*' marks a deleted entry and a "d/" prefix a folder.
        e.deleted = cols[0].contains('*');
        e.folder = cols[0].startsWith("d/");
        e.size = cols[6].toLongLong();
        out.insert(path, e);
    }
    return out;
}

}  // namespace testtree
