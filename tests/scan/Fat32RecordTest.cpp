// The one FAT32 record step of the fast scan, the full scan and the partition
// search, over a volume made by mkfs.fat: which FAT sector confirms it, and
// what each refusal says.
#include "scan/BootRecords.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr qint64 kStart = 2048;

struct Volume {
    QByteArray bytes;
    qint64 reserved = 0;
    qint64 fatSize = 0;
    bool ok = false;
};

Volume MakeVolume()
{
    Volume v;
    fixture::TempDir dir;
    const QString img = dir.file("fat.img");
    if (!fixture::MakeSparseImage(img, 131072 * 512)
        || !fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-n", "RECORD", img}))
        return v;
    v.bytes = fixture::ReadWholeFile(img);
    const auto* b = reinterpret_cast<const uchar*>(v.bytes.constData());
    v.reserved = b[14] | b[15] << 8;
    v.fatSize = qint64(b[36] | b[37] << 8 | b[38] << 16) | qint64(b[39]) << 24;
    v.ok = v.bytes.size() == 131072 * 512 && v.reserved > 0 && v.fatSize > 0;
    return v;
}

}  // namespace

TEST(Fat32Record, MarkSectorAndOutcomes)
{
    if (!fixture::HaveTool("mkfs.fat"))
        GTEST_SKIP() << "mkfs.fat is needed";
    const Volume v = MakeVolume();
    ASSERT_TRUE(v.ok);
    const qint64 firstFat = kStart + v.reserved;
    const qint64 secondFat = firstFat + v.fatSize;
    using scan::Fat32MarkAt;
    using scan::Fat32RecordStatus;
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
        QByteArray disk = v.bytes;
        if (c.zeroBoot)
            disk.replace(0, 512, QByteArray(512, '\0'));
        if (c.noFat32Text)
            disk.replace(0x52, 5, QByteArray(5, ' '));
        if (c.damagedFat >= 0)
            disk.replace(int((c.damagedFat - kStart) * 512), 4, QByteArray(4, '\0'));
        QList<qint64> reads;
        const scan::SectorRead read = [&](qint64 lba, unsigned char* out) {
            reads.append(lba);
            if (lba == c.unreadable || lba < kStart || (lba - kStart + 1) * 512 > disk.size())
                return false;
            std::memcpy(out, disk.constData() + (lba - kStart) * 512, 512);
            return true;
        };
        DbrInfoFat32 record;
        record.diskNum = -5;
        const Fat32RecordStatus got = scan::MakeFat32Record(reinterpret_cast<const uchar*>(disk.constData()), kStart,
                                                            3, kStart + 131072, c.at, read, &record);
        EXPECT_EQ(int(got), int(c.want));
        EXPECT_EQ(reads, c.reads);
        if (got == Fat32RecordStatus::Ok) {
            EXPECT_EQ(record.diskNum, 3);
            EXPECT_EQ(record.partitionStartSector, kStart);
            EXPECT_EQ(record.totalSec, 131072);
            EXPECT_EQ(record.fatStartSec, firstFat);
            EXPECT_EQ(record.cluster0Sec, secondFat + v.fatSize - 2);
        } else {
            EXPECT_EQ(record.diskNum, -5);  // untouched
        }
    }
    // A partition reaching past the disk is no record.
    DbrInfoFat32 record;
    EXPECT_EQ(int(scan::MakeFat32Record(reinterpret_cast<const uchar*>(v.bytes.constData()), kStart, 0,
                                        kStart + 1000, Fat32MarkAt::FirstFat, nullptr, &record)),
              int(Fat32RecordStatus::NotFat32));
}
