// A folder whose directory clusters cannot be read during the scan, on a
// FAT32 volume made by mkfs.fat and filled by mtools (PHOTOS holds a 300 KiB
// file, a note, twenty small files that take it past one cluster, and
// INNER/DEEP.BIN): the scan marks exactly the folder whose own cluster
// failed, whether its first or a later one, and reading it again later gives
// every entry below it with the bytes that went in, or marks again what
// still fails. The walk is bounded when folders link back to themselves.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/fat32/Fat32FolderRead.h"
#include "support/EntryPaths.h"

#include <QCoreApplication>
#include <QMap>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace fat32test;

namespace {

class Fat32FolderReadAgain : public ::testing::Test {
protected:
    void SetUp() override
    {
        want.insert("BIG.BIN", Pattern(300 * 1024, 2));
        want.insert("NOTE.TXT", Pattern(777, 3));
        for (int i = 0; i < 20; ++i)
            want.insert(QStringLiteral("F%1.TXT").arg(i, 2, 10, QLatin1Char('0')), Pattern(100 + i, 10 + i));
        want.insert("INNER/DEEP.BIN", Pattern(20000, 4));
        ASSERT_TRUE(Fill(img, ImageSpec()));
        record = img.Record();
        image = img.ReadBytes(0, ImageSpec().bytes);

        const qint64 photos = img.FindShortEntry(record.rootCluster, "PHOTOS     ");
        ASSERT_GE(photos, 0);
        photosCluster = img.EntryCluster(photos);
        photosSecond = img.FatEntry(photosCluster);
        ASSERT_GE(photosSecond, 2) << "PHOTOS must take more than one cluster";
        ASSERT_LT(photosSecond, 0x0FFFFFF8);
        const qint64 inner = img.FindShortEntry(photosCluster, "INNER      ");
        ASSERT_GE(inner, 0);
        innerCluster = img.EntryCluster(inner);
    }

    // A volume made by mkfs.fat, then TOP.TXT, PHOTOS with INNER and what
    // want holds, and OTHER/PLAIN.TXT, in that order.
    bool Fill(Fat32Image& target, const ImageSpec& spec)
    {
        if (!target.Make(spec) || !target.Put("/TOP.TXT", Pattern(1500, 1), kOld) || !target.Mmd("/PHOTOS")
            || !target.Mmd("/PHOTOS/INNER"))
            return false;
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            if (!target.Put("/PHOTOS/" + it.key(), it.value(), kOld))
                return false;
        return target.Mmd("/OTHER") && target.Put("/OTHER/PLAIN.TXT", Pattern(4321, 5), kOld);
    }

    DbrInfoFat32 Build(SectorReader& reader) { return Build(reader, record); }
    DbrInfoFat32 Build(SectorReader& reader, const DbrInfoFat32& volume)
    {
        Public::DbrList_FAT32 = {volume};
        BuildTree_FAT32 builder(&reader);
        builder.BuildFat32Tree();
        const DbrInfoFat32 built = Public::DbrList_FAT32.value(0);
        Public::DbrList_FAT32.clear();
        return built;
    }

    fixture::TempDir tmp;
    Fat32Image img{tmp};
    BuildGuard guard;
    DbrInfoFat32 record;
    QByteArray image;
    QMap<QString, QByteArray> want;  // below PHOTOS
    qint64 photosCluster = -1;
    qint64 photosSecond = -1;
    qint64 innerCluster = -1;
};

}  // namespace

