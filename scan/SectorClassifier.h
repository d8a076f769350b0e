// The per-sector tests of the full scan, as pure functions over a block:
// which structure a 512-byte sector looks like, and whether it begins an
// exFAT entry set. No disk, no Public: a test calls them over any bytes.
#pragma once

#include <QList>
#include <QtGlobal>

#include <vector>

namespace scan {

constexpr int kScanSector = 512;

// The first of the structure tests that matches a sector, in the order the
// scan tries them.
enum class SectorKind : quint8 {
    None,
    NtfsBoot,       // EB 52 90 ... 55 AA
    Fat32Boot,      // EB 3C 90 / EB 58 90 ... 55 AA, or "FAT32" at 82 with 55 AA
    ExFatBoot,      // EB 76 90 ... 55 AA
    MftRecord,      // "FILE", update-sequence number repeated at the sector end
    Fat32Dir,       // the "." and ".." entries of a directory cluster
    ExFatRoot,      // label, bitmap, up-case table and a first file entry set
    Ext3Superblock, // 53 EF at 56, plausible block size and groups, 128-byte inodes
    Ext4Superblock, // the same with 256-byte inodes
    ExtRejected,    // an Ext magic whose block size or group counts make no sense
};

// A sector of a block that needs more than a glance.
struct SectorHit {
    int index = 0;                      // sector index in the block
    SectorKind kind = SectorKind::None;
    bool entrySet = false;              // also begins an exFAT file entry set
};

SectorKind ClassifySector(const uchar* b);
// Test 8: a file entry (live 0x85 with C0 C1, deleted 0x05 with 40 41 after
// it) whose secondary count is 2 to 18.
bool BeginsExFatEntrySet(const uchar* b);
// Every sector of the first `sectors` sectors of a block that matches a
// test, in order. An Ext magic rejected by its checks never counts as an
// entry set (the sector is done); everything else may be one as well.
QList<SectorHit> ClassifyBlock(const uchar* block, int sectors);
// The same into a vector the caller keeps (cleared first), so a reader that
// classifies block after block allocates nothing.
void ClassifyBlockInto(const uchar* block, int sectors, std::vector<SectorHit>& hits);

}  // namespace scan
