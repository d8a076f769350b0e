// How the clusters of an exFAT file or folder are followed, one rule for the
// tree build and for every later reading at the copy, so both agree.
#pragma once

#include "fs/exfat/ExFatParse.h"
#include "fs/exfat/ExFatTypes.h"

namespace exfat {

// GeneralSecondaryFlags: NoFatChain, the clusters lie in one run.
constexpr quint8 kNoFatChain = 0x02;

// A volume rebuilt from found folders: its FAT is not known at all (what
// lies below its heap is not one), so no link of it can be read.
inline bool FatNotKnown(const DbrInfoExFat& p) { return p.extraFlag == 1 || p.rootCluster == -1; }

// A live file or folder whose clusters follow a FAT that is not known: past
// its first cluster nothing is known. A deleted one's links were freed
// anyway: it goes on as a free entry would.
inline bool LinksNotKnown(const DbrInfoExFat& p, bool deleted) { return FatNotKnown(p) && !deleted; }

enum class DirChain {
    Fat,     // its FAT chain
    Length,  // one run, as long as its data length
    Guess,   // no chain known: the adjacent cluster while a set runs on
};

struct DirWalk {
    DirChain chain = DirChain::Fat;
    qint64 clusterLimit = 0;  // clusters the data length allows, 0 when unknown
    // Clusters past the first are not known: the walk ends with the first
    // cluster, and a folder not ended in it could not be read whole.
    bool unreadPastFirst = false;
};

// How folder's directory clusters are followed on partition p. A folder
// rebuilt from a found sector has no stream entry (no flags, no length).
inline DirWalk DirWalkOf(const DbrInfoExFat& p, const ExFatFileInfo& folder, qint64 clusterBytes)
{
    DirWalk w;
    const bool rebuilt = FatNotKnown(p);
    const bool noFat = rebuilt || p.fatStartSec < 0;
    const bool oneRun = (folder.generalFlags & kNoFatChain) != 0;
    const qint64 length = folder.isDir ? folder.dataLength : 0;
    if (oneRun && (!noFat || rebuilt))
        w.chain = DirChain::Length;  // its length is known and it lies in one run: no FAT needed
    else if (noFat)
        w.chain = DirChain::Guess;
    if (length > 0 && clusterBytes > 0)
        w.clusterLimit = ClustersFor(length, clusterBytes);
    else if (w.chain == DirChain::Length)
        w.clusterLimit = 1;
    w.unreadPastFirst = w.chain == DirChain::Guess && LinksNotKnown(p, folder.deleted != 0) && clusterBytes > 0
        && length > clusterBytes;
    return w;
}

}  // namespace exfat
