// The directory walk over volumes made by mkfs.fat and filled by mtools:
// every entry the tools wrote, live or deleted, is listed once with its name,
// size, times, flags and parent, and the bytes read through its fragments are
// the bytes that went in.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace fat32test;

namespace {

struct Expect {
    QString path;
    bool dir = false;
    QByteArray data;
    bool deleted = false;
    bool hidden = false;
    bool checkBytes = true;
    bool checkTimes = true;
};



// Every invariant the records keep after a build.
void CheckInvariants(const DbrInfoFat32& p)
{
    ASSERT_FALSE(p.fileInfoList.isEmpty());
    const Fat32FileInfo& root = p.fileInfoList[0];
    EXPECT_TRUE(root.fileName.isEmpty());
    EXPECT_EQ(root.isDir, 1);
    EXPECT_EQ(root.firstCluster, 0);
    QSet<int> seen;
    for (int i = 0; i < p.fileInfoList.size(); ++i) {
        const Fat32FileInfo& f = p.fileInfoList[i];
        if (i > 0) {
            EXPECT_FALSE(f.fileName.trimmed().isEmpty());
            EXPECT_NE(f.fileName, ".");
            EXPECT_NE(f.fileName, "..");
            EXPECT_GE(f.firstCluster, 0);
            EXPECT_LT(f.firstCluster, p.clusterCount);
        }
        for (int c : f.childFileIndexList) {
            EXPECT_GT(c, i);
            EXPECT_LT(c, p.fileInfoList.size());
            EXPECT_FALSE(seen.contains(c)) << "entry " << c << " linked twice";
            seen.insert(c);
        }
        for (const FileFragment& run : f.fragmentList)
            EXPECT_GE(run.endSec, run.startSec);
    }
}

void CheckOracle(const DbrInfoFat32& p, SectorReader& reader, const QList<Expect>& oracle)
{
    for (const Expect& e : oracle) {
        const int idx = FindPath(p, e.path, e.deleted ? 1 : 0);
        ASSERT_GE(idx, 0) << "missing " << e.path.toStdString();
        const Fat32FileInfo& f = p.fileInfoList[idx];
        SCOPED_TRACE(e.path.toStdString());
        EXPECT_EQ(f.isDir, e.dir ? 1 : 0);
        EXPECT_EQ(f.deleted, e.deleted ? 1 : 0);
        EXPECT_EQ(f.hidden, e.hidden ? 1 : 0);
        EXPECT_EQ(f.lostDirValue, -1);
        if (e.dir) {
            EXPECT_EQ(f.fileSize, 0u);
            EXPECT_TRUE(f.fragmentList.isEmpty());
            EXPECT_NE(f.writeDate, 0);
            EXPECT_EQ(f.writeDate, f.createDate);
            continue;
        }
        EXPECT_EQ(f.fileSize, static_cast<quint32>(e.data.size()));
        if (e.checkTimes) {
            EXPECT_EQ(f.writeTime, DosTime(kOld));
            EXPECT_EQ(f.writeDate, DosDate(kOld));
            EXPECT_EQ(f.createTime, DosTime(kOld));
            EXPECT_EQ(f.createDate, DosDate(kOld));
            EXPECT_EQ(f.accessDate, DosDate(kOld));
        }
        if (e.data.isEmpty()) {
            EXPECT_TRUE(f.fragmentList.isEmpty());
        }
        if (e.checkBytes) {
            EXPECT_EQ(fixture::Sha256(ReadByFragments(reader, f)), fixture::Sha256(e.data));
        }
    }
}

QString Repeat(const QString& unit, int length)
{
    QString s;
    while (s.size() < length)
        s += unit;
    return s.left(length);
}

// Short entries (name PHANTOM.TXT) filling a cluster: what a walk that read
// past a directory's end would list.
QByteArray EntryLikeBytes(int bytes)
{
    QByteArray e(32, '\0');
    e.replace(0, 11, "PHANTOM TXT");
    e[11] = 0x20;
    e[26] = 3;
    return e.repeated(bytes / 32);
}

class Fat32Volume : public ::testing::TestWithParam<std::tuple<int, int>> {};

}  // namespace

