// A FAT32 or exFAT folder whose directory cluster cannot be read during the
// scan: photos/ holds a 300 KiB file, a note and inner/deep.bin; photos/ or
// inner/ fails. Through the
// real scan, the first copy and two second passes: when the cluster reads
// again at the copy, the copy reads the folder again and everything below it
// comes out whole; while it still fails, the folder is listed (as a folder,
// never counted as copied), a second pass while it fails keeps it listed,
// and one after it reads brings the whole subtree back, each file once. A
// folder the scan read whole is never read again by the copy. Names and
// SHA-256 are checked against what went in.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace copytest;

namespace {

// What went in: size and SHA-256 (hex) by path below the partition.
struct Volume {
    QString disk;
    qint64 partSectors = 0;
    QMap<QString, QPair<qint64, QByteArray>> files;
};

// FAT32 by mkfs.fat (with mkfsOptions) and mcopy, from files of our own:
// top.txt, photos/ (big.bin, note.txt, inner/deep.bin) and other/plain.txt,
// plus more.
bool MakeFat32Of(const fixture::TempDir& dir, Volume& v, const QMap<QString, QByteArray>& more,
                 const QStringList& mkfsOptions)
{
    QMap<QString, QByteArray> files{{"top.txt", images::PatternBytes(1500, 1)},
                                    {"photos/big.bin", images::PatternBytes(300 * 1024, 2)},
                                    {"photos/note.txt", images::PatternBytes(777, 3)},
                                    {"photos/inner/deep.bin", images::PatternBytes(20000, 4)},
                                    {"other/plain.txt", images::PatternBytes(4321, 5)}};
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        files.insert(it.key(), it.value());
    const QString src = dir.file("src");
    if (!images::WriteTree(src, files))
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        v.files.insert(it.key(), {it.value().size(), fixture::Sha256(it.value())});
    v.partSectors = kFatSectors;
    v.disk = images::MakeFilledDisk(dir, "fat32", src, v.partSectors, mkfsOptions);
    return !v.disk.isEmpty();
}

bool MakeFat32(const fixture::TempDir& dir, Volume& v) { return MakeFat32Of(dir, v, {}, {}); }

// FAT32 with 512-byte clusters whose photos/ holds 30 small files besides
// big.bin, note.txt and inner/: its directory takes several clusters, and
// mcopy writes big.bin between its first cluster and the next.
bool MakeWideFat32(const fixture::TempDir& dir, Volume& v)
{
    QMap<QString, QByteArray> more;
    for (int i = 0; i < 30; ++i)
        more.insert(QStringLiteral("photos/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                    images::PatternBytes(100 + 50 * i, 10 + i));
    return MakeFat32Of(dir, v, more, {"-s", "1"});
}

// The wide FAT32 and an empty save folder, both in dir.
bool MakeWideFat32AndSave(const fixture::TempDir& dir, Volume& v, QString& save)
{
    save = dir.file("save");
    return MakeWideFat32(dir, v) && QDir().mkpath(save);
}

// exFAT: the image made by mkfs.exfat and exfat-fuse (tests/fixtures/exfat/
// make.sh exfatfolder), in a partition of its own; what went in from its oracle.
bool MakeExFat(const fixture::TempDir& dir, Volume& v)
{
    const QString base = QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfatfolder");
    const fixture::ToolResult image = fixture::Run("xz", {"-dc", base + ".img.xz"});
    QFile oracle(base + ".oracle.tsv");
    if (image.exitCode != 0 || !oracle.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : oracle.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() == 6 && cols[0] == "F")
            v.files.insert(QString::fromUtf8(cols[1]), {cols[2].toLongLong(), cols[5]});
    }
    const QString part = dir.file("part.img");
    if (!fixture::WriteWholeFile(part, image.out))
        return false;
    v.partSectors = image.out.size() / 512;
    v.disk = images::MakeDisk(dir, part, v.partSectors, "7");
    return !v.disk.isEmpty() && v.files.size() == 5 && v.files.contains("photos/inner/deep.bin")
        && v.files.value("photos/big.bin").first == 300 * 1024;
}

// The scanned entry of the folder at path ("a/b") below the root of list; -1
// when not there.
template <typename Info>
int FindFolder(const QList<Info>& list, const QString& path)
{
    int at = 0;
    for (const QString& part : path.split('/')) {
        int found = -1;
        for (int c : list.value(at).childFileIndexList)
            if (c > 0 && c < list.size() && list[c].isDir && list[c].fileName == part)
                found = c;
        if (found < 0)
            return -1;
        at = found;
    }
    return at;
}

// The scanned folder at path: the first sector of its directory, whether it
// is marked, and how many children the scan listed; false when not there.
bool ScannedFolder(const QString& path, qint64* sector, bool* marked, int* children)
{
    for (const DbrInfoFat32& p : Public::DbrList_FAT32) {
        const int i = FindFolder(p.fileInfoList, path);
        if (i < 0)
            continue;
        *sector = p.ClusterSector(p.fileInfoList[i].firstCluster);
        *marked = p.fileInfoList[i].contentsUnread != 0;
        *children = p.fileInfoList[i].childFileIndexList.size();
        return true;
    }
    for (const DbrInfoExFat& p : Public::DbrList_ExFat) {
        const int i = FindFolder(p.fileInfoList, path);
        if (i < 0)
            continue;
        *sector = p.cluster0Sec + qint64(p.fileInfoList[i].firstCluster) * p.secPerCluster;
        *marked = p.fileInfoList[i].contentsUnread != 0;
        *children = p.fileInfoList[i].childFileIndexList.size();
        return true;
    }
    return false;
}

// The paths of the live files whose chain the scan could not read whole,
// below the entry at (every folder once).
void UnreadChains(const DbrInfoFat32& p, int at, const QString& prefix, QSet<int>& seen, QSet<QString>& out)
{
    for (int c : p.fileInfoList.value(at).childFileIndexList) {
        if (c <= 0 || c >= p.fileInfoList.size() || seen.contains(c) || p.fileInfoList[c].deleted)
            continue;
        seen.insert(c);
        const Fat32FileInfo& e = p.fileInfoList[c];
        if (e.isDir)
            UnreadChains(p, c, prefix + e.fileName + "/", seen, out);
        else if (e.chainUnread)
            out.insert(prefix + e.fileName);
    }
}

// Every path the files make, folders ending with "/", sorted as Listing sorts.
QStringList ListingOf(const QStringList& files)
{
    QSet<QString> all;
    for (const QString& f : files) {
        all.insert(f);
        for (int at = f.indexOf('/'); at >= 0; at = f.indexOf('/', at + 1))
            all.insert(f.left(at + 1));
    }
    QStringList out = all.values();
    out.sort();
    return out;
}

// The copy's surroundings for one disk, saving into save.
struct Scene : CopyScene {
    Scene(const Volume& v, const QString& save) : CopyScene(v.disk, v.partSectors, save, FatVolumes)
    {
        Public::tableWidget_scan = &scanTable;
    }
    ~Scene() { Public::tableWidget_scan = nullptr; }
    // The sectors the scan's error rows name, sorted.
    QList<qint64> scanRowSectors()
    {
        QCoreApplication::processEvents();
        QList<qint64> out;
        for (int r = 0; r < scanTable.rowCount(); ++r)
            out << (scanTable.item(r, 1) ? scanTable.item(r, 1)->text().toLongLong() : -1);
        std::sort(out.begin(), out.end());
        return out;
    }
    QTableWidget scanTable{0, 3};
};

// The folder records of the list.
QList<BadFileInfo> FolderRecords()
{
    QList<BadFileInfo> out;
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder)
            out << r;
    return out;
}

// Every file of the volume written once with what went in, nothing else.
void ExpectEveryFileWritten(const QString& save, const Volume& v)
{
    EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(v.files.keys()).join(" ").toStdString());
    for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
        EXPECT_EQ(fixture::Sha256File(save + "/" + it.key()), it.value().second) << it.key().toStdString();
}

