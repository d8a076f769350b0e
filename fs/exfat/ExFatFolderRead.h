// Reads one exFAT folder and everything below it again, straight from its
// directory clusters: what the copy does with a folder the scan could not
// read whole. The result has the shape of a partition's fileInfoList, so the
// copy walks it as it walks the scan's entries.
#pragma once

#include "core/SectorReader.h"
#include "fs/exfat/ExFatParse.h"
#include "fs/exfat/ExFatTypes.h"
#include "fs/TakenFolders.h"

#include <QList>

#include <functional>

namespace exfat {

struct FolderRead {
    // [0] is the folder itself (as given, its children replaced by what was
    // read); every other entry hangs below it through childFileIndexList.
    // A folder whose directory clusters failed again carries contentsUnread.
    QList<ExFatFileInfo> entries;
    bool stopped = false;
    // Every directory cluster of the subtree was read.
    bool whole() const;
};

// The runs of a file of fileSize bytes whose clusters follow the FAT from
// firstCluster, as the tree build makes them: nextOf(c) gives the FAT entry
// of c, or -1 when it cannot be read; a value that names no cluster goes on
// with the adjacent cluster. A chain that runs off the heap or comes back
// onto itself ends there, and the list then holds whole clusters.
QList<FileFragment> FatChainRuns(const Geometry& g, qint64 firstCluster, qint64 fileSize,
                                 const std::function<qint64(qint64)>& nextOf);

// Walks the folder (its firstCluster, flags, data length and deleted flag
// taken from folder) and every folder below it, breadth first, through
// reader; the FAT is read through the same reader. Each directory cluster is
// read at most once (a visited set), a folder's bytes are bounded by its data
// length and by the 256 MiB exFAT allows a directory, and the subtree holds
// no more entries than the heap can. stop (may be empty) is tested between
// clusters. A piece of a folder's own cluster that does not read (clusters
// are read 64 KiB at a time) is passed over, with the sets it cuts, and the
// folder marked; the walk goes on with the pieces and clusters after it. A
// folder whose FAT entry does not read goes on at the adjacent cluster, and
// is marked when that guess shows no set of its own. taken (may be null): a
// folder below the one read that begins on a cluster of it is listed and
// not read; each live folder the walk reads whole is added to it.
FolderRead ReadFolderAgain(SectorReader& reader, const DbrInfoExFat& partition, const ExFatFileInfo& folder,
                           const std::function<bool()>& stop = {}, TakenFolders* taken = nullptr);

}  // namespace exfat
