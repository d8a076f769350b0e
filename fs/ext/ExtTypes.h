// Ext3/Ext4 partition, group-descriptor and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"

struct ExtGroupDesc {
    qint64 inodeTableBlock = 0;
};

struct ExtFileInfo {
    QString fileName;
    qint64 fileSize = 0;
    bool isDir = false;
    bool isDeleted = false;
    QList<qint32> childFileIndexList;
    QList<FileFragment> fragmentList;
};

struct DbrInfoExt {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 partitionSizeSec = 0;
    QList<ExtGroupDesc> groupDescList;
    QList<ExtFileInfo> fileInfoList;
};
