// A FAT32 or exFAT file whose chain could not be followed to its end because
// a FAT sector holding one of its links did not read (in any copy of the
// FAT). Such a link is never guessed: the file keeps the runs before it, is
// listed, and each later copy reads its chain from the FAT again, writing
// only what that reading gives.
#pragma once

#include "core/DiskTypes.h"
#include "core/SectorReader.h"

#include <QList>
#include <QtGlobal>

#include <memory>

struct CopyItem;
struct DbrInfoFat32;
struct DbrInfoExFat;
struct Fat32FileInfo;
struct ExFatFileInfo;

// What a chain walk's FAT lookup answers for a link whose FAT sector did not
// read, beside a cluster or -1 (no FAT, or an entry that names no cluster).
constexpr qint64 kFatLinkUnread = -2;

struct FatChainAgain {
    // The volume's geometry without its lists, one of the two set.
    std::shared_ptr<const DbrInfoFat32> fat32;
    std::shared_ptr<const DbrInfoExFat> exfat;
    qint64 firstCluster = 0;
    qint64 fileSize = 0;
    // Where the written bytes end (exFAT's valid data length); -1: at the size.
    qint64 validBytes = -1;
    qint64 partitionBytes = 0;
    // Set only for a file whose runs stop before its end at an unread link.
    bool needed() const { return fat32 || exfat; }
};

// For an entry the scan (or a folder read again) marked chainUnread; an
// empty FatChainAgain for any other.
FatChainAgain Fat32ChainAgain(const DbrInfoFat32& partition, const Fat32FileInfo& entry);
FatChainAgain ExFatChainAgain(const DbrInfoExFat& partition, const ExFatFileInfo& entry);

// The file's chain read again from the FAT through reader.
struct FatChainRead {
    // Whole when every link read; otherwise the runs before the first link
    // that did not.
    QList<FileFragment> fragments;
    bool whole = false;
};
FatChainRead ReadFatChainAgain(SectorReader& reader, const FatChainAgain& again);
