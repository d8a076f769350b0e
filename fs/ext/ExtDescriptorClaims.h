// The blocks group descriptors claim (two bitmaps and an inode table each),
// and the rule that keeps a descriptor taken from a copy of the table from
// naming blocks another group holds: copies left from an earlier geometry,
// or crafted, may name one inode table for every group, and the copy would
// then write one group's files with another's bytes. Pure.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QList>

// How strongly a descriptor holds its blocks: the table's own (never given
// up), a copy's claim of blocks in its own group, a copy's claim elsewhere
// (flex_bg puts a group's tables in another group: still taken while no
// other group claims them).
enum class ExtClaimStrength { CopyElsewhere = 0, CopyOwnGroup = 1, Table = 2 };

// Marks unread every valid descriptor from a copy one of whose blocks
// another group's descriptor claims at least as strongly. The table's own
// descriptors keep their places whatever they claim, as they always have.
// O(n log n) in the groups.
void ExtDropClashingCopies(QList<ExtGroupDesc>& descs, const DbrInfoExt& record);

// True when desc, taken for group from a copy, claims a block that another
// group's descriptor in descs claims at least as strongly. O(n).
bool ExtCopyClashes(const QList<ExtGroupDesc>& descs, qint64 group, const ExtGroupDesc& desc,
                    const DbrInfoExt& record);
