// Builds the trees of the committed exFAT images (made by mkfs.exfat and
// filled through exfat-fuse) and compares every entry with the oracle.
#include "ExFatTestSupport.h"

#include "core/SectorReader.h"
#include "scan/BootRecords.h"
#include "scan/PartitionSearchChecks.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace exfattest;

namespace {

struct Built {
    DbrInfoExFat p;
    QMultiHash<QString, int> paths;
    int setsAcrossWindows = 0;
};

// record: the partition record to build; by default the one the fixture's
// boot fields give.
Built BuildImage(const QString& name, const DbrInfoExFat* record = nullptr)
{
    ResetState();
    const QByteArray& image = Image(name);
    Public::DbrList_ExFat.append(record ? *record : RecordFromImage(image));
    MemorySectorReader reader(image);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    Built b;
    b.p = Public::DbrList_ExFat.value(0);
    b.paths = PathIndex(b.p);
    b.setsAcrossWindows = builder.setsAcrossWindows();
    return b;
}

const ExFatFileInfo* Find(const Built& b, const QString& path)
{
    const QList<int> hits = b.paths.values(path);
    return hits.size() == 1 ? &b.p.fileInfoList[hits[0]] : nullptr;
}

void CompareWithOracle(const QString& name, const DbrInfoExFat* record = nullptr)
{
    const Built b = BuildImage(name, record);
    const Oracle o = LoadOracle(name);
    const QByteArray& image = Image(name);
    ASSERT_FALSE(o.entries.isEmpty());
    EXPECT_EQ(b.p.volumeLabel, o.meta.value(QStringLiteral("label")));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(o.meta.value(QStringLiteral("start")).toLongLong(), Qt::UTC);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(o.meta.value(QStringLiteral("end")).toLongLong(), Qt::UTC);

    QSet<QString> expected;
    for (const OracleEntry& e : o.entries) {
        SCOPED_TRACE(e.path.toStdString());
        expected.insert(e.path);
        const ExFatFileInfo* f = Find(b, e.path);
        ASSERT_NE(f, nullptr) << "missing or listed twice";
        EXPECT_EQ(bool(f->isDir), e.isDir);
        EXPECT_EQ(bool(f->deleted), e.deleted);
        EXPECT_EQ(f->hidden, 0);
        EXPECT_EQ(f->modifyDate, DosDate(e.mtime));
        EXPECT_EQ(f->modifyTime, DosTime(e.mtime));
        EXPECT_EQ(f->accessDate, DosDate(e.mtime));
        const QDateTime created = FromDos(f->createDate, f->createTime);
        EXPECT_GE(created, start.addSecs(-2));
        EXPECT_LE(created, end);
        if (e.isDir)
            continue;
        EXPECT_EQ(f->fileSize, e.size);
        if (!e.deleted) {
            const QByteArray bytes = FileBytes(image, *f);
            EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), e.sha256);
        }
    }
    // Nothing beyond what went in: no entries of a neighbouring folder.
    for (auto it = b.paths.constBegin(); it != b.paths.constEnd(); ++it)
        EXPECT_TRUE(expected.contains(it.key())) << "unexpected entry " << it.key().toStdString();
    EXPECT_EQ(b.paths.size(), o.entries.size());
}

}  // namespace

TEST(ExFatFixture, Image4KMatchesOracle) { CompareWithOracle(QStringLiteral("exfat4k")); }
TEST(ExFatFixture, Image32KMatchesOracle) { CompareWithOracle(QStringLiteral("exfat32k")); }
TEST(ExFatFixture, Image128KMatchesOracle) { CompareWithOracle(QStringLiteral("exfat128k")); }

