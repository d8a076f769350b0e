// Reads one exFAT folder and everything below it again, straight from its
// directory clusters: what the copy does with a folder the scan could not
// read whole. The result has the shape of a partition's fileInfoList, so the
// copy walks it as it walks the scan's entries.
#pragma once

#include "core/SectorReader.h"
#include "fs/exfat/ExFatParse.h"
#include "fs/exfat/ExFatTypes.h"
#include "fs/FatChainAgain.h"
#include "fs/TakenFolders.h"

#include <QByteArray>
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

// The FAT, one sector cached, as the tree build reads it: a partition known
// only from found folders has none.
class FatView {
public:
    FatView(SectorReader& reader, const DbrInfoExFat& p);
    bool usable() const { return m_p.fatStartSec >= 0 && m_p.extraFlag != 1 && m_p.rootCluster != -1; }
    // The entry of cluster; false when there is no FAT or it cannot be read
    // (*failed, when given, tells the second).
    bool entry(qint64 cluster, quint32* value, bool* failed = nullptr);

private:
    SectorReader& m_reader;
    const DbrInfoExFat& m_p;
    QByteArray m_sector;
    qint64 m_cached = -1;
};

// The runs of a file of fileSize bytes whose clusters follow the FAT from
// firstCluster, as the tree build makes them: nextOf(c) gives the FAT entry
// of c, or -1 when there is none; a value that names no cluster goes on
// with the adjacent cluster. A chain that runs off the heap or comes back
// onto itself ends there, and the list then holds whole clusters. A link
// whose FAT sector did not read (nextOf gives kFatLinkUnread) ends it the
// same way, and sets *unread.
QList<FileFragment> FatChainRuns(const Geometry& g, qint64 firstCluster, qint64 fileSize,
                                 const std::function<qint64(qint64)>& nextOf, bool* unread = nullptr);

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
// is marked when that guess shows no set of its own. On a volume rebuilt
// from found folders (no FAT known, exfat::DirWalkOf) a live file chained
// through the FAT is known as far as its first cluster (chainUnread), and a
// chained folder longer than one cluster is read as far as its first,
// marked unless it ends there. taken (may be null): a
// folder below the one read that begins on a cluster of it is listed and
// not read; each live folder the walk reads whole is added to it.
FolderRead ReadFolderAgain(SectorReader& reader, const DbrInfoExFat& partition, const ExFatFileInfo& folder,
                           const std::function<bool()>& stop = {}, TakenFolders* taken = nullptr);

}  // namespace exfat
