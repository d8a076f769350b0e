/*
 * Finds the sectors that hold a cluster's FAT entry and reads that entry through a one-sector
 * cache. Fat32FatEntryPlaces lists the sector of each FAT copy in reading order.
 * Fat32FatReader::entry tries those sectors in turn and reuses the kept sector when it matches.
 */
#include "fs/fat32/Fat32FatRead.h"

#include "fs/fat32/Fat32Parse.h"

Fat32FatPlaces Fat32FatEntryPlaces(const DbrInfoFat32& p, qint64 cluster)
{
    Fat32FatPlaces out;
    if (p.fatMark == 0 || cluster < 0 || cluster >= p.clusterCount)
        return out;
    // Each 512-byte sector holds 128 four-byte entries. Cluster 300 lies in sector fatStartSec +
    // 2, at slot 300 % 128 = 44.
    const qint64 first = p.fatStartSec + cluster / 128;
    if (p.fatCount == 2) {
        // The second copy is read first; the first stands in when that sector fails.
        out.sectors[out.count++] = first + p.fatSize;
        out.sectors[out.count++] = first;
    } else if (p.fatCount == 1) {
        out.sectors[out.count++] = first;
    }
    return out;
}

Fat32FatReader::Entry Fat32FatReader::entry(SectorReader& reader, const DbrInfoFat32& p, qint64 cluster)
{
    Entry out;
    const Fat32FatPlaces places = Fat32FatEntryPlaces(p, cluster);
    if (places.count == 0)
        return out;
    for (int i = 0; i < places.count; ++i) {
        const qint64 sector = places.sectors[i];
        if (sector != m_keptSector) {
            // Read aside: a failed read leaves the kept sector as it was.
            const SectorReadResult r = reader.read(sector, m_scratch.data(), m_scratch.size());
            if (!r.ok()) {
                out.failed[out.failedCount++] = Failure{sector, r.error};
                continue;
            }
            // The swap turns the old kept buffer into the next scratch buffer, so the kept sector
            // changes only after a good read.
            m_kept.swap(m_scratch);
            m_keptSector = sector;
        }
        const Fat32FatSector fat =
            ParseFat32FatSector(reinterpret_cast<const uchar*>(m_kept.constData()), m_kept.size());
        if (fat.status != Fat32Status::Ok)
            return out;
        out.status = Status::Ok;
        out.value = fat.entries[cluster % 128];
        return out;
    }
    // Reached only when every copy's read failed, and each of those reads is listed in failed.
    out.status = Status::Unread;
    return out;
}
