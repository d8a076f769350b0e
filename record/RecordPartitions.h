// Which partitions of a record are kept, the record taken as a whole: the
// work a record causes is bounded by the disk it is applied to, not by its
// length. Pure: partitions and the disk's size in, a verdict out.
//  - A line that repeats a partition already kept (same kind, disk, start
//    and size) adds nothing; the lines under it may still complete the
//    partition it repeats when that one has none of its own.
//  - A partition whose structures lie where those of one already kept lie
//    (NTFS: the same MFT start and cluster size; FAT32 and exFAT: the same
//    FAT start, cluster area and cluster size; Ext: the full scan's own rule
//    for a further superblock copy, which for a line without a UUID asks for
//    the same geometry) is that volume again: its tree would be the same one.
//  - The partitions kept take at most kMaxDiskCover times the disk's sectors
//    between them (each counted as at least kMinPartitionCost): far more
//    than a scan finds on a disk (a volume over the remains of older ones),
//    and as each tree builder reads within the sectors its line gives it,
//    the opening's work stays a multiple of the disk's.
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <set>
#include <tuple>

namespace record {

constexpr qint64 kMaxDiskCover = 8;
constexpr qint64 kMinPartitionCost = 2048;

class RecordPartitions {
public:
    // diskSectors 0: unknown; then only the first two rules apply.
    explicit RecordPartitions(qint64 diskSectors) : m_diskSectors(diskSectors) {}

    struct Verdict {
        QString dropped;  // empty: kept (and counted) as partition `index` of its kind
        int repeats = -1; // a repeated line: the index of the partition it repeats
    };
    // index: the position the partition takes in the record's list of its kind when kept.
    Verdict admit(const NtfsPartitionInfo& p, int index);
    Verdict admit(const DbrInfoFat32& p, int index);
    Verdict admit(const DbrInfoExFat& p, int index);
    // The Ext list of that kind kept so far: its last entry gets `index`.
    Verdict admit(const DbrInfoExt& p, bool ext4, const QList<DbrInfoExt>& kept);

private:
    enum Kind { Ntfs, Fat32, ExFat, Ext3, Ext4 };
    using Line = std::tuple<int, qint32, qint64, qint64>;           // kind, disk, start, size
    using Layout = std::tuple<int, qint64, qint64, qint32>;         // kind, two structure sectors, cluster size
    Verdict admit(const Line& line, const Layout* layout, qint64 start, qint64 sectors, int index);

    qint64 m_diskSectors = 0;
    qint64 m_cost = 0;
    std::map<Line, int> m_lines;
    std::set<Layout> m_layouts;
};

}  // namespace record
