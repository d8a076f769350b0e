// A folder whose directory clusters cannot be read during the scan, on an
// exFAT volume made by mkfs.exfat and filled through exfat-fuse
// (exfatfolder: photos/ holds a 300 KiB file, a note and inner/deep.bin):
// the scan marks exactly that folder, and reading it again later gives
// every entry below it with the bytes that went in, or marks again what
// still fails. The walk is bounded when folders link back to themselves.
#include "ExFatTestSupport.h"

#include "core/SectorReader.h"
#include "fs/exfat/ExFatFolderRead.h"
#include "support/EntryPaths.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace exfattest;

namespace {

const QString kImage = QStringLiteral("exfatfolder");

struct Built {
    DbrInfoExFat p;
    QMultiHash<QString, int> paths;
    const ExFatFileInfo& at(const QString& path) const
    {
        static ExFatFileInfo none;
        const QList<int> hits = paths.values(path);
        EXPECT_EQ(hits.size(), 1) << path.toStdString();
        return hits.isEmpty() ? none : p.fileInfoList[hits[0]];
    }
};

Built Build(SectorReader& reader)
{
    ResetState();
    Public::DbrList_ExFat.append(RecordFromImage(Image(kImage)));
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.BuildExFatTree();
    Built b;
    b.p = Public::DbrList_ExFat.value(0);
    b.paths = PathIndex(b.p);
    ResetState();
    return b;
}

qint64 SectorOf(const DbrInfoExFat& p, qint64 cluster) { return p.cluster0Sec + cluster * p.secPerCluster; }

// The oracle's entries below prefix ("photos/"), by path relative to it.
QMap<QString, OracleEntry> Below(const QString& prefix)
{
    QMap<QString, OracleEntry> out;
    for (const OracleEntry& e : LoadOracle(kImage).entries)
        if (e.path.startsWith(prefix))
            out.insert(e.path.mid(prefix.size()), e);
    return out;
}

}  // namespace

