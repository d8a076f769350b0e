// The one figure for the size of the disk being read.
#pragma once

#include "core/SectorReader.h"

// The sectors the disk really holds: what the reader tells, and no more than
// knownSectors (the size the disk listing gave, which carries a margin) when
// both are known. The NTFS build caps its records by this one figure, and a
// record file's node array is checked against the same.
inline qint64 HeldDiskSectors(SectorReader& reader, qint64 knownSectors)
{
    const qint64 held = reader.sectorCount();
    if (held > 0 && knownSectors > 0)
        return qMin(held, knownSectors);
    return held > 0 ? held : knownSectors;
}
