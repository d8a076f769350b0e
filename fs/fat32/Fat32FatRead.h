// One entry of a FAT32 volume's FAT, read through a sector reader with the
// last good sector kept. The tree build and the copy's reading of a folder
// again both go through it, so both take a chain by the same rule.
#pragma once

#include "core/SectorReader.h"
#include "fs/fat32/Fat32Types.h"

#include <QByteArray>

// The sectors holding a cluster's FAT entry, in the order they are read:
// with two FATs the second copy's first, then the first copy's, which
// normally holds the same entry; with one FAT its sector. count is 0 when the
// volume gives no FAT to read for that cluster.
struct Fat32FatPlaces {
    int count = 0;
    qint64 sectors[2] = {-1, -1};
};
Fat32FatPlaces Fat32FatEntryPlaces(const DbrInfoFat32& partition, qint64 cluster);

class Fat32FatReader {
public:
    enum class Status {
        Ok,
        NoFat,   // no FAT to read for this cluster (no FAT place, out of range, odd FAT count)
        Unread,  // every copy's sector failed: the entry is not known
    };
    struct Failure {
        qint64 sector = -1;
        DWORD error = 0;
    };
    struct Entry {
        Status status = Status::NoFat;
        quint32 value = 0;
        // The sectors that failed on the way, in the order read.
        int failedCount = 0;
        Failure failed[2];
    };

    // The entry of cluster: from the first copy whose sector reads, the one
    // kept from the last read when it holds it. A failed read never replaces
    // the kept sector.
    Entry entry(SectorReader& reader, const DbrInfoFat32& partition, qint64 cluster);

private:
    QByteArray m_kept = QByteArray(512, '\0');
    QByteArray m_scratch = QByteArray(512, '\0');
    qint64 m_keptSector = -1;
};
