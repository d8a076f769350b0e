/*
 * Decides whether a superblock copy found by the full scan belongs to an ext volume already
 * placed, lies inside one, or is new. It also bounds how many volumes a disk can hold. Volumes are
 * compared by group layout first, then by geometry or UUID and by how their sector ranges lie.
 */
#include "scan/PlacedVolumes.h"

namespace scan {

namespace {
// Two 512-byte sectors, the 1 KiB a superblock copy takes, used to measure the span up to the end
// of the copy.
constexpr qint64 kSuperblockSectors = 2;

bool Holds(const DbrInfoExt& volume, qint64 sector)
{
    // The range is half-open: endSec itself lies outside the volume.
    return volume.partitionStartSector <= sector && sector < volume.endSec;
}

bool SameKnownUuid(const DbrInfoExt& a, const DbrInfoExt& b)
{
    static const std::array<quint8, 16> kUnknown{};
    return a.uuid == b.uuid && a.uuid != kUnknown;
}
}  // namespace

bool PlacedAlready(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate, qint64 copySector)
{
    for (const DbrInfoExt& p : placed) {
        const bool sameLayout = p.blockSize == candidate.blockSize && p.blocksPerGroup == candidate.blocksPerGroup
            && p.inodesPerGroup == candidate.inodesPerGroup && p.firstDataBlock == candidate.firstDataBlock;
        // Without the same block size and group layout, neither the UUID nor an overlap can make
        // the candidate this volume.
        if (!sameLayout)
            continue;
        const bool sameGeometry = p.blockCount == candidate.blockCount && p.inodeSize == candidate.inodeSize;
        // A copy inside a volume of its layout is that volume's when it names
        // it, however its counts were bent; one of another UUID is a re-format.
        if (Holds(p, copySector) && (sameGeometry || SameKnownUuid(p, candidate)))
            return true;
        // The two half-open ranges overlap when each one starts before the other ends.
        const bool overlap = candidate.partitionStartSector < p.endSec && p.partitionStartSector < candidate.endSec;
        if (sameGeometry && overlap)
            return true;
    }
    return false;
}

ExtCopyVerdict JudgeExtCopy(const QList<DbrInfoExt>& placed, const DbrInfoExt& candidate, qint64 copySector)
{
    if (PlacedAlready(placed, candidate, copySector))
        return ExtCopyVerdict::PlacedCopy;
    for (const DbrInfoExt& p : placed) {
        if (Holds(p, copySector))
            return ExtCopyVerdict::InsideAnother;
    }
    return ExtCopyVerdict::NewVolume;
}

ExtCopyVerdict JudgeExtCopy(const QList<DbrInfoExt>& placed, const QList<DbrInfoExt>& placedToo,
                            const DbrInfoExt& candidate, qint64 copySector)
{
    // qMax relies on the enum order NewVolume < InsideAnother < PlacedCopy. Example: if the Ext4
    // list says InsideAnother and the Ext3 list says PlacedCopy, the result is PlacedCopy.
    return qMax(JudgeExtCopy(placed, candidate, copySector), JudgeExtCopy(placedToo, candidate, copySector));
}

bool DiskHoldsAnotherVolume(int placedCount, const DbrInfoExt& candidate, qint64 copySector, qint64 diskSectors)
{
    const qint64 span = copySector + kSuperblockSectors - candidate.partitionStartSector;
    if (span <= 0 || diskSectors <= 0)
        return true;  // nothing to measure by: the disk's reads bound the scan
    // Example: a start of 2048 and a copy at 264192 give a span of 262146. A 1,000,000-sector disk
    // then holds 3 such volumes side by side, and 6 in all, so a placedCount of 5 passes and a
    // placedCount of 6 stops.
    return placedCount < 2 * qMax<qint64>(diskSectors / span, 1);
}

}  // namespace scan
