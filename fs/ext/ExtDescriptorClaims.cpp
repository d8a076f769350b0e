/*
 * Detects descriptors taken from table copies whose bitmap or inode-table sectors overlap sectors
 * another group claims. Each claiming descriptor yields three sector-range Claims, each with a
 * strength of Copy or Table. ExtDropClashingCopies sorts all claims by start, then sweeps forward
 * tracking the furthest ends seen and backward tracking the earliest starts. In both sweeps,
 * BestTwo keeps for each strength the two best values from different groups, so a group's own
 * claims never count against it. ExtCopyClashes instead checks one descriptor against every other
 * group directly, optionally letting a freshly read unit override part of the list.
 */
#include "fs/ext/ExtDescriptorClaims.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace {

struct Claim {
    qint64 start = 0;  // sectors, [start, end)
    qint64 end = 0;
    qint64 group = 0;
    // An ExtClaimStrength value stored as int; it indexes the per-strength BestTwo vectors.
    int strength = 0;
    int index = 0;  // into the descriptor list
};

qint64 TableSectors(const DbrInfoExt& r)
{
    if (r.blockSize <= 0)
        return 0;
    // Table size rounded up to whole blocks: 8192 inodes of 256 bytes in 4096-byte blocks gives
    // 512 blocks, which at 8 sectors per block is 4096 sectors.
    const qint64 blocks = (qint64(r.inodesPerGroup) * r.inodeSize + r.blockSize - 1) / r.blockSize;
    return std::max<qint64>(1, blocks) * r.secPerBlock;
}

// The three claims of group's descriptor.
std::array<Claim, 3> ClaimsOf(const DbrInfoExt& r, const ExtGroupDesc& d, qint64 group, int index)
{
    // Each bitmap spans one block; the max guards against a zero secPerBlock.
    const qint64 block = std::max(1, r.secPerBlock);
    const std::array<std::pair<qint64, qint64>, 3> spans{{{d.blockBitmapSec, block},
                                                         {d.inodeBitmapSec, block},
                                                         {d.inodeTableSec, TableSectors(r)}}};
    std::array<Claim, 3> out;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        Claim& c = out[k];
        c.start = spans[k].first;
        // Every claim is at least one sector long, so even a zero-length span can overlap.
        c.end = spans[k].first + std::max<qint64>(1, spans[k].second);
        c.group = group;
        c.index = index;
        c.strength = d.fromCopy ? int(ExtClaimStrength::Copy) : int(ExtClaimStrength::Table);
    }
    return out;
}

// The number of strengths (Copy, Table), which is the length of the ends and starts vectors.
constexpr int kLevels = 2;

// Whether a descriptor's blocks count as claimed.
bool Claims(const ExtGroupDesc& d) { return d.valid || (d.unread && d.claimKept); }

// The two best values seen at one strength, from two different groups.
struct BestTwo {
    // value[0] is the best and value[1] the runner-up; both start at the worst value the caller
    // gives.
    qint64 value[2];
    qint64 group[2] = {-1, -1};
    explicit BestTwo(qint64 worst) : value{worst, worst} {}
    template <class Better>
    void offer(qint64 v, qint64 g, Better better)
    {
        // A repeat offer from the leading group can only improve its own slot, so the two slots
        // never hold the same group.
        if (g == group[0]) {
            if (better(v, value[0]))
                value[0] = v;
            return;
        }
        if (better(v, value[0])) {
            value[1] = value[0];
            group[1] = group[0];
            value[0] = v;
            group[0] = g;
        } else if (better(v, value[1])) {
            value[1] = v;
            group[1] = g;
        }
    }
    // The best value of a group other than g.
    qint64 other(qint64 g) const { return group[0] != g ? value[0] : value[1]; }
};

}  // namespace

