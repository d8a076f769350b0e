// Shared pieces of the exFAT tests: the committed fixture images, their
// oracles, and walking the records by path.
#pragma once

#include "core/Public.h"
#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/exfat/ExFatParse.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

namespace exfattest {

struct OracleEntry {
    bool isDir = false;
    QString path;
    qint64 size = 0;
    QDateTime mtime;  // UTC
    bool deleted = false;
    QByteArray sha256;  // hex
};

struct Oracle {
    QMap<QString, QString> meta;
    QList<OracleEntry> entries;
};

// The decompressed image bytes (cached per test binary run).
const QByteArray& Image(const QString& name);
Oracle LoadOracle(const QString& name);

// Empties the exFAT lists and the flags a build reads.
void ResetState();
// A partition record from the fixture's boot sector at startSector.
DbrInfoExFat RecordFromImage(const QByteArray& image, qint64 startSector = 0);

// Paths ("a/b/c") of every record but the root, from the child lists.
QMultiHash<QString, int> PathIndex(const DbrInfoExFat& p);
// The file's bytes through its runs, cut at its size.
QByteArray FileBytes(const QByteArray& image, const ExFatFileInfo& f);

quint16 DosDate(const QDateTime& t);
quint16 DosTime(const QDateTime& t);
QDateTime FromDos(quint16 date, quint16 time);

// Sectors at which an entry set begins, noted as the full scan notes them
// (a run of consecutive sectors once, by its first sector).
QList<qint64> FoundDirSectors(const QByteArray& image);

}  // namespace exfattest
