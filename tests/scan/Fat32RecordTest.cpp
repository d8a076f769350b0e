// The one FAT32 record step of the fast scan, the full scan and the partition
// search, over a volume made by mkfs.fat: which FAT sector confirms it, and
// what each refusal says.
#include "scan/BootRecords.h"
#include "fs/fat32/Fat32Parse.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The volume is placed as if it began at disk sector 2048: sector 0 of the image stands for this
// sector, and every reader below maps an LBA back to an image offset by subtracting it.
constexpr qint64 kStart = 2048;

// The formatted image in memory, with the reserved sector count and the sectors of one FAT read
// from its boot sector; ok is false when the image could not be made or these fields look wrong,
// and the tests then stop at their ASSERT.
struct Volume {
    QByteArray bytes;
    qint64 reserved = 0;
    qint64 fatSize = 0;
    bool ok = false;
};

// Makes a 131072-sector (64 MiB) sparse image and formats it FAT32 with one sector per cluster, so
// a cluster number maps to exactly one sector; on any failure v comes back with ok false.
Volume MakeVolume()
{
    Volume v;
    fixture::TempDir dir;
    const QString img = dir.file("fat.img");
    if (!fixture::MakeSparseImage(img, 131072 * 512)
        || !fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-n", "RECORD", img}))
        return v;
    // The whole image is read into memory, so later steps use only these bytes and never the file
    // in dir.
    v.bytes = fixture::ReadWholeFile(img);
    const auto* b = reinterpret_cast<const uchar*>(v.bytes.constData());
    // The reserved sector count is the little-endian word at bytes 14 and 15 of the boot sector;
    // for example 0x20, 0x00 gives 32.
    v.reserved = b[14] | b[15] << 8;
    // The FAT size is the 32-bit little-endian field at bytes 36 to 39; the top byte is widened to
    // qint64 before its shift, so a byte of 0x80 or more cannot turn the int negative.
    v.fatSize = qint64(b[36] | b[37] << 8 | b[38] << 16) | qint64(b[39]) << 24;
    // The size must be exactly what was asked for, so every sector read below lies inside the
    // bytes held.
    v.ok = v.bytes.size() == 131072 * 512 && v.reserved > 0 && v.fatSize > 0;
    return v;
}

}  // namespace

