// Parsers of the Ext2/3/4 on-disk structures. Each takes bytes and the few
// geometry values it needs and returns a plain struct with a status; none of
// them reads a disk or touches Public. Every field is read through a bounds-
// checked little-endian reader at its named offset.
#pragma once

#include "fs/ext/ExtTypes.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class ExtParseStatus { Ok, NotPresent, Corrupt };

struct ExtParseResult {
    ExtParseStatus status = ExtParseStatus::Ok;
    const char* reason = "";
    bool ok() const { return status == ExtParseStatus::Ok; }
};

enum class ExtKind { Ext3, Ext4 };

// Feature bits this program looks at.
constexpr quint32 kExtIncompatFiletype = 0x0002;
constexpr quint32 kExtIncompatMetaBg = 0x0010;
constexpr quint32 kExtIncompatExtents = 0x0040;
constexpr quint32 kExtIncompat64Bit = 0x0080;
constexpr quint32 kExtIncompatFlexBg = 0x0200;
constexpr quint32 kExtRoCompatBigalloc = 0x0200;
constexpr quint32 kExtRoCompatSparseSuper = 0x0001;
constexpr quint32 kExtCompatSparseSuper2 = 0x0200;

// Inode flags.
constexpr quint32 kExtInodeExtentsFlag = 0x00080000;
constexpr quint32 kExtInodeInlineDataFlag = 0x10000000;

constexpr int kExtSuperblockBytes = 1024;
constexpr quint32 kExtRootInode = 2;
constexpr int kExtMaxBlockSize = 65536;

// A superblock that passed every check, with the values derived from it.
struct ExtSuperblock {
    quint32 inodesCountField = 0;
    quint32 firstDataBlock = 0;
    quint32 logBlockSize = 0;
    quint32 blocksPerGroup = 0;
    quint32 inodesPerGroup = 0;
    quint32 revLevel = 0;
    quint32 featureCompat = 0;
    quint32 featureIncompat = 0;
    quint32 featureRoCompat = 0;
    quint64 blockCount = 0;
    qint32 blockSize = 0;
    qint32 secPerBlock = 0;
    qint32 inodeSize = 0;
    qint32 descSize = 32;
    qint32 groupCount = 0;   // groups that begin inside the available space
    qint32 inodeCount = 0;   // all groups × inodesPerGroup
    qint64 totalSec = 0;     // blockCount × secPerBlock
    std::array<std::uint8_t, 16> uuid{};  // s_uuid
    quint32 firstMetaBg = 0;                   // s_first_meta_bg
    std::array<quint32, 2> backupGroups{};     // s_backup_bgs (sparse_super2)
    quint32 checksumSeed = 0;                  // s_checksum_seed (csum_seed)
    // Ext4 when the file system maps files by extents, Ext3 otherwise.
    ExtKind kind = ExtKind::Ext3;
};

// The one superblock check every creator of an Ext record uses. data holds
// the 1024 bytes of the superblock. availableSectors is what the disk holds
// from the superblock's partition start (0: unknown); a larger file system
// is accepted with its group count cut to the groups that begin there.
// Order: enough bytes, magic, each field against its legal set, derived
// values (overflow checked), size against availableSectors.
ExtParseResult ValidateExtSuperblock(const std::uint8_t* data, std::size_t size,
                                     qint64 availableSectors, ExtSuperblock* out);

// The 1024 superblock bytes holding the fields of sb that the validator
// reads (counts, sizes, features, revision 1), so geometry known from
// elsewhere (a scan record) goes through the same checks.
std::vector<std::uint8_t> EncodeExtSuperblock(const ExtSuperblock& sb);

// A new partition record from a validated superblock: the geometry fields
// set, both lists empty.
DbrInfoExt MakeExtRecord(const ExtSuperblock& sb, qint64 partitionStartSector);

// The record cut to a disk of diskSectors (0 or less: not known): no volume
// is listed past the disk's end, whatever its superblock claims.
void CutExtRecordToDisk(DbrInfoExt* record, qint64 diskSectors);

// First sector of the group-descriptor table: the block after the superblock.
qint64 ExtDescriptorTableSector(qint64 partitionStartSector, qint32 firstDataBlock,
                                qint32 secPerBlock);

