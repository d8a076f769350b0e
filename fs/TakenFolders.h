// The folders one copy has already taken whole, by what finds a folder on
// its volume: its first directory cluster (FAT32, exFAT) or its inode
// (Ext). A folder read again names a folder of this set (a link to a
// sibling, to the root) without reading it a second time, so each folder is
// written once however many unread folders name it.
#pragma once

#include <QSet>
#include <QtGlobal>

using TakenFolders = QSet<qint64>;