TEST_F(Fat32FolderReadAgain, TheScanMarksTheFolderWhoseClusterFailedAndTheReadAgainGivesItsSubtree)
{
    MemorySectorReader healthyReader(image);
    const DbrInfoFat32 healthy = Build(healthyReader);
    for (const Fat32FileInfo& e : healthy.fileInfoList)
        EXPECT_EQ(e.contentsUnread, 0) << "a healthy scan marks nothing: " << e.fileName.toStdString();
    const int healthyPhotos = FindPath(healthy, "PHOTOS");
    ASSERT_GE(healthyPhotos, 0);
    ASSERT_EQ(healthy.fileInfoList[healthyPhotos].childFileIndexList.size(), want.size());  // 22 files, INNER

    struct Case {
        const char* name;
        qint64 cluster;      // fails during the scan
        QString marked;      // the folder the scan marks
        bool partly;         // the scan still lists some of PHOTOS
    };
    const QList<Case> cases{
        {"PHOTOS' first cluster", photosCluster, "PHOTOS", false},
        {"PHOTOS' second cluster", photosSecond, "PHOTOS", true},
        {"INNER's cluster", innerCluster, "PHOTOS/INNER", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorReader damaged(image);
        damaged.addUnreadable(record.ClusterSector(c.cluster), 1);
        const DbrInfoFat32 scanned = Build(damaged);
        const int marked = FindPath(scanned, c.marked);
        ASSERT_GT(marked, 0);
        for (int i = 0; i < scanned.fileInfoList.size(); ++i)
            EXPECT_EQ(scanned.fileInfoList[i].contentsUnread, i == marked ? 1 : 0)
                << scanned.fileInfoList[i].fileName.toStdString();
        const int photos = FindPath(scanned, "PHOTOS");
        const int listed = scanned.fileInfoList[photos].childFileIndexList.size();
        if (c.partly) {
            EXPECT_GT(listed, 0);
            EXPECT_GE(FindPath(scanned, "PHOTOS/BIG.BIN"), 0) << "what the folder's first cluster holds stays listed";
        } else {
            EXPECT_EQ(listed, 0);
        }
        EXPECT_GE(FindPath(scanned, "OTHER/PLAIN.TXT"), 0) << "the rest of the volume is still listed";

        // Read again while the cluster still fails: marked again, nothing invented.
        const Fat32FileInfo folder = scanned.fileInfoList[photos];
        const Fat32FolderRead still = Fat32ReadFolderAgain(damaged, record, folder);
        EXPECT_FALSE(still.whole());
        const QMap<QString, int> stillPaths = fixture::EntryPaths(still.entries);
        for (auto it = stillPaths.constBegin(); it != stillPaths.constEnd(); ++it)
            EXPECT_TRUE(it.key() == "INNER" || want.contains(it.key())) << it.key().toStdString();
        if (c.marked == "PHOTOS")
            EXPECT_EQ(still.entries[0].contentsUnread, 1);
        else
            EXPECT_EQ(still.entries[stillPaths.value("INNER")].contentsUnread, 1);

        // Read again once it reads: every entry below, with its bytes.
        const Fat32FolderRead again = Fat32ReadFolderAgain(healthyReader, record, folder);
        EXPECT_TRUE(again.whole());
        const QMap<QString, int> paths = fixture::EntryPaths(again.entries);
        EXPECT_EQ(paths.size(), want.size() + 1);
        EXPECT_TRUE(paths.contains("INNER"));
        for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
            ASSERT_TRUE(paths.contains(it.key())) << it.key().toStdString();
            const Fat32FileInfo& e = again.entries[paths[it.key()]];
            EXPECT_EQ(e.fileSize, quint32(it.value().size())) << it.key().toStdString();
            EXPECT_EQ(fixture::Sha256(ReadByFragments(healthyReader, e)), fixture::Sha256(it.value()))
                << it.key().toStdString();
        }
    }
}

// Links that lead back: INNER's entry names PHOTOS' own cluster, and PHOTOS'
// last cluster links to its first. Each cluster is read once and the walk ends.
TEST_F(Fat32FolderReadAgain, LinksBackToAnAncestorEndTheWalk)
{
    const qint64 inner = img.FindShortEntry(photosCluster, "INNER      ");
    QByteArray cluster(4, '\0');
    for (int i = 0; i < 2; ++i)
        cluster[i] = char((photosCluster >> (8 * i)) & 0xFF);  // low half at 26, high half at 20
    QByteArray high(2, '\0');
    high[0] = char((photosCluster >> 16) & 0xFF);
    high[1] = char((photosCluster >> 24) & 0xFF);
    ASSERT_TRUE(img.WriteBytes(inner + 26, cluster.left(2)));
    ASSERT_TRUE(img.WriteBytes(inner + 20, high));
    qint64 last = photosCluster;
    while (img.FatEntry(last) >= 2 && img.FatEntry(last) < 0x0FFFFFF8)
        last = img.FatEntry(last);
    for (int copy = 0; copy < 2; ++copy)
        ASSERT_TRUE(img.SetFatEntry(last, quint32(photosCluster), copy));
    image = img.ReadBytes(0, ImageSpec().bytes);

    MemorySectorReader reader(image);
    Fat32FileInfo folder;
    folder.isDir = 1;
    folder.fileName = "PHOTOS";
    folder.firstCluster = qint32(photosCluster);
    const Fat32FolderRead again = Fat32ReadFolderAgain(reader, record, folder);
    const QMap<QString, int> paths = fixture::EntryPaths(again.entries);
    EXPECT_EQ(paths.size(), want.size());  // the 22 files and INNER, DEEP.BIN lost with INNER's link
    ASSERT_TRUE(paths.contains("INNER"));
    EXPECT_TRUE(again.entries[paths["INNER"]].childFileIndexList.isEmpty());
    EXPECT_TRUE(again.whole());
}

