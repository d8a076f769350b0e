// Tool-made volumes with the hand edits no tool makes: FAT copies that
// differ, looped chains, a deleted folder's lost high word, GBK short names,
// folders the walk cannot reach (handed over as the full scan finds them),
// a reused cluster, a partition at sector 2048 read through the disk table,
// unreadable directory clusters and stop requests.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "platform/DiskTable.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextCodec>
#include <QThread>

using namespace fat32test;

namespace {



// Builds the one partition of the image and returns its record.
const DbrInfoFat32& Build(SectorReader& reader, const DbrInfoFat32& record)
{
    Public::DbrList_FAT32.clear();
    Public::DbrList_FAT32.append(record);
    BuildTree_FAT32 builder(&reader);
    builder.BuildFat32Tree();
    return Public::DbrList_FAT32[0];
}

ImageSpec Small(int fats = 2)
{
    ImageSpec spec;
    spec.fats = fats;
    return spec;
}

qint64 Cluster(const Fat32Image& img, qint64 dirCluster, const char* name11)
{
    const qint64 off = img.FindShortEntry(dirCluster, QByteArray(name11));
    EXPECT_GE(off, 0) << name11;
    return off < 0 ? -1 : img.EntryCluster(off);
}

// Turns a directory's entry into a deleted empty file, so no walk reaches
// the directory any more.
void CutEntry(const Fat32Image& img, qint64 dirCluster, const char* name11)
{
    const qint64 off = img.FindShortEntry(dirCluster, QByteArray(name11));
    ASSERT_GE(off, 0) << name11;
    QByteArray e(32, '\0');
    e.replace(0, 11, "\xE5UT     BIN");
    e[11] = 0x20;
    ASSERT_TRUE(img.WriteBytes(off, e));
}

Fat32DirRef Ref(const Fat32Image& img, qint64 cluster, qint64 parent)
{
    Fat32DirRef r;
    r.cluster = static_cast<qint32>(cluster);
    r.parentCluster = static_cast<qint32>(parent);
    r.dirSec = img.Record().ClusterSector(cluster);
    return r;
}

// Fills FILL with one-cluster files, deletes every other, and writes a
// larger file into the holes. Returns the file's chain.
QList<qint64> MakeFragmented(Fat32Image& img, const QByteArray& data, const char* short11)
{
    EXPECT_TRUE(img.Mmd("/FILL"));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(img.Put(QStringLiteral("/FILL/F%1.BIN").arg(i), Pattern(512, 900 + i), kOld));
    for (int i = 0; i < 8; i += 2)
        EXPECT_TRUE(img.Mdel(QStringLiteral("/FILL/F%1.BIN").arg(i)));
    EXPECT_TRUE(img.ResetNextFreeHint());
    EXPECT_TRUE(img.Put("/FRAG.BIN", data, kOld));
    QList<qint64> chain;
    qint64 c = Cluster(img, img.Record().rootCluster, short11);
    for (int guard = 0; guard < 100 && c >= 2 && c < 0x0FFFFFF8; ++guard) {
        chain.append(c);
        c = img.FatEntry(c);
    }
    return chain;
}

}  // namespace

TEST(Fat32Edits, SecondFatIsTheOneRead)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small(2)));
    const QByteArray data = Pattern(5 * 512 - 100, 1);
    const QList<qint64> chain = MakeFragmented(img, data, "FRAG    BIN");
    ASSERT_EQ(chain.size(), 5);
    ASSERT_NE(chain[1], chain[0] + 1) << "the file must really be fragmented";

    // FAT1 says end of chain everywhere, FAT2 keeps the chain: the bytes still match.
    for (qint64 c : chain)
        ASSERT_TRUE(img.SetFatEntry(c, 0x0FFFFFFF, 0));
    {
        FileSectorReader reader(img.path());
        const DbrInfoFat32& p = Build(reader, img.Record());
        const int idx = FindPath(p, "FRAG.BIN");
        ASSERT_GE(idx, 0);
        EXPECT_EQ(ReadByFragments(reader, p.fileInfoList[idx]), data);
    }
    // And the other way round: a broken FAT2 is what the walk follows.
    for (qint64 c : chain) {
        ASSERT_TRUE(img.SetFatEntry(c, img.FatEntry(c, 1), 0));
        ASSERT_TRUE(img.SetFatEntry(c, 0, 1));
    }
    {
        FileSectorReader reader(img.path());
        const DbrInfoFat32& p = Build(reader, img.Record());
        const int idx = FindPath(p, "FRAG.BIN");
        ASSERT_GE(idx, 0);
        EXPECT_EQ(p.fileInfoList[idx].fragmentList.size(), 1);
        EXPECT_NE(ReadByFragments(reader, p.fileInfoList[idx]), data);
    }
}

