// Ext3/Ext4 partition, group-descriptor and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct ExtGroupDesc {
    qint64 blockBitmapSec = 0;
    qint64 inodeBitmapSec = 0;
    qint64 inodeTableSec = 0;
};

struct ExtFileInfo {
    QString fileName;
    quint8 deleted = 0;
    qint64 fileSize = 0;
    quint8 fileType = 0;
    QList<FileFragment> fragmentList;
    QList<qint32> childFileIndexList;
    QString timeText;
};

struct DbrInfoExt {
    qint32 firstDataBlock = 0;
    qint32 blocksPerGroup = 0;
    qint32 inodesPerGroup = 0;
    qint32 inodeCount = 0;
    qint64 blockCount = 0;
    qint64 secPerGroup = 0;
    qint64 partitionStartSector = 0;
    qint64 totalSec = 0;
    qint32 groupCount = 0;
    qint32 blockSize = 0;
    qint32 secPerBlock = 0;
    qint32 inodeSize = 0;
    qint64 endSec = 0;
    QList<ExtFileInfo> fileInfoList;
    QList<ExtGroupDesc> groupDescList;
};
