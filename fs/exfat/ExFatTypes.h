// exFAT partition and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

// One file or folder of an exFAT partition, live or deleted.
struct ExFatFileInfo {
    QString fileName;          // "目录_%1" for a folder rebuilt from a found sector; empty for the root
    quint8 nameLength = 0;     // NameLength of the Stream Extension entry
    qint64 fileSize = 0;       // DataLength, bytes
    // ValidDataLength: the bytes written; the rest of the size reads as zeros
    // (a preallocated file), whatever its clusters hold.
    qint64 validLength = 0;
    quint16 createTime = 0;    // DOS halves of the three timestamps
    quint16 createDate = 0;
    quint16 modifyTime = 0;
    quint16 modifyDate = 0;
    quint16 accessDate = 0;
    quint16 accessTime = 0;
    qint32 parentValue = -1;   // unused: the tree lives in childFileIndexList
    qint32 firstCluster = -1;  // -1 until a Stream Extension entry was read
    quint8 hidden = 0;
    quint8 isDir = 0;
    quint8 deleted = 0;        // the File entry's type byte was not 0x85
    quint8 fatChain = 0;       // fragments came from the FAT
    // A folder whose contents the scan could not read whole (its own
    // structures lay on unreadable sectors): the copy reads it again
    // (fs/FolderAgain.h), and lists it while it still fails.
    quint8 contentsUnread = 0;
    // A live file whose chain met a link no copy of the FAT could give: its
    // fragments stop before that link, and the copy reads the chain again
    // (fs/FatChainAgain.h), listing the file while it still fails.
    quint8 chainUnread = 0;
    // Where the entry lies: the disk byte of its set's File entry; -1 for
    // the root and for folders made up from found sectors. A folder read
    // again tells its entries apart by it, not by their names, which may repeat.
    qint64 entryPos = -1;
    QList<int> childFileIndexList;
    QList<FileFragment> fragmentList;
    // Where a folder's data ends: GeneralSecondaryFlags and DataLength of the
    // Stream Extension entry (a folder without a FAT chain ends at its length).
    quint8 generalFlags = 0;
    qint64 dataLength = 0;
};

// One exFAT partition being recovered.
struct DbrInfoExFat {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 volumeLength = 0;     // sectors
    qint32 secPerCluster = 0;
    qint32 bytesPerSector = 512;
    QString volumeLabel;         // "Exfat" on a virtual partition
    qint64 fatStartSec = -1;     // -1: no FAT located, chains are taken as contiguous
    qint32 fatLength = 0;
    qint64 heapStartSec = 0;
    qint32 rootCluster = -1;     // -1 marks a virtual partition
    qint64 cluster0Sec = 0;      // cluster c begins at cluster0Sec + c * secPerCluster
    QList<ExFatFileInfo> fileInfoList;  // [0] is the root (or the folder of orphan folders)
    qint32 clusterCount = 0;
    quint8 extraFlag = 0;        // 1 on a virtual partition
    // A virtual partition's own found folders: the found sectors read as its
    // folders (empty: every found sector that begins one of its clusters),
    // and those it lists without reading them, since no layout alone bears
    // them out. Other found sectors belong to other heaps.
    QList<qint64> folderSectors;
    QList<qint64> unreadFolderSectors;
};

// A folder waiting to be read.
struct ExFatDirRef {
    qint32 recordIndex = 0;   // its record in fileInfoList; entries read become its children
    qint32 firstCluster = 0;
    QString name;             // "root" for the root
    quint8 deleted = 0;
};
