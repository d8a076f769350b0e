// Times of the recovered output. Only NTFS gives files and folders times of
// their own (FileTimes from the record); the first copy sets a folder's once
// everything in it is written. A second pass writes, removes and renames
// files inside folders the first copy already stamped, which changes their
// times again: it keeps each such folder's times before it first changes
// it, and sets them back once its writes are done.
#pragma once

#include "fs/CopyItem.h"
#include "platform/WinApi.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Stamps the open file or folder with times (a zero time is left as it is).
bool SetOutputTimes(HANDLE handle, const FileTimes& times);
// The times the open file or folder has now (no creation time on Linux).
bool ReadOutputTimes(HANDLE handle, FileTimes& times);

// The folders a write at rel (relative to savePath, "\" between levels,
// empty or ending with "\") below savePath may change: each level from the
// first below savePath down to rel itself, as full paths without a closing
// "\". The save folder is not among them: no copy gives it times.
QStringList FoldersOnTheWay(const QString& savePath, const QString& rel);

// The folder times a second pass owes, by folder.
class FolderTimesOwed {
public:
    // Each folder on the way to rel keeps the times it has now, the first
    // time it is named; a folder not there (yet) keeps nothing.
    void keep(const QString& savePath, const QString& rel);
    // The folder at the full path folder gets times when they are settled,
    // over what keep read.
    void give(const QString& folder, const FileTimes& times);
    // Sets every owed time, then forgets them.
    void settle();
    bool isEmpty() const { return m_owed.isEmpty(); }

private:
    static QString Key(const QString& folder);
    QHash<QString, FileTimes> m_owed;  // by local path without a closing "/"
};