// The geometry the descriptor and walk parsers check block numbers against.
struct ExtGeometry {
    qint64 partitionStartSector = 0;
    qint32 secPerBlock = 0;
    qint32 blockSize = 0;
    qint64 blockCount = 0;
    qint32 inodesPerGroup = 0;
    qint32 inodeSize = 0;
    // Without flex_bg a group's bitmaps and inode table lie in the group
    // itself (the kernel mounts no volume where they do not); 0: not known.
    qint32 blocksPerGroup = 0;
    qint32 firstDataBlock = 0;
    bool flexBg = true;
};
ExtGeometry ExtGeometryOf(const DbrInfoExt& record);

// Parses count descriptors of descSize bytes (32, or 64 and up with the
// 64-bit feature), of groups firstGroup on. A descriptor whose bitmaps or
// inode table lie outside the file system, or (without flex_bg) outside its
// own group, is appended marked invalid, so every group keeps its position.
// Fails only on bad arguments (too few bytes, unknown descriptor size).
ExtParseResult ParseExtGroupDescs(const std::uint8_t* data, std::size_t size, int descSize,
                                  int count, const ExtGeometry& geometry,
                                  std::vector<ExtGroupDesc>* out, qint64 firstGroup = 0);

// The inode fields this program uses.
struct ExtInode {
    quint16 mode = 0;
    quint64 size = 0;       // i_size_lo + low 16 bits of i_size_high << 32
    quint32 atime = 0;
    quint32 dtime = 0;      // deletion time; 0 while the inode is in use
    quint32 flags = 0;
    quint16 linksCount = 0;
    std::array<std::uint8_t, 60> iBlock{};  // block map or extent root
    bool isDirectoryMode() const { return (mode & 0xF000) == 0x4000; }
    bool isSymlinkMode() const { return (mode & 0xF000) == 0xA000; }
    // Neither freed nor unlinked: the inode belongs to a live file.
    bool inUse() const { return dtime == 0 && linksCount > 0; }
};
// The directory-entry type byte an inode's mode gives (1 file, 2 directory,
// 3 character device, 4 block device, 5 FIFO, 6 socket, 7 symbolic link; 0
// unknown), for volumes whose entries carry no type (no filetype feature).
quint8 ExtDirTypeFromMode(quint16 mode);

// data holds one inode of at least 128 bytes.
ExtParseResult ParseExtInode(const std::uint8_t* data, std::size_t size, ExtInode* out);

// The 15 block-map slots of i_block: 12 direct, single, double, triple indirect.
std::array<quint32, 15> ParseExtBlockMap(const std::array<std::uint8_t, 60>& iBlock);

// One entry of an extent node: an extent of a leaf (logical block, length,
// physical start) or an index entry (logical block, child node in start).
struct ExtExtentEntry {
    quint32 logicalBlock = 0;
    quint32 length = 0;      // blocks; an unwritten extent's stored length − 32768
    bool unwritten = false;
    quint64 start = 0;
};
struct ExtExtentNode {
    quint16 depth = 0;
    std::vector<ExtExtentEntry> entries;
};
// An extent header and its entries (60 bytes of i_block or one tree block).
// The entry count is capped by what the node can hold.
ExtParseResult ParseExtExtentNode(const std::uint8_t* data, std::size_t size, ExtExtentNode* out);

// One directory record.
struct ExtDirRecord {
    quint32 inode = 0;
    quint8 fileType = 0;
    int offset = 0;   // of the record, in the bytes parsed
    QByteArray name;  // raw UTF-8 bytes
};
// Slack of a live record: bytes between its name and the end of its record.
struct ExtDirSlack {
    int offset = 0;
    int length = 0;
};
struct ExtDirBlock {
    std::vector<ExtDirRecord> live;   // every valid record with an inode, "." and ".." too
    std::vector<ExtDirSlack> slacks;  // in record order
    // Named records whose inode was cleared when they were deleted (the
    // first record of a block keeps its place with inode 0).
    std::vector<ExtDirRecord> cleared;
};
// Parses one directory block of the linear format. Records whose inode is 0
// (a deleted first record, an htree node, a checksum tail), and records with
// an inode but no name, are stepped over by their length. The slack of a named record is kept when the record ends
// at a plausible record, at the checksum tail or at the block's end. A record that does not fit the block or its own length,
// or names an inode above inodeCount, ends the block (status Corrupt, with
// the records before it kept).
ExtParseResult ParseExtDirBlock(const std::uint8_t* data, std::size_t size, quint32 inodeCount,
                                ExtDirBlock* out);
// The deleted records surviving in one slack string.
std::vector<ExtDirRecord> ParseExtDeletedEntries(const std::uint8_t* data, std::size_t size,
                                                 quint32 inodeCount);
