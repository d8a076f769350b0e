// FAT32 partition and directory-entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

// The name of a folder the lost-folder step found by its first cluster
// (the entry naming it was not met): the tree shows it, and the copy knows
// by it that the folder was written under a stand-in name.
inline QString Fat32FoundFolderName(qint64 firstCluster) { return QStringLiteral("目录_%1").arg(firstCluster); }

// One file or directory found in a FAT32 partition, live or deleted.
struct Fat32FileInfo {
    QString fileName;        // long name, else the 8.3 name; empty for the root
    quint32 fileSize = 0;
    quint16 createTime = 0;  // DOS time / date words as stored
    quint16 createDate = 0;
    quint16 writeTime = 0;
    quint16 writeDate = 0;
    quint16 accessDate = 0;
    quint16 spare = 0;       // carried along with the times of a lost folder
    qint32 lostDirValue = -1;  // parent index of a folder placed by the lost-folder step
    qint32 firstCluster = 0;
    quint8 hidden = 0;
    quint8 isDir = 0;
    quint8 deleted = 0;
    // A folder whose contents the scan could not read whole (its own
    // structures lay on unreadable sectors): the copy reads it again
    // (fs/FolderAgain.h), and lists it while it still fails.
    quint8 contentsUnread = 0;
    // A live file whose chain met a link no copy of the FAT could give: its
    // fragments stop before that link, and the copy reads the chain again
    // (fs/FatChainAgain.h), listing the file while it still fails.
    quint8 chainUnread = 0;
    // Named by its 8.3 name while its long name may have begun on a
    // directory cluster that did not read: a later reading of its folder
    // may give the long name, and the file written under this one moves there.
    quint8 nameUnsure = 0;
    // Where the entry lies: the disk byte of its short directory entry; -1
    // for one no directory holds (the root, a folder the lost-folder step
    // made up). A folder read again tells its entries apart by it, not by
    // their names, which may repeat.
    qint64 entryPos = -1;
    QList<int> childFileIndexList;     // indexes into the same fileInfoList
    QList<FileFragment> fragmentList;  // data runs in file order; see Fat32FragmentsFor
};

// A directory cluster that the full scan found by its "." and ".." entries.
struct Fat32DirRef {
    qint64 dirSec = 0;
    qint32 cluster = 0;        // the cluster the "." entry names
    qint32 parentCluster = 0;  // the cluster the ".." entry names; 0 for the root
};

// A FAT32 partition being recovered.
struct DbrInfoFat32 {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 totalSec = 0;
    qint32 secPerCluster = 0;
    QString driveLetter;      // row name; the walk stores the volume label here when empty
    qint64 fatStartSec = 0;
    qint32 fatMark = 0;       // 1 when fatStartSec may be used
    qint32 fatSize = 0;
    qint32 fatCount = 0;
    qint32 rootCluster = -1;  // -1: no root to walk
    qint64 cluster0Sec = 0;   // the sector at which cluster 0 would begin
    QList<Fat32FileInfo> fileInfoList;
    qint32 clusterCount = 0;  // cluster positions from 0 to the partition end
    QList<Fat32DirRef> dirList;   // directories found by the full scan, ascending cluster
    QList<Fat32DirRef> dirList2;  // the ones placed under the root or the lost-files folder
    qint32 extraValue = -1;   // index of the lost-files folder, -1 while there is none
    quint8 extraFlag = 0;
    quint8 minDirCount = 1;

    // First sector of cluster c, in 64 bits.
    qint64 ClusterSector(qint64 c) const { return cluster0Sec + c * secPerCluster; }
};

// A directory recorded by the walk and waiting to be read.
struct Fat32PendingDir {
    qint32 fileIndex = 0;
    qint32 firstCluster = 0;
};

// The six time words of an entry, as GetDirLatestTime returns them.
struct Fat32DirTimes {
    quint16 createTime = 0;
    quint16 createDate = 0;
    quint16 writeTime = 0;
    quint16 writeDate = 0;
    quint16 accessDate = 0;
    quint16 spare = 0;
};
