// Lists an unlocked, mounted drive through the file system (never raw) under
// one top-level "Bitlocker" row of the result model. GUI thread only.
#pragma once

#include <QIcon>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>

class QStandardItem;

class DriveLister {
public:
    DriveLister();

    // A one-character text is a drive letter ("C" lists "C:/", which on this
    // platform is the mount point the volume map gives for C); a longer text
    // is the path itself.
    void ShowDriveDirTree(const QString& driveLetter);
    // Appends one row per entry of the folder under the parent, folders
    // first, then by name, hidden entries included; recurses into folders.
    void ListDirToTree(QStandardItem* parent, const QString& folderPath);

    qint64 totalBytes() const { return m_totalBytes; }

    // The icon of a file row by its name. Defaults to the file-type icons of
    // the result tree (Public::FileTypeIcon); replaceable by tests.
    std::function<QIcon(const QString& fileName)> fileTypeIcon;

    // Folders deeper than this are listed without their contents.
    static constexpr int kMaxDepth = 64;

private:
    void ListDir(QStandardItem* parent, const QString& folderPath, int depth);

    qint64 m_totalBytes = 0;
    QSet<QString> m_visitedFolders;  // canonical paths of folders listed in this run
};
