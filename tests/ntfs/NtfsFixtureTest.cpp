// The record reader over images made by mkntfs and filled through ntfs-3g:
// every file the script wrote or deleted must read back as it went in.
#include "NtfsImage.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QFile>
#include <QJsonValue>
#include <cstring>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Each test runs once for each fixture image name given to INSTANTIATE_TEST_SUITE_P.
class NtfsFixture : public testing::TestWithParam<const char*> {};

// Reads the digest bytes as Latin-1 characters and does no hex encoding of its own.
QString Hex(const QByteArray& sha) { return QString::fromLatin1(sha); }

// The image written to a file that is physical disk 0, its handle open
// while the scope lives.
class ImageAsDiskZero {
public:
    // If the file cannot be written in full, no disk table is installed and open() stays false.
    explicit ImageAsDiskZero(const NtfsImage& img)
    {
        const QString path = m_dir.file("disk.img");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(img.bytes) != img.bytes.size())
            return;
        f.close();
        m_disks.reset(new fixture::DiskTableScope({path}));
        m_open = Public::OpenDiskHandle(0);
    }
    ~ImageAsDiskZero()
    {
        // Only a handle that OpenDiskHandle reported open is closed, but the global handle and the
        // current partition are reset in every case so the next test starts clear.
        if (m_open)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::ResetCurNtfsPartition();
    }
    bool open() const { return m_open; }

private:
    // Declared before m_disks, so the disk table scope is destroyed before the temporary folder is
    // removed.
    fixture::TempDir m_dir;
    std::unique_ptr<fixture::DiskTableScope> m_disks;
    bool m_open = false;
};

TEST_P(NtfsFixture, EveryOracleEntryMatchesItsRecord)
{
    NtfsImage img;
    ASSERT_TRUE(img.load(GetParam()));
    // Counts non-directory entries and those whose content hash was compared, for the lower bounds
    // at the end.
    int files = 0, checkedContent = 0;
    for (const QJsonValue& v : img.entries()) {
        const QJsonObject e = v.toObject();
        // Numbers go through QVariant to read them as 64-bit integers.
        const qint64 record = e.value("record").toVariant().toLongLong();
        const QJsonArray links = e.value("links").toArray();
        const QString where = QStringLiteral("%1 record %2 (%3)")
                                  .arg(img.name).arg(record).arg(links.first().toObject().value("path").toString());
        SCOPED_TRACE(where.toStdString());
        MftRecordInfo info;
        QByteArray rec;
        const ntfs::ParseResult r = img.parse(record, info, &rec);
        ASSERT_TRUE(r.ok()) << r.reason.toStdString();
        EXPECT_EQ(info.mftIndex, record);

        const bool dir = e.value("dir").toBool();
        const bool deleted = e.value("deleted").toBool();
        // Flag bit 1 means the record is in use and bit 2 that it is a directory, so a live folder
        // expects 3 and a deleted file 0.
        EXPECT_EQ(info.recordFlags, (deleted ? 0 : 1) | (dir ? 2 : 0));

        QSet<qint32> parents;
        QSet<QString> names;
        for (const QJsonValue& l : links) {
            parents.insert(static_cast<qint32>(l.toObject().value("parent").toVariant().toLongLong()));
            names.insert(l.toObject().value("name").toString());
        }
        // Compared as sets, so order does not matter; the size check next catches a parent listed
        // twice.
        EXPECT_EQ(QSet<qint32>(info.parentIndexList.begin(), info.parentIndexList.end()), parents);
        EXPECT_EQ(info.parentIndexList.size(), parents.size()) << "parents are listed once";
        // The parser reports a single name, which must be one of the hard links' names.
        EXPECT_TRUE(names.contains(info.fileName)) << info.fileName.toStdString();

        const QJsonArray times = e.value("times").toArray();
        EXPECT_EQ(info.createTime, times[0].toVariant().toLongLong() + kNtfsTimeOffset);
        EXPECT_EQ(info.modifyTime, times[1].toVariant().toLongLong() + kNtfsTimeOffset);
        EXPECT_EQ(info.accessTime, times[2].toVariant().toLongLong() + kNtfsTimeOffset);
        EXPECT_EQ(info.hidden != 0, e.value("hidden").toBool());
        EXPECT_EQ(info.compressed != 0, e.value("compressed").toBool());
        // Folders have no content to check, so they are not counted as files.
        if (dir)
            continue;

        ++files;
        const qint64 size = e.value("size").toVariant().toLongLong();
        if (e.value("compressed").toBool()) {
            // A compressed file is copied as the clusters it occupies.
            EXPECT_GT(info.fileSize, 0);
            EXPECT_LT(info.fileSize, size);
            EXPECT_EQ(info.nonResident, 1);
            continue;
        }
        // Uncompressed files must report the exact size, and their content must hash to the
        // oracle's value.
        EXPECT_EQ(info.fileSize, size);
        const QByteArray data = img.content(info, rec);
        EXPECT_EQ(Hex(fixture::Sha256(data)).toStdString(), e.value("sha256").toString().toStdString());
        ++checkedContent;
    }
    // Lower bounds stop the test from passing on an oracle with too few files; content checks
    // allow one file fewer than the file count.
    EXPECT_GE(files, 10);
    EXPECT_GE(checkedContent, 9);
}