TEST(Fat32Edits, LoopedChainsEnd)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/LOOP"));
    QList<QPair<QString, QByteArray>> files;
    for (int i = 0; i < 40; ++i)
        files.append({QStringLiteral("L%1.TXT").arg(i), Pattern(10, i)});
    ASSERT_TRUE(img.PutMany("/LOOP", files, kOld));
    ASSERT_TRUE(img.Put("/THREE.BIN", Pattern(3 * 512, 7), kOld));
    const qint64 root = img.Record().rootCluster;
    const qint64 loop = Cluster(img, root, "LOOP       ");
    QList<qint64> chain{loop};
    while (img.FatEntry(chain.last()) < 0x0FFFFFF8 && chain.size() < 10)
        chain.append(img.FatEntry(chain.last()));
    ASSERT_EQ(chain.size(), 3) << "42 entries take three clusters";
    ASSERT_TRUE(img.SetFatEntry(chain.last(), static_cast<quint32>(loop), 0));
    ASSERT_TRUE(img.SetFatEntry(chain.last(), static_cast<quint32>(loop), 1));
    // The root's chain points back at itself too, and a file's chain loops.
    ASSERT_TRUE(img.SetFatEntry(root, static_cast<quint32>(root), 1));
    const qint64 three = Cluster(img, root, "THREE   BIN");
    ASSERT_TRUE(img.SetFatEntry(three + 1, static_cast<quint32>(three), 1));

    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, img.Record());
    const int idx = FindPath(p, "LOOP");
    ASSERT_GE(idx, 0);
    EXPECT_EQ(p.fileInfoList[idx].childFileIndexList.size(), 40);
    EXPECT_EQ(p.fileInfoList.size(), 1 + 1 + 40 + 1);
    const int t = FindPath(p, "THREE.BIN");
    ASSERT_GE(t, 0);
    const QList<FileFragment>& runs = p.fileInfoList[t].fragmentList;
    // Clusters three, three + 1, then back to three: the list ends at the
    // loop with the two whole clusters, short of the size, so the copy lists
    // the file as not copied whole.
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].endSec - runs[0].startSec + 1, 2 * p.secPerCluster);
    EXPECT_LT((runs[0].endSec - runs[0].startSec + 1) * 512, p.fileInfoList[t].fileSize);
}

TEST(Fat32Edits, DeletedFolderGetsItsHighWordBack)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Put("/FILLER.BIN", QByteArray(33 << 20, 'x'), kOld));
    ASSERT_TRUE(img.Mmd("/old folder"));
    ASSERT_TRUE(img.Put("/old folder/kept name.txt", Pattern(100, 2), kOld));
    ASSERT_TRUE(img.Mdeltree("/old folder"));
    const qint64 root = img.Record().rootCluster;
    const qint64 entry = img.FindShortEntry(root, QByteArray("\xE5LDFOL~1   "));
    ASSERT_GE(entry, 0);
    const qint64 cluster = img.EntryCluster(entry);
    ASSERT_GT(cluster, 0xFFFF) << "the folder must lie above cluster 65535";
    ASSERT_TRUE(img.WriteBytes(entry + 20, QByteArray(2, '\0')));
    ASSERT_EQ(img.EntryCluster(entry), cluster & 0xFFFF);

    DbrInfoFat32 record = img.Record();
    record.dirList.append(Ref(img, cluster, 0));  // the full scan found the folder
    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, record);
    const int idx = FindPath(p, "old folder", 1);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(p.fileInfoList[idx].firstCluster, cluster);
    ASSERT_EQ(p.fileInfoList[idx].childFileIndexList.size(), 1);
    EXPECT_EQ(p.fileInfoList[p.fileInfoList[idx].childFileIndexList[0]].fileName, "kept name.txt");
    EXPECT_TRUE(p.dirList.isEmpty()) << "the walk reached the found folder";
    EXPECT_EQ(FindPath(p, QStringLiteral("目录_%1").arg(cluster)), -1);
}