// A volume formatted on a device of 4 KiB sectors: its boot sector counts
// 4 KiB sectors, and the record the scans make from it counts 512-byte ones.
TEST(ExFatFixture, ImageOf4KSectorsMatchesOracle)
{
    const QByteArray& image = Image(QStringLiteral("exfat4ksec"));
    ASSERT_EQ(LoadOracle(QStringLiteral("exfat4ksec")).meta.value(QStringLiteral("sector")), QStringLiteral("4096"));
    const auto* bytes = reinterpret_cast<const uchar*>(image.constData());
    const disks::ExFatBootSector boot = scan::ParseExFatBootSector(bytes, 512, true);
    ASSERT_EQ(boot.status, disks::ParseStatus::Ok);
    ASSERT_EQ(boot.bytesPerSectorShift, 12);
    DbrInfoExFat p;
    ASSERT_TRUE(scan::MakeExFatRecord(boot, 0, 0, &p, image.size() / 512));
    // The whole image is the volume; the FAT begins with its mark, the
    // cluster heap with the root directory, where the record says.
    EXPECT_EQ(p.volumeLength, image.size() / 512);
    EXPECT_EQ(p.bytesPerSector, 4096);
    EXPECT_TRUE(scan::IsExFatFatStart(bytes + p.fatStartSec * 512, 512));
    EXPECT_TRUE(scan::IsExFatRootStart(bytes + (p.cluster0Sec + qint64(p.rootCluster) * p.secPerCluster) * 512, 512));
    EXPECT_EQ(p.secPerCluster * 512, 4096);  // formatted with 4 KiB clusters
    EXPECT_EQ(p.heapStartSec + qint64(p.clusterCount) * p.secPerCluster, p.volumeLength);
    CompareWithOracle(QStringLiteral("exfat4ksec"), &p);
}

// The FAT mark places a volume whose main or backup boot sector was met: the
// backup lies 12 volume sectors in, 12 or 96 disk sectors by the sector size.
TEST(ExFatFixture, TheFatMarkPlacesTheVolumeFromEitherBootSector)
{
    constexpr qint64 kStart = 2048;
    struct Case {
        const char* image;
        qint64 backupAt;  // disk sectors into the volume
    };
    for (const Case& c : {Case{"exfat4k", 12}, Case{"exfat4ksec", 96}}) {
        SCOPED_TRACE(c.image);
        QByteArray disk(int(kStart * 512), '\0');
        disk += Image(QString::fromLatin1(c.image));
        MemorySectorReader reader(disk);
        const scan::SectorRead read = [&](qint64 lba, unsigned char* b) { return reader.read(lba, b, 512).ok(); };
        const auto bootAt = [&](qint64 lba) {
            return scan::ParseExFatBootSector(reinterpret_cast<const uchar*>(disk.constData()) + lba * 512, 512);
        };
        const disks::ExFatBootSector main = bootAt(kStart);
        const disks::ExFatBootSector backup = bootAt(kStart + c.backupAt);
        ASSERT_EQ(main.status, disks::ParseStatus::Ok);
        ASSERT_EQ(backup.status, disks::ParseStatus::Ok);
        EXPECT_EQ(scan::ExFatBackupBootOffset(backup), c.backupAt);
        EXPECT_EQ(scan::LocateExFatStart(main, kStart, read), kStart);
        EXPECT_EQ(scan::LocateExFatStart(backup, kStart + c.backupAt, read), kStart);
        // Neither place holds the mark: the sector met stays the start.
        EXPECT_EQ(scan::LocateExFatStart(backup, kStart + c.backupAt + 1, read), kStart + c.backupAt + 1);
        // The start would lie before the disk.
        MemorySectorReader shifted(disk.mid(int(kStart * 512) + 512));
        const scan::SectorRead readShifted = [&](qint64 lba, unsigned char* b) {
            return shifted.read(lba, b, 512).ok();
        };
        EXPECT_EQ(scan::LocateExFatStart(backup, c.backupAt - 1, readShifted), -1);
    }
}