// After the pass that read the folder whole: its one record copied, every
// file of the volume written once with what went in.
void ExpectEveryFileOnce(const QString& save, const Volume& v)
{
    ASSERT_EQ(FolderRecords().size(), 1);
    EXPECT_TRUE(FolderRecords()[0].copied);
    ExpectEveryFileWritten(save, v);
}

// After a first copy that read the folder whole: nothing listed, every
// file of the volume written once with what went in.
void ExpectEveryFileOnceUnlisted(const QString& save, const Volume& v)
{
    EXPECT_TRUE(Public::badFileList.isEmpty());
    ExpectEveryFileWritten(save, v);
}

}  // namespace

TEST(FatFolderAgain, AFolderTheScanCouldNotReadIsReadAgainOrListedAndBroughtBackWhole)
{
    struct Fs {
        const char* name;
        std::function<bool(const fixture::TempDir&, Volume&)> make;
    };
    struct Case {
        const char* name;
        QString lost;         // the folder whose directory cluster fails
        int children;         // what the scan lists in it when it reads
        bool failsAtScan;
        bool failsAtFirstCopy;
    };
    const QList<Fs> systems{{"FAT32", MakeFat32}, {"exFAT", MakeExFat}};
    const QList<Case> cases{
        {"unreadable during the scan only", "photos", 3, true, false},
        {"unreadable during the scan and the first copy", "photos", 3, true, true},
        // A folder below one that reads: the folder above is copied, the
        // one below listed on its own path.
        {"a subfolder unreadable during the scan and the first copy", "photos/inner", 1, true, true},
        // The scan read it whole: the copy never reads it again, so a fault
        // that comes after the scan costs nothing.
        {"unreadable only after a scan that read it", "photos", 3, false, true},
    };
    for (const Fs& fs : systems) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fs.name) + ", " + c.name);
            fixture::TempDir dir;
            Volume v;
            ASSERT_TRUE(fs.make(dir, v));
            const QString save = dir.file("save");
            ASSERT_TRUE(QDir().mkpath(save));
            qint64 sector = -1;
            bool marked = false;
            int children = -1;
            {
                Scene healthy(v, save);
                ASSERT_TRUE(healthy.scan());
                ASSERT_TRUE(ScannedFolder(c.lost, &sector, &marked, &children));
                EXPECT_FALSE(marked) << "a healthy scan marks nothing";
            }
            ASSERT_GT(sector, images::kPartStart);

            Scene scene(v, save);
            if (c.failsAtScan)
                platform::fault::AddUnreadableRange(0, quint64(sector), 1);
            ASSERT_TRUE(scene.scan());
            qint64 scannedSector = -1;
            ASSERT_TRUE(ScannedFolder(c.lost, &scannedSector, &marked, &children));
            EXPECT_EQ(marked, c.failsAtScan);
            EXPECT_EQ(children, c.failsAtScan ? 0 : c.children);

            platform::fault::Clear();
            if (c.failsAtFirstCopy)
                platform::fault::AddUnreadableRange(0, quint64(sector), 1);
            testmodel::CopyWindow window;
            ASSERT_TRUE(RunCopy(window));
            const bool listed = c.failsAtScan && c.failsAtFirstCopy;
            QStringList firstFiles;
            for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
                if (!listed || !it.key().startsWith(c.lost + "/"))
                    firstFiles << it.key();
            QStringList want = ListingOf(firstFiles);
            if (listed && !want.contains(c.lost + "/")) {
                want << c.lost + "/";
                want.sort();
            }
            EXPECT_EQ(Listing(save).join(" ").toStdString(), want.join(" ").toStdString());
            for (const QString& f : firstFiles)
                EXPECT_EQ(fixture::Sha256File(save + "/" + f), v.files.value(f).second) << f.toStdString();

            if (!listed) {
                EXPECT_TRUE(Public::badFileList.isEmpty()) << "nothing is lost, so nothing is listed";
                EXPECT_EQ(window.selections, 0);
                continue;
            }
            // Listed as a folder with its path, never counted as copied.
            ASSERT_EQ(Public::badFileList.size(), 1);
            const QList<BadFileInfo> folders = FolderRecords();
            ASSERT_EQ(folders.size(), 1);
            EXPECT_EQ(folders[0].fileName, c.lost.section('/', -1));
            EXPECT_EQ(folders[0].dirPath, c.lost.contains('/') ? c.lost.section('/', 0, -2) + "\\" : QString());
            EXPECT_FALSE(folders[0].copied);

            // A second pass while it still fails: still listed, nothing new.
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(FolderRecords().size(), 1);
            EXPECT_FALSE(FolderRecords()[0].copied);
            EXPECT_EQ(Listing(save).join(" ").toStdString(), want.join(" ").toStdString());

            // Once it reads: the whole subtree, each file once, in the folder's place.
            platform::fault::Clear();
            list.refreshBadFileTable();
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ExpectEveryFileOnce(save, v);
            EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
        }
    }
}