// Each case changes one thing on a fresh copy of the volume, then checks the status, the exact
// list of sectors read, and whether the record was filled.
TEST(Fat32Record, MarkSectorAndOutcomes)
{
    if (!fixture::HaveTool("mkfs.fat"))
        GTEST_SKIP() << "mkfs.fat is needed";
    const Volume v = MakeVolume();
    ASSERT_TRUE(v.ok);
    // The FATs follow the reserved sectors back to back: with 32 reserved sectors and FATs of 1000
    // sectors, the first FAT starts at 2080 and the second at 3080.
    const qint64 firstFat = kStart + v.reserved;
    const qint64 secondFat = firstFat + v.fatSize;
    using scan::Fat32MarkAt;
    using scan::Fat32RecordStatus;
    // Each case says where the mark is looked for, what is damaged, and the outcome and reads that
    // must follow.
    const struct {
        const char* name;
        Fat32MarkAt at;
        bool zeroBoot;       // the boot sector itself is gone
        qint64 damagedFat;   // this FAT sector's mark is gone (-1: none)
        qint64 unreadable;   // reads of this sector fail (-1: none)
        bool noFat32Text;    // "FAT32" at 0x52 blanked
        Fat32RecordStatus want;
        QList<qint64> reads;  // the sectors read
    } cases[] = {
        {"second FAT confirms", Fat32MarkAt::SecondFat, false, -1, -1, false, Fat32RecordStatus::Ok, {secondFat}},
        {"first FAT damaged", Fat32MarkAt::SecondFat, false, firstFat, -1, false, Fat32RecordStatus::Ok, {secondFat}},
        {"second FAT damaged", Fat32MarkAt::SecondFat, false, secondFat, -1, false, Fat32RecordStatus::NoFatMark,
         {secondFat}},
        {"first FAT confirms", Fat32MarkAt::FirstFat, false, secondFat, -1, false, Fat32RecordStatus::Ok, {firstFat}},
        {"mark unreadable", Fat32MarkAt::FirstFat, false, -1, firstFat, false, Fat32RecordStatus::Unreadable,
         {firstFat}},
        {"text spares the read", Fat32MarkAt::FirstFatUnlessText, false, firstFat, -1, false, Fat32RecordStatus::Ok,
         {}},
        {"no text: the FAT decides", Fat32MarkAt::FirstFatUnlessText, false, firstFat, -1, true,
         Fat32RecordStatus::NoFatMark, {firstFat}},
        {"no boot sector", Fat32MarkAt::SecondFat, true, -1, -1, false, Fat32RecordStatus::NotFat32, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A per-case copy, so one case's damage never carries into the next.
        QByteArray disk = v.bytes;
        // Zeroing the full first sector leaves no boot sector to parse, and the expected outcome
        // reads nothing.
        if (c.zeroBoot)
            disk.replace(0, 512, QByteArray(512, '\0'));
        // The five bytes at 0x52 are overwritten with spaces, so FirstFatUnlessText must fall back
        // to reading the first FAT.
        if (c.noFat32Text)
            disk.replace(0x52, 5, QByteArray(5, ' '));
        // Zeroes the first four bytes of that FAT sector, which hold entry 0 of that FAT copy; the
        // offset is (sector - kStart) * 512.
        if (c.damagedFat >= 0)
            disk.replace(int((c.damagedFat - kStart) * 512), 4, QByteArray(4, '\0'));
        // Every LBA asked for is logged, failed reads included, so comparing with c.reads also
        // proves that no other sector was touched.
        QList<qint64> reads;
        const scan::SectorRead read = [&](qint64 lba, unsigned char* out) {
            reads.append(lba);
            // A read fails for the case's unreadable sector and for anything outside the image:
            // below kStart, or ending past its last byte, as kStart + 131072 would, since (131072
            // + 1) * 512 exceeds the size.
            if (lba == c.unreadable || lba < kStart || (lba - kStart + 1) * 512 > disk.size())
                return false;
            std::memcpy(out, disk.constData() + (lba - kStart) * 512, 512);
            return true;
        };
        DbrInfoFat32 record;
        // A sentinel: a refusal must leave the record untouched, which the else branch checks.
        record.diskNum = -5;
        // Passes the boot sector, the partition start, disk number 3, the disk's end sector, where
        // to look for the mark, the reader and the record to fill.
        const Fat32RecordStatus got = scan::MakeFat32Record(reinterpret_cast<const uchar*>(disk.constData()), kStart,
                                                            3, kStart + 131072, c.at, read, &record);
        EXPECT_EQ(int(got), int(c.want));
        EXPECT_EQ(reads, c.reads);
        if (got == Fat32RecordStatus::Ok) {
            EXPECT_EQ(record.diskNum, 3);
            EXPECT_EQ(record.partitionStartSector, kStart);
            EXPECT_EQ(record.totalSec, 131072);
            EXPECT_EQ(record.fatStartSec, firstFat);
            // Cluster numbers start at 2 and each cluster is one sector, so cluster 0 would sit
            // two sectors before the data area that follows the second FAT.
            EXPECT_EQ(record.cluster0Sec, secondFat + v.fatSize - 2);
        } else {
            EXPECT_EQ(record.diskNum, -5);  // untouched
        }
    }
    // A partition reaching past the disk is no record.
    DbrInfoFat32 record;
    // A disk ending 1000 sectors after the start cannot hold a 131072-sector volume; no reader is
    // passed, since the refusal is expected before any mark is read.
    EXPECT_EQ(int(scan::MakeFat32Record(reinterpret_cast<const uchar*>(v.bytes.constData()), kStart, 0,
                                        kStart + 1000, Fat32MarkAt::FirstFat, nullptr, &record)),
              int(Fat32RecordStatus::NotFat32));
}

// A mark sector that fails to read refuses the find unless the caller lets
// another structure of the volume bear it out: the boot sector pair 6
// sectors apart, each with its FSInfo sector, or the root directory, in that
// order. The other FAT's mark is no witness. A mark that reads and disagrees
// refuses the find whatever else agrees.
TEST(Fat32Record, AnUnreadMarkStandsOnlyWhereAWitnessBearsItOut)
{
    // Without mkfs.fat there is no image to build, so the test is skipped rather than failed.
    if (!fixture::HaveTool("mkfs.fat"))
        GTEST_SKIP() << "mkfs.fat is needed";
    const Volume v = MakeVolume();
    ASSERT_TRUE(v.ok);
    const qint64 firstFat = kStart + v.reserved;
    const qint64 secondFat = firstFat + v.fatSize;
    const qint64 root = secondFat + v.fatSize;  // cluster 2, one sector a cluster
    // The backup boot sector sits 6 sectors after the main one, and each has its FSInfo sector
    // just behind it.
    const qint64 backup = kStart + 6;
    const qint64 fsInfo = kStart + 1, backupFsInfo = backup + 1;
    using scan::Fat32RecordStatus;
    using scan::Fat32Witness;
    // Each case makes some sectors unreadable, wipes others, or makes the backup disagree, then
    // checks the status and, on its own, the witness found.
    const struct {
        const char* name;
        QList<qint64> unreadable;
        QList<qint64> wiped;     // sectors whose first 4 bytes are zeroed
        bool backupDiffers;      // the backup names another FAT size
        bool weighWitnesses;     // markUnread given
        Fat32RecordStatus want;
        Fat32Witness witness;
    } cases[] = {
        {"the boot sector pair", {secondFat}, {}, false, true, Fat32RecordStatus::Ok, Fat32Witness::BootPair},
        {"the pair, the first FAT unread too", {secondFat, firstFat}, {}, false, true, Fat32RecordStatus::Ok,
         Fat32Witness::BootPair},
        {"the pair, the first FAT's mark gone", {secondFat}, {firstFat}, false, true, Fat32RecordStatus::Ok,
         Fat32Witness::BootPair},
        {"the root directory", {secondFat, firstFat}, {}, true, true, Fat32RecordStatus::Ok,
         Fat32Witness::RootDirectory},
        {"the pair without the backup's FSInfo: the root", {secondFat}, {backupFsInfo}, false, true,
         Fat32RecordStatus::Ok, Fat32Witness::RootDirectory},
        {"nothing: the pair without FSInfo, the root empty", {secondFat}, {fsInfo, root}, false, true,
         Fat32RecordStatus::Unreadable, Fat32Witness::None},
        {"nothing: the other FAT's mark alone", {secondFat}, {root}, true, true, Fat32RecordStatus::Unreadable,
         Fat32Witness::None},
        {"nothing: the backup unread, the root unread", {secondFat, firstFat, backup, root}, {}, false, true,
         Fat32RecordStatus::Unreadable, Fat32Witness::None},
        {"nothing: the backup differs, the root empty", {secondFat, firstFat}, {root}, true, true,
         Fat32RecordStatus::Unreadable, Fat32Witness::None},
        {"witnesses not asked for", {secondFat}, {}, false, false, Fat32RecordStatus::Unreadable,
         Fat32Witness::BootPair},
        {"a mark that reads and disagrees", {}, {secondFat}, false, true, Fat32RecordStatus::NoFatMark,
         Fat32Witness::BootPair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray disk = v.bytes;
        for (qint64 s : c.wiped)
            disk.replace(int((s - kStart) * 512), s == root ? 512 : 4, QByteArray(s == root ? 512 : 4, '\0'));
        if (c.backupDiffers)
            disk[int((backup - kStart) * 512 + 36)] = char(quint8(disk.at(int((backup - kStart) * 512 + 36))) ^ 1);
        const scan::SectorRead read = [&](qint64 lba, unsigned char* out) {
            if (c.unreadable.contains(lba) || lba < kStart || (lba - kStart + 1) * 512 > disk.size())
                return false;
            std::memcpy(out, disk.constData() + (lba - kStart) * 512, 512);
            return true;
        };
        const auto* boot = reinterpret_cast<const uchar*>(disk.constData());
        // The witness finder needs a parsed record, so the intact main boot sector is parsed
        // first; asserting Ok keeps a parse failure from showing up as a wrong witness.
        const Fat32BootParse parse = ParseFat32BootSector(boot, 512, kStart, kStart + 131072);
        ASSERT_EQ(int(parse.status), int(Fat32Status::Ok));
        // The witness is checked apart from the record step: in the last two cases the pair still
        // bears out the volume, yet the record is refused, once because no witnesses were asked
        // for and once because the mark read and disagreed.
        EXPECT_EQ(int(scan::Fat32FindWitness(boot, parse.record, scan::Fat32MarkAt::SecondFat, read)),
                  int(c.witness));
        DbrInfoFat32 record;
        // Starts true so the check below shows the call wrote it; when witnesses are weighed it
        // must end true exactly when the record is accepted.
        bool markUnread = true;
        const Fat32RecordStatus got =
            scan::MakeFat32Record(boot, kStart, 3, kStart + 131072, scan::Fat32MarkAt::SecondFat, read, &record,
                                  c.weighWitnesses ? &markUnread : nullptr);
        EXPECT_EQ(int(got), int(c.want));
        if (c.weighWitnesses) {
            EXPECT_EQ(markUnread, got == Fat32RecordStatus::Ok);
        }
        if (got == Fat32RecordStatus::Ok) {
            EXPECT_EQ(record.partitionStartSector, kStart);
            // The root directory is cluster 2, so cluster 0 lies two sectors before it.
            EXPECT_EQ(record.cluster0Sec, root - 2);
        }
    }
}
