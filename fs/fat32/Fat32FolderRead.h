// Reads one FAT32 folder and everything below it again, straight from its
// directory clusters: what the copy does with a folder the scan could not
// read whole. The result has the shape of a partition's fileInfoList, so the
// copy walks it as it walks the scan's entries.
#pragma once

#include "core/SectorReader.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/TakenFolders.h"

#include <QList>

#include <functional>

struct Fat32FolderRead {
    // [0] is the folder itself (as given, its children replaced by what was
    // read); every other entry hangs below it through childFileIndexList.
    // A folder whose directory clusters failed again, or whose chain no
    // copy of the FAT could give, carries contentsUnread.
    QList<Fat32FileInfo> entries;
    bool stopped = false;
    // Every directory cluster of the subtree was read.
    bool whole() const;
};

// Walks the folder (its firstCluster, deleted flag and name taken from
// folder) and every folder below it, breadth first, through reader. Reads
// of the FAT go through the same reader, by the tree build's rule
// (Fat32FatReader). Each directory cluster is read at
// most once (a visited set), each folder holds at most 65,536 entries and the
// subtree no more entries than the partition's clusters can hold. stop (may
// be empty) is tested between clusters. taken (may be null): a folder
// below the one read that begins on a cluster of it is listed and not read;
// each live folder the walk reads whole is added to it. subfolders false:
// only the folder's own entries, none of the folders below it read.
Fat32FolderRead Fat32ReadFolderAgain(SectorReader& reader, const DbrInfoFat32& partition,
                                     const Fat32FileInfo& folder,
                                     const std::function<bool()>& stop = {}, TakenFolders* taken = nullptr,
                                     bool subfolders = true);

// The name the entry whose short entry lies at disk byte entryPos goes by
// when its folder (folder: the folder's entry, as for Fat32ReadFolderAgain)
// is read again now: empty while the reading leaves its name unsure or does
// not meet it.
QString Fat32NameAgain(SectorReader& reader, const DbrInfoFat32& partition, const Fat32FileInfo& folder,
                       qint64 entryPos, const std::function<bool()>& stop = {});
