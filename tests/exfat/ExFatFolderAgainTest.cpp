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
#include "support/ExFatWriter.h"
#include "support/Fixture.h"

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

namespace {

// A volume of our own (mkfs.exfat, then exfatfix::Writer): folder big/ on
// the given directory clusters, holding files with names of nameChars
// characters; by file name, the entries of its set along the folder's chain.
struct OwnVolume {
    QByteArray image;
    DbrInfoExFat p;
    QMap<QString, QPair<int, int>> sets;
    QMap<QString, QByteArray> sha;
};

bool MakeOwnVolume(const fixture::TempDir& dir, const QString& cluster, qint64 bytes, const QList<qint64>& folder,
                   int files, int nameChars, OwnVolume& v)
{
    exfatfix::Writer w;
    const QString path = dir.file("own.img");
    if (!w.format(path, bytes, cluster))
        return false;
    const int big = w.addFolder(0, "big", folder);
    if (big < 0)
        return false;
    for (int i = 0; i < files; ++i) {
        QString name = QStringLiteral("%1-").arg(i, 3, 10, QLatin1Char('0'));
        while (name.size() < nameChars)
            name.append(QChar('a' + (name.size() + i) % 26));
        QByteArray bytes(200 + i, char('A' + i % 26));
        if (!w.addFile(big, name, bytes))
            return false;
        v.sets.insert(name, {w.lastSetEntry(), w.lastSetEntry() + w.lastSetEntries()});
        v.sha.insert(name, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    if (!w.save() || !w.fsckClean())
        return false;
    v.image = fixture::ReadWholeFile(path);
    v.p = RecordFromImage(v.image);
    return true;
}

}  // namespace

// A folder one of whose directory clusters, or one 64 KiB piece of a larger
// cluster, does not read: the read again passes over it and the sets it cuts,
// marks the folder, and gives every set after it with its bytes.
TEST(ExFatFolderAgain, TheReadAgainGoesOnPastAClusterOrPieceThatFails)
{
    struct Case {
        const char* name;
        QString cluster;
        qint64 volumeBytes;
        QList<qint64> folder;   // its directory clusters
        int files;
        int nameChars;
        int lostCluster;        // index along the folder's chain
        int lostPiece;          // 64 KiB piece of that cluster
    };
    const QList<Case> cases{
        {"4 KiB clusters, the middle of three fails", "4K", 8 << 20, {40, 45, 42}, 70, 40, 1, 0},
        {"256 KiB clusters, the first piece fails", "256K", 40 << 20, {30}, 120, 250, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        OwnVolume v;
        ASSERT_TRUE(MakeOwnVolume(dir, c.cluster, c.volumeBytes, c.folder, c.files, c.nameChars, v));
        const qint64 clusterBytes = qint64(v.p.secPerCluster) * 512;
        const qint64 pieceBytes = qMin<qint64>(clusterBytes, 65536);
        const int lostFirst = int((c.lostCluster * clusterBytes + c.lostPiece * pieceBytes) / 32);
        const int lostEnd = lostFirst + int(pieceBytes / 32);
        // The fixture relies on sets after the lost entries, and on one set cut by them.
        int after = 0, cut = 0;
        for (const QPair<int, int>& s : v.sets) {
            after += s.first >= lostEnd ? 1 : 0;
            cut += s.first < lostEnd && s.second > lostFirst && (s.first < lostFirst || s.second > lostEnd) ? 1 : 0;
        }
        ASSERT_GT(after, 0);
        ASSERT_GT(cut, 0);

        MemorySectorReader healthyReader(v.image);
        ResetState();
        Public::DbrList_ExFat.append(v.p);
        {
            BuildTree_ExFat builder(&healthyReader);
            builder.setSettleDelay(0);
            builder.BuildExFatTree();
        }
        const QMultiHash<QString, int> paths = PathIndex(Public::DbrList_ExFat.value(0));
        ASSERT_EQ(paths.values("big").size(), 1);
        const ExFatFileInfo folder = Public::DbrList_ExFat.value(0).fileInfoList.value(paths.value("big"));
        ResetState();

        MemorySectorReader damaged(v.image);
        damaged.addUnreadable(SectorOf(v.p, c.folder[c.lostCluster]) + c.lostPiece * pieceBytes / 512,
                              pieceBytes / 512);
        const exfat::FolderRead again = exfat::ReadFolderAgain(damaged, v.p, folder);
        EXPECT_EQ(again.entries[0].contentsUnread, 1);
        EXPECT_FALSE(again.whole());
        QStringList want;
        for (auto it = v.sets.constBegin(); it != v.sets.constEnd(); ++it)
            if (it->second <= lostFirst || it->first >= lostEnd)
                want << it.key();
        const QMap<QString, int> got = fixture::EntryPaths(again.entries);
        QStringList missing, extra;
        for (const QString& name : want)
            if (!got.contains(name))
                missing << name.left(8);
        for (const QString& name : got.keys())
            if (!want.contains(name))
                extra << name.left(8);
        EXPECT_EQ(missing.join(" ").toStdString(), "");
        EXPECT_EQ(extra.join(" ").toStdString(), "");
        EXPECT_EQ(got.size(), want.size());
        for (const QString& name : want) {
            if (!got.contains(name))
                continue;
            EXPECT_EQ(QCryptographicHash::hash(FileBytes(v.image, again.entries[got[name]]), QCryptographicHash::Sha256)
                          .toHex(),
                      v.sha.value(name))
                << name.toStdString();
        }
    }
}

// The SetChecksum of sets a driver wrote holds; a changed byte, or a set
// cut short, does not.
TEST(ExFatFolderAgain, SetChecksumOfSetsTheDriverWrote)
{
    const QByteArray& img = Image(kImage);
    const QList<qint64> sectors = FoundDirSectors(img);
    ASSERT_FALSE(sectors.isEmpty());
    int checked = 0;
    for (qint64 s : sectors) {
        const auto* d = reinterpret_cast<const std::uint8_t*>(img.constData() + s * 512);
        if (d[0] != 0x85)
            continue;
        const std::size_t bytes = std::size_t(1 + d[1]) * 32;
        EXPECT_TRUE(exfat::SetChecksumHolds(d, bytes)) << s;
        EXPECT_FALSE(exfat::SetChecksumHolds(d, bytes - 32)) << s;
        QByteArray changed(reinterpret_cast<const char*>(d), int(bytes));
        changed[int(bytes) - 3] = char(changed[int(bytes) - 3] ^ 0x01);
        EXPECT_FALSE(exfat::SetChecksumHolds(reinterpret_cast<const std::uint8_t*>(changed.constData()), bytes)) << s;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A file's chain whose FAT sector does not read ends at that link, whole
// clusters before it, never going on with the adjacent cluster; an entry
// that names no cluster (end mark, free) still does.
TEST(ExFatFolderAgain, AChainEndsAtALinkThatDidNotRead)
{
    exfat::Geometry g;
    g.cluster0Sec = 100;
    g.secPerCluster = 8;
    g.clusterCount = 1000;
    const auto S = [&](qint64 c) { return g.sectorOf(c); };
    struct Case {
        QMap<qint64, qint64> fat;  // missing: no FAT (-1)
        QList<FileFragment> expected;
        bool unread;
    } cases[] = {
        {{{5, 9}, {9, kFatLinkUnread}}, {{S(5), S(5) + 7}, {S(9), S(9) + 7}}, true},
        {{{5, kFatLinkUnread}}, {{S(5), S(5) + 7}}, true},
        {{{5, 9}, {9, 0xFFFFFFFF}}, {{S(5), S(5) + 7}, {S(9), S(10) + 8}}, false},
    };
    for (const Case& c : cases) {
        bool unread = !c.unread;
        const QList<FileFragment> runs =
            exfat::FatChainRuns(g, 5, 3 * 4096, [&](qint64 cl) { return c.fat.value(cl, -1); }, &unread);
        EXPECT_EQ(unread, c.unread);
        ASSERT_EQ(runs.size(), c.expected.size());
        for (int i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].startSec, c.expected[i].startSec) << i;
            EXPECT_EQ(runs[i].endSec, c.expected[i].endSec) << i;
        }
    }
}
