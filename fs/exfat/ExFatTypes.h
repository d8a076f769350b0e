// exFAT partition and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct ExFatFileInfo {
    QString fileName;
    qint64 fileSize = 0;
    quint32 firstCluster = 0;
    bool isDir = false;
    bool isDeleted = false;
    QList<qint32> childFileIndexList;
    QList<FileFragment> fragmentList;
};

struct DbrInfoExFat {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 partitionSizeSec = 0;
    QList<ExFatFileInfo> fileInfoList;
};
