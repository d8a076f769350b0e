// NTFS records shared through Public: the MFT record parsed last, run lists,
// MFT fragments and the per-partition node array.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

struct DataRun {
    qint32 lcn = 0;           // absolute for the first run, relative to the previous one after
    qint32 clusterCount = 0;
};

struct MftRecordInfo {
    QString fileName;
    qint64 fileSize = 0;
    QList<qint32> parentIndexList;
    qint32 mftIndex = -1;
    quint8 recordFlags = 255;
    QList<DataRun> dataRunList;
    qint32 residentOffset = 0;
    qint64 recordSec = 0;
    quint8 nonResident = 0;
    QString volumeName;
    qint64 createTime = 0;
    qint64 modifyTime = 0;
    qint64 accessTime = 0;
    qint64 indexAllocLcn = -1;
    quint8 compressed = 0;
    quint8 hidden = 0;
    quint8 encrypted = 0;
};

struct MftSampleFile {
    qint32 mftIndex = 0;
    QString suffix;
    qint64 dataLcn = 0;
};

struct MftFragment {
    qint32 firstMftIndex = 0;
    qint64 firstSec = 0;
    qint32 lastMftIndex = 0;
    qint64 lastSec = 0;
    QList<MftSampleFile> sampleList;
};

struct NtfsFileNode {
    quint8 flags = 255;
    QList<qint32> childIndexList;
    qint64 fileSize = -1;
    quint16 nameLength = 0;
};

struct NtfsLostDir {
    qint32 mftIndex = 0;
    QList<qint32> childIndexList;
};

struct NtfsPartitionInfo {
    qint32 diskNum = 0;
    qint64 partitionStartSector = -1;
    qint64 partitionSizeSec = 0;
    qint32 secPerCluster = -1;
    qint64 mftStartSec = 0;
    QList<MftFragment> mftFragmentList;
    QList<NtfsFileNode> fileNodeList;
    QList<NtfsLostDir> lostDirList;
    QString fsType;
};
