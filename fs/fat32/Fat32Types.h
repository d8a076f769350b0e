// FAT32 partition and directory-entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct Fat32FileInfo {
    QString fileName;
    quint32 fileSize = 0;
    quint16 createTime = 0;
    quint16 createDate = 0;
    quint16 writeTime = 0;
    quint16 writeDate = 0;
    quint16 accessDate = 0;
    quint16 spare = 0;
    qint32 lostDirValue = -1;
    qint32 firstCluster = 0;
    quint8 hidden = 0;
    quint8 isDir = 0;
    quint8 deleted = 0;
    QList<qint32> childFileIndexList;
    QList<FileFragment> fragmentList;
};

struct Fat32DirRef {
    qint64 dirSec = 0;
    qint32 cluster = 0;
    qint32 parentCluster = 0;
};

struct DbrInfoFat32 {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 totalSec = 0;
    qint32 secPerCluster = 0;
    QString driveLetter;
    qint64 fatStartSec = 0;
    qint32 fatMark = 0;
    qint32 fatSize = 0;
    qint32 fatCount = 0;
    qint32 rootCluster = 0;
    qint64 cluster0Sec = 0;
    QList<Fat32FileInfo> fileInfoList;
    qint32 clusterCount = 0;
    QList<Fat32DirRef> dirList;
    QList<Fat32DirRef> dirList2;
    qint32 extraValue = 0;
    quint8 extraFlag = 0;
    quint8 minDirCount = 0;
};
