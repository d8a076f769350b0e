// FAT32 partition and directory-entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct Fat32FileInfo {
    QString fileName;
    qint64 fileSize = 0;
    quint32 firstCluster = 0;
    bool isDir = false;
    bool isDeleted = false;
    bool isHidden = false;
    QList<qint32> childFileIndexList;
    QList<FileFragment> fragmentList;
};

struct Fat32DirRef {
    qint64 sector = 0;
    quint32 cluster = 0;
};

struct DbrInfoFat32 {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 partitionSizeSec = 0;
    QList<Fat32FileInfo> fileInfoList;
};
