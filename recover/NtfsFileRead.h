// One NTFS file as the copies take it: its MFT record read again from the
// disk and turned into a copy item (name, size, times, byte runs). The first
// copy, the second copy of a listed file and the reading again of records
// the scan could not read all go through it, so a file comes out the same
// whichever of them writes it.
#pragma once

#include "core/SectorReader.h"
#include "fs/ntfs/NtfsRecordAgain.h"
#include "fs/ntfs/NtfsTypes.h"
#include "fs/CopyItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// The volume as NtfsRecordAgain keeps it: everything but the node lists.
std::shared_ptr<const NtfsPartitionInfo> NtfsVolumeWithoutNodes(const NtfsPartitionInfo& partition);

// The name a file whose record could not be read is listed under, until it reads.
QString UnreadNtfsRecordName(qint32 record);

enum class NtfsRecordStatus {
    Read,      // the record, in use or deleted
    Unread,    // a sector of it, of its attribute list or of an extension record could not be read
    NotThere,  // read, but no record of that number (free, reused, damaged)
};

// What ReadNtfsRecord tells beside the record.
struct NtfsRecordParts {
    // The extension records its attribute list names (empty without a list).
    QList<qint64> extensions;
    // Those of names alone that failed: the record is Read under the names
    // that read, and these bring its other names once they read.
    QList<qint64> unreadNameRecords;
};

// Reads record `record` of the volume through reader, with its extension
// records. bytes gets the base record's 1,024 bytes; residentValue, when
// set, a resident $DATA value an extension record holds. A record whose
// list or an extension record fails is Unread, unless what failed holds
// only names and a name read (ntfs::OnlyNamesUnread).
NtfsRecordStatus ReadNtfsRecord(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 record,
                                MftRecordInfo& info, QByteArray& bytes, QByteArray* residentValue = nullptr,
                                NtfsRecordParts* parts = nullptr);

struct NtfsFileRead {
    NtfsRecordStatus status = NtfsRecordStatus::NotThere;
    MftRecordInfo info;
    // relFolder is left empty. For data held in the record, the runs read
    // `held` (from byte 0), not the disk.
    CopyItem item;
    QByteArray held;
    bool resident = false;
    // The record claims resident data that runs past its own bytes: nothing to write.
    bool tooLarge = false;
    NtfsRecordParts parts;
};

// The record read and made into a copy item; partitionBytesIfUnknown stands
// for the partition's size when the record does not give one (sizes are
// capped by it).
NtfsFileRead ReadNtfsFile(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 record,
                          qint64 partitionBytesIfUnknown);

// The record's times as the copy stamps them (the record keeps them with the display offset).
FileTimes NtfsFileTimes(const MftRecordInfo& info);