TEST(Fat32Edits, GbkShortNames)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Put("/AAAA.TXT", Pattern(5, 1), kOld));
    ASSERT_TRUE(img.Put("/BBBB.TXT", Pattern(6, 2), kOld));
    ASSERT_TRUE(img.Mmd("/CCCC"));
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    const qint64 root = img.Record().rootCluster;
    struct Edit {
        const char* old11;
        QByteArray new11;
        quint8 caseFlags;
        QString expected;
    } edits[] = {
        {"AAAA    TXT", gbk->fromUnicode("中文") + "    TXT", 0x00, "中文.TXT"},
        {"BBBB    TXT", gbk->fromUnicode("文件") + "    TXT", 0x10, "文件.txt"},
        {"CCCC       ", gbk->fromUnicode("目录甲") + "  " + "   ", 0x00, "目录甲"},
    };
    for (const Edit& e : edits) {
        const qint64 off = img.FindShortEntry(root, QByteArray(e.old11));
        ASSERT_GE(off, 0);
        ASSERT_EQ(e.new11.size(), 11);
        ASSERT_TRUE(img.WriteBytes(off, e.new11));
        ASSERT_TRUE(img.WriteBytes(off + 12, QByteArray(1, static_cast<char>(e.caseFlags))));
    }
    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, img.Record());
    for (const Edit& e : edits)
        EXPECT_GE(FindPath(p, e.expected), 0) << e.expected.toStdString();
    EXPECT_EQ(ReadByFragments(reader, p.fileInfoList[FindPath(p, "中文.TXT")]), Pattern(5, 1));
}