// The FAT sector that names PHOTOS' second cluster (the one holding its first
// cluster's entry) fails in one copy or in all of them. While one copy reads
// the folder is read whole from it and nothing is marked; when none does,
// PHOTOS is marked like a folder whose directory cluster failed, what its
// first cluster lists stays listed, and the scan names each failed sector.
TEST_F(Fat32FolderReadAgain, AFolderWhoseFatSectorFailsInEveryCopyIsMarkedAndReadAgain)
{
    fixture::TempDir oneTmp;
    Fat32Image oneFat(oneTmp);
    ImageSpec oneSpec;
    oneSpec.fats = 1;
    ASSERT_TRUE(Fill(oneFat, oneSpec));
    struct Volume {
        DbrInfoFat32 record;
        QByteArray image;
        qint64 photos;
    };
    QList<Volume> volumes{{record, image, photosCluster}};
    {
        const DbrInfoFat32 r = oneFat.Record();
        ASSERT_EQ(r.fatCount, 1);
        const qint64 at = oneFat.FindShortEntry(r.rootCluster, "PHOTOS     ");
        ASSERT_GE(at, 0);
        volumes.append({r, oneFat.ReadBytes(0, oneSpec.bytes), oneFat.EntryCluster(at)});
        ASSERT_GE(oneFat.FatEntry(volumes[1].photos), 2u);
        ASSERT_LT(oneFat.FatEntry(volumes[1].photos), 0x0FFFFFF8u);
    }
    ASSERT_EQ(record.fatCount, 2);
    // Each copy holds the same chain: whichever reads gives the whole folder.
    EXPECT_EQ(img.FatEntry(photosCluster, 0), img.FatEntry(photosCluster, 1));
    EXPECT_NE(photosSecond, photosCluster + 1) << "PHOTOS' chain is not one run";

    struct Case {
        const char* name;
        int volume;         // 0: two FATs, 1: one FAT
        QList<int> copies;  // the copies whose sector holding PHOTOS' entry fails
        bool marked;
    };
    const QList<Case> cases{
        {"the second copy fails", 0, {1}, false},
        {"the first copy fails", 0, {0}, false},
        {"both copies fail", 0, {0, 1}, true},
        {"the one copy fails", 1, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Volume& v = volumes[c.volume];
        MemorySectorReader healthy(v.image);
        MemorySectorReader damaged(v.image);
        QList<qint64> failing;
        for (int copy : c.copies) {
            failing << v.record.fatStartSec + copy * qint64(v.record.fatSize) + v.photos / 128;
            damaged.addUnreadable(failing.last(), 1);
        }
        // Rows still on their way from earlier builds are not this one's.
        QCoreApplication::processEvents();
        QTableWidget errors(0, 3);
        Public::tableWidget_scan = &errors;
        const DbrInfoFat32 scanned = Build(damaged, v.record);
        QCoreApplication::processEvents();
        Public::tableWidget_scan = nullptr;

        const int photos = FindPath(scanned, "PHOTOS");
        ASSERT_GT(photos, 0);
        for (int i = 0; i < scanned.fileInfoList.size(); ++i)
            EXPECT_EQ(scanned.fileInfoList[i].contentsUnread, c.marked && i == photos ? 1 : 0)
                << scanned.fileInfoList[i].fileName.toStdString();
        const int listed = scanned.fileInfoList[photos].childFileIndexList.size();
        QList<qint64> rows;
        for (int r = 0; r < errors.rowCount(); ++r)
            rows << errors.item(r, 1)->text().toLongLong();
        std::sort(rows.begin(), rows.end());
        std::sort(failing.begin(), failing.end());
        if (c.marked) {
            // What the first cluster lists stays; the later clusters' entries are not known.
            EXPECT_GT(listed, 0);
            EXPECT_LT(listed, want.size());
            EXPECT_GE(FindPath(scanned, "PHOTOS/BIG.BIN"), 0);
            EXPECT_LT(FindPath(scanned, "PHOTOS/NOTE.TXT"), 0);
            EXPECT_EQ(rows, failing) << "one scan error row for each failed sector";
        } else {
            EXPECT_EQ(listed, want.size());  // 22 files and INNER
            EXPECT_TRUE(rows.isEmpty());
        }
        EXPECT_GE(FindPath(scanned, "OTHER/PLAIN.TXT"), 0) << "the rest of the volume is still listed";

        // Read again through the same faults: whole while a copy reads, marked
        // again when none does.
        const Fat32FileInfo folder = scanned.fileInfoList[photos];
        const Fat32FolderRead still = Fat32ReadFolderAgain(damaged, v.record, folder);
        EXPECT_EQ(still.whole(), !c.marked);
        EXPECT_EQ(still.entries[0].contentsUnread, c.marked ? 1 : 0);
        EXPECT_EQ(fixture::EntryPaths(still.entries).size(), c.marked ? listed + 1 : want.size() + 1);

        // Read again once the sectors read: every entry below, with its bytes.
        for (SectorReader* reader : {static_cast<SectorReader*>(&healthy), static_cast<SectorReader*>(&damaged)}) {
            if (reader == &damaged && c.marked)
                continue;
            const Fat32FolderRead again = Fat32ReadFolderAgain(*reader, v.record, folder);
            EXPECT_TRUE(again.whole());
            const QMap<QString, int> paths = fixture::EntryPaths(again.entries);
            EXPECT_EQ(paths.size(), want.size() + 1);
            for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
                ASSERT_TRUE(paths.contains(it.key())) << it.key().toStdString();
                EXPECT_EQ(fixture::Sha256(ReadByFragments(healthy, again.entries[paths[it.key()]])),
                          fixture::Sha256(it.value()))
                    << it.key().toStdString();
            }
        }
    }
}
