#include "fs/ext/ExtDescriptorCopies.h"

#include "core/SectorReader.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtDescriptorClaims.h"
#include "fs/ext/ExtParse.h"

#include <algorithm>
#include <iterator>

namespace {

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
    std::vector<qint64> groups{0};
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.sparseSuper2) {
        for (quint32 g : l.backupGroups)
            if (g > 0 && g < quint32(r.groupCount))
                groups.push_back(g);
    } else if (l.sparseSuper) {
        for (qint64 base : {3, 5, 7})
            for (qint64 p = 1; p < r.groupCount; p *= base)
                groups.push_back(p);
    } else {
        for (qint64 g = 1; g < r.groupCount && g < kExtMaxDescriptorCopies; ++g)
            groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (groups.size() > std::size_t(kExtMaxDescriptorCopies))
        groups.resize(std::size_t(kExtMaxDescriptorCopies));
    return groups;
}

}  // namespace

void ExtFailedSectors::add(qint64 first, qint64 count)
{
    if (count <= 0)
        return;
    qint64 end = first + count;
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(first, qint64(0)),
                               [](const std::pair<qint64, qint64>& a, const std::pair<qint64, qint64>& b) {
                                   return a.second < b.first;
                               });
    // it: the first range ending at or after first; merge every range it touches.
    auto last = it;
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
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), sector,
                               [](qint64 s, const std::pair<qint64, qint64>& r) { return s < r.first; });
    return it != m_ranges.begin() && sector < std::prev(it)->second;
}

bool ExtGroupHasSuperblock(const ExtDescriptorLayout& layout, qint64 group)
{
    if (group <= 0)
        return group == 0;
    if (layout.sparseSuper2)
        return group == layout.backupGroups[0] || group == layout.backupGroups[1];
    if (!layout.sparseSuper)
        return true;
    return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

std::vector<qint64> ExtDescriptorBlockCopies(const DbrInfoExt& r, qint64 nr, qint64 firstGroup)
{
    std::vector<qint64> blocks;
    if (r.groupCount <= 0 || r.blocksPerGroup <= 0 || r.blockSize <= 0 || r.descSize <= 0 || nr < 0)
        return blocks;
    std::vector<std::pair<qint64, qint64>> copies;  // (group, block)
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.metaBg && nr >= qint64(l.firstMetaBg)) {
        // A meta group's descriptor block lies in its first, second and last group.
        const qint64 perBlock = r.blockSize / r.descSize;
        const qint64 first = nr * perBlock;
        for (qint64 g : {first, first + 1, first + perBlock - 1})
            if (g < r.groupCount && (copies.empty() || copies.back().first < g))
                copies.push_back({g, GroupFirstBlock(r, g) + (ExtGroupHasSuperblock(l, g) ? 1 : 0)});
    } else {
        for (qint64 g : TableGroups(r))
            copies.push_back({g, GroupFirstBlock(r, g) + 1 + nr});
    }
    const auto preferred = std::find_if(copies.begin(), copies.end(),
                                        [&](const std::pair<qint64, qint64>& c) { return c.first == firstGroup; });
    if (preferred != copies.end())
        std::rotate(copies.begin(), preferred, preferred + 1);
    for (const auto& c : copies)
        if (c.second >= 0 && c.second < r.blockCount)
            blocks.push_back(c.second);
    return blocks;
}

qint64 ExtDescriptorOwnBlock(const DbrInfoExt& r, qint64 nr)
{
    const ExtDescriptorLayout& l = r.descriptorLayout;
    if (l.metaBg && nr >= qint64(l.firstMetaBg) && r.descSize > 0) {
        const qint64 first = nr * (r.blockSize / r.descSize);
        return GroupFirstBlock(r, first) + (ExtGroupHasSuperblock(l, first) ? 1 : 0);
    }
    return GroupFirstBlock(r, 0) + 1 + nr;
}

int ExtDescriptorUnitBytes(const DbrInfoExt& r) { return std::max(512, r.descSize); }