TEST(Fat32Edits, LostFolders)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    // Under the root once found: A with a file and a subfolder.
    ASSERT_TRUE(img.Mmd("/A"));
    ASSERT_TRUE(img.Mmd("/A/B"));
    ASSERT_TRUE(img.Put("/A/B/F1.TXT", Pattern(10, 1), kOld));
    ASSERT_TRUE(img.Put("/A/NEWEST.TXT", Pattern(11, 2), kNew));
    ASSERT_TRUE(img.Put("/A/OLDER.TXT", Pattern(12, 3), kOld));
    // Under a folder the walk reads: P keeps C, whose entry is cut.
    ASSERT_TRUE(img.Mmd("/P"));
    ASSERT_TRUE(img.Mmd("/P/C"));
    ASSERT_TRUE(img.Put("/P/C/C1.TXT", Pattern(13, 4), kOld));
    // Parent lost as well: Y holds X; only X was found.
    ASSERT_TRUE(img.Mmd("/Y"));
    ASSERT_TRUE(img.Mmd("/Y/X"));
    ASSERT_TRUE(img.Put("/Y/X/X1.TXT", Pattern(14, 5), kOld));
    // A folder whose parent cluster lies above its own and was never read.
    ASSERT_TRUE(img.Mmd("/Q"));
    // A file's cluster that the scan took for a folder.
    ASSERT_TRUE(img.Put("/NOTDIR.BIN", Pattern(600, 6), kOld));

    const qint64 root = img.Record().rootCluster;
    const qint64 a = Cluster(img, root, "A          ");
    const qint64 b = Cluster(img, a, "B          ");
    const qint64 pc = Cluster(img, root, "P          ");
    const qint64 c = Cluster(img, pc, "C          ");
    const qint64 y = Cluster(img, root, "Y          ");
    const qint64 x = Cluster(img, y, "X          ");
    const qint64 q = Cluster(img, root, "Q          ");
    const qint64 notDir = Cluster(img, root, "NOTDIR  BIN");
    ASSERT_LT(y, x);
    CutEntry(img, root, "A          ");
    CutEntry(img, pc, "C          ");
    CutEntry(img, root, "Y          ");
    CutEntry(img, root, "Q          ");

    DbrInfoFat32 record = img.Record();
    record.dirList = {Ref(img, a, 0), Ref(img, b, a), Ref(img, c, pc), Ref(img, x, y), Ref(img, q, 60000),
                      Ref(img, notDir, 0)};
    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, record);

    // A: under the root, read, B reached through it (its find removed).
    const int ia = FindPath(p, QStringLiteral("目录_%1").arg(a));
    ASSERT_GE(ia, 0);
    const Fat32FileInfo& fa = p.fileInfoList[ia];
    EXPECT_EQ(fa.lostDirValue, 0);
    EXPECT_EQ(fa.deleted, 0);
    EXPECT_EQ(fa.isDir, 1);
    EXPECT_GE(FindPath(p, QStringLiteral("目录_%1/B/F1.TXT").arg(a)), 0);
    EXPECT_GE(FindPath(p, QStringLiteral("目录_%1/NEWEST.TXT").arg(a)), 0);
    // Its times are those of its newest child (B was made today, after 2021).
    const Fat32FileInfo& fb = p.fileInfoList[FindPath(p, QStringLiteral("目录_%1/B").arg(a))];
    EXPECT_EQ(fa.writeDate, fb.writeDate);
    EXPECT_EQ(fa.writeTime, fb.writeTime);
    EXPECT_EQ(fa.createDate, fb.createDate);
    EXPECT_EQ(fa.accessDate, fb.accessDate);

    // C: under the folder P that the walk read, with P's deleted flag.
    const int ip = FindPath(p, "P");
    const int ic = FindPath(p, QStringLiteral("P/目录_%1").arg(c));
    ASSERT_GE(ic, 0);
    EXPECT_EQ(p.fileInfoList[ic].lostDirValue, ip);
    EXPECT_EQ(p.fileInfoList[ic].deleted, p.fileInfoList[ip].deleted);
    EXPECT_GE(FindPath(p, QStringLiteral("P/目录_%1/C1.TXT").arg(c)), 0);

    // X: under the lost-files folder, a deleted folder under the root; copied to dirList2.
    ASSERT_GE(p.extraValue, 0);
    const Fat32FileInfo& lost = p.fileInfoList[p.extraValue];
    EXPECT_EQ(lost.fileName, "找不到路径的文件");
    EXPECT_EQ(lost.deleted, 1);
    EXPECT_EQ(lost.isDir, 1);
    EXPECT_EQ(lost.lostDirValue, 0);
    EXPECT_TRUE(p.fileInfoList[0].childFileIndexList.contains(p.extraValue));
    const int ix = FindPath(p, QStringLiteral("找不到路径的文件/目录_%1").arg(x));
    ASSERT_GE(ix, 0);
    EXPECT_EQ(p.fileInfoList[ix].lostDirValue, p.extraValue);
    EXPECT_GE(FindPath(p, QStringLiteral("找不到路径的文件/目录_%1/X1.TXT").arg(x)), 0);
    const Fat32FileInfo& x1 = p.fileInfoList[FindPath(p, QStringLiteral("找不到路径的文件/目录_%1/X1.TXT").arg(x))];
    EXPECT_EQ(p.fileInfoList[ix].writeDate, x1.writeDate);
    EXPECT_EQ(p.fileInfoList[ix].writeTime, x1.writeTime);

    // Q stays found but unplaced; the file cluster becomes an empty folder.
    ASSERT_EQ(p.dirList.size(), 1);
    EXPECT_EQ(p.dirList[0].cluster, q);
    EXPECT_EQ(FindPath(p, QStringLiteral("目录_%1").arg(q)), -1);
    const int in = FindPath(p, QStringLiteral("目录_%1").arg(notDir));
    ASSERT_GE(in, 0);
    EXPECT_TRUE(p.fileInfoList[in].childFileIndexList.isEmpty());
    EXPECT_EQ(p.fileInfoList[in].writeDate, 0);

    QList<qint32> placed;
    for (const Fat32DirRef& r : p.dirList2)
        placed.append(r.cluster);
    std::sort(placed.begin(), placed.end());
    QList<qint32> expected{static_cast<qint32>(a), static_cast<qint32>(x), static_cast<qint32>(notDir)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(std::count_if(p.fileInfoList.begin(), p.fileInfoList.end(),
                            [](const Fat32FileInfo& f) { return f.fileName == "找不到路径的文件"; }),
              1);
}