// photos/ spans several clusters, and the FAT sector that names its second
// cluster fails: in the second FAT copy only, which the first copy stands in
// for, or in both, at the scan only or through the first copy too. The scan
// marks the folder only when no copy reads, says where, and keeps what its
// first cluster lists; the copy then reads it again, or lists it and a
// second pass brings the rest back once the FAT reads, each file once.
TEST(FatFolderAgain, AFolderWhoseFatSectorFailsIsReadFromTheOtherCopyOrReadAgain)
{
    struct Case {
        const char* name;
        QList<int> copies;  // the FAT copies whose sector fails
        bool failsAtFirstCopy;
    };
    const QList<Case> cases{
        {"the second FAT copy fails, at the scan and the copy", {1}, true},
        {"both FAT copies fail during the scan only", {0, 1}, false},
        {"both FAT copies fail during the scan and the first copy", {0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        QString save;
        ASSERT_TRUE(MakeWideFat32AndSave(dir, v, save));
        const bool marks = c.copies.size() == 2;
        const int inPhotos = 33;  // 30 small files, big.bin, note.txt, inner/
        QList<qint64> failing;
        {
            Scene healthy(v, save);
            ASSERT_TRUE(healthy.scan());
            ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
            const DbrInfoFat32& p = Public::DbrList_FAT32[0];
            ASSERT_EQ(p.fatCount, 2);
            const int photos = FindFolder(p.fileInfoList, "photos");
            ASSERT_GT(photos, 0);
            ASSERT_EQ(p.fileInfoList[photos].childFileIndexList.size(), inPhotos);
            const qint64 cluster = p.fileInfoList[photos].firstCluster;
            for (int copy : c.copies)
                failing << p.fatStartSec + copy * qint64(p.fatSize) + cluster / 128;
            // Both copies name the same second cluster, away from the first.
            QFile disk(v.disk);
            ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
            quint32 next[2] = {0, 0};
            for (int copy = 0; copy < 2; ++copy) {
                ASSERT_TRUE(disk.seek((p.fatStartSec + copy * qint64(p.fatSize)) * 512 + cluster * 4));
                ASSERT_EQ(disk.read(reinterpret_cast<char*>(&next[copy]), 4), 4);
            }
            EXPECT_EQ(next[0], next[1]);
            ASSERT_GE(next[0], 2u);
            ASSERT_LT(next[0], 0x0FFFFFF8u);
            EXPECT_NE(qint64(next[0]), cluster + 1) << "the folder's chain is not one run";
            EXPECT_TRUE(healthy.scanRowSectors().isEmpty());
        }
        std::sort(failing.begin(), failing.end());
        auto fail = [&failing] {
            for (qint64 s : failing)
                platform::fault::AddUnreadableRange(0, quint64(s), 1);
        };

        Scene scene(v, save);
        fail();
        ASSERT_TRUE(scene.scan());
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        const int photos = FindFolder(p.fileInfoList, "photos");
        ASSERT_GT(photos, 0);
        for (int i = 0; i < p.fileInfoList.size(); ++i)
            EXPECT_EQ(p.fileInfoList[i].contentsUnread, marks && i == photos ? 1 : 0)
                << p.fileInfoList[i].fileName.toStdString();
        // What the first cluster lists stays listed; with the FAT read from
        // the other copy, everything is.
        QSet<QString> scannedInPhotos;
        for (int k : p.fileInfoList[photos].childFileIndexList)
            scannedInPhotos.insert(p.fileInfoList[k].fileName);
        // Files whose own chains have links on that sector are marked too:
        // their links are never guessed.
        QSet<QString> chainsUnread;
        QSet<int> seen;
        UnreadChains(p, 0, QString(), seen, chainsUnread);
        if (marks) {
            EXPECT_GT(scannedInPhotos.size(), 0);
            EXPECT_LT(scannedInPhotos.size(), inPhotos);
            EXPECT_EQ(scene.scanRowSectors(), failing) << "one scan error row for each failed FAT sector";
        } else {
            EXPECT_TRUE(chainsUnread.isEmpty());
            EXPECT_EQ(scannedInPhotos.size(), inPhotos);
            EXPECT_TRUE(scene.scanRowSectors().isEmpty());
        }

        platform::fault::Clear();
        if (c.failsAtFirstCopy)
            fail();
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const bool listed = marks && c.failsAtFirstCopy;
        // The first copy: everything, or all but what photos' later clusters
        // list and the files whose chains did not read, which are listed,
        // written as far as their chains read.
        QStringList firstFiles;
        QStringList written;
        for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it) {
            if (listed && it.key().startsWith("photos/") && !scannedInPhotos.contains(it.key().section('/', 1, 1)))
                continue;
            written << it.key();
            if (!listed || !chainsUnread.contains(it.key()))
                firstFiles << it.key();
        }
        EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(written).join(" ").toStdString());
        for (const QString& f : firstFiles)
            EXPECT_EQ(fixture::Sha256File(save + "/" + f), v.files.value(f).second) << f.toStdString();
        if (!listed) {
            EXPECT_EQ(firstFiles.size(), v.files.size());
            EXPECT_TRUE(Public::badFileList.isEmpty()) << "nothing is lost, so nothing is listed";
            continue;
        }
        EXPECT_LT(firstFiles.size(), v.files.size());
        ASSERT_EQ(Public::badFileList.size(), 1 + chainsUnread.size());
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_EQ(FolderRecords()[0].fileName, QStringLiteral("photos"));
        EXPECT_TRUE(FolderRecords()[0].dirPath.isEmpty());
        EXPECT_EQ(FolderRecords()[0].fileSize, 0);
        EXPECT_FALSE(FolderRecords()[0].copied);

        // A second pass while the FAT still fails: still listed, nothing new.
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_FALSE(FolderRecords()[0].copied);
        EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(written).join(" ").toStdString());
        for (const BadFileInfo& r : Public::badFileList)
            EXPECT_FALSE(r.copied) << r.fileName.toStdString();

        // Once it reads: the rest of photos and the files listed, each once.
        platform::fault::Clear();
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        ExpectEveryFileOnce(save, v);
        for (const BadFileInfo& r : Public::badFileList)
            EXPECT_TRUE(r.copied) << r.fileName.toStdString();
        EXPECT_EQ(window.selections, 0);
    }
}

