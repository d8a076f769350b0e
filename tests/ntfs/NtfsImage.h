// Test helpers over the committed NTFS fixture images: decompression, the
// oracle, the MFT located from the boot sector and content read through runs.
#pragma once

#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct NtfsImage {
    QString name;
    QByteArray bytes;
    QJsonObject oracle;
    qint32 secPerCluster = 0;
    ntfs::MftGeometry geometry;     // fragments from the $MFT's own runs
    QList<DataRun> mftRuns;

    // Loads <name>.img.xz and <name>.img.json from the fixture folder.
    bool load(const QString& imageName);
    MemorySectorReader reader() const { return MemorySectorReader(bytes); }
    QJsonArray entries() const { return oracle.value("entries").toArray(); }
    // Parses record r with its extension records; recordBytes gets the
    // fixed-up base record (where resident content lies).
    ntfs::ParseResult parse(qint64 record, MftRecordInfo& info, QByteArray* recordBytes = nullptr) const;
    // The file's content: resident bytes, or the runs read and cut at fileSize.
    QByteArray content(const MftRecordInfo& info, const QByteArray& recordBytes) const;
};