TEST(Fat32Edits, LostFolderUnderALostFolderIsPlacedOnALaterPass)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/X"));  // made first: the lower cluster
    ASSERT_TRUE(img.Put("/X/X1.TXT", Pattern(9, 1), kOld));
    ASSERT_TRUE(img.Mmd("/Y"));
    const qint64 root = img.Record().rootCluster;
    const qint64 x = Cluster(img, root, "X          ");
    const qint64 y = Cluster(img, root, "Y          ");
    ASSERT_LT(x, y);
    CutEntry(img, root, "X          ");
    CutEntry(img, root, "Y          ");
    // As found on the disk: X's ".." named Y (it was moved there), Y sits under the root.
    DbrInfoFat32 record = img.Record();
    record.dirList = {Ref(img, x, y), Ref(img, y, 0)};
    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, record);
    EXPECT_GE(FindPath(p, QStringLiteral("目录_%1/目录_%2/X1.TXT").arg(y).arg(x)), 0);
    EXPECT_TRUE(p.dirList.isEmpty());
}

TEST(Fat32Edits, ReusedClusterBelongsToTheLiveFolder)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/KEEP"));
    ASSERT_TRUE(img.Mmd("/old dir"));
    ASSERT_TRUE(img.Put("/old dir/gone.txt", Pattern(30, 1), kOld));
    ASSERT_TRUE(img.Mdeltree("/old dir"));
    ASSERT_TRUE(img.ResetNextFreeHint());
    ASSERT_TRUE(img.Mmd("/KEEP/new dir"));
    ASSERT_TRUE(img.Put("/KEEP/new dir/new.txt", Pattern(40, 2), kOld));
    const qint64 root = img.Record().rootCluster;
    const qint64 oldCluster = img.EntryCluster(img.FindShortEntry(root, QByteArray("\xE5LDDIR~1   ")));
    const qint64 newCluster = Cluster(img, Cluster(img, root, "KEEP       "), "NEWDIR~1   ");
    ASSERT_EQ(oldCluster, newCluster) << "the live folder must have taken the deleted folder's cluster";

    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, img.Record());
    const int live = FindPath(p, "KEEP/new dir");
    const int dead = FindPath(p, "old dir", 1);
    ASSERT_GE(live, 0);
    ASSERT_GE(dead, 0);
    ASSERT_EQ(p.fileInfoList[live].childFileIndexList.size(), 1);
    EXPECT_EQ(p.fileInfoList[p.fileInfoList[live].childFileIndexList[0]].fileName, "new.txt");
    EXPECT_TRUE(p.fileInfoList[dead].childFileIndexList.isEmpty());
}