// photos/ spans several clusters and one in the middle of its chain fails:
// during the scan only, through the first copy, or through a second pass as
// well. The scan reads on past it along the FAT, so only what that cluster
// lists stays behind, the folder marked; the copy reads the folder again,
// writes everything else and lists the folder while the cluster fails; once
// it reads, its entries come out, each file once.
TEST(FatFolderAgain, AFolderReadsOnPastAnUnreadableClusterOfItsChain)
{
    struct Case {
        const char* name;
        bool failsAtFirstCopy;
        bool failsAtSecondPass;
    };
    const QList<Case> cases{
        {"during the scan only", false, false},
        {"through the first copy", true, false},
        {"through a second pass", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        QString save;
        ASSERT_TRUE(MakeWideFat32AndSave(dir, v, save));
        qint64 sector = -1;
        QSet<qint64> healthyPlaces;  // photos' entries by their place on the disk
        QSet<QString> behind;        // the names the failing cluster lists
        {
            Scene healthy(v, save);
            ASSERT_TRUE(healthy.scan());
            ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
            const DbrInfoFat32& p = Public::DbrList_FAT32[0];
            ASSERT_EQ(p.secPerCluster, 1);
            const int photos = FindFolder(p.fileInfoList, "photos");
            ASSERT_GT(photos, 0);
            QFile disk(v.disk);
            ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
            QList<qint64> chain{p.fileInfoList[photos].firstCluster};
            for (;;) {
                quint32 next = 0;
                ASSERT_TRUE(disk.seek(p.fatStartSec * 512 + chain.last() * 4));
                ASSERT_EQ(disk.read(reinterpret_cast<char*>(&next), 4), 4);
                next &= 0x0FFFFFFF;
                if (next < 2 || next >= 0x0FFFFFF8 || chain.size() > 100)
                    break;
                chain << next;
            }
            ASSERT_GE(chain.size(), 3) << "photos spans at least three clusters";
            // A middle cluster after which a name begins afresh: no long name
            // of a later entry starts in it.
            for (int k = 1; k + 1 < chain.size() && sector < 0; ++k) {
                ASSERT_TRUE(disk.seek(p.ClusterSector(chain[k + 1]) * 512));
                const QByteArray e = disk.read(32);
                if (quint8(e[11]) != 0x0F || (quint8(e[0]) & 0x40))
                    sector = p.ClusterSector(chain[k]);
            }
            ASSERT_GT(sector, 0);
            for (int k : p.fileInfoList[photos].childFileIndexList) {
                const Fat32FileInfo& e = p.fileInfoList[k];
                healthyPlaces.insert(e.entryPos);
                if (e.entryPos / 512 == sector)
                    behind.insert(e.fileName);
            }
            ASSERT_FALSE(behind.isEmpty());
            ASSERT_GT(healthyPlaces.size(), behind.size() + 1);
        }

        Scene scene(v, save);
        platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        ASSERT_TRUE(scene.scan());
        {
            const DbrInfoFat32& p = Public::DbrList_FAT32[0];
            const int photos = FindFolder(p.fileInfoList, "photos");
            ASSERT_GT(photos, 0);
            EXPECT_EQ(p.fileInfoList[photos].contentsUnread, 1);
            QSet<qint64> places;
            for (int k : p.fileInfoList[photos].childFileIndexList)
                places.insert(p.fileInfoList[k].entryPos);
            QSet<qint64> want;
            for (qint64 at : healthyPlaces)
                if (at / 512 != sector)
                    want.insert(at);
            EXPECT_EQ(places, want) << "everything but what the failing cluster lists";
        }

        platform::fault::Clear();
        if (c.failsAtFirstCopy)
            platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (!c.failsAtFirstCopy) {
            ExpectEveryFileOnceUnlisted(save, v);
            continue;
        }
        QStringList firstFiles;
        for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
            if (!it.key().startsWith("photos/") || !behind.contains(it.key().section('/', 1, 1)))
                firstFiles << it.key();
        EXPECT_LT(firstFiles.size(), v.files.size());
        EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(firstFiles).join(" ").toStdString());
        for (const QString& f : firstFiles)
            EXPECT_EQ(fixture::Sha256File(save + "/" + f), v.files.value(f).second) << f.toStdString();
        ASSERT_EQ(Public::badFileList.size(), 1);
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_EQ(FolderRecords()[0].fileName, QStringLiteral("photos"));
        EXPECT_FALSE(FolderRecords()[0].copied);
        if (c.failsAtSecondPass) {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(FolderRecords().size(), 1);
            EXPECT_FALSE(FolderRecords()[0].copied);
            EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(firstFiles).join(" ").toStdString());
        }
        platform::fault::Clear();
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        ExpectEveryFileOnce(save, v);
        EXPECT_EQ(window.selections, 0);
    }
}
