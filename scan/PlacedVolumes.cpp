#include "scan/PlacedVolumes.h"

namespace scan {

bool PlacedAlready(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate)
{
    for (const DbrInfoExt& p : placed) {
        const bool sameGeometry = p.blockSize == candidate.blockSize && p.blockCount == candidate.blockCount
            && p.blocksPerGroup == candidate.blocksPerGroup && p.inodesPerGroup == candidate.inodesPerGroup
            && p.firstDataBlock == candidate.firstDataBlock && p.inodeSize == candidate.inodeSize;
        const bool overlap = candidate.partitionStartSector < p.endSec && p.partitionStartSector < candidate.endSec;
        if (sameGeometry && overlap)
            return true;
    }
    return false;
}

}  // namespace scan
