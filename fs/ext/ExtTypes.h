// Ext3/Ext4 partition, group-descriptor and entry records shared through Public.
#pragma once

#include "core/DiskTypes.h"
#include "fs/ext/ExtName.h"

#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>
#include <memory>

class ExtTableTries;

// One block group: the block numbers of its descriptor turned into absolute sectors.
struct ExtGroupDesc {
    qint64 blockBitmapSec = 0;
    qint64 inodeBitmapSec = 0;
    qint64 inodeTableSec = 0;
    // False when the descriptor could not be read or names blocks outside the
    // partition; the entry keeps its group's position so later groups stay put.
    bool valid = false;
    // Neither the table nor any copy of it could be read here: the group's
    // inodes are not known, and are read again (descriptor first) by the copy.
    bool unread = false;
    // Taken from a copy of the table, not from the table's own place: it
    // gives way to the table's own where the two claim the same blocks.
    bool fromCopy = false;
    // Unread, yet the blocks above are what the group's copies agree on:
    // another group claims them too. Not taken, but still held against the
    // other groups' copies whenever one of them is read again.
    bool claimKept = false;
};

// A group whose descriptor could not be read now: read again later.
inline ExtGroupDesc ExtUnreadDesc()
{
    ExtGroupDesc d;
    d.unread = true;
    return d;
}

// The checksum each group descriptor carries, from the superblock's features:
// none, CRC-16 seeded with the UUID's (gdt_csum), or CRC-32C seeded with
// s_csum_seed (metadata_csum).
struct ExtDescriptorChecksum {
    enum class Kind { None, Crc16, Crc32c };
    Kind kind = Kind::None;
    quint32 seed = 0;
};

// Where a volume keeps copies of its descriptor table, from its superblock's
// features. The defaults (sparse_super) name only groups that hold a copy
// whatever the features, for a record whose superblock was not read.
struct ExtDescriptorLayout {
    bool sparseSuper = true;                 // copies in groups 0, 1 and powers of 3, 5, 7
    bool sparseSuper2 = false;               // copies only in the two groups below
    std::array<quint32, 2> backupGroups{};   // s_backup_bgs
    bool metaBg = false;                     // descriptor blocks past firstMetaBg lie in their meta group
    quint32 firstMetaBg = 0;
    // Bitmaps and inode tables may lie outside their groups; true (the
    // lenient rule) for a record whose superblock was not read.
    bool flexBg = true;
    // What a descriptor read from a copy must verify against; none for a
    // record whose superblock was not read.
    ExtDescriptorChecksum checksum;
    // False for a volume known by a record line alone until its superblock
    // (or a backup) is read again: the descriptor size and checksum are not
    // known then, and no descriptor is read by a guess of them.
    bool known = true;
};

// One file or directory of an Ext partition.
struct ExtFileInfo {
    ExtName fileName;                 // UTF-8 name; empty for the root
    qint64 fileSize = 0;              // from the inode
    // Last access (i_atime), seconds since 1970 UTC; -1 when the inode could not
    // be read. Kept as a number: the text is made only for rows that are shown.
    qint64 accessTime = -1;
    QList<int> childFileIndexList;    // for a directory: indexes into fileInfoList
    // The inode the entry was read from; 0 when it is not known or could not
    // be trusted. Its runs are mapped from it again when needed
    // (ExtEntryRuns), not kept.
    quint32 inode = 0;
    quint8 deleted = 0;               // 1 when found in the slack of a live entry
    quint8 fileType = 0;              // directory-entry type byte; 2 = directory
    // 1 when the inode's sector could not be read by the scan: the entry keeps
    // the inode's number but no size or time, and the copy reads them then.
    quint8 inodeUnread = 0;
    // A folder whose contents the scan could not read whole (its own
    // structures lay on unreadable sectors): the copy reads it again
    // (fs/FolderAgain.h), and lists it while it still fails.
    quint8 contentsUnread = 0;
    // Where the entry lies: the disk byte of its directory record; -1 for the
    // root. A folder read again tells its entries apart by it, not by their
    // names, which may repeat (a deleted record beside a live one).
    qint64 entryPos = -1;
};
// Every member may be moved by its bytes: the entry list grows by realloc
// without copying the entries, and keeps them in one block, not one each.
Q_DECLARE_TYPEINFO(ExtFileInfo, Q_MOVABLE_TYPE);

// One Ext3 or Ext4 partition. Every creator fills it from a superblock that
// passed ValidateExtSuperblock (fs/ext/ExtParse.h).
struct DbrInfoExt {
    qint32 firstDataBlock = 0;
    qint32 blocksPerGroup = 0;
    qint32 inodesPerGroup = 0;
    qint32 inodeCount = 0;         // groups × inodesPerGroup: highest valid inode number
                                   // (counts the groups past the disk's end too)
    qint64 blockCount = 0;         // highest valid block number + 1
    qint64 secPerGroup = 0;
    qint64 partitionStartSector = 0;
    qint64 totalSec = 0;           // blockCount × secPerBlock
    qint32 groupCount = 0;
    qint32 blockSize = 0;
    qint32 secPerBlock = 0;
    qint32 inodeSize = 0;          // s_inode_size: the stride of the inode tables
    qint64 endSec = 0;             // first sector after the partition
    QVector<ExtFileInfo> fileInfoList;
    // Where the names of fileInfoList's entries are kept (shared by copies of the record).
    std::shared_ptr<ExtNameStore> names;
    QList<ExtGroupDesc> groupDescList;
    qint32 descSize = 32;          // 32, or s_desc_size with the 64-bit feature
    // s_uuid, the same in every superblock copy of the volume; all zero when
    // not known (a record line carries none).
    std::array<quint8, 16> uuid{};
    ExtDescriptorLayout descriptorLayout;
    // What the pass under way learned reading the volume's descriptor table
    // (fs/ext/ExtTableTries.h), shared by every copy of the record; null for
    // a record made by hand, whose reads then ask the disk every time.
    std::shared_ptr<ExtTableTries> tableTries;
};