// The fixture states the tests rely on, seen through the parser itself.
TEST_P(NtfsFixture, FragmentedSparseAndListedFilesAreWhatTheScriptMade)
{
    NtfsImage img;
    ASSERT_TRUE(img.load(GetParam()));
    // Returns the first entry with any link at the path; on a miss it records a failure and
    // returns an empty object, whose record then reads as 0.
    auto find = [&](const QString& path) -> QJsonObject {
        for (const QJsonValue& v : img.entries())
            for (const QJsonValue& l : v.toObject().value("links").toArray())
                if (l.toObject().value("path").toString() == path)
                    return v.toObject();
        ADD_FAILURE() << "not in oracle: " << path.toStdString();
        return {};
    };
    MftRecordInfo info;
    // This file must be split into at least four runs, and none of them may be a hole.
    ASSERT_TRUE(img.parse(find("碎片/碎片文件.bin").value("record").toVariant().toLongLong(), info).ok());
    EXPECT_GE(info.dataRunList.size(), 4);
    for (const DataRun& r : info.dataRunList)
        EXPECT_FALSE(r.sparse);

    // This file needs at least one hole, and its last run must hold real clusters.
    ASSERT_TRUE(img.parse(find("稀疏文件.bin").value("record").toVariant().toLongLong(), info).ok());
    int holes = 0;
    for (const DataRun& r : info.dataRunList)
        holes += r.sparse ? 1 : 0;
    EXPECT_GE(holes, 1);
    EXPECT_FALSE(info.dataRunList.last().sparse) << "data after the hole keeps its place";

    const QJsonObject linked = find("链接/多链接原件.txt");
    QList<qint64> refs;
    MemorySectorReader rd = img.reader();
    // Parses directly instead of through img.parse() to get the list of extension record
    // references.
    const qint64 sector = ntfs::RecordSectorFromFragments(img.geometry.fragments, linked.value("record").toVariant().toLongLong());
    QByteArray rec = img.bytes.mid(static_cast<int>(sector * 512), ntfs::kRecordSize);
    ASSERT_TRUE(ntfs::ParseRecordWithExtensions(rd, img.geometry, reinterpret_cast<quint8*>(rec.data()),
                                                rec.size(), info, &refs).ok());
    EXPECT_GE(refs.size(), 2) << "the names live in extension records";
    EXPECT_EQ(info.parentIndexList.size(), 2);

    // The volume label in record 3.
    ASSERT_TRUE(img.parse(3, info).ok());
    EXPECT_EQ(info.volumeName, img.oracle.value("label").toString());
    // The root folder names itself as parent.
    ASSERT_TRUE(img.parse(ntfs::kRootRecord, info).ok());
    EXPECT_EQ(info.fileName, QStringLiteral("."));
    EXPECT_EQ(info.recordFlags, 3);
    // The root folder must have a non-negative cluster for its index allocation.
    EXPECT_GE(info.indexAllocLcn, 0);
}

// The Public wrappers over the image as physical disk 0.
TEST_P(NtfsFixture, PublicReaderFollowsExtensionsThroughTheDisk)
{
    NtfsImage img;
    ASSERT_TRUE(img.load(GetParam()));
    // Public reads sectors from physical disk 0, so the image is written out as that disk.
    ImageAsDiskZero disk(img);
    ASSERT_TRUE(disk.open());
    Public::ResetCurNtfsPartition();
    // The current partition gets the image's geometry, so Public locates records the same way
    // NtfsImage does.
    Public::curNtfsPartition.partitionStartSector = 0;
    Public::curNtfsPartition.secPerCluster = img.secPerCluster;
    Public::curNtfsPartition.mftFragmentList = img.geometry.fragments;

    for (const QJsonValue& v : img.entries()) {
        const QJsonObject e = v.toObject();
        // Only records with two or more hard links are read here, since their names live in
        // extension records.
        if (e.value("links").toArray().size() < 2)
            continue;
        const qint64 record = e.value("record").toVariant().toLongLong();
        const qint64 sector = ntfs::RecordSectorFromFragments(img.geometry.fragments, record);
        Public::ReadMftRecord(sector, false);
        EXPECT_EQ(Public::mftRecord.mftIndex, record);
        EXPECT_EQ(Public::mftRecord.recordSec, sector);
        EXPECT_EQ(Public::mftRecord.parentIndexList.size(), 2);
        EXPECT_FALSE(Public::attrListRefList.isEmpty());
        // The buffer keeps the base record, not the last extension read.
        const quint8* b = Public::mftRecordBuffer;
        // The four little-endian bytes at 0x2C must hold the base record's own index.
        EXPECT_EQ(b[0x2C] | b[0x2D] << 8 | b[0x2E] << 16 | b[0x2F] << 24, record);
        EXPECT_EQ(Public::mftRecord.fileSize, e.value("size").toVariant().toLongLong());

        // The same record from a batch buffer.
        std::memcpy(Public::mftBatchBuffer + 0x1FFC00, img.bytes.constData() + sector * 512, 1024);
        Public::ParseBatchMftRecord(sector, 0x1FFC00, false);
        EXPECT_EQ(Public::mftRecord.mftIndex, record);
        EXPECT_EQ(Public::mftRecord.parentIndexList.size(), 2);
    }
}

