// What makes an NTFS volume the full scan placed one volume: its records.
// Two volumes placed from different structures (a boot sector, a record 0,
// a run of records) whose records past record 0 lie on the same sectors are
// one volume, and the place to keep is the one that most of its own
// structures bear out. A volume whose own records say its start is wrong
// (the mirror and the boot sector their runs name are not there) is no
// volume at that start. Pure: bytes come in through a read function.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QList>
#include <QVector>

#include <functional>

namespace ntfs {

// Reads `count` sectors from `sector` into buffer; false when it could not.
using SectorsRead = std::function<bool(qint64 sector, quint8* buffer, int count)>;

// True when a record past record 0 lies on the same sector in both: the
// same record number at the same first sector.
bool SharesRecordsPastZero(const QList<MftFragment>& a, const QList<MftFragment>& b);

// What a volume's own structures say of its place (start and cluster size).
struct PlaceEvidence {
    // The boot sector at the start names the volume's $MFT start with its
    // cluster size, and its backup in the volume's last sector agrees.
    bool bootAndBackup = false;
    // Record 0 lies where its own first run puts it.
    bool zeroByOwnRun = false;
    // Record 0 lies where the $MFTMirr's copy of it puts it.
    bool zeroByMirror = false;
    // The run of record 1 ($MFTMirr), read from the start, holds records 0-3.
    bool mirrorHoldsCopies = false;
    // The run of record 7 ($Boot), read from the start, holds a boot sector
    // that names the volume's $MFT start with its cluster size.
    bool bootNamesMft = false;
    // Records 1 ($MFTMirr) and 7 ($Boot) read from the volume's records with
    // their own numbers and a data run: what the two checks above stand on.
    bool mirrorRecordRead = false;
    bool bootRecordRead = false;
    // The record 0 at the $MFT start names runs that put the volume's first
    // record past 0 elsewhere than the volume holds it: those records are
    // not its own.
    bool zeroDisowns = false;

    // How many of the four structures bear out the place.
    int score() const { return int(bootAndBackup) + int(zeroByOwnRun) + int(zeroByMirror) + int(mirrorHoldsCopies); }
};

enum class StartVerdict {
    Unknown,   // no record 1 or 7 to ask: the place stands as it was found
    BorneOut,  // the mirror, or a boot sector of the volume's own, lies where its records say
    Refuted,   // its records were read, and neither lies there
};

StartVerdict VerdictOnStart(const PlaceEvidence& e);

// The evidence for volume v (start, cluster size, $MFT start, fragments),
// its sectors read through read.
PlaceEvidence GatherPlaceEvidence(const NtfsPartitionInfo& v, const SectorsRead& read);

// Of volumes (their fragments, in list order), which to keep: where several
// share records past record 0, the one with the highest score (scoreOf,
// asked only of volumes that share records with another), the first of
// equals; the others are dropped. True for each kept.
QVector<bool> KeepOnePerRecords(const QList<QList<MftFragment>>& volumes, const std::function<int(int)>& scoreOf);

}  // namespace ntfs
