// Ext fixtures: source trees, images made by mke2fs -d and edited by debugfs,
// and helpers that read what the builders found.
#pragma once

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace exttest {

// Non-zero bytes that differ by seed, so no block looks like a hole.
QByteArray Pattern(qint64 size, quint32 seed);

struct SourceEntry {
    QString path;   // relative, "/"-separated
    qint64 size = -1;  // -1: a directory
};
// Writes the entries under root; returns false on a file error.
bool WriteTree(const QString& root, const std::vector<SourceEntry>& entries);
// Every file and folder under root, relative path → data (folders map to a null array).
QMap<QString, QByteArray> ReadTree(const QString& root);

// mke2fs into a new sparse image of the given size; src may be empty.
bool MakeImage(const QString& image, qint64 mib, const QStringList& mkfsArgs, const QString& src);
// debugfs -R request (read-only unless write); returns stdout.
QString Debugfs(const QString& image, const QString& request, bool write = false);
// debugfs -w -f script.
bool DebugfsScript(const QString& image, const QStringList& commands);
// Block numbers `debugfs blocks` lists for a path.
QList<qint64> DebugfsBlocks(const QString& image, const QString& path);

// Empties both Ext lists and the progress name.
void ClearExtLists();
// Registers the partition at start over reader and reads its tree with the
// builder of its kind (without a result model). Returns the record.
bool BuildOver(SectorReader& reader, qint64 start, DbrInfoExt* out, ExtKind* kind);

// Path → entry index for every entry under the root (deleted ones too);
// paths are "/"-separated, deleted entries marked with a leading "~" on their name.
QMap<QString, int> EntryPaths(const DbrInfoExt& rec);
// The bytes of an entry's runs as the copy maps them (holes as zeros), cut at its size.
QByteArray ReadRuns(SectorReader& reader, const DbrInfoExt& rec, const ExtFileInfo& e);
// The block numbers covered by an entry's runs; -1 for each block of a hole.
QList<qint64> RunBlocks(SectorReader& reader, const DbrInfoExt& rec, const ExtFileInfo& e);

}  // namespace exttest
