// The paths below a folder read again, from its list of entries (FAT32 or
// exFAT alike): entry 0 is the folder, each entry names its children.
#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace fixture {

// Path relative to the folder's top ("/" between folders) -> entry index.
template <typename Info>
QMap<QString, int> EntryPaths(const QList<Info>& entries)
{
    QMap<QString, int> out;
    QList<QPair<int, QString>> stack{{0, QString()}};
    while (!stack.isEmpty()) {
        const auto top = stack.takeLast();
        for (int c : entries[top.first].childFileIndexList) {
            const QString path = top.second + entries[c].fileName;
            out.insert(path, c);
            if (entries[c].isDir)
                stack.append({c, path + "/"});
        }
    }
    return out;
}

}  // namespace fixture