TEST(ExFatFolderAgain, TheScanMarksTheFolderWhoseClusterFailedAndTheReadAgainGivesItsSubtree)
{
    const QByteArray& img = Image(kImage);
    MemorySectorReader healthyReader(img);
    const Built healthy = Build(healthyReader);
    for (const ExFatFileInfo& e : healthy.p.fileInfoList)
        EXPECT_EQ(e.contentsUnread, 0) << "a healthy scan marks nothing: " << e.fileName.toStdString();
    const ExFatFileInfo photos = healthy.at("photos");
    const ExFatFileInfo inner = healthy.at("photos/inner");
    ASSERT_EQ(photos.isDir, 1);
    ASSERT_EQ(inner.isDir, 1);
    const QMap<QString, OracleEntry> want = Below("photos/");
    ASSERT_EQ(want.size(), 4);

    struct Case {
        const char* name;
        QString lost;          // the folder whose cluster fails during the scan
        QStringList listed;    // what the scan still lists below photos
    };
    const QList<Case> cases{
        {"photos itself", "photos", {}},
        {"the subfolder", "photos/inner", {"photos/big.bin", "photos/note.txt", "photos/inner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExFatFileInfo lost = healthy.at(c.lost);
        MemorySectorReader damaged(img);
        damaged.addUnreadable(SectorOf(healthy.p, lost.firstCluster), 1);
        const Built scanned = Build(damaged);
        for (auto it = scanned.paths.constBegin(); it != scanned.paths.constEnd(); ++it) {
            const ExFatFileInfo& e = scanned.p.fileInfoList[it.value()];
            EXPECT_EQ(e.contentsUnread, it.key() == c.lost ? 1 : 0) << it.key().toStdString();
        }
        QStringList below;
        for (auto it = scanned.paths.constBegin(); it != scanned.paths.constEnd(); ++it)
            if (it.key().startsWith("photos/"))
                below << it.key();
        below.sort();
        QStringList listed = c.listed;
        listed.sort();
        EXPECT_EQ(below, listed);
        EXPECT_TRUE(scanned.paths.contains("other/plain.txt")) << "the rest of the volume is still listed";

        // Read again while the cluster still fails: marked, nothing invented.
        const ExFatFileInfo& scannedPhotos = scanned.at("photos");
        const exfat::FolderRead still = exfat::ReadFolderAgain(damaged, healthy.p, scannedPhotos);
        EXPECT_FALSE(still.whole());
        const QMap<QString, int> stillPaths = fixture::EntryPaths(still.entries);
        if (c.lost == "photos") {
            EXPECT_EQ(still.entries[0].contentsUnread, 1);
            EXPECT_TRUE(stillPaths.isEmpty());
        } else {
            ASSERT_TRUE(stillPaths.contains("inner"));
            EXPECT_EQ(still.entries[stillPaths["inner"]].contentsUnread, 1);
            EXPECT_EQ(still.entries[0].contentsUnread, 0);
            EXPECT_EQ(stillPaths.size(), 3);
        }

        // Read again once it reads: every entry below, with its bytes.
        const exfat::FolderRead again = exfat::ReadFolderAgain(healthyReader, healthy.p, scannedPhotos);
        EXPECT_TRUE(again.whole());
        const QMap<QString, int> paths = fixture::EntryPaths(again.entries);
        EXPECT_EQ(paths.keys(), want.keys());
        for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
            ASSERT_TRUE(paths.contains(it.key())) << it.key().toStdString();
            const ExFatFileInfo& e = again.entries[paths[it.key()]];
            EXPECT_EQ(e.isDir, it->isDir ? 1 : 0) << it.key().toStdString();
            if (it->isDir)
                continue;
            EXPECT_EQ(e.fileSize, it->size) << it.key().toStdString();
            EXPECT_EQ(QCryptographicHash::hash(FileBytes(img, e), QCryptographicHash::Sha256).toHex(), it->sha256)
                << it.key().toStdString();
        }
    }
}

// Links that lead back: a subfolder whose entry names its own parent's
// cluster, and a folder whose FAT entry names itself. Each cluster is read
// once and the walk ends.
TEST(ExFatFolderAgain, LinksBackToAnAncestorEndTheWalk)
{
    const QByteArray& img = Image(kImage);
    MemorySectorReader healthyReader(img);
    const Built healthy = Build(healthyReader);
    const ExFatFileInfo photos = healthy.at("photos");
    const ExFatFileInfo inner = healthy.at("photos/inner");
    const DbrInfoExFat& p = healthy.p;

    // inner's Stream Extension entry names photos' cluster.
    QByteArray looped = img;
    const qint64 dir = SectorOf(p, photos.firstCluster) * 512;
    bool patched = false;
    for (int off = 0; off + 64 <= p.secPerCluster * 512; off += 32) {
        const auto* e = reinterpret_cast<const std::uint8_t*>(looped.constData() + dir + off);
        if (e[0] == 0xC0 && quint32(e[20] | e[21] << 8 | e[22] << 16 | e[23] << 24) == quint32(inner.firstCluster)) {
            for (int i = 0; i < 4; ++i)
                looped[int(dir + off + 20 + i)] = char((quint32(photos.firstCluster) >> (8 * i)) & 0xFF);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    // photos' FAT entry names photos.
    const qint64 fatEntry = p.fatStartSec * 512 + 4 * qint64(photos.firstCluster);
    for (int i = 0; i < 4; ++i)
        looped[int(fatEntry + i)] = char((quint32(photos.firstCluster) >> (8 * i)) & 0xFF);

    // Without a data length to bound it, only the visited set ends the chain.
    ExFatFileInfo unbounded = photos;
    unbounded.dataLength = 0;
    MemorySectorReader reader(looped);
    const exfat::FolderRead again = exfat::ReadFolderAgain(reader, p, unbounded);
    const QMap<QString, int> paths = fixture::EntryPaths(again.entries);
    EXPECT_EQ(paths.keys(), (QStringList{"big.bin", "inner", "note.txt"}));
    EXPECT_TRUE(again.entries[paths["inner"]].childFileIndexList.isEmpty());
    EXPECT_TRUE(again.whole());
}
