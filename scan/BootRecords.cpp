/*
 * Turns boot sectors and superblocks found by the partition search into partition records counted
 * in 512-byte disk sectors, and decides whether a find is borne out by the disk around it. The
 * checks read further sectors through the caller's SectorRead: for exFAT the FAT mark and both
 * boot regions, and for FAT32 the FAT mark, the boot-sector pair with its FSInfo sectors, or the
 * root directory. The overlap tests tell whether a candidate shares sectors with volumes already
 * placed.
 */
#include "scan/BootRecords.h"

#include "core/ByteView.h"
#include "fs/exfat/ExFatParse.h"
#include "fs/ext/ExtParse.h"
#include "fs/fat32/Fat32Parse.h"
#include "fs/ntfs/MftPlace.h"
#include "scan/PartitionSearchChecks.h"

#include <cstring>
#include <limits>
#include <vector>

namespace scan {

NtfsPartitionInfo MakeNtfsRecord(const NtfsBootSector& boot, qint64 start, qint32 diskNum)
{
    NtfsPartitionInfo p;
    p.diskNum = diskNum;
    p.fsType = QStringLiteral("NTFS");
    p.secPerCluster = boot.secPerCluster;
    p.partitionStartSector = start;
    p.partitionSizeSec = boot.totalSectors;
    // Both factors are bounded (48 and 8 bits), so the product cannot overflow.
    p.mftStartSec = start + boot.mftCluster * boot.secPerCluster;
    return p;
}

bool MakeExFatRecord(const ExFatBootSector& boot, qint64 start, qint32 diskNum, DbrInfoExFat* out,
                     qint64 availableSectors)
{
    if (boot.status != ParseStatus::Ok || !out || start < 0)
        return false;
    // The boot sector counts in the volume's own sectors (512 bytes to 4 KiB);
    // the record counts 512-byte disk sectors, as every reader of it does.
    const int unitShift = boot.bytesPerSectorShift - 9;
    const int clusterShift = boot.secPerClusterShift + unitShift;
    if (unitShift < 0 || unitShift > 3 || boot.secPerClusterShift < 0 || clusterShift > 16)
        return false;  // clusters of at most 32 MiB
    const qint64 unit = qint64(1) << unitShift;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // scaled answers kMax on overflow, and each scaled value is checked against kMax below, so no
    // product wraps.
    const auto scaled = [&](qint64 v) { return v < -(kMax / unit) || v > kMax / unit ? kMax : v * unit; };
    const qint64 volumeLength = scaled(qMax<qint64>(boot.volumeLength, 0));
    const qint64 fatOffset = scaled(boot.fatOffset);
    const qint64 heapOffset = scaled(boot.heapOffset);
    const qint64 fatLength = scaled(boot.fatLength);
    if (volumeLength == kMax || fatOffset == kMax || heapOffset == kMax || fatLength == kMax
        || heapOffset < 0 || start > kMax - heapOffset || (fatOffset > 0 && start > kMax - fatOffset))
        return false;
    // Every walk is bounded by the cluster count: a count beyond what the
    // volume holds would send chains through space that holds no clusters.
    qint64 volumeSectors = volumeLength;
    // The space the caller can see bounds the volume: it replaces a length of 0 or one that
    // reaches beyond it.
    if (availableSectors > 0 && (volumeSectors == 0 || volumeSectors > availableSectors))
        volumeSectors = availableSectors;
    qint64 clusterCount = boot.clusterCount;
    if (volumeSectors > 0) {
        // Example: 1000000 sectors with the heap at 32768 and clusterShift 6 leave (1000000 −
        // 32768) >> 6 = 15113 clusters.
        const qint64 heapClusters = (volumeSectors - heapOffset) >> clusterShift;
        if (heapClusters < 1)
            return false;  // the heap begins past the volume's end
        clusterCount = qMin(clusterCount, heapClusters);
    }
    DbrInfoExFat p;
    p.diskNum = diskNum;
    p.partitionStartSector = start;
    p.volumeLength = volumeLength;
    p.secPerCluster = 1 << clusterShift;
    p.bytesPerSector = 1 << boot.bytesPerSectorShift;
    p.fatStartSec = start + fatOffset;
    p.fatLength = qint32(qMin<qint64>(fatLength, std::numeric_limits<qint32>::max()));
    p.heapStartSec = start + heapOffset;
    p.rootCluster = qint32(qMin<qint64>(boot.rootCluster, std::numeric_limits<qint32>::max()));
    // Clusters are numbered from 2, so cluster 0 would lie two clusters before the heap; a heap at
    // 10000 with 64-sector clusters gives 9872.
    p.cluster0Sec = p.heapStartSec - 2 * qint64(p.secPerCluster);
    p.clusterCount = qint32(qMin<qint64>(clusterCount, std::numeric_limits<qint32>::max()));
    *out = p;
    return true;
}

qint64 ExFatBackupBootOffset(const ExFatBootSector& boot)
{
    // The shift is clamped to 0..3, the range MakeExFatRecord accepts, so a bad field still yields
    // a bounded offset in 512-byte sectors.
    return qint64(kExFatBackupBootSector) << qBound(0, boot.bytesPerSectorShift - 9, 3);
}

qint64 LocateExFatStart(const ExFatBootSector& boot, qint64 T, const SectorRead& read, bool* fatMarked)
{
    if (fatMarked)
        *fatMarked = false;
    if (boot.status != ParseStatus::Ok || T < 0 || !read)
        return -1;
    const qint64 fatOffset = boot.fatOffset << qBound(0, boot.bytesPerSectorShift - 9, 3);
    unsigned char fat[512];
    // T is first taken as the main boot sector, and a FAT mark at its FAT offset confirms it.
    if (!read(T + fatOffset, fat))
        return -1;
    if (IsExFatFatStart(fat, sizeof fat)) {
        if (fatMarked)
            *fatMarked = true;
        return T;
    }
    // The backup boot sector names the same FAT, counted from the volume's start.
    const qint64 P = T - ExFatBackupBootOffset(boot);
    // Otherwise T is taken as the backup boot sector and P as the volume start; a FAT mark there
    // makes P the start.
    if (P + fatOffset < 0 || !read(P + fatOffset, fat))
        return -1;
    if (!IsExFatFatStart(fat, sizeof fat))
        return T;
    // A mark found at P + fatOffset is of no use when P itself lies before the disk's start.
    if (P < 0)
        return -1;
    if (fatMarked)
        *fatMarked = true;
    return P;
}

bool ExFatBootRegionsAgree(const ExFatBootSector& boot, qint64 start, const SectorRead& read)
{
    if (boot.status != ParseStatus::Ok || start < 0 || !read || boot.bytesPerSectorShift < 9
        || boot.bytesPerSectorShift > 12)
        return false;
    const int bytesPerSector = 1 << boot.bytesPerSectorShift;
    // The main region is followed directly by the backup region, so both are read in one pass of
    // 512-byte reads from start.
    const std::size_t regionBytes = std::size_t(exfat::kBootRegionSectors) * std::size_t(bytesPerSector);
    std::vector<unsigned char> regions(2 * regionBytes);
    for (std::size_t k = 0; k < regions.size() / 512; ++k) {
        if (!read(start + qint64(k), regions.data() + k * 512))
            return false;
    }
    return ExFatBootRegionsBearOut(regions.data(), regions.data() + regionBytes, regionBytes, bytesPerSector);
}

bool ExFatBootRegionsBearOut(const unsigned char* main, const unsigned char* backup, std::size_t regionBytes,
                             int bytesPerSector)
{
    if (!main || !backup || bytesPerSector < 512
        || regionBytes < std::size_t(exfat::kBootRegionSectors) * std::size_t(bytesPerSector))
        return false;
    if (!exfat::BootRegionChecksumHolds(backup, regionBytes, bytesPerSector))
        return false;
    // checksumAt is the region's last sector, the checksum sector, and the first four bytes of
    // main and backup must match there.
    const std::size_t checksumAt = std::size_t(exfat::kBootRegionSectors - 1) * std::size_t(bytesPerSector);
    if (exfat::BootRegionChecksumHolds(main, regionBytes, bytesPerSector)
        && std::memcmp(main + checksumAt, backup + checksumAt, 4) == 0)
        return true;
    // The backup stands for a main region whose checksum fails (its boot
    // code overwritten, say) only as a boot sector of the very layout the
    // main boot sector names.
    return ParseExFatBootSector(backup, 512).status == ParseStatus::Ok
        && exfat::BootSectorLayoutsAgree(main, regionBytes, backup, regionBytes);
}

bool MakeExtRecordFromSuperblock(const unsigned char* superblock, int size, qint64 start,
                                 qint64 availableSectors, bool* ext4, DbrInfoExt* out)
{
    if (!superblock || size < kExtSuperblockBytes || !out || start < 0)
        return false;
    ExtSuperblock sb;
    if (!ValidateExtSuperblock(superblock, std::size_t(size), qMax<qint64>(availableSectors, 0), &sb).ok())
        return false;
    *out = ::MakeExtRecord(sb, start);
    if (ext4)
        *ext4 = sb.kind == ExtKind::Ext4;
    return true;
}

bool ExtSuperblockIsOneGroup(const unsigned char* superblock, int size)
{
    // Byte offsets of the ext superblock fields: block count, first data block, blocks per group,
    // incompatible features and the high half of the block count.
    constexpr int kBlocksCount = 4, kFirstDataBlock = 20, kBlocksPerGroup = 32, kIncompat = 96, kBlocksCountHi = 336;
    if (!superblock || size < 512)
        return false;
    const bytes::ByteView v = bytes::ByteView::Of(superblock, size);
    const quint64 blocksPerGroup = v.le32(kBlocksPerGroup);
    quint64 blocks = v.le32(kBlocksCount);
    // The high 32 bits are added only when the 64-bit feature is set.
    if (v.le32(kIncompat) & kExtIncompat64Bit)
        blocks |= quint64(v.le32(kBlocksCountHi)) << 32;
    const quint64 first = v.le32(kFirstDataBlock);
    // Example: 8192 blocks, first data block 1 and 8192 blocks per group leave 8191, which is one
    // group; a blocksPerGroup of 0 never qualifies.
    return blocksPerGroup > 0 && blocks > first && blocks - first <= blocksPerGroup;
}

qint64 Fat32MarkSector(const DbrInfoFat32& r, Fat32MarkAt at)
{
    // The second FAT is used only when there are exactly two; any other count falls back to the
    // first.
    return at == Fat32MarkAt::SecondFat && r.fatCount == 2 ? r.fatStartSec + qint64(r.fatSize) : r.fatStartSec;
}

bool Fat32RootSectorLooksRight(const unsigned char* sector, int size, qint32 clusterCount)
{
    constexpr int kAttr = 11, kClusterHigh = 20, kClusterLow = 26;
    // A first byte of 0 marks an empty directory, which fails here.
    if (!sector || size < kFat32EntryBytes || sector[0] == 0 || !Fat32LooksLikeDirCluster(sector, size))
        return false;
    const bytes::ByteView v = bytes::ByteView::Of(sector, size);
    for (int at = 0; at + kFat32EntryBytes <= size && sector[at] != 0; at += kFat32EntryBytes) {
        const quint8 attr = sector[at + kAttr];
        if (attr == 0x0F || sector[at] == 0xE5 || (attr & 0x08))
            continue;  // long-name pieces, deleted entries and the label name no cluster
        const quint32 cluster = quint32(v.le16(at + kClusterHigh)) << 16 | v.le16(at + kClusterLow);
        // A cluster of 0 is allowed, and any other must lie in [2, clusterCount); a clusterCount
        // of 0 or less lets no nonzero cluster through.
        if (cluster != 0 && (cluster < 2 || cluster >= quint32(qMax(clusterCount, 0))))
            return false;
    }
    return true;
}

bool Fat32IsFsInfo(const unsigned char* sector, int size)
{
    if (!sector || size < 512)
        return false;
    const bytes::ByteView v = bytes::ByteView::Of(sector, size);
    // The three FSInfo signatures at offsets 0, 484 and 508.
    return v.le32(0) == 0x41615252u && v.le32(484) == 0x61417272u && v.le32(508) == 0xAA550000u;
}

Fat32Witness Fat32FindWitness(const unsigned char* boot, const DbrInfoFat32& r, Fat32MarkAt at,
                              const SectorRead& read)
{
    constexpr int kSector = 512;
    if (!boot || !read)
        return Fat32Witness::None;
    Q_UNUSED(at);
    unsigned char s[kSector];
    // The other FAT's mark is no witness: four bytes a lookalike of a boot
    // sector carries as easily as the boot sector itself.
    // The main boot sector and its backup, each followed by its FSInfo
    // sector: the find is one of them, and the other must describe the same
    // volume (the BPB up to the backup's own place).
    constexpr int kBpbFirst = 0x0B, kBpbEnd = 0x34, kFsInfoAt = 0x30;
    // fsInfo is the FSInfo sector number from the found boot sector; it must lie after the boot
    // sector and before the backup's place, or no pair is tried.
    const qint64 fsInfo = bytes::ByteView::Of(boot, kSector).le16(kFsInfoAt);
    bool pair = fsInfo >= 1 && fsInfo < kFat32BackupBootSector;
    for (qint64 sector : {r.partitionStartSector, r.partitionStartSector + kFat32BackupBootSector}) {
        // Both the boot sector at the partition start and the backup must end in 55 AA, match the
        // found boot sector's bytes from 0x0B up to 0x34, and have an FSInfo sector fsInfo sectors
        // after them.
        pair = pair && read(sector, s) && s[510] == 0x55 && s[511] == 0xAA
            && std::memcmp(s + kBpbFirst, boot + kBpbFirst, kBpbEnd - kBpbFirst) == 0
            && read(sector + fsInfo, s) && Fat32IsFsInfo(s, kSector);
    }
    if (pair)
        return Fat32Witness::BootPair;
    // Failing the pair, a root cluster within [2, clusterCount) whose sector passes
    // Fat32RootSectorLooksRight will do.
    if (r.rootCluster >= 2 && r.rootCluster < r.clusterCount && read(r.ClusterSector(r.rootCluster), s)
        && Fat32RootSectorLooksRight(s, kSector, r.clusterCount))
        return Fat32Witness::RootDirectory;
    return Fat32Witness::None;
}

Fat32RecordStatus MakeFat32Record(const unsigned char* boot, qint64 start, qint32 diskNum, qint64 diskSectors,
                                  Fat32MarkAt at, const SectorRead& read, DbrInfoFat32* out, bool* markUnread)
{
    constexpr int kSector = 512;
    if (markUnread)
        *markUnread = false;
    const Fat32BootParse parse = ParseFat32BootSector(boot, kSector, start, diskSectors);
    if (parse.status != Fat32Status::Ok || !out)
        return Fat32RecordStatus::NotFat32;
    const DbrInfoFat32& r = parse.record;
    bool unread = false;
    // With FirstFatUnlessText and the FAT32 text in the boot sector, no FAT sector is read at all.
    if (!(at == Fat32MarkAt::FirstFatUnlessText && parse.fat32Text)) {
        unsigned char fat[kSector];
        if (!read || !read(Fat32MarkSector(r, at), fat)) {
            // An unreadable FAT sector is forgiven only when the caller passes markUnread and a
            // witness bears the volume out; the result is then Ok with *markUnread true.
            if (!markUnread || Fat32FindWitness(boot, r, at, read) == Fat32Witness::None)
                return Fat32RecordStatus::Unreadable;
            unread = true;
        } else if (!Fat32IsFatStart(fat, kSector)) {
            // A FAT sector that reads but lacks the mark rejects the record, whatever witness
            // there might be.
            return Fat32RecordStatus::NoFatMark;
        }
    }
    *out = r;
    out->diskNum = diskNum;
    if (markUnread)
        *markUnread = unread;
    return Fat32RecordStatus::Ok;
}

namespace {

// Whether [start, start + sectors) shares a sector with [otherStart, otherStart + otherSectors).
bool RangesMeet(qint64 start, qint64 sectors, qint64 otherStart, qint64 otherSectors)
{
    if (sectors <= 0 || otherSectors <= 0)
        return false;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // Ends saturate at kMax instead of overflowing. Ranges are half-open, so [100, 150) and [150,
    // 200) do not meet, while [100, 150) and [149, 200) do.
    const qint64 end = start > kMax - sectors ? kMax : start + sectors;
    const qint64 otherEnd = otherStart > kMax - otherSectors ? kMax : otherStart + otherSectors;
    return start < otherEnd && otherStart < end;
}

}  // namespace

bool MeetsFat32BootFind(const QList<DbrInfoFat32>& placed, const DbrInfoFat32& candidate)
{
    for (const DbrInfoFat32& p : placed) {
        if (p.minDirCount == 1
            && RangesMeet(candidate.partitionStartSector, candidate.totalSec, p.partitionStartSector, p.totalSec))
            return true;
    }
    return false;
}

bool MeetsExFatBootFind(const QList<DbrInfoExFat>& placed, const DbrInfoExFat& candidate)
{
    for (const DbrInfoExFat& p : placed) {
        // Every placed exFAT volume counts, and a volumeLength of 0 on either side never meets
        // anything.
        if (RangesMeet(candidate.partitionStartSector, candidate.volumeLength, p.partitionStartSector,
                       p.volumeLength))
            return true;
    }
    return false;
}

QList<MftFragment> MftFragmentsFromRuns(const QList<DataRun>& runs, qint64 mftStartSec,
                                        qint32 secPerCluster)
{
    return ntfs::FragmentsFromMftRuns(runs, mftStartSec, secPerCluster);
}

qint64 DefaultPlaceSizeSec(const QList<MftFragment>& fragments, qint64 start, qint64 spaceSectors)
{
    qint64 end = start;
    for (const MftFragment& f : fragments)
        end = qMax(end, f.lastSec + 2);
    qint64 size = end - start;
    if (spaceSectors > 0)
        size = qMin(size, spaceSectors);
    return qMax<qint64>(size, 0);
}

}  // namespace scan