TEST(Fat32Edits, PartitionAtSector2048ThroughTheDiskTable)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ImageSpec spec = Small();
    spec.partitionStart = 2048;
    spec.bytes = 41LL << 20;
    spec.label = "PARTLBL";
    ASSERT_TRUE(img.Make(spec));
    ASSERT_TRUE(img.Mmd("/SUB"));
    ASSERT_TRUE(img.Mmd("/BAD"));
    ASSERT_TRUE(img.Put("/SUB/inner file.txt", Pattern(2000, 1), kOld));
    ASSERT_TRUE(img.Put("/BAD/unseen.txt", Pattern(20, 2), kOld));
    ASSERT_TRUE(img.Put("/top.bin", Pattern(1025, 3), kOld));
    const DbrInfoFat32 record = img.Record();
    EXPECT_EQ(record.partitionStartSector, 2048);
    const qint64 bad = Cluster(img, record.rootCluster, "BAD        ");

    fixture::DiskTableScope disks({img.path()});
    Public::scanObject.diskNum = 0;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    platform::fault::AddUnreadableRange(0, static_cast<std::uint64_t>(record.ClusterSector(bad)), 1);
    DiskSectorReader reader;
    const DbrInfoFat32& p = Build(reader, record);
    EXPECT_EQ(p.driveLetter, "PARTLBL");
    const int inner = FindPath(p, "SUB/inner file.txt");
    ASSERT_GE(inner, 0);
    EXPECT_EQ(ReadByFragments(reader, p.fileInfoList[inner]), Pattern(2000, 1));
    EXPECT_EQ(ReadByFragments(reader, p.fileInfoList[FindPath(p, "top.bin")]), Pattern(1025, 3));
    // The unreadable folder is listed but not read; nothing of another folder lands in it.
    const int ib = FindPath(p, "BAD");
    ASSERT_GE(ib, 0);
    EXPECT_TRUE(p.fileInfoList[ib].childFileIndexList.isEmpty());
    EXPECT_EQ(p.fileInfoList.size(), 1 + 4);
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

TEST(Fat32Edits, StopRequestKeepsRecordsAndTheFlag)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/SUB"));
    ASSERT_TRUE(img.Put("/SUB/a.txt", Pattern(10, 1), kOld));
    FileSectorReader reader(img.path());
    Public::stopBuildTree = true;  // asked for while an earlier builder ran
    const DbrInfoFat32& p = Build(reader, img.Record());
    EXPECT_TRUE(Public::TreeBuildStopRequested()) << "a new build does not wipe the stop request";
    EXPECT_EQ(Public::operationKind.load(), 3);
    EXPECT_EQ(p.fileInfoList.size(), 1);  // the root record only
    Public::stopBuildTree = false;
    EXPECT_EQ(Build(reader, img.Record()).fileInfoList.size(), 3);
}

TEST(Fat32Edits, FileToDirectoryReadsOneDirectory)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/D"));
    ASSERT_TRUE(img.Mmd("/D/INNER"));
    ASSERT_TRUE(img.Put("/D/INNER/deep.txt", Pattern(10, 1), kOld));
    ASSERT_TRUE(img.Put("/D/one.txt", Pattern(10, 2), kOld));
    FileSectorReader reader(img.path());
    Build(reader, img.Record());
    DbrInfoFat32& p = Public::DbrList_FAT32[0];
    const int d = FindPath(p, "D");
    ASSERT_GE(d, 0);
    // As the user interface does it: the entry taken for a file becomes a
    // folder, and a new builder reads that one directory.
    p.fileInfoList[d].childFileIndexList.clear();
    const int before = p.fileInfoList.size();
    BuildTree_FAT32 builder(&reader);
    builder.ReadDir(0, p.fileInfoList[d].firstCluster, d, false, QString());
    const DbrInfoFat32& q = Public::DbrList_FAT32[0];
    EXPECT_EQ(q.fileInfoList.size(), before + 2);
    ASSERT_EQ(q.fileInfoList[d].childFileIndexList.size(), 2);
    const int inner = FindPath(q, "D/INNER");
    ASSERT_GE(inner, 0);
    EXPECT_TRUE(q.fileInfoList[inner].childFileIndexList.isEmpty()) << "found folders are only queued";
}

