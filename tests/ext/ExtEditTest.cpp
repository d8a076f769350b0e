// Images edited with debugfs: deleted names, a removed first record of a
// block, cycles, a deep tree, fragmented and preallocated files, an htree
// folder and a file reaching the triple indirect block.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

QByteArray LoadImage(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Names debugfs `ls -d` shows as deleted ("<inode> (rec_len) name").
QSet<QString> DeletedNamesOf(const QString& image, const QString& dir)
{
    QSet<QString> out;
    const QString text = Debugfs(image, "ls -d " + dir);
    QRegularExpression re("<(\\d+)>\\s+\\(\\d+\\)\\s+(\\S+)");
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1).toInt() > 10)
            out.insert(m.captured(2));
    }
    return out;
}

QStringList ChildNames(const DbrInfoExt& rec, int index, bool deleted)
{
    QStringList out;
    for (int c : rec.fileInfoList[index].childFileIndexList)
        if ((rec.fileInfoList[c].deleted == 1) == deleted)
            out << rec.fileInfoList[c].fileName;
    return out;
}

bool WriteHostFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

// Deleted records left in the slack of the entry before them are listed,
// marked deleted, with the names debugfs shows; names of 4 and 8 bytes that
// fill their record to the end are found too.
TEST(ExtEditTest, DeletedNamesFromSlack)
{
    struct Case {
        const char* type;
        const char* block;
    };
    for (const Case& c : {Case{"ext4", "1024"}, Case{"ext4", "4096"}, Case{"ext3", "1024"}}) {
        SCOPED_TRACE(std::string(c.type) + " " + c.block);
        fixture::TempDir dir;
        ASSERT_TRUE(WriteTree(dir.file("src"), {{"d1", -1},
                                                {"d1/first.txt", 10},
                                                {"d1/abcd", 20},
                                                {"d1/keep1.txt", 30},
                                                {"d1/file1234", 40},
                                                {"d1/gone_one.txt", 50},
                                                {"d1/keep2.txt", 60},
                                                {"d1/last.txt", 70}}));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 16, {"-t", c.type, "-b", c.block}, dir.file("src")));
        ASSERT_TRUE(DebugfsScript(img, {"rm /d1/abcd", "rm /d1/file1234", "rm /d1/gone_one.txt"}));
        const QSet<QString> oracle = DeletedNamesOf(img, "/d1");
        ASSERT_EQ(oracle, (QSet<QString>{"abcd", "file1234", "gone_one.txt"}));

        MemorySectorReader reader(LoadImage(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        ASSERT_TRUE(paths.contains("d1"));
        const int d1 = paths["d1"];
        const QStringList deleted = ChildNames(rec, d1, true);
        EXPECT_EQ(QSet<QString>(deleted.begin(), deleted.end()), oracle);
        EXPECT_EQ(ChildNames(rec, d1, false), (QStringList{"first.txt", "keep1.txt", "keep2.txt", "last.txt"}));
    }
}

// The first record of a directory block that is not the first block keeps
// its length with inode 0 when removed; the records after it are still listed.
TEST(ExtEditTest, RemovedFirstRecordOfABlockIsSteppedOver)
{
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        fixture::TempDir dir;
        std::vector<SourceEntry> tree{{"many", -1}};
        QStringList names;
        for (int i = 0; i < 150; ++i) {
            names << QString("entry_%1_padding_name").arg(i, 3, 10, QChar('0'));
            tree.push_back({"many/" + names.last(), 3});
        }
        ASSERT_TRUE(WriteTree(dir.file("src"), tree));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 16, {"-t", type, "-b", "1024"}, dir.file("src")));
        // The name of the first record of the directory's second block.
        ASSERT_GE(DebugfsBlocks(img, "/many").size(), 3);
        const qint64 second = Debugfs(img, "bmap /many 1").trimmed().toLongLong();
        ASSERT_GT(second, 0);
        const QByteArray block = fixture::ReadFileRange(img, second * 1024, 1024);
        const QString victim = QString::fromUtf8(block.mid(8, static_cast<quint8>(block[6])));
        ASSERT_TRUE(names.contains(victim)) << victim.toStdString();
        ASSERT_TRUE(DebugfsScript(img, {"rm /many/" + victim}));
        const QByteArray after = fixture::ReadFileRange(img, second * 1024, 8);
        ASSERT_EQ(after.left(4), QByteArray(4, '\0'));  // inode 0, record kept

        MemorySectorReader reader(LoadImage(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        QStringList expected = names;
        expected.removeAll(victim);
        EXPECT_EQ(ChildNames(rec, paths["many"], false), expected);
    }
}