// The $MFT found from a boot sector in the scan buffer: only the five low
// bytes of the cluster field count, with the partition's cluster size, and
// the record there is read even when the rest of the sector is damaged. A
// partition the tables list, or a field outside the buffer, reads nothing.
TEST_P(NtfsFixture, PublicReaderFindsTheMftFromTheBootSectorsClusterField)
{
    NtfsImage img;
    ASSERT_TRUE(img.load(GetParam()));
    ASSERT_FALSE(img.geometry.fragments.isEmpty());
    const qint64 mftStart = img.geometry.fragments.first().firstSec;
    ASSERT_GT(mftStart, 0);
    ImageAsDiskZero disk(img);
    ASSERT_TRUE(disk.open());
    // These globals are changed by every case and restored after the loop.
    const ScanObject scanObject = Public::scanObject;
    const QList<PartitionInfo> partitions = Public::partitionInfoList;
    const QByteArray intact = img.bytes.left(512);

    // kAt is where the boot sector is placed in the scan buffer; kUntouched is a sentinel that
    // shows a case wrote no MFT position.
    constexpr int kAt = 4096;
    constexpr qint64 kUntouched = -5;
    const struct {
        const char* what;
        int offset;
        std::function<void(QByteArray&)> damage;
        bool listed;
        bool reads;
    } cases[] = {
        {"intact boot sector", kAt, [](QByteArray&) {}, false, true},
        {"signature and cluster size wiped", kAt,
         [](QByteArray& b) {
             b.replace(0, 3, QByteArray(3, '\0'));
             b[0x0D] = 0;
             b[510] = 0;
         },
         false, true},
        {"high bytes of the field set", kAt,
         [](QByteArray& b) {
             // Sets the three high bytes of the 8-byte cluster field at 0x30; they must be
             // ignored.
             b[0x35] = char(0x80);
             b[0x36] = char(0xFF);
             b[0x37] = char(0xFF);
         },
         false, true},
        {"a partition the tables list", kAt, [](QByteArray&) {}, true, false},
        {"the field past the buffer's end", Public::kScanBufferSize - 0x32, [](QByteArray&) {}, false, false},
        {"a negative offset", -1, [](QByteArray&) {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray boot = intact;
        c.damage(boot);
        std::memset(Public::scanBuffer, 0, Public::kScanBufferSize);
        // With a negative offset the sector is copied at 0, yet nothing may be read; at the
        // near-end offset only 0x32 = 50 bytes fit.
        const int room = std::min(512, Public::kScanBufferSize - std::max(0, c.offset));
        std::memcpy(Public::scanBuffer + std::max(0, c.offset), boot.constData(), std::size_t(room));
        // Every case starts from the same partition, scan object and record state, so one case's
        // result cannot leak into the next.
        Public::ResetCurNtfsPartition();
        Public::curNtfsPartition.diskNum = 0;
        Public::curNtfsPartition.partitionStartSector = 0;
        Public::curNtfsPartition.secPerCluster = img.secPerCluster;
        Public::curNtfsPartition.mftFragmentList = img.geometry.fragments;
        Public::curNtfsPartition.mftStartSec = kUntouched;
        Public::scanObject.diskNum = 0;
        Public::partitionInfoList.clear();
        // A partition at sector 0 of disk 0 in the tables means this boot sector must not be read.
        if (c.listed) {
            PartitionInfo p;
            p.diskNum = 0;
            p.partitionStartSector = 0;
            Public::partitionInfoList.append(p);
        }
        Public::mftRecord = MftRecordInfo();
        Public::mftRecord.recordSec = kUntouched;

        Public::ReadMftFromBootSector(c.offset);
        if (c.reads) {
            EXPECT_EQ(Public::curNtfsPartition.mftStartSec, mftStart);
            EXPECT_EQ(Public::mftRecord.recordSec, mftStart);
            EXPECT_EQ(Public::mftRecord.mftIndex, 0);
            EXPECT_EQ(Public::mftRecord.fileName, QStringLiteral("$MFT"));
        } else {
            EXPECT_EQ(Public::curNtfsPartition.mftStartSec, kUntouched);
            EXPECT_EQ(Public::mftRecord.recordSec, kUntouched);
        }
    }
    // Restores the saved globals, which the cases overwrote.
    Public::scanObject = scanObject;
    Public::partitionInfoList = partitions;
}

// One image has 4 KiB clusters and the other 512-byte clusters, so cluster-to-sector arithmetic is
// tested at both sizes.
INSTANTIATE_TEST_SUITE_P(Images, NtfsFixture, testing::Values("ntfs4k", "ntfs512"));

}  // namespace
