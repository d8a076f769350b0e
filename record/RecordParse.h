// Reading a scan record: bytes in, the partitions it describes and what was
// wrong with it out. Pure: it reads no disk and touches neither Public nor
// the interface, so tests and the fuzzer call it on any bytes. Applying the
// content is the record worker's business (RecordApply.h).
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/ntfs/NtfsTypes.h"
#include "record/RecordFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace record {

// A record larger than this is refused before it is read.
constexpr qint64 kMaxRecordBytes = Q_INT64_C(1) << 30;
// Diagnostics kept in full; the rest are only counted.
constexpr int kMaxDiagnostics = 200;

struct RecordDiagnostic {
    enum class Severity {
        Skipped,  // the line was left out; the rest of the record is whole
        Error,    // a partition lost part of its content (its NTFS nodes)
    };
    qint64 line = 0;  // from 1
    Severity severity = Severity::Skipped;
    QString reason;
};

struct RecordContent {
    RecordKind kind = RecordKind::Simple;
    QString identity;  // the disk text after the identity tag
    QList<NtfsPartitionInfo> ntfs;           // with fragments; full records: nodes and lost folders
    QList<MftFragment> mftFragments;         // simple: "【MFT片段】"
    QList<NtfsPartitionInfo> tempDbr;        // simple: "【临时DBR】"
    QList<DbrInfoFat32> fat32;               // every directory reference in dirList
    QList<DbrInfoExFat> exFat;
    QList<qint64> exFatDirSectors;           // full: the new-form line's list
    QList<DbrInfoExt> ext3;                  // group descriptors not read
    QList<DbrInfoExt> ext4;
    qint64 lines = 0;
    // Set when the bytes are no usable record (empty, cut off, not a record
    // of this kind): nothing of it may be applied.
    QString fatal;
    QList<RecordDiagnostic> diagnostics;
    qint64 diagnosticCount = 0;
    qint64 errorCount = 0;
    bool ok() const { return fatal.isEmpty(); }
};

struct ParseOptions {
    // Sectors of the disk the record is applied to (0: unknown): partitions
    // must start on it, directory sectors lie on it, and NTFS partitions of
    // unknown size get the node bound the build gives them.
    qint64 diskSectors = 0;
    // Called before each line with its number (from 1), for progress.
    std::function<void(qint64 line)> onLine;
};

RecordContent parse(const QByteArray& bytes, RecordKind kind, const ParseOptions& options = {});

// The kind named by the record's first line, from its start alone.
std::optional<RecordKind> RecordKindOf(const QByteArray& bytes);

}  // namespace record
