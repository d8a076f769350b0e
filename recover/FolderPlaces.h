// Where the folders of a copy's tree lie in the output: each level by
// FolderNameIn, so a folder whose name a file holds goes to its counted
// name, and every file, second pass and move that names the folder finds
// that same place again. Remembered per copy once a place is a folder (a
// folder stays where it was made), so the files of one folder cost no look.
#pragma once

#include <QHash>
#include <QString>

class FolderPlaces {
public:
    // Where rel (relative, "\" between levels, empty or ending with "\")
    // lies below savePath (a full path ending with a separator): each level
    // named by FolderNameIn below the levels before it. A level not made
    // yet keeps its name unless a file holds it, so this is the place its
    // folder will be made at; a tree without a clash gives rel itself.
    QString placeOf(const QString& savePath, const QString& rel);
    // The full path of a file or folder at rel below savePath: its folder
    // levels placed, its last part (after the last "\") kept as it is.
    QString pathOf(const QString& savePath, const QString& rel);

private:
    // savePath + "\x01" + rel -> place, for places that are folders.
    QHash<QString, QString> m_folders;
};
