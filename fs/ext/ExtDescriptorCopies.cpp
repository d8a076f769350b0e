/*
 * Locates the backup copies of each group-descriptor block and reads a unit of descriptors (at
 * least 512 bytes, a sector-aligned slice of one block). ExtDescriptorsFromCopies tries the
 * table's own block first and, if it reads, hands that parse alone to ExtPickUnitDescriptors.
 * Otherwise it walks the copy blocks from ExtDescriptorBlockCopies, feeding each unit read, with
 * each descriptor checksum-verified, into ExtDescriptorVotes until the vote is decided.
 * ExtFailedSectors carries failures across calls: merged bad-sector ranges to skip, each group's
 * consecutive copy failures, and a cap on failed copy reads. ExtReadGroupDescAgain reruns this for
 * one group and holds the result against the other groups' claims.
 */
#include "fs/ext/ExtDescriptorCopies.h"

#include "core/SectorReader.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorClaims.h"
#include "fs/ext/ExtDescriptorVotes.h"
#include "fs/ext/ExtParse.h"

#include <algorithm>
#include <iterator>

namespace {

// Divides out base while it goes evenly: 9 becomes 3 then 1, so true; 6 becomes 2, so false; 1 is
// true and 0 is false.
bool IsPowerOf(qint64 n, qint64 base)
{
    while (n > 1 && n % base == 0)
        n /= base;
    return n == 1;
}

qint64 GroupFirstBlock(const DbrInfoExt& r, qint64 group)
{
    return qint64(r.firstDataBlock) + group * r.blocksPerGroup;
}

// The groups whose superblock copy is followed by a copy of the table, in
// order, group 0 included; no more than the cap.
std::vector<qint64> TableGroups(const DbrInfoExt& r)
{
    // Group 0 always holds the primary superblock and table.
    std::vector<qint64> groups{0};
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.sparseSuper2) {
        for (quint32 g : l.backupGroups)
            if (g > 0 && g < quint32(r.groupCount))
                groups.push_back(g);
    } else if (l.sparseSuper) {
        // Powers of 3, 5 and 7 starting at 1; the three 1s collapse to one after sorting and
        // unique.
        for (qint64 base : {3, 5, 7})
            for (qint64 p = 1; p < r.groupCount; p *= base)
                groups.push_back(p);
    } else {
        // Without sparse flags, every group up to the cap.
        for (qint64 g = 1; g < r.groupCount && g < kExtMaxDescriptorCopies; ++g)
            groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    // The cap is applied after sorting, so the lowest groups are kept.
    if (groups.size() > std::size_t(kExtMaxDescriptorCopies))
        groups.resize(std::size_t(kExtMaxDescriptorCopies));
    return groups;
}

// Whether descriptor block nr has a copy in every group (no sparse_super):
// as many as kExtMaxDescriptorCopies, side by side.
bool CopiesInEveryGroup(const DbrInfoExt& r, qint64 nr)
{
    const ExtDescriptorLayout& l = r.descriptorLayout;
    return !(l.metaBg && nr >= qint64(l.firstMetaBg)) && !l.sparseSuper && !l.sparseSuper2;
}

}  // namespace

// The group must be below its own run limit, and the total of failed copies below
// kExtMaxDescriptorCopies; each failed unit widens that total budget by kExtCopyFailuresInARow.
bool ExtFailedSectors::mayReadCopy(qint64 group) const
{
    const auto run = m_copyFailuresInARow.find(group);
    return (run == m_copyFailuresInARow.end() || run->second < kExtCopyFailuresInARow)
        && m_copiesFailed < kExtMaxDescriptorCopies + kExtCopyFailuresInARow * m_unitsFailed;
}

void ExtFailedSectors::copyRead(qint64 group, bool ok)
{
    int& run = m_copyFailuresInARow[group];
    // A successful read resets the group's run.
    run = ok ? 0 : run + 1;
    m_copiesFailed += ok ? 0 : 1;
}

// m_ranges holds sorted, disjoint, half-open [first, end) pairs.
void ExtFailedSectors::add(qint64 first, qint64 count)
{
    if (count <= 0)
        return;
    qint64 end = first + count;
    // The comparator finds the first range whose end is at or after first, so a range ending
    // exactly at first is merged too.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(first, qint64(0)),
                               [](const std::pair<qint64, qint64>& a, const std::pair<qint64, qint64>& b) {
                                   return a.second < b.first;
                               });
    // it: the first range ending at or after first; merge every range it touches.
    auto last = it;
    // Touching ranges also merge: with [0,4) and [10,12), add(4,6) gives end 10, absorbs both and
    // leaves [0,12).
    while (last != m_ranges.end() && last->first <= end) {
        first = std::min(first, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    it = m_ranges.erase(it, last);
    m_ranges.insert(it, {first, end});
}

bool ExtFailedSectors::contains(qint64 sector) const
{
    // The first range starting after sector; only the one before it can contain sector.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), sector,
                               [](qint64 s, const std::pair<qint64, qint64>& r) { return s < r.first; });
    return it != m_ranges.begin() && sector < std::prev(it)->second;
}