// Directory hard links that point back up the tree end the walk instead of
// looping; the link is listed as a folder without children.
TEST(ExtEditTest, CyclesEnd)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"d1", -1}, {"d1/d2", -1}, {"d1/d2/f.txt", 12}}));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 8, {"-t", "ext4", "-b", "1024"}, dir.file("src")));
    ASSERT_TRUE(DebugfsScript(img, {"ln /d1 /d1/d2/up", "ln / /d1/d2/rootlink", "ln /d1/d2 /d1/d2/self",
                                    "unlink /d1/d2/.."}));
    ASSERT_TRUE(Debugfs(img, "ls -l /d1/d2").contains("rootlink"));
    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    const QMap<QString, int> paths = EntryPaths(rec);
    // The root's inode (2) is a reserved number: its link is passed over.
    EXPECT_FALSE(paths.contains("d1/d2/rootlink"));
    for (const char* link : {"d1/d2/up", "d1/d2/self"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(paths.contains(link));
        EXPECT_EQ(rec.fileInfoList[paths[link]].fileType, 2);
        EXPECT_TRUE(rec.fileInfoList[paths[link]].childFileIndexList.isEmpty());
    }
    EXPECT_TRUE(paths.contains("d1/d2/f.txt"));
    EXPECT_LT(rec.fileInfoList.size(), 20);
}

// A tree of 1,000 levels is read whole, down to the file at its bottom.
TEST(ExtEditTest, DeepTree)
{
    fixture::TempDir dir;
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 16, {"-t", "ext4", "-b", "1024", "-N", "2048"}, QString()));
    const QByteArray leaf = Pattern(3000, 7);
    ASSERT_TRUE(WriteHostFile(dir.file("leaf"), leaf));
    QStringList script{"cd /"};
    for (int i = 0; i < 1000; ++i)
        script << "mkdir d" << "cd d";
    script << "write " + dir.file("leaf") + " leaf.txt";
    ASSERT_TRUE(DebugfsScript(img, script));
    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    QStringList parts;
    for (int i = 0; i < 1000; ++i)
        parts << "d";
    const QString leafPath = parts.join('/') + "/leaf.txt";
    ASSERT_TRUE(Debugfs(img, "stat /" + leafPath).contains("Size: 3000"));
    const QMap<QString, int> paths = EntryPaths(rec);
    ASSERT_TRUE(paths.contains(leafPath));
    EXPECT_EQ(ReadRuns(reader, rec, rec.fileInfoList[paths[leafPath]]), leaf);
}

// A file written into the holes left by deleted files: many runs, an extent
// tree of depth 1 on Ext4, a broken-up block map on Ext3.
TEST(ExtEditTest, FragmentedFile)
{
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        fixture::TempDir dir;
        std::vector<SourceEntry> tree;
        for (int i = 0; i < 40; ++i)
            tree.push_back({QString("h%1").arg(i, 2, 10, QChar('0')), 4096});
        ASSERT_TRUE(WriteTree(dir.file("src"), tree));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 16, {"-t", type, "-b", "4096"}, dir.file("src")));
        QStringList script;
        for (int i = 1; i < 40; i += 2)
            script << QString("rm /h%1").arg(i, 2, 10, QChar('0'));
        const QByteArray data = Pattern(30 * 4096 + 17, 99);
        ASSERT_TRUE(WriteHostFile(dir.file("frag"), data));
        script << "write " + dir.file("frag") + " frag.bin";
        ASSERT_TRUE(DebugfsScript(img, script));
        if (QString(type) == "ext4") {
            const QString ex = Debugfs(img, "ex /frag.bin");
            ASSERT_TRUE(ex.contains(QRegularExpression("\\n\\s*0/\\s*1\\s"))) << ex.toStdString();  // depth 1
            ASSERT_GT(ex.count('\n'), 6);
        }
        MemorySectorReader reader(LoadImage(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        ASSERT_TRUE(paths.contains("frag.bin"));
        const ExtFileInfo& e = rec.fileInfoList[paths["frag.bin"]];
        EXPECT_GT(ExtEntryRuns(reader, rec, e).size(), 4);
        EXPECT_EQ(ReadRuns(reader, rec, e), data);
        const QList<qint64> listed = DebugfsBlocks(img, "/frag.bin");
        for (qint64 b : RunBlocks(reader, rec, e))
            EXPECT_TRUE(listed.contains(b)) << b;
    }
}

