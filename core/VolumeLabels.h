// Volume labels read from a file system's own metadata: the label entry of
// a FAT32 or exFAT root directory, the name of the NTFS $Volume record.
#pragma once

#include "core/DiskBytes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class SectorReader;

namespace disks {

// The text an NTFS or exFAT volume without a name is shown with.
QString DefaultVolumeName();

// The first FAT directory entry of one sector that is a label (attribute
// exactly 0x08, not deleted): its name up to the first blank, at most 11
// bytes. NotPresent when the sector holds none.
struct Fat32LabelEntry {
    ParseStatus status = ParseStatus::NotPresent;
    QByteArray name;
};
Fat32LabelEntry FindFat32LabelEntry(const void* sector, std::size_t size);

// The last exFAT volume-label entry (type 0x83) of one sector: its UTF-16LE
// characters from entry byte 2 up to the first NUL, at most 11.
struct ExFatLabelEntry {
    ParseStatus status = ParseStatus::NotPresent;
    QString name;
};
ExFatLabelEntry FindExFatLabelEntry(const void* sector, std::size_t size);

// The volume name of MFT record 3 ($Volume), from the bytes of the record
// (1024 bytes; the update-sequence fix-up is applied to a copy when it is
// consistent, otherwise only the bytes before the first sector's check word
// are trusted). NotPresent when the record is not record 3 or has no
// $VOLUME_NAME; the name may be empty.
struct NtfsVolumeName {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    QString name;
};
NtfsVolumeName ParseNtfsVolumeRecord(const void* record, std::size_t size);

// Bounds of the label walks: root-directory clusters followed, and sectors read.
constexpr int kMaxLabelClusters = 4096;
constexpr int kMaxLabelSectors = 8192;

// The label of the volume whose boot sector is at startSector: FAT32 (empty
// when there is none), NTFS and exFAT ("本地磁盘" when the name is empty).
// Anything else, or a damaged boot sector or record, gives an empty text.
QString ReadVolumeLabel(SectorReader& reader, qint64 startSector);

}  // namespace disks