bool ExtGroupHasSuperblock(const ExtDescriptorLayout& layout, qint64 group)
{
    // Negative groups have no superblock; group 0 always does.
    if (group <= 0)
        return group == 0;
    if (layout.sparseSuper2)
        return group == layout.backupGroups[0] || group == layout.backupGroups[1];
    if (!layout.sparseSuper)
        return true;
    // With sparse_super, group 1 and the powers of 3, 5 and 7 hold copies.
    return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

std::vector<qint64> ExtDescriptorBlockCopies(const DbrInfoExt& r, qint64 nr)
{
    std::vector<qint64> blocks;
    if (r.groupCount <= 0 || r.blocksPerGroup <= 0 || r.blockSize <= 0 || r.descSize <= 0 || nr < 0)
        return blocks;
    std::vector<qint64> copies;
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.metaBg && nr >= qint64(l.firstMetaBg)) {
        // A meta group's descriptor block lies in its first, second and last group.
        const qint64 perBlock = r.blockSize / r.descSize;
        const qint64 first = nr * perBlock;
        qint64 last = -1;
        // g > last skips repeats: with perBlock 1 the list is first, first+1, first, and the third
        // is dropped, as are groups past groupCount.
        for (qint64 g : {first, first + 1, first + perBlock - 1})
            if (g < r.groupCount && g > last) {
                // The descriptor block follows the superblock copy when the group has one.
                copies.push_back(GroupFirstBlock(r, g) + (ExtGroupHasSuperblock(l, g) ? 1 : 0));
                last = g;
            }
    } else {
        for (qint64 g : TableGroups(r))
            copies.push_back(GroupFirstBlock(r, g) + 1 + nr);
    }
    // Copies outside the volume's blocks are dropped.
    for (qint64 b : copies)
        if (b >= 0 && b < r.blockCount)
            blocks.push_back(b);
    return blocks;
}

qint64 ExtDescriptorOwnBlock(const DbrInfoExt& r, qint64 nr)
{
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.metaBg && nr >= qint64(l.firstMetaBg) && r.descSize > 0) {
        const qint64 first = nr * (r.blockSize / r.descSize);
        return GroupFirstBlock(r, first) + (ExtGroupHasSuperblock(l, first) ? 1 : 0);
    }
    // Outside meta_bg, the primary table follows group 0's superblock.
    return GroupFirstBlock(r, 0) + 1 + nr;
}

// A unit is at least one sector; a descriptor larger than 512 bytes is a unit of its own.
int ExtDescriptorUnitBytes(const DbrInfoExt& r) { return std::max(512, r.descSize); }

bool ExtCopyDescriptorHolds(const std::uint8_t* desc, std::size_t size, const DbrInfoExt& r, qint64 group)
{
    return ExtDescriptorChecksumHolds(desc, size, r.descSize, group, r.descriptorLayout.checksum);
}

std::vector<ExtGroupDesc> ExtCopyUnitDescriptors(const std::uint8_t* bytes, std::size_t size, const DbrInfoExt& r,
                                                 qint64 tableByte, int count)
{
    std::vector<ExtGroupDesc> descs;
    if (count <= 0 || r.descSize <= 0 || tableByte < 0)
        return descs;
    // The group number of the unit's first descriptor; each checksum is tested against its own
    // group.
    const qint64 firstDesc = tableByte / r.descSize;
    ParseExtGroupDescs(bytes, size, r.descSize, count, ExtGeometryOf(r), &descs, firstDesc);
    descs.resize(std::size_t(count));
    for (std::size_t i = 0; i < descs.size(); ++i) {
        ExtGroupDesc& d = descs[i];
        d.fromCopy = true;
        const std::size_t at = i * std::size_t(r.descSize);
        // The at < size guard keeps bytes + at inside the buffer before the checksum reads it.
        if (d.valid && (at >= size || !ExtCopyDescriptorHolds(bytes + at, size - at, r, firstDesc + qint64(i))))
            d.valid = false;
    }
    return descs;
}