void ExtDropClashingCopies(QList<ExtGroupDesc>& descs, const DbrInfoExt& r)
{
    std::vector<Claim> claims;
    bool anyCopy = false;
    for (int i = 0; i < descs.size(); ++i) {
        if (!Claims(descs[i]))
            continue;
        // Only valid copies can be dropped, so with none the sweeps are skipped.
        anyCopy = anyCopy || (descs[i].fromCopy && descs[i].valid);
        for (const Claim& c : ClaimsOf(r, descs[i], i, i))
            claims.push_back(c);
    }
    if (!anyCopy)
        return;
    // Between them the two sweeps find, for every claim, each overlapping claim of another group
    // at its strength or above: earlier ones by their ends, later ones by their starts.
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.start < b.start; });
    std::vector<char> drop(std::size_t(descs.size()), 0);
    const auto larger = [](qint64 a, qint64 b) { return a > b; };
    const auto smaller = [](qint64 a, qint64 b) { return a < b; };
    // Claims starting before each one (or with it): does one of another
    // group, at least as strong, reach past its start?
    std::vector<BestTwo> ends(kLevels, BestTwo(std::numeric_limits<qint64>::min()));
    for (const Claim& c : claims) {
        // A Copy claim checks both levels, a Table claim only Table; drops marked on table
        // descriptors are ignored below.
        for (int s = c.strength; s < kLevels; ++s)
            if (ends[std::size_t(s)].other(c.group) > c.start)
                drop[std::size_t(c.index)] = 1;
        // Offered after the check, so a claim is never tested against itself.
        ends[std::size_t(c.strength)].offer(c.end, c.group, larger);
    }
    // Claims starting after each one: does one of another group, at least
    // as strong, start before its end?
    std::vector<BestTwo> starts(kLevels, BestTwo(std::numeric_limits<qint64>::max()));
    for (auto it = claims.rbegin(); it != claims.rend(); ++it) {
        for (int s = it->strength; s < kLevels; ++s)
            if (starts[std::size_t(s)].other(it->group) < it->end)
                drop[std::size_t(it->index)] = 1;
        starts[std::size_t(it->strength)].offer(it->start, it->group, smaller);
    }
    for (int i = 0; i < descs.size(); ++i) {
        ExtGroupDesc& d = descs[i];
        // Only valid descriptors from copies give way; the table's own are left as they are.
        if (drop[std::size_t(i)] && d.fromCopy && d.valid) {
            d.valid = false;
            d.unread = true;
            // The claim is kept, so other copies naming the same blocks still clash with this one.
            d.claimKept = true;
        }
    }
}

bool ExtCopyClashes(const QList<ExtGroupDesc>& descs, qint64 group, const ExtGroupDesc& desc,
                    const DbrInfoExt& r)
{
    // No unit overrides descs.
    return ExtCopyClashes(descs, group, desc, r, 0, {});
}

bool ExtCopyClashes(const QList<ExtGroupDesc>& descs, qint64 group, const ExtGroupDesc& desc,
                    const DbrInfoExt& r, qint64 unitFirst, const std::vector<ExtGroupDesc>& unit)
{
    if (!desc.valid || !desc.fromCopy)
        return false;
    // The index argument is not used by the overlap test here.
    const std::array<Claim, 3> mine = ClaimsOf(r, desc, group, 0);
    const qint64 unitEnd = unitFirst + qint64(unit.size());
    // The range covers the unit even where it extends past descs.
    const qint64 groups = std::max<qint64>(descs.size(), unit.empty() ? 0 : unitEnd);
    for (qint64 i = 0; i < groups; ++i) {
        const bool inUnit = i >= unitFirst && i < unitEnd;
        if (i == group || (!inUnit && i >= descs.size()))
            continue;
        // Groups inside the unit's range are taken from the unit, not from descs.
        const ExtGroupDesc& other = inUnit ? unit[std::size_t(i - unitFirst)] : descs[int(i)];
        if (!Claims(other))
            continue;
        for (const Claim& theirs : ClaimsOf(r, other, i, int(i)))
            for (const Claim& c : mine)
                if (theirs.strength >= c.strength && theirs.start < c.end && c.start < theirs.end)
                    return true;
    }
    return false;
}
