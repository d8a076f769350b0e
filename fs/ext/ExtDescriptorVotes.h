// Which descriptor a group takes from one unit of its table (a sector of
// descriptors) and the copies of that unit. The table that reads is taken
// as it stands. Where it fails, a group takes what more of its copies give
// than any other: copies left from an earlier layout, or crafted, pass their
// checksums and name other groups' tables, and the copies that agree with
// each other outvote them; copies that contradict each other as many
// against as many settle nothing. A copy that fails to read or fails its
// checks casts no vote and contradicts nothing, so one copy that reads where
// the others do not is taken (what is read through it is checked in turn,
// fs/ext/ExtCopiedInode.h). Pure: what each place gave comes in, the
// descriptors go out.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <vector>

// What one place of the unit gave: nothing (its read failed), or one
// descriptor per group, each valid only where it passed the checks a copy
// answers to (inside the volume, its checksum for its group).
struct ExtUnitRead {
    bool read = false;
    std::vector<ExtGroupDesc> descs;
};

// The copies of one unit counted as they are read, so reading can stop once
// no copy still to come could change a group's descriptor.
class ExtDescriptorVotes {
public:
    // count: the groups of the unit.
    explicit ExtDescriptorVotes(int count);

    // One copy that read; descriptors that are not valid give no vote.
    void add(const std::vector<ExtGroupDesc>& descs);

    // True when copiesLeft more copies could change no group's descriptor.
    bool decided(int copiesLeft) const;

    // Per group: the descriptor more copies give than any other (fromCopy
    // set), one copy's where no other gives the group validly; unread where
    // none does, or where copies tie. The order the copies came in does not
    // matter.
    std::vector<ExtGroupDesc> picks() const;

private:
    struct Candidate {
        ExtGroupDesc desc;
        int votes = 0;
    };
    std::vector<std::vector<Candidate>> m_groups;
};

// The unit's descriptors: the table's when it read (descriptors it gives
// outside the volume stay invalid, not unread: that is what the table says),
// else the copies' as ExtDescriptorVotes picks them. The claims other groups
// make are weighed afterwards, over the whole table (ExtDescriptorClaims.h).
std::vector<ExtGroupDesc> ExtPickUnitDescriptors(const ExtUnitRead& table, const std::vector<ExtUnitRead>& copies,
                                                 int count);
