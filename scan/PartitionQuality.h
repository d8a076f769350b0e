// The quality judgement behind the partition colours: one sample from the
// partition's metadata, checked against the data at the place it names.
#pragma once

#include "core/SectorReader.h"

#include <QColor>
#include <QList>
#include <QString>

enum class PartitionQuality { Ok, Bad, Unchecked };

struct QualitySample {
    bool found = false;
    qint32 firstCluster = 0;
    QString suffix;
};

// The suffix prefixes a sample file may carry, in the order they are tested.
const QStringList& QualitySampleSuffixes();

// The first live file with a known suffix. Folders and empty files (size 0
// or a first cluster below 2) have no data to check and are passed over.
template <class Entry>
QualitySample PickSample(const QList<Entry>& entries)
{
    QualitySample sample;
    for (const Entry& e : entries) {
        if (e.deleted || e.isDir || e.fileSize <= 0 || e.firstCluster < 2)
            continue;
        const int dot = e.fileName.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            continue;
        const QString suffix = e.fileName.mid(dot + 1);
        for (const QString& prefix : QualitySampleSuffixes()) {
            if (suffix.startsWith(prefix, Qt::CaseInsensitive)) {
                sample.found = true;
                sample.firstCluster = e.firstCluster;
                sample.suffix = suffix;
                return sample;
            }
        }
    }
    return sample;
}

// Reads the sample's first sector: a sector that cannot be read never counts
// as sound; otherwise its signature decides.
PartitionQuality CheckSampleQuality(const QualitySample& sample, qint64 cluster0Sec,
                                    qint32 secPerCluster, SectorReader& reader);

// NTFS: the first in-use directory with an index allocation; its first index
// block must begin with "INDX".
PartitionQuality CheckNtfsQuality(int index, SectorReader& reader);

QColor ToColor(PartitionQuality quality);
