// Which Ext volumes the full scan places from superblock copies: a copy
// inside a placed volume of its layout is that volume's when it carries its
// UUID (whatever its counts) or its exact geometry; another UUID there is a
// volume made over it; another layout is another volume; and the disk
// bounds how many there are. A copy that is no placed volume's places one
// only where a second structure of its own bears it out (ExtBorneOutTest).
#include "scan/PlacedVolumes.h"

#include <gtest/gtest.h>

namespace {

constexpr quint8 kPlaced = 0xA1, kOther = 0xB2, kUnknown = 0;

// A volume of 1 KiB blocks, 8192 blocks and 2048 inodes a group, placed from
// its group-1 copy at copySector; every UUID byte is uuid (0: not known).
DbrInfoExt Volume(qint64 copySector, qint64 blockCount, quint8 uuid = kPlaced, qint32 blocksPerGroup = 8192,
                  qint32 blockSize = 1024)
{
    DbrInfoExt v;
    v.blockSize = blockSize;
    v.secPerBlock = blockSize / 512;
    v.firstDataBlock = blockSize == 1024 ? 1 : 0;
    v.blocksPerGroup = blocksPerGroup;
    v.inodesPerGroup = 2048;
    v.inodeSize = 256;
    v.secPerGroup = qint64(blocksPerGroup) * v.secPerBlock;
    v.partitionStartSector = copySector - v.secPerGroup - v.firstDataBlock * v.secPerBlock;
    v.blockCount = blockCount;
    v.totalSec = blockCount * v.secPerBlock;
    v.endSec = v.partitionStartSector + v.totalSec;
    v.uuid.fill(uuid);
    return v;
}

}  // namespace