TEST(Fat32Edits, DroppedDiskWaitsAndReadsTheClusterAgain)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    ASSERT_TRUE(img.Mmd("/SUB"));
    ASSERT_TRUE(img.Put("/SUB/after drop.txt", Pattern(700, 1), kOld));
    const DbrInfoFat32 record = img.Record();

    fixture::DiskTableScope disks({img.path()});
    Public::scanObject.diskNum = 0;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    Public::ignoreDroppedTips = false;
    Public::waitingWorker = 0;
    Public::diskDropped = false;
    Public::DbrList_FAT32 = {record};
    platform::fault::SetDiskGone(0, true);

    DiskSectorReader reader;
    BuildTree_FAT32 builder(&reader);
    std::unique_ptr<QThread> worker(QThread::create([&builder] { builder.BuildFat32Tree(); }));
    worker->start();
    // The walk meets code 21 at the root, reports it and waits at the tree gate.
    while (Public::waitingWorker.load() != 2 && !worker->isFinished())
        QCoreApplication::processEvents();
    ASSERT_FALSE(worker->isFinished()) << "the walk must wait for the disk";
    EXPECT_TRUE(Public::diskDropped.load());
    EXPECT_FALSE(worker->wait(50));
    // The user interface finds the disk again and opens the gate.
    platform::fault::SetDiskGone(0, false);
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    Public::buildTreeMutex.give();
    while (!worker->wait(5))
        QCoreApplication::processEvents();
    EXPECT_TRUE(Public::buildTreeMutex.isOpen());
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    const int f = FindPath(p, "SUB/after drop.txt");
    ASSERT_GE(f, 0) << "the root was read again once the disk was back";
    EXPECT_EQ(ReadByFragments(reader, p.fileInfoList[f]), Pattern(700, 1));
    Public::waitingWorker = 0;
    Public::diskDropped = false;
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

TEST(Fat32Edits, DeletedFolderGoesOnOnlyIntoClustersShapedLikeEntries)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(Small()));
    // Three contiguous clusters of long-named empty files.
    ASSERT_TRUE(img.Mmd("/big gone"));
    QList<QPair<QString, QByteArray>> many;
    for (int i = 0; i < 20; ++i)
        many.append({QStringLiteral("gone file %1.txt").arg(i, 2, 10, QChar('0')), QByteArray()});
    ASSERT_TRUE(img.PutMany("/big gone", many, kOld));
    // One exactly full cluster, followed on the disk by a text file.
    ASSERT_TRUE(img.Mmd("/FULLGONE"));
    QList<QPair<QString, QByteArray>> fill;
    for (int i = 0; i < 14; ++i)
        fill.append({QStringLiteral("G%1.TXT").arg(i), QByteArray()});
    ASSERT_TRUE(img.PutMany("/FULLGONE", fill, kOld));
    ASSERT_TRUE(img.Put("/notes.txt", QByteArray("plain words, not directory entries\n").repeated(15), kOld));
    const qint64 root = img.Record().rootCluster;
    const qint64 big = Cluster(img, root, "BIGGON~1   ");
    ASSERT_EQ(img.FatEntry(big), big + 1);
    ASSERT_EQ(img.FatEntry(big + 1), big + 2);
    const qint64 full = Cluster(img, root, "FULLGONE   ");
    ASSERT_GE(img.FatEntry(full), 0x0FFFFFF8u);
    ASSERT_EQ(Cluster(img, root, "NOTES   TXT"), full + 1);
    ASSERT_TRUE(img.Mdeltree("/big gone"));
    ASSERT_TRUE(img.Mdeltree("/FULLGONE"));
    ASSERT_EQ(img.FatEntry(big + 1), 0u);

    FileSectorReader reader(img.path());
    const DbrInfoFat32& p = Build(reader, img.Record());
    const int ib = FindPath(p, "big gone", 1);
    ASSERT_GE(ib, 0);
    EXPECT_EQ(p.fileInfoList[ib].childFileIndexList.size(), 20);
    EXPECT_GE(FindPath(p, "big gone/gone file 19.txt", 1), 0);
    const int iff = FindPath(p, "_ULLGONE", 1);
    ASSERT_GE(iff, 0);
    EXPECT_EQ(p.fileInfoList[iff].childFileIndexList.size(), 14);
    EXPECT_EQ(p.fileInfoList.size(), 1 + 1 + 20 + 1 + 14 + 1);
}
