/*
 * Counts, per group of one table unit, the descriptors that the readable copies give, and picks
 * the one given by strictly more copies than any other. Descriptors count as the same when their
 * three block places match, so stale free counts do not split a vote. add files each valid
 * descriptor under a matching candidate or a new one; decided tells the caller when to stop
 * reading copies; picks then gives each group its winner, or unread.
 */
#include "fs/ext/ExtDescriptorVotes.h"

#include <algorithm>

namespace {

// Only block places are compared; free counts are ignored.
bool SameBlocks(const ExtGroupDesc& a, const ExtGroupDesc& b)
{
    return a.blockBitmapSec == b.blockBitmapSec && a.inodeBitmapSec == b.inodeBitmapSec
        && a.inodeTableSec == b.inodeTableSec;
}

ExtGroupDesc Unread()
{
    ExtGroupDesc d;
    d.unread = true;
    return d;
}

}  // namespace

ExtDescriptorVotes::ExtDescriptorVotes(int count) : m_groups(std::size_t(std::max(count, 0)))
{
}

void ExtDescriptorVotes::add(const std::vector<ExtGroupDesc>& descs)
{
    // Descriptors past the unit's count are ignored; a shorter list votes for fewer groups.
    const std::size_t n = std::min(descs.size(), m_groups.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!descs[i].valid)
            continue;
        std::vector<Candidate>& group = m_groups[i];
        const auto same = std::find_if(group.begin(), group.end(),
                                       [&](const Candidate& c) { return SameBlocks(c.desc, descs[i]); });
        if (same != group.end()) {
            ++same->votes;
            continue;
        }
        Candidate c;
        c.desc = descs[i];
        // The stored candidate is always marked as from a copy, neither unread nor claim-kept,
        // whatever the copy's flags were.
        c.desc.unread = false;
        c.desc.claimKept = false;
        c.desc.fromCopy = true;
        c.votes = 1;
        group.push_back(c);
    }
}

bool ExtDescriptorVotes::decided(int copiesLeft) const
{
    if (copiesLeft <= 0)
        return true;
    for (const std::vector<Candidate>& group : m_groups) {
        int first = 0;
        int second = 0;
        for (const Candidate& c : group) {
            if (c.votes > first) {
                second = first;
                first = c.votes;
            } else if (c.votes > second) {
                second = c.votes;
            }
        }
        // The copies left could still tie the lead, or give a group no
        // copy has given yet.
        if (first <= second + copiesLeft)
            return false;
    }
    return true;
}

std::vector<ExtGroupDesc> ExtDescriptorVotes::picks() const
{
    std::vector<ExtGroupDesc> out;
    out.reserve(m_groups.size());
    for (const std::vector<Candidate>& group : m_groups) {
        const Candidate* best = nullptr;
        bool tie = false;
        for (const Candidate& c : group) {
            // A higher count clears an earlier tie: votes 1, 1, 2 give the 2 with no tie.
            if (!best || c.votes > best->votes) {
                best = &c;
                tie = false;
            } else if (c.votes == best->votes) {
                tie = true;
            }
        }
        out.push_back(best && !tie ? best->desc : Unread());
    }
    return out;
}

std::vector<ExtGroupDesc> ExtPickUnitDescriptors(const ExtUnitRead& table, const std::vector<ExtUnitRead>& copies,
                                                 int count)
{
    const std::size_t n = std::size_t(std::max(count, 0));
    if (table.read) {
        std::vector<ExtGroupDesc> out = table.descs;
        // Pads with default descriptors, or cuts, to exactly count.
        out.resize(n);
        for (ExtGroupDesc& d : out) {
            d.unread = false;
            d.fromCopy = false;
            d.claimKept = false;
        }
        return out;
    }
    ExtDescriptorVotes votes(count);
    for (const ExtUnitRead& copy : copies)
        if (copy.read)
            votes.add(copy.descs);
    return votes.picks();
}
