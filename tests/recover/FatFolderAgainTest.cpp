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

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

// What went in: size and SHA-256 (hex) by path below the partition.
struct Volume {
    QString disk;
    qint64 partSectors = 0;
    QMap<QString, QPair<qint64, QByteArray>> files;
};

// FAT32 by mkfs.fat and mcopy, from files of our own.
bool MakeFat32(const fixture::TempDir& dir, Volume& v)
{
    const QMap<QString, QByteArray> files{{"top.txt", images::PatternBytes(1500, 1)},
                                          {"photos/big.bin", images::PatternBytes(300 * 1024, 2)},
                                          {"photos/note.txt", images::PatternBytes(777, 3)},
                                          {"photos/inner/deep.bin", images::PatternBytes(20000, 4)},
                                          {"other/plain.txt", images::PatternBytes(4321, 5)}};
    const QString src = dir.file("src");
    if (!images::WriteTree(src, files))
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        v.files.insert(it.key(), {it.value().size(), fixture::Sha256(it.value())});
    v.partSectors = kFatSectors;
    v.disk = images::MakeFilledDisk(dir, "fat32", src, v.partSectors);
    return !v.disk.isEmpty();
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
    Scene(const Volume& v, const QString& save) : CopyScene(v.disk, v.partSectors, save, FatVolumes) {}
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
            ASSERT_EQ(FolderRecords().size(), 1);
            EXPECT_TRUE(FolderRecords()[0].copied);
            EXPECT_EQ(Listing(save).join(" ").toStdString(), ListingOf(v.files.keys()).join(" ").toStdString());
            for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
                EXPECT_EQ(fixture::Sha256File(save + "/" + it.key()), it.value().second) << it.key().toStdString();
            EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
        }
    }
}
