// Window tests of folder expansion: every folder row of a partition opened
// through the result view as the user opens it, and The Sleuth Kit's listing
// of the same volume to compare with.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QStandardItem;
class QTreeView;

namespace testtree {

struct Entry {
    bool folder = false;
    bool deleted = false;
    qint64 size = 0;  // files only
    bool operator==(const Entry& o) const
    {
        return folder == o.folder && deleted == o.deleted && (folder || size == o.size);
    }
};

// One line per entry for failure messages: "path|folder|deleted|size".
QString Describe(const QString& path, const Entry& e);

// Expands every folder row under `top` through view->expand (breadth first,
// each row once) and lists the rows by "/"-joined path under the partition
// row. Size is column 1 of a file row; deleted is the deleted colour.
// skipTop names first-level rows whose subtrees are left out.
QMultiMap<QString, Entry> ExpandAll(QTreeView* view, QStandardItem* top, const QStringList& skipTop = {});

// `fls -r -p -l` of a volume (offset in sectors), without $OrphanFiles and
// entries whose names start with "$" at the root.
QMultiMap<QString, Entry> FlsListing(const QString& image, qint64 offsetSectors = 0,
                                     const QStringList& extraArgs = {});

}  // namespace testtree