TEST(PlacedVolumes, CopyInsideAVolumeOfItsLayoutIsThatVolumeWhenItNamesIt)
{
    constexpr qint64 kCopy = 2048 + 16386;  // the group-1 copy of a volume at sector 2048
    constexpr qint64 kBehind = 2048 + 131072 + 100;
    struct Case {
        const char* name;
        quint8 placedUuid;
        DbrInfoExt candidate;
        qint64 copySector;
        bool placedAlready;
    };
    const Case cases[] = {
        {"the copy itself", kPlaced, Volume(kCopy, 65536), kCopy, true},
        {"its UUID, another count, further in", kPlaced, Volume(kCopy + 4000, 70000), kCopy + 4000, true},
        {"its UUID, a smaller count, further in", kPlaced, Volume(kCopy + 6, 20000), kCopy + 6, true},
        {"its UUID, the last sector of the volume", kPlaced, Volume(2048 + 131070, 9), 2048 + 131070, true},
        {"another UUID and count inside: a volume made over it", kPlaced, Volume(kCopy + 4000, 20000, kOther),
         kCopy + 4000, false},
        {"another UUID, a larger count, inside", kPlaced, Volume(kCopy + 4000, 70000, kOther), kCopy + 4000, false},
        {"another UUID, the exact geometry inside", kPlaced, Volume(kCopy + 4000, 65536, kOther), kCopy + 4000, true},
        {"no UUID known, another count inside", kPlaced, Volume(kCopy + 4000, 20000, kUnknown), kCopy + 4000, false},
        {"neither UUID known, another count inside", kUnknown, Volume(kCopy + 4000, 20000, kUnknown), kCopy + 4000,
         false},
        {"neither UUID known, the exact geometry inside", kUnknown, Volume(kCopy + 4000, 65536, kUnknown),
         kCopy + 4000, true},
        {"the same geometry, overlapping from behind", kPlaced, Volume(kBehind, 65536, kOther), kBehind, true},
        {"its UUID, another count, behind the volume", kPlaced, Volume(kBehind, 70000), kBehind, false},
        {"another group layout inside", kPlaced, Volume(kCopy + 4000, 30000, kPlaced, 4096), kCopy + 4000, false},
        {"another block size inside", kPlaced, Volume(kCopy + 4000, 8000, kPlaced, 8192, 4096), kCopy + 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DbrInfoExt> placed{Volume(kCopy, 65536, c.placedUuid)};
        EXPECT_EQ(scan::PlacedAlready(placed, c.candidate, c.copySector), c.placedAlready);
    }
}

TEST(PlacedVolumes, TheDiskBoundsHowManyVolumesCopiesPlace)
{
    // 128 MiB: side by side, 15 volumes reach their group-1 copies (16,388 sectors each).
    constexpr qint64 kDisk = 262144;
    const DbrInfoExt v = Volume(16386, 65536);
    EXPECT_TRUE(scan::DiskHoldsAnotherVolume(0, v, 16386, kDisk));
    EXPECT_TRUE(scan::DiskHoldsAnotherVolume(29, v, 16386, kDisk));
    EXPECT_FALSE(scan::DiskHoldsAnotherVolume(30, v, 16386, kDisk));
    EXPECT_FALSE(scan::DiskHoldsAnotherVolume(16383, v, 16386, kDisk));
    // A disk smaller than one span still takes the volume its copy places.
    EXPECT_TRUE(scan::DiskHoldsAnotherVolume(1, v, 16386, 8192));
    EXPECT_FALSE(scan::DiskHoldsAnotherVolume(2, v, 16386, 8192));
}

TEST(PlacedVolumes, ACopyInsideAVolumeThatIsNotItsOwnIsAVolumeMadeOverIt)
{
    using scan::ExtCopyVerdict;
    constexpr qint64 kCopy = 2048 + 16386;  // the group-1 copy of a volume at sector 2048
    constexpr qint64 kInside = kCopy + 4000;
    constexpr qint64 kBehind = 2048 + 131072 + 100;
    struct Case {
        const char* name;
        DbrInfoExt candidate;
        qint64 copySector;
        ExtCopyVerdict verdict;
    };
    const Case cases[] = {
        {"the copy itself", Volume(kCopy, 65536), kCopy, ExtCopyVerdict::PlacedCopy},
        {"its UUID, another count", Volume(kInside, 70000), kInside, ExtCopyVerdict::PlacedCopy},
        {"another UUID and count", Volume(kInside, 20000, kOther), kInside, ExtCopyVerdict::InsideAnother},
        {"no UUID known, another count", Volume(kInside, 20000, kUnknown), kInside,
         ExtCopyVerdict::InsideAnother},
        {"8 blocks a group, a UUID of its own", Volume(kInside, 65535, kOther, 8), kInside,
         ExtCopyVerdict::InsideAnother},
        {"8 blocks a group, the volume's UUID", Volume(kInside, 65535, kPlaced, 8), kInside,
         ExtCopyVerdict::InsideAnother},
        {"another block size", Volume(kInside, 8000, kOther, 8192, 4096), kInside, ExtCopyVerdict::InsideAnother},
        {"the volume's last sector", Volume(2048 + 131071, 20000, kOther), 2048 + 131071,
         ExtCopyVerdict::InsideAnother},
        {"the first sector past the volume", Volume(2048 + 131072, 20000, kOther), 2048 + 131072,
         ExtCopyVerdict::NewVolume},
        {"behind the volume", Volume(kBehind, 70000, kOther, 8), kBehind, ExtCopyVerdict::NewVolume},
        {"the same geometry, overlapping from behind", Volume(kBehind, 65536, kOther), kBehind,
         ExtCopyVerdict::PlacedCopy},
    };
    const QList<DbrInfoExt> placed{Volume(kCopy, 65536)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::JudgeExtCopy(placed, c.candidate, c.copySector), c.verdict);
        // Over both lists: the volume in either, or in neither.
        EXPECT_EQ(scan::JudgeExtCopy({}, placed, c.candidate, c.copySector), c.verdict);
        EXPECT_EQ(scan::JudgeExtCopy(placed, {}, c.candidate, c.copySector), c.verdict);
        EXPECT_EQ(scan::JudgeExtCopy({}, {}, c.candidate, c.copySector), ExtCopyVerdict::NewVolume);
    }
    // A copy of one list's volume is a copy, whatever the other list holds.
    const QList<DbrInfoExt> other{Volume(kCopy, 65536, kOther, 8)};
    EXPECT_EQ(scan::JudgeExtCopy(other, placed, Volume(kInside, 70000), kInside), ExtCopyVerdict::PlacedCopy);
}
