// The folders one copy has already taken whole, by what finds a folder on
// its volume: its first directory cluster (FAT32, exFAT) or its inode
// (Ext). A folder read again names a folder of this set (a link to a
// sibling, to the root) without reading it a second time, so each folder is
// written once however many unread folders name it.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

using TakenFolders = QSet<qint64>;

// The folders one copy wrote under a stand-in name ("目录_N") while the
// entry that names them lay on a sector that failed, by the same id, each
// with its place relative to the save path (ending with "\\"). Once that
// entry reads, the folder is moved to its own place instead of being named
// there empty.
using StandInFolders = QHash<qint64, QString>;

// The files one copy wrote below a folder it listed under an 8.3 name that
// stood for a long name it could not read (the entry's long-name slots lay
// on a cluster that failed): by the entry's FolderEntryKey, the full path of
// the file written. A later reading of the folder that names the entry moves
// the file to that name.
using ShortNamedFiles = QHash<QString, QString>;
