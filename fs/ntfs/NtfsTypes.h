// NTFS records shared through Public: the MFT record parsed last, run lists,
// MFT fragments and the per-partition node array.
#pragma once

#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

struct DataRun {
    qint64 lcn = 0;          // absolute for the first run, relative to the previous one after
    qint64 clusterCount = 0;
};

struct MftRecordInfo {
    QString name;
    qint64 fileSize = 0;
    QList<qint64> parentList;
    qint64 recordNum = 0;
    quint16 flags = 0;
    QList<DataRun> dataRunList;
};

struct MftFragment {
    qint64 startRecord = 0;
    qint64 endRecord = 0;
    qint64 startSector = 0;
    qint64 endSector = 0;
};

struct NtfsFileNode {
    quint16 flags = 0;
    QVector<qint32> childList;
    qint64 fileSize = 0;
    qint32 nameLength = 0;
};

struct NtfsPartitionInfo {
    qint32 diskNum = 0;
    qint64 partitionStartSector = 0;
    qint64 partitionSizeSec = 0;
    qint32 secPerCluster = 0;
    qint64 mftStartSector = 0;
    QList<MftFragment> mftFragmentList;
    QVector<NtfsFileNode> fileNodeList;
};