bool ExtCopyDescriptorHolds(const std::uint8_t* desc, std::size_t size, const DbrInfoExt& r, qint64 group)
{
    return ExtDescriptorChecksumHolds(desc, size, r.descSize, group, r.descriptorLayout.checksum);
}

std::vector<ExtGroupDesc> ExtDescriptorsFromCopies(SectorReader& reader, const DbrInfoExt& r, qint64 tableByte,
                                                   int count, qint64 firstGroup, qint64 triedSector,
                                                   const ExtFailedSectors& failed)
{
    std::vector<ExtGroupDesc> out(std::size_t(std::max(count, 0)));
    for (ExtGroupDesc& d : out)
        d.unread = true;
    const int unit = ExtDescriptorUnitBytes(r);
    if (count <= 0 || r.secPerBlock <= 0 || r.blockSize <= 0 || tableByte < 0 || tableByte % 512 != 0
        || qint64(count) * r.descSize > unit || tableByte % r.blockSize + unit > r.blockSize)
        return out;
    const ExtGeometry geometry = ExtGeometryOf(r);
    const qint64 nr = tableByte / r.blockSize;
    const qint64 own = ExtDescriptorOwnBlock(r, nr);
    const qint64 firstDesc = tableByte / r.descSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(unit));
    std::vector<char> ownInvalid(out.size(), 0);
    int settled = 0;
    int failedInARow = 0;
    for (qint64 block : ExtDescriptorBlockCopies(r, nr, firstGroup)) {
        const qint64 sector = r.partitionStartSector + block * r.secPerBlock + (tableByte % r.blockSize) / 512;
        if (sector == triedSector || failed.contains(sector) || failed.contains(sector + unit / 512 - 1))
            continue;
        if (!reader.read(sector, bytes.data(), unit).ok()) {
            if (++failedInARow >= kExtCopyFailuresInARow)
                break;
            continue;
        }
        failedInARow = 0;
        const bool fromCopy = block != own;
        std::vector<ExtGroupDesc> descs;
        ParseExtGroupDescs(bytes.data(), bytes.size(), r.descSize, count, geometry, &descs, firstDesc);
        descs.resize(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Taken only valid, so a copy that holds other bytes does not
            // hide a later good one.
            if (out[i].valid)
                continue;
            ExtGroupDesc d = descs[i];
            d.fromCopy = fromCopy;
            if (d.valid && fromCopy
                && !ExtCopyDescriptorHolds(bytes.data() + i * std::size_t(r.descSize), bytes.size() - i * std::size_t(r.descSize),
                                           r, firstDesc + qint64(i)))
                d.valid = false;
            if (!d.valid) {
                ownInvalid[i] = ownInvalid[i] || !fromCopy;
                continue;
            }
            out[i] = d;
            ++settled;
        }
        if (settled == count)
            break;
    }
    // The table's own place read but named blocks outside the volume: that
    // is what the table says, as when it is read whole.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!out[i].valid && ownInvalid[i])
            out[i].unread = false;
    return out;
}

ExtGroupDesc ExtReadGroupDescAgain(SectorReader& reader, const DbrInfoExt& r, qint64 group)
{
    ExtGroupDesc unread;
    unread.unread = true;
    if (group < 0 || group >= r.groupCount || r.descSize <= 0)
        return unread;
    const int unit = ExtDescriptorUnitBytes(r);
    const qint64 byte = group * r.descSize;
    const qint64 unitByte = byte - byte % unit;
    const int perUnit = unit / r.descSize;
    const int count = int(std::min<qint64>(perUnit, r.groupCount - group + (byte - unitByte) / r.descSize));
    const std::vector<ExtGroupDesc> descs = ExtDescriptorsFromCopies(reader, r, unitByte, count, 0, -1);
    const std::size_t index = std::size_t((byte - unitByte) / r.descSize);
    if (index >= descs.size())
        return unread;
    // Blocks another group holds are not taken from a copy.
    if (ExtCopyClashes(r.groupDescList, group, descs[index], r))
        return unread;
    return descs[index];
}