// Preallocated (unwritten) extents count by their decoded length; the file
// keeps its size and bytes.
TEST(ExtEditTest, UnwrittenExtents)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"pre.bin", 3 * 1024 + 5}}));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 8, {"-t", "ext4", "-b", "1024"}, dir.file("src")));
    ASSERT_TRUE(DebugfsScript(img, {"fallocate /pre.bin 4 40"}));
    const QString ex = Debugfs(img, "ex /pre.bin");
    ASSERT_TRUE(ex.contains("Uninit")) << ex.toStdString();
    qint64 extentBlocks = 0;
    QRegularExpression re("(\\d+)\\s*-\\s*(\\d+)\\s+(\\d+)\\s*-\\s*(\\d+)\\s+(\\d+)");
    for (auto it = re.globalMatch(ex); it.hasNext();)
        extentBlocks += it.next().captured(5).toLongLong();
    ASSERT_GT(extentBlocks, 30);
    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    const ExtFileInfo& e = rec.fileInfoList[EntryPaths(rec)["pre.bin"]];
    EXPECT_EQ(e.fileSize, 3 * 1024 + 5);
    EXPECT_EQ(RunBlocks(reader, rec, e).size(), extentBlocks);
    const QMap<QString, QByteArray> src = ReadTree(dir.file("src"));
    EXPECT_EQ(ReadRuns(reader, rec, e), src["pre.bin"]);
}

// A folder indexed by e2fsck -D lists every name once and nothing else.
TEST(ExtEditTest, HtreeFolder)
{
    fixture::TempDir dir;
    std::vector<SourceEntry> tree{{"big", -1}};
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        names << QString("indexed_entry_with_a_long_name_%1").arg(i, 4, 10, QChar('0'));
        tree.push_back({"big/" + names.last(), 1});
    }
    ASSERT_TRUE(WriteTree(dir.file("src"), tree));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 16, {"-t", "ext4", "-b", "1024"}, dir.file("src")));
    const fixture::ToolResult fsck = fixture::Run("e2fsck", {"-fyD", img});
    ASSERT_LE(fsck.exitCode, 1) << fsck.out.toStdString();
    ASSERT_TRUE(Debugfs(img, "stat /big").contains(QRegularExpression("Flags: 0x[0-9a-f]*1[0-9a-f]{3}\\b")));
    ASSERT_TRUE(Debugfs(img, "htree_dump /big").contains("Root node dump"));
    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    QStringList found = ChildNames(rec, EntryPaths(rec)["big"], false);
    found.sort();
    EXPECT_EQ(found, names);
}

// A block-mapped file long enough for the triple indirect block, read
// through the disk table as a physical disk.
TEST(ExtEditTest, TripleIndirectThroughTheDisk)
{
    fixture::TempDir dir;
    const qint64 blocks = 12 + 256 + 256 * 256 + 300;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"huge.bin", blocks * 1024 - 11}, {"small.txt", 5}}));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 80, {"-t", "ext3", "-b", "1024"}, dir.file("src")));
    const QMap<QString, QByteArray> src = ReadTree(dir.file("src"));
    fixture::DiskTableScope disks({img});
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    DiskSectorReader reader;
    DbrInfoExt rec;
    ExtKind kind;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, &kind));
    EXPECT_EQ(kind, ExtKind::Ext3);
    const ExtFileInfo& e = rec.fileInfoList[EntryPaths(rec)["huge.bin"]];
    EXPECT_EQ(e.fileSize, blocks * 1024 - 11);
    EXPECT_EQ(RunBlocks(reader, rec, e).size(), blocks);
    EXPECT_EQ(fixture::Sha256(ReadRuns(reader, rec, e)), fixture::Sha256(src["huge.bin"]));
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}
