// The blocks group descriptors claim (two bitmaps and an inode table each),
// and the rule that keeps a descriptor taken from a copy of the table from
// naming blocks another group holds: copies left from an earlier geometry,
// or crafted, may name one inode table for every group, and the copy would
// then write one group's files with another's bytes. Pure.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QList>

#include <vector>

// How strongly a descriptor holds its blocks: the table's own (never given
// up), or a copy's. Two copies' claims of one block weigh the same wherever
// the block lies: with flex_bg the first group of a flex group holds its
// siblings' tables as well as its own, so a copy naming a sibling's table
// would look no less at home than the sibling's own.
enum class ExtClaimStrength { Copy = 0, Table = 1 };

// A descriptor's claims count while it is valid, and while it is unread with
// its claim kept (claimKept: its copies agree on blocks another group claims
// too), so two groups naming one table both give way, on every road.

// Marks unread every valid descriptor from a copy one of whose blocks
// another group's descriptor claims at least as strongly, keeping its claim
// (claimKept). The table's own descriptors keep their places whatever they
// claim, as they always have. O(n log n) in the groups.
void ExtDropClashingCopies(QList<ExtGroupDesc>& descs, const DbrInfoExt& record);

// True when desc, taken for group from a copy, claims a block that another
// group's descriptor in descs claims at least as strongly. O(n).
bool ExtCopyClashes(const QList<ExtGroupDesc>& descs, qint64 group, const ExtGroupDesc& desc,
                    const DbrInfoExt& record);

// The same, with the groups from unitFirst on taken from unit instead of
// descs (a unit just read again).
bool ExtCopyClashes(const QList<ExtGroupDesc>& descs, qint64 group, const ExtGroupDesc& desc,
                    const DbrInfoExt& record, qint64 unitFirst, const std::vector<ExtGroupDesc>& unit);