TEST_P(Fat32Volume, EveryEntryMatchesWhatWentIn)
{
    const int spc = std::get<0>(GetParam());
    const int fats = std::get<1>(GetParam());
    const int B = spc * 512;
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ImageSpec spec;
    spec.secPerCluster = spc;
    spec.fats = fats;
    spec.label = "FATLABEL";
    spec.bytes = spc == 1 ? 40LL << 20 : 300LL << 20;
    ASSERT_TRUE(img.Make(spec));
    QList<Expect> oracle;
    auto put = [&](const QString& path, const QByteArray& data) {
        ASSERT_TRUE(img.Put(path, data, kOld));
        Expect e;
        e.path = path.mid(1);
        e.data = data;
        oracle.append(e);
    };
    auto mkdir = [&](const QString& path) {
        ASSERT_TRUE(img.Mmd(path));
        Expect e;
        e.path = path.mid(1);
        e.dir = true;
        oracle.append(e);
    };

    // A folder whose only cluster is exactly full, followed on the disk by a
    // file whose bytes look like directory entries.
    mkdir("/FULL");
    QList<QPair<QString, QByteArray>> fill;
    for (int i = 0; i < B / 32 - 2; ++i)
        fill.append({QStringLiteral("E%1.TXT").arg(i, 3, 10, QChar('0')), QByteArray()});
    ASSERT_TRUE(img.PutMany("/FULL", fill, kOld));
    for (const auto& f : fill)
        oracle.append({"FULL/" + f.first, false, QByteArray()});
    put("/PHANTOM.BIN", EntryLikeBytes(B));
    const DbrInfoFat32 geometry = img.Record();
    const qint64 fullCluster = img.EntryCluster(img.FindShortEntry(geometry.rootCluster, "FULL       "));
    ASSERT_GE(img.FatEntry(fullCluster), 0x0FFFFFF8u) << "FULL must be one cluster";
    ASSERT_EQ(img.EntryCluster(img.FindShortEntry(geometry.rootCluster, "PHANTOM BIN")), fullCluster + 1);

    // Long names of 13, 26, 100 and 250 characters, Chinese names, 8.3 names.
    put("/" + Repeat("abcdefghij", 10).left(9) + ".txt", Pattern(1, 1));
    put("/" + Repeat("Long Name ", 26), Pattern(B - 1, 2));
    put("/" + Repeat("hundred chars ", 96) + ".bin", Pattern(B, 3));
    put("/" + Repeat("two hundred fifty ", 246) + ".dat", Pattern(B + 1, 4));
    put("/中文文件名.txt", Pattern(3 * B + 100, 5));
    mkdir("/资料");
    put("/资料/季度报告 2024.docx", Pattern(2 * B, 6));
    put("/UPPER.TXT", Pattern(10, 7));
    put("/lower.txt", Pattern(11, 8));
    for (int size : {0, 1, 511, 512, 513}) {
        put(QStringLiteral("/size_%1.bin").arg(size), Pattern(size, 100 + size));
    }
    put("/size_2B_minus_1.bin", Pattern(2 * B - 1, 9));
    put("/size_2B.bin", Pattern(2 * B, 10));
    put("/hidden file.txt", Pattern(700, 11));
    ASSERT_TRUE(img.Hide("/hidden file.txt"));
    oracle.last().hidden = true;

    // Deep folders.
    QString deep;
    for (int d = 1; d <= 8; ++d) {
        deep += QStringLiteral("/level%1").arg(d);
        mkdir(deep);
    }
    put(deep + "/deepest file.txt", Pattern(B + 300, 12));

    // A folder of more than 100 files, and a root of several clusters.
    mkdir("/MANY");
    QList<QPair<QString, QByteArray>> many;
    for (int i = 0; i < 120; ++i)
        many.append({QStringLiteral("file_%1.txt").arg(i, 3, 10, QChar('0')), Pattern((i * 37) % 1500, 200 + i)});
    ASSERT_TRUE(img.PutMany("/MANY", many, kOld));
    for (const auto& f : many)
        oracle.append({"MANY/" + f.first, false, f.second});
    QList<QPair<QString, QByteArray>> rootFiles;
    for (int i = 0; i < 150; ++i)
        rootFiles.append({QStringLiteral("r%1.dat").arg(i, 3, 10, QChar('0')), Pattern(i, 400 + i)});
    ASSERT_TRUE(img.PutMany("", rootFiles, kOld));
    for (const auto& f : rootFiles)
        oracle.append({f.first, false, f.second});

    // Folders to delete later, while their clusters are still untouched.
    mkdir("/old tree");
    mkdir("/old tree/sub folder");
    put("/old tree/file one.txt", Pattern(B + 5, 13));
    put("/old tree/sub folder/a long deleted name.txt", Pattern(300, 14));
    ASSERT_TRUE(img.Mmd("/新建文件夹"));
    ASSERT_TRUE(img.Put("/新建文件夹/inside.txt", Pattern(50, 15), kOld));
    put("/deleted contiguous.bin", Pattern(3 * B + 7, 16));
    put("/DELETED.TXT", Pattern(20, 17));

    // A fragmented file: fill, delete every other filler, let the next
    // allocation start at the first hole, and write a larger file.
    mkdir("/FILL");
    mkdir("/FRAG");
    for (int i = 0; i < 8; ++i)
        put(QStringLiteral("/FILL/F%1.BIN").arg(i), Pattern(B, 500 + i));
    for (int i = 0; i < 8; i += 2) {
        ASSERT_TRUE(img.Mdel(QStringLiteral("/FILL/F%1.BIN").arg(i)));
        for (Expect& e : oracle)
            if (e.path == QStringLiteral("FILL/F%1.BIN").arg(i)) {
                e.path = QStringLiteral("FILL/_%1.BIN").arg(i);
                e.deleted = true;
                e.checkBytes = false;  // its cluster is taken by the fragmented file
            }
    }
    ASSERT_TRUE(img.ResetNextFreeHint());
    const QByteArray fragData = Pattern(5 * B - 100, 18);
    put("/FRAG/fragmented.bin", fragData);
    {
        const qint64 fragDir = img.EntryCluster(img.FindShortEntry(geometry.rootCluster, "FRAG       "));
        const qint64 first = img.EntryCluster(img.FindShortEntry(fragDir, "FRAGME~1BIN"));
        int jumps = 0;
        qint64 c = first;
        for (int k = 1; k < 5; ++k) {
            const qint64 next = img.FatEntry(c);
            jumps += next != c + 1;
            c = next;
        }
        ASSERT_GE(jumps, 2) << "the file must really be fragmented";
        ASSERT_GE(img.FatEntry(c), 0x0FFFFFF8u);
    }

    // Deletions last, so no later write reuses their clusters.
    ASSERT_TRUE(img.Mdeltree("/old tree"));
    for (Expect& e : oracle)
        if (e.path.startsWith("old tree"))
            e.deleted = true;
    ASSERT_TRUE(img.Mdeltree("/新建文件夹"));
    Expect newFolder;
    newFolder.path = "新建文件夹";
    newFolder.dir = true;
    newFolder.deleted = true;
    oracle.append(newFolder);
    ASSERT_TRUE(img.Mdel("/deleted contiguous.bin"));
    ASSERT_TRUE(img.Mdel("/DELETED.TXT"));
    for (Expect& e : oracle) {
        if (e.path == "deleted contiguous.bin")
            e.deleted = true;
        if (e.path == "DELETED.TXT") {
            e.path = "_ELETED.TXT";
            e.deleted = true;
        }
    }
    // Deleted folders keep their own times; mdeltree changes nothing else.
    for (Expect& e : oracle)
        if (e.deleted && e.dir)
            e.checkTimes = false;

    FileSectorReader reader(img.path());
    Public::DbrList_FAT32.append(img.Record());
    BuildTree_FAT32 builder(&reader);
    builder.BuildFat32Tree();
    EXPECT_EQ(reader.largestRead, B) << "a directory read covers its cluster only";

    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    EXPECT_EQ(p.driveLetter, "FATLABEL");
    CheckInvariants(p);
    CheckOracle(p, reader, oracle);
    // Nothing more: no phantom entries, nothing listed twice, and the
    // children of 新建文件夹 are not read.
    EXPECT_EQ(p.fileInfoList.size(), oracle.size() + 1);
    for (const char* path : {"FULL", "FRAG/fragmented.bin"})
        ASSERT_GE(FindPath(p, path), 0) << path;
    ASSERT_GE(FindPath(p, "新建文件夹", 1), 0);
    ASSERT_GE(FindPath(p, "old tree", 1), 0);
    EXPECT_EQ(p.fileInfoList[FindPath(p, "FULL")].childFileIndexList.size(), B / 32 - 2);
    EXPECT_TRUE(p.fileInfoList[FindPath(p, "新建文件夹", 1)].childFileIndexList.isEmpty());
    EXPECT_EQ(p.fileInfoList[FindPath(p, "old tree", 1)].childFileIndexList.size(), 2);
    EXPECT_GE(p.fileInfoList[FindPath(p, "FRAG/fragmented.bin")].fragmentList.size(), 3);
    EXPECT_EQ(p.extraValue, -1);

    // A second build of the same list lists everything once again, not twice.
    const int count = p.fileInfoList.size();
    builder.BuildFat32Tree();
    EXPECT_EQ(Public::DbrList_FAT32[0].fileInfoList.size(), count);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Fat32Volume,
                         ::testing::Values(std::make_tuple(1, 2), std::make_tuple(8, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return QStringLiteral("s%1_f%2")
                                 .arg(std::get<0>(info.param))
                                 .arg(std::get<1>(info.param))
                                 .toStdString();
                         });