// The states the 4 KiB image is meant to show, so a tool change fails loudly.
TEST(ExFatFixture, Image4KHoldsTheIntendedShapes)
{
    const Built b = BuildImage(QStringLiteral("exfat4k"));
    const QByteArray& image = Image(QStringLiteral("exfat4k"));
    auto fat = [&](qint64 c) {
        const auto* d = reinterpret_cast<const std::uint8_t*>(image.constData()) + b.p.fatStartSec * 512 + c * 4;
        return quint32(d[0]) | (quint32(d[1]) << 8) | (quint32(d[2]) << 16) | (quint32(d[3]) << 24);
    };

    const ExFatFileInfo* frag = Find(b, QStringLiteral("frag.bin"));
    ASSERT_NE(frag, nullptr);
    EXPECT_EQ(frag->fatChain, 1);
    EXPECT_GE(frag->fragmentList.size(), 2);

    const ExFatFileInfo* fragdir = Find(b, QStringLiteral("fragdir"));
    ASSERT_NE(fragdir, nullptr);
    EXPECT_EQ(fragdir->generalFlags, 1);
    const quint32 second = fat(fragdir->firstCluster);
    EXPECT_NE(second, quint32(fragdir->firstCluster + 1));
    EXPECT_GE(second, 2u);
    EXPECT_LE(second, quint32(b.p.clusterCount + 1));
    EXPECT_EQ(fragdir->childFileIndexList.size(), 50);

    // "full" ends exactly on its only cluster's last entry; "sibling" follows it.
    const ExFatFileInfo* full = Find(b, QStringLiteral("full"));
    const ExFatFileInfo* sibling = Find(b, QStringLiteral("sibling"));
    ASSERT_TRUE(full && sibling);
    EXPECT_EQ(full->generalFlags & 2, 2);
    EXPECT_EQ(full->dataLength, qint64(b.p.secPerCluster) * 512);
    EXPECT_EQ(full->childFileIndexList.size(), 32);
    EXPECT_EQ(32 * 4, b.p.secPerCluster * 16);  // 32 sets of 4 entries fill the cluster
    EXPECT_EQ(sibling->firstCluster, full->firstCluster + 1);
    EXPECT_EQ(sibling->childFileIndexList.size(), 5);

    EXPECT_GT(b.setsAcrossWindows, 0);  // sets that straddle a cluster boundary
    EXPECT_EQ(Find(b, QStringLiteral("big500"))->childFileIndexList.size(), 500);

    const QString split = QStringLiteral("十四个汉字组成的名字用于测试") + QString::fromUcs4(U"\U00020000") + QStringLiteral("结尾.txt");
    const ExFatFileInfo* s = Find(b, split);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->fileName.at(14).isHighSurrogate());  // the last character of the first name entry
    EXPECT_EQ(b.p.volumeLabel, QStringLiteral("数据恢复"));
}