std::vector<ExtGroupDesc> ExtDescriptorsFromCopies(SectorReader& reader, const DbrInfoExt& r, qint64 tableByte,
                                                   int count, qint64 triedSector, ExtFailedSectors& failed)
{
    // Every slot starts unread, so any early return reports nothing read.
    std::vector<ExtGroupDesc> out(std::size_t(std::max(count, 0)));
    for (ExtGroupDesc& d : out)
        d.unread = true;
    const int unit = ExtDescriptorUnitBytes(r);
    // The unit must be sector-aligned, hold count descriptors, and end within its block.
    if (count <= 0 || r.secPerBlock <= 0 || r.blockSize <= 0 || tableByte < 0 || tableByte % 512 != 0
        || qint64(count) * r.descSize > unit || tableByte % r.blockSize + unit > r.blockSize)
        return out;
    const qint64 nr = tableByte / r.blockSize;
    const qint64 own = ExtDescriptorOwnBlock(r, nr);
    const auto sectorOf = [&](qint64 block) {
        return r.partitionStartSector + block * r.secPerBlock + (tableByte % r.blockSize) / 512;
    };
    const auto untried = [&](qint64 sector) {
        // Skips triedSector and any unit whose first or last sector is already known to fail.
        return sector != triedSector && !failed.contains(sector) && !failed.contains(sector + unit / 512 - 1);
    };
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(unit));
    // The table that reads is taken as it stands, whatever its copies say.
    ExtUnitRead table;
    const qint64 ownSector = sectorOf(own);
    // When the table's own unit reads, no copy is consulted.
    if (untried(ownSector) && reader.read(ownSector, bytes.data(), unit).ok()) {
        table.read = true;
        ParseExtGroupDescs(bytes.data(), bytes.size(), r.descSize, count, ExtGeometryOf(r), &table.descs,
                           tableByte / r.descSize);
        return ExtPickUnitDescriptors(table, {}, count);
    }
    // Counted even when the own sector was skipped as already failed, which widens mayReadCopy's
    // budget.
    failed.unitFailed();
    std::vector<qint64> blocks;
    for (qint64 block : ExtDescriptorBlockCopies(r, nr))
        if (block != own && untried(sectorOf(block)))
            blocks.push_back(block);
    // Only then does a run of kExtCopyFailuresInARow failed reads end the walk; spread-out copies
    // are each still tried.
    const bool stopAfterARun = CopiesInEveryGroup(r, nr);
    ExtDescriptorVotes votes(count);
    int failedInARow = 0;
    // Passes the number of copies not yet read, so ExtDescriptorVotes can end the walk once the
    // vote is decided.
    for (std::size_t i = 0; i < blocks.size() && !votes.decided(int(blocks.size() - i)); ++i) {
        const qint64 group = (blocks[i] - r.firstDataBlock) / r.blocksPerGroup;
        if (!failed.mayReadCopy(group))
            continue;
        const bool ok = reader.read(sectorOf(blocks[i]), bytes.data(), unit).ok();
        failed.copyRead(group, ok);
        if (!ok) {
            if (++failedInARow >= kExtCopyFailuresInARow && stopAfterARun)
                break;
            continue;
        }
        failedInARow = 0;
        votes.add(ExtCopyUnitDescriptors(bytes.data(), bytes.size(), r, tableByte, count));
    }
    return votes.picks();
}

bool ExtDescriptorUnitOf(const DbrInfoExt& r, qint64 group, ExtDescriptorUnit* unit)
{
    if (group < 0 || group >= r.groupCount || r.descSize <= 0 || !r.descriptorLayout.known)
        return false;
    const int bytes = ExtDescriptorUnitBytes(r);
    // The unit start is aligned down to the unit size: with descSize 64 and 512-byte units, group
    // 13 gives byte 832, tableByte 512, firstGroup 8 and index 5.
    const qint64 byte = group * r.descSize;
    unit->tableByte = byte - byte % bytes;
    unit->firstGroup = unit->tableByte / r.descSize;
    // The last unit may hold fewer descriptors than fit.
    unit->count = int(std::min<qint64>(bytes / r.descSize, r.groupCount - unit->firstGroup));
    unit->index = int(group - unit->firstGroup);
    return true;
}

std::vector<ExtGroupDesc> ExtReadUnitAgain(SectorReader& reader, const DbrInfoExt& r, const ExtDescriptorUnit& unit,
                                           qint64 triedSector)
{
    // A fresh ExtFailedSectors, so the scan's recorded failures do not block this reread.
    ExtFailedSectors failed;
    return ExtDescriptorsFromCopies(reader, r, unit.tableByte, unit.count, triedSector, failed);
}

ExtGroupDesc ExtGroupDescFromUnitAgain(const DbrInfoExt& r, qint64 group, const ExtDescriptorUnit& unit,
                                       const std::vector<ExtGroupDesc>& descs)
{
    const std::size_t index = std::size_t(group - unit.firstGroup);
    // An index past descs, including any index into a short or empty result, gives an unread
    // descriptor.
    if (group < unit.firstGroup || index >= descs.size())
        return ExtUnreadDesc();
    ExtGroupDesc d = descs[index];
    // Held against every other group's claim, as the scan held it: the
    // groups of its unit as just read, the others as the scan left them.
    if (ExtCopyClashes(r.groupDescList, group, d, r, unit.firstGroup, descs)) {
        // Same demotion as ExtDropClashingCopies: unread, with its claim kept for the other
        // groups.
        d.valid = false;
        d.unread = true;
        d.claimKept = true;
    }
    return d;
}

ExtGroupDesc ExtReadGroupDescAgain(SectorReader& reader, const DbrInfoExt& r, qint64 group)
{
    ExtDescriptorUnit unit;
    if (!ExtDescriptorUnitOf(r, group, &unit))
        return ExtUnreadDesc();
    return ExtGroupDescFromUnitAgain(r, group, unit, ExtReadUnitAgain(reader, r, unit));
}
