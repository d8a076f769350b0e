// Parsers of the exFAT on-disk structures. Pure functions: bytes and a few
// geometry values in, a plain struct and a status out. They never read a
// disk, touch Public or the user interface.
#pragma once

#include "fs/exfat/ExFatTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace exfat {

enum class ParseStatus { Ok, NotPresent, Corrupt };

constexpr int kEntryBytes = 32;
constexpr int kMaxSetEntries = 256;  // a File entry and up to 255 secondaries
constexpr int kNameCharsPerEntry = 15;

// ---- Entry set ---------------------------------------------------------
struct EntrySet {
    quint8 type = 0;            // type byte of the File entry (0x85 live, 0x05 deleted)
    quint8 secondaryCount = 0;
    quint16 attributes = 0;
    quint32 createStamp = 0;    // low half DOS time, high half DOS date
    quint32 modifyStamp = 0;
    quint32 accessStamp = 0;
    bool haveStream = false;    // entry 1 is a Stream Extension entry
    quint8 generalFlags = 0;
    quint8 nameLength = 0;
    quint64 validDataLength = 0;
    quint64 dataLength = 0;
    quint32 firstCluster = 0;
    QString name;               // UTF-16 code units of the File Name entries, as stored
    int entries = 0;            // 1 + SecondaryCount: entries the set occupies
    bool truncated = false;     // fewer bytes than the set needs were given
    bool deleted() const { return type != 0x85; }
    bool hidden() const { return attributes & 0x02; }
    bool isDir() const { return attributes & 0x10; }
};
struct EntrySetParse {
    ParseStatus status = ParseStatus::NotPresent;
    const char* reason = "";
    EntrySet set;
};
// data holds the set's entries back to back, starting at its File entry
// (live 0x85 or deleted 0x05). A shorter buffer gives a truncated set.
EntrySetParse ParseEntrySet(const std::uint8_t* data, std::size_t size);

// Whether the SetChecksum of the File entry at data[0] matches the set's
// bytes (its 1 + SecondaryCount entries); false when size holds fewer.
bool SetChecksumHolds(const std::uint8_t* data, std::size_t size);

// ---- Boot region ---------------------------------------------------------
// A boot region is 12 sectors of the volume: the boot sector, 8 extended
// boot sectors, the OEM parameters, a reserved sector, and the checksum
// sector, which repeats the 32-bit checksum of the 11 before it.
constexpr int kBootRegionSectors = 12;

// Whether region (12 sectors of bytesPerSector bytes, 512 to 4096) ends in
// the checksum of its first 11; false when size holds fewer bytes. The
// checksum leaves out the boot sector's volume flags and percent in use,
// which the backup region need not follow.
bool BootRegionChecksumHolds(const std::uint8_t* region, std::size_t size, int bytesPerSector);

// Whether boot sectors a and b (512 bytes at least each) describe the same
// volume: the same volume offset and length, FAT offset and length, cluster
// heap offset, cluster count, root cluster and sector and cluster shifts.
// Boot code, serial number, flags and the rest may differ. False when
// either holds fewer than 512 bytes.
bool BootSectorLayoutsAgree(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize);

// ---- Directory window --------------------------------------------------
enum class DirItemKind {
    EntrySet,     // a File entry set starting at index, count entries long
    VolumeLabel,  // a Volume Label entry (in use or not)
    Skipped,      // bitmap, up-case table, volume GUID, TexFAT padding and their unused forms
    End,          // end of directory (type 0) or an entry that cannot belong to one
};
struct DirItem {
    DirItemKind kind = DirItemKind::End;
    int index = 0;
    int count = 1;
};
struct DirWindowParse {
    ParseStatus status = ParseStatus::Ok;
    const char* reason = "";
    QList<DirItem> items;       // in order; stops at End or at a set that runs past the window
    bool ended = false;         // the directory ends inside this window
    bool spans = false;         // the last item is a set that runs past the window end
    bool setEndedAtEnd = false; // a set ended on the window's last entry
};
// Classifies the entries of one window from startIndex on. largeClusters
// (clusters of more than 64 KiB) skips unknown entries instead of ending.
DirWindowParse ParseDirWindow(const std::uint8_t* data, std::size_t size, int startIndex,
                              bool largeClusters);

// The label of a Volume Label entry: CharacterCount UTF-16 characters, at most 11.
QString ParseVolumeLabel(const std::uint8_t* entry, std::size_t size);

// ---- Runs --------------------------------------------------------------
struct Geometry {
    qint64 cluster0Sec = 0;
    qint32 secPerCluster = 0;
    qint32 clusterCount = 0;
    bool validCluster(qint64 c) const { return c >= 2 && c <= qint64(clusterCount) + 1; }
    qint64 clusterBytes() const { return qint64(secPerCluster) * 512; }
    qint64 sectorOf(qint64 c) const { return cluster0Sec + c * secPerCluster; }
    qint64 heapBytes() const { return qint64(clusterCount) * clusterBytes(); }
};
// Clusters a file of this size occupies (at least 1).
qint64 ClustersFor(qint64 bytes, qint64 clusterBytes);
// The run rule: the clusters in chain order become runs of adjacent
// clusters; the last run ends at the sector holding the file's last byte
// (or the sector after it when that byte ends a sector).
QList<FileFragment> RunsFromClusters(const Geometry& g, const QList<qint64>& clusters, qint64 fileSize);
// One run from firstCluster covering fileSize bytes, cut at the heap end.
QList<FileFragment> ContiguousRun(const Geometry& g, qint64 firstCluster, qint64 fileSize);

// DOS time and date halves of an exFAT timestamp.
inline quint16 StampTime(quint32 stamp) { return quint16(stamp & 0xFFFF); }
inline quint16 StampDate(quint32 stamp) { return quint16(stamp >> 16); }

}  // namespace exfat