TEST(ExFatFixture, Image128KReadsWindowsOfLargeClusters)
{
    const Built b = BuildImage(QStringLiteral("exfat128k"));
    const ExFatFileInfo* many = Find(b, QStringLiteral("many"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(b.p.secPerCluster, 256);
    EXPECT_EQ(many->childFileIndexList.size(), 2101);
    EXPECT_EQ(many->generalFlags, 1);  // two clusters along the FAT
    EXPECT_GT(b.setsAcrossWindows, 0);
}

namespace {

// The checksum of an exFAT boot region of bytesPerSector sectors, written
// over its last sector, as formatting writes it.
void WriteRegionChecksum(uchar* region, int bytesPerSector)
{
    quint32 sum = 0;
    for (int i = 0; i < 11 * bytesPerSector; ++i)
        if (i != 106 && i != 107 && i != 112)
            sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    for (int at = 0; at < bytesPerSector; at += 4)
        for (int k = 0; k < 4; ++k)
            region[11 * bytesPerSector + at + k] = uchar(sum >> (8 * k));
}

}  // namespace

// A main boot region that fails its own checksum (its boot code overwritten)
// is borne out by a backup region that holds its checksum and names the
// same layout: every layout field of the main boot sector must agree; boot
// code, serial number and flags need not. A backup that fails its checksum,
// or that holds one but is no boot sector, bears nothing out. Both sector
// sizes, on the regions mkfs.exfat wrote.
TEST(ExFatFixture, ABackupBootRegionBearsOutAMainBootSectorOfItsLayout)
{
    enum class Region { Main, Backup };
    struct Change {
        const char* name;
        Region region;
        int at;                  // first byte changed in the region's boot sector; -1: none
        int bytes;
        bool resum;              // that region's checksum written anew after the change
        bool bootCode;           // the main boot code overwritten (61 bytes) too
        bool mainHolds;          // the main region then holds its own checksum
        bool accepted;
    };
    const QList<Change> changes{
        {"both regions intact", Region::Main, -1, 0, false, false, true, true},
        {"the main boot code overwritten", Region::Main, -1, 0, false, true, false, true},
        {"the main volume flags differ", Region::Main, 0x6A, 2, false, false, true, true},
        {"the main serial number differs", Region::Main, 0x64, 4, false, false, false, true},
        {"the main serial number differs, its checksum written anew", Region::Main, 0x64, 4, true, false, true, true},
        {"the main volume offset differs", Region::Main, 0x40, 8, false, true, false, false},
        {"the main volume length differs", Region::Main, 0x48, 8, false, true, false, false},
        {"the main FAT offset differs", Region::Main, 0x50, 4, false, true, false, false},
        {"the main FAT length differs", Region::Main, 0x54, 4, false, true, false, false},
        {"the main heap offset differs", Region::Main, 0x58, 4, false, true, false, false},
        {"the main cluster count differs", Region::Main, 0x5C, 4, false, true, false, false},
        {"the main root cluster differs", Region::Main, 0x60, 4, false, true, false, false},
        {"the main sector shift differs", Region::Main, 0x6C, 1, false, true, false, false},
        {"the main cluster shift differs", Region::Main, 0x6D, 1, false, true, false, false},
        {"the main cluster count differs, its checksum written anew", Region::Main, 0x5C, 4, true, false, true, false},
        {"the backup fails its checksum, the main intact", Region::Backup, 200, 1, false, false, true, false},
        {"the backup fails its checksum", Region::Backup, 200, 1, false, true, false, false},
        {"the backup holds its checksum but is no boot sector", Region::Backup, 0, 3, true, true, false, false},
    };
    struct Size {
        const char* image;
        int bytesPerSector;
    };
    for (const Size& size : {Size{"exfat4k", 512}, Size{"exfat4ksec", 4096}}) {
        const QByteArray& image = Image(QString::fromLatin1(size.image));
        const int regionBytes = 12 * size.bytesPerSector;
        ASSERT_GE(image.size(), 2 * regionBytes);
        const auto* bytes = reinterpret_cast<const uchar*>(image.constData());
        // The fixture's regions as formatting left them: each holds its checksum.
        ASSERT_TRUE(exfat::BootRegionChecksumHolds(bytes, std::size_t(regionBytes), size.bytesPerSector));
        ASSERT_TRUE(exfat::BootRegionChecksumHolds(bytes + regionBytes, std::size_t(regionBytes), size.bytesPerSector));
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(size.image) + ": " + c.name);
            QByteArray regions = image.left(2 * regionBytes);
            uchar* main = reinterpret_cast<uchar*>(regions.data());
            uchar* changed = c.region == Region::Main ? main : main + regionBytes;
            for (int i = 0; c.at >= 0 && i < c.bytes; ++i)
                changed[c.at + i] ^= 0x5A;
            if (c.resum)
                WriteRegionChecksum(changed, size.bytesPerSector);
            for (int i = 0; c.bootCode && i < 61; ++i)
                main[120 + i] = uchar(0xCC ^ i);
            EXPECT_EQ(exfat::BootRegionChecksumHolds(main, std::size_t(regionBytes), size.bytesPerSector), c.mainHolds)
                << "the main region's own checksum";
            EXPECT_EQ(scan::ExFatBootRegionsBearOut(main, main + regionBytes, std::size_t(regionBytes),
                                                    size.bytesPerSector),
                      c.accepted);
            // Read from a disk, the same answer.
            constexpr qint64 kStart = 2048;
            QByteArray disk(int(kStart * 512), '\0');
            disk += regions;
            MemorySectorReader reader(disk);
            const scan::SectorRead read = [&](qint64 lba, unsigned char* b) { return reader.read(lba, b, 512).ok(); };
            const disks::ExFatBootSector backup = scan::ParseExFatBootSector(main + regionBytes, 512);
            EXPECT_EQ(scan::ExFatBootRegionsAgree(backup.status == disks::ParseStatus::Ok ? backup
                                                                                         : scan::ParseExFatBootSector(bytes, 512),
                                                  kStart, read),
                      c.accepted);
        }
    }
}
