// exFAT partition and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct ExFatFileInfo {
    QString fileName;
    quint8 nameLength = 0;
    qint64 fileSize = 0;
    quint16 createTime = 0;
    quint16 createDate = 0;
    quint16 modifyTime = 0;
    quint16 modifyDate = 0;
    quint16 accessDate = 0;
    quint16 accessTime = 0;
    qint32 parentValue = -1;
    qint32 firstCluster = -1;
    quint8 hidden = 0;
    quint8 isDir = 0;
    quint8 deleted = 0;
    quint8 fatChain = 0;
    QList<qint32> childFileIndexList;
    QList<FileFragment> fragmentList;
};

struct DbrInfoExFat {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 volumeLength = 0;
    qint32 secPerCluster = 0;
    qint32 bytesPerSector = 0;
    QString volumeLabel;
    qint64 fatStartSec = 0;
    qint32 fatLength = 0;
    qint64 heapStartSec = 0;
    qint32 rootCluster = 0;
    qint64 cluster0Sec = 0;
    QList<ExFatFileInfo> fileInfoList;
    qint32 clusterCount = 0;
    quint8 extraFlag = 0;
};
