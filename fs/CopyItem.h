// What every file system's copy walk yields for one file: where its bytes
// are, where it goes, its size and its times. The one writer (CopyRuns.h)
// and SaveFile::copyFile turn it into an output file.
#pragma once

#include "core/DiskTypes.h"
#include "fs/ext/ExtMapAgain.h"
#include "fs/FatChainAgain.h"
#include "fs/ntfs/NtfsRecordAgain.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

// A run of a file's bytes: byteCount bytes from the absolute byte offset on
// the disk, or, for a hole, byteCount zeros that are on no sector. A
// compressed unit (NTFS) is its packed pieces on the disk, which add nothing
// to the file themselves, followed by the unit, which stands for byteCount
// bytes of the file decoded from the pieces before it.
struct CopyRun {
    enum class Packing : quint8 { None, Piece, Unit };
    qint64 byteOffset = 0;
    qint64 byteCount = 0;
    bool hole = false;
    Packing packing = Packing::None;

    static CopyRun Data(qint64 offset, qint64 count) { return {offset, count, false, Packing::None}; }
    static CopyRun Hole(qint64 count) { return {0, count, true, Packing::None}; }
    static CopyRun PackedPiece(qint64 offset, qint64 count) { return {offset, count, false, Packing::Piece}; }
    static CopyRun PackedUnit(qint64 count) { return {0, count, false, Packing::Unit}; }
};

// FILETIME values (100 ns since 1601, UTC); 0 leaves that time as the system sets it.
struct FileTimes {
    quint64 creation = 0;
    quint64 access = 0;
    quint64 modify = 0;
    bool any() const { return creation || access || modify; }
};

// A sparse file may claim more bytes than its partition holds, but no more
// than this many times the partition.
constexpr qint64 kMaxSparseFactor = 64;

// The size a file is written with on a partition of partitionBytes (0: not
// known): a size no fragment list of the partition can hold is cut to the
// partition, or for a sparse file, whose holes take no room, to
// kMaxSparseFactor times it. *cut tells whether it was cut.
inline qint64 SizeWithinPartition(qint64 size, qint64 partitionBytes, bool sparse, bool* cut)
{
    const qint64 cap = sparse && partitionBytes < INT64_MAX / kMaxSparseFactor ? partitionBytes * kMaxSparseFactor
                                                                                : partitionBytes;
    *cut = cap > 0 && size > cap;
    return *cut ? cap : size;
}

struct CopyItem {
    QString relFolder;         // relative to the save path: empty, or ending with "\"
    QString name;              // as the file system gives it; made safe and unique by the copy
    // The disk byte of the entry that names the file (FolderEntryKey); -1
    // when not known.
    qint64 entryPos = -1;
    qint64 size = 0;
    QVector<CopyRun> runs;
    FileTimes times;
    // For the list of files that could not be copied whole.
    bool hidden = false;
    bool compressed = false;
    bool encrypted = false;
    // The by-type copy stops between blocks; the others finish the file.
    bool stopBetweenBlocks = false;
    // The walk had to cut the file (its bytes lie past the disk's end): it is
    // written as far as it goes and listed as not copied whole.
    bool cutShort = false;
    // The file's map could not be read whole (Ext): the runs hold part of the
    // file, it is listed as not copied whole, and a second copy maps it again.
    ExtMapAgain mapAgain;
    // FAT32/exFAT: a link of the file's chain could not be read; the runs
    // stop before it, and a second copy reads the chain again.
    FatChainAgain chainAgain;
    // NTFS: a second copy reads the file's record again (its name, size and
    // runs); set for a file whose record could not be read.
    NtfsRecordAgain recordAgain;
    // FAT32: named by its 8.3 name while its long name lay on a directory
    // cluster that did not read; a later reading of its folder may name it.
    bool nameUnsure = false;
};
