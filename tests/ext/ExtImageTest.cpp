// The builders over real images made by mke2fs -d and edited with debugfs;
// the oracle is the source tree and what debugfs reports.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

// Reads the whole image into memory so the builders can read it through a MemorySectorReader.
QByteArray LoadImage(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A tree whose file sizes reach the direct, single and double indirect levels
// of both block sizes, with UTF-8 and long names.
std::vector<SourceEntry> StandardTree()
{
    // A size of -1 makes a folder. At 1 KiB blocks, 12 KiB fills the twelve direct blocks and 13
    // KiB needs one more. 300 KiB + 5 needs 301 blocks, past 12 direct plus 256 single indirect,
    // so it reaches double indirect. The 4 KiB pair does the same for 4 KiB blocks.
    return {
        {"docs", -1},
        {"docs/sub", -1},
        {"docs/sub/deeper", -1},
        {"empty_dir", -1},
        {"zero.bin", 0},
        {"one.bin", 1},
        {"docs/small.txt", 777},
        {"docs/twelve_1k.bin", 12 * 1024},
        {"docs/thirteen_1k.bin", 13 * 1024},
        {"docs/sub/twelve_4k.bin", 12 * 4096},
        {"docs/sub/thirteen_4k.bin", 13 * 4096 - 100},
        {"docs/sub/deeper/double_1k.bin", 300 * 1024 + 5},
        {"big.bin", 1300 * 1024 + 3},
        {QString::fromUtf8("中文名字.txt"), 4321},
        {QString(200, QChar('L')) + ".dat", 99},
    };
}

// Greedy in-order match: each block of part must appear in whole in the same order, with other
// blocks allowed in between. For example, {5,6} in {5,9,6} gives true and {6,5} gives false. An
// empty part is always true.
bool IsSubsequence(const QList<qint64>& part, const QList<qint64>& whole)
{
    int j = 0;
    for (qint64 b : whole) {
        if (j < part.size() && part[j] == b)
            ++j;
    }
    return j == part.size();
}

// One mke2fs setup: its arguments, the image size in MiB, and the kind, inode size and block size
// the builder and dumpe2fs must report for it.
struct Config {
    const char* name;
    QStringList args;
    qint64 mib;
    ExtKind kind;
    int inodeSize;
    int blockSize;
};

// The parameter is an index into Configs().
class ExtImageConfigTest : public ::testing::TestWithParam<int> {};

const std::vector<Config>& Configs()
{
    static const std::vector<Config> configs = {
        {"ext4_4k", {"-t", "ext4", "-b", "4096"}, 24, ExtKind::Ext4, 256, 4096},
        {"ext4_1k_no64bit", {"-t", "ext4", "-b", "1024", "-O", "^64bit"}, 16, ExtKind::Ext4, 256, 1024},
        {"ext4_no64bit_noflexbg", {"-t", "ext4", "-b", "4096", "-O", "^64bit,^flex_bg"}, 24, ExtKind::Ext4, 256, 4096},
        {"ext4_1k_i128", {"-t", "ext4", "-b", "1024", "-I", "128"}, 16, ExtKind::Ext4, 128, 1024},
        {"ext3_1k_i128", {"-t", "ext3", "-b", "1024", "-I", "128"}, 16, ExtKind::Ext3, 128, 1024},
        {"ext3_4k_i256", {"-t", "ext3", "-b", "4096", "-I", "256"}, 24, ExtKind::Ext3, 256, 4096},
    };
    return configs;
}

}  // namespace

// Every live entry's name, size, type and parent, and the bytes through its
// runs, equal the source tree; the record's geometry equals dumpe2fs.
TEST_P(ExtImageConfigTest, TreeAndBytesEqualTheSource)
{
    // Each instance builds its own image from the same source tree.
    const Config& cfg = Configs()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(cfg.name);
    fixture::TempDir dir;
    const QString src = dir.file("src");
    ASSERT_TRUE(WriteTree(src, StandardTree()));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, cfg.mib, cfg.args, src));
    // The header alone (-h) is enough for the inode size, block size, blocks per group and block
    // count.
    const QString dump = QString::fromUtf8(fixture::Run("dumpe2fs", {"-h", img}).out);
    // The spacing is exactly as dumpe2fs pads these fields.
    ASSERT_TRUE(dump.contains(QString("Inode size:\t          %1").arg(cfg.inodeSize))) << dump.toStdString();
    ASSERT_TRUE(dump.contains(QString("Block size:               %1").arg(cfg.blockSize)));

    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ExtKind kind;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, &kind));
    EXPECT_EQ(kind, cfg.kind);
    EXPECT_EQ(rec.inodeSize, cfg.inodeSize);
    EXPECT_EQ(rec.blockSize, cfg.blockSize);
    const QRegularExpression groupLine("Blocks per group:\\s+(\\d+)");
    EXPECT_EQ(rec.blocksPerGroup, groupLine.match(dump).captured(1).toInt());
    EXPECT_EQ(rec.blockCount, QRegularExpression("Block count:\\s+(\\d+)").match(dump).captured(1).toLongLong());
    // One descriptor per group.
    EXPECT_EQ(rec.groupDescList.size(), rec.groupCount);
    // Every group's inode table where dumpe2fs puts it, through both roads.
    const QString groups = QString::fromUtf8(fixture::Run("dumpe2fs", {img}).out);
    QList<qint64> tables;
    for (auto it = QRegularExpression("Inode table at (\\d+)").globalMatch(groups); it.hasNext();)
        tables << it.next().captured(1).toLongLong();
    ASSERT_EQ(tables.size(), rec.groupCount);
    // The second road reads the descriptors directly through a builder instead of taking the ones
    // BuildOver stored.
    BuildTree_Ext4 viaBuilder;
    viaBuilder.setReader(&reader);
    const QList<ExtGroupDesc> again = viaBuilder.ReadGroupDescriptors(0, rec.secPerBlock, rec.groupCount);
    ASSERT_EQ(again.size(), rec.groupCount);
    for (int g = 0; g < rec.groupCount; ++g) {
        EXPECT_TRUE(rec.groupDescList[g].valid);
        // dumpe2fs gives blocks and the record gives sectors. At 4 KiB blocks, secPerBlock is 8,
        // so a table at block 1059 is at sector 8472.
        EXPECT_EQ(rec.groupDescList[g].inodeTableSec, tables[g] * rec.secPerBlock);
        EXPECT_EQ(again[g].inodeTableSec, tables[g] * rec.secPerBlock);
    }

    const QMap<QString, QByteArray> source = ReadTree(src);
    const QMap<QString, int> paths = EntryPaths(rec);
    ASSERT_FALSE(rec.fileInfoList.isEmpty());
    // Index 0 is the root, which has no name of its own.
    EXPECT_TRUE(rec.fileInfoList[0].fileName.isEmpty());
    for (auto it = source.begin(); it != source.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(paths.contains(it.key()));
        const ExtFileInfo& e = rec.fileInfoList[paths[it.key()]];
        EXPECT_EQ(e.deleted, 0);
        // ReadTree gives a null value for a folder and the file's bytes otherwise. An empty file
        // has empty but non-null bytes, so it still counts as a file.
        if (it.value().isNull()) {
            EXPECT_EQ(e.fileType, 2);
        } else {
            EXPECT_EQ(e.fileType, 1);
            EXPECT_EQ(e.fileSize, it.value().size());
            EXPECT_EQ(fixture::Sha256(ReadRuns(reader, rec, e)), fixture::Sha256(it.value()));
            // Whole blocks: the runs cover exactly the file's data blocks, in
            // the order debugfs lists them (which adds indirect blocks).
            const QList<qint64> ours = RunBlocks(reader, rec, e);
            // Rounds up to whole blocks. For example, 777 bytes at 1024 is 1 block, 13*4096-100 at
            // 4096 is 13 blocks, and zero.bin has no runs at all.
            EXPECT_EQ(ours.size(), (e.fileSize + rec.blockSize - 1) / rec.blockSize);
            EXPECT_TRUE(IsSubsequence(ours, DebugfsBlocks(img, "/" + it.key())));
        }
    }
    // Nothing listed that the source does not hold, but lost+found.
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        // mke2fs creates lost+found itself, so it is the only name allowed beyond the source.
        if (!it.key().startsWith("lost+found")) {
            EXPECT_TRUE(source.contains(it.key())) << it.key().toStdString();
        }
    }
    // Children's indexes lie after their directory's, and every entry but
    // the root is listed under exactly one directory.
    QVector<int> listed(rec.fileInfoList.size(), 0);
    // Counts how many folders list each index, and checks along the way that each child comes
    // after its parent.
    for (int i = 0; i < rec.fileInfoList.size(); ++i) {
        for (int c : rec.fileInfoList[i].childFileIndexList) {
            EXPECT_GT(c, i);
            ASSERT_LT(c, listed.size());
            ++listed[c];
        }
    }
    // The root is nobody's child, and each of the other entries is counted exactly once.
    EXPECT_EQ(listed[0], 0);
    EXPECT_EQ(listed.count(1), listed.size() - 1);
}

// The range must match the six entries of Configs().
INSTANTIATE_TEST_SUITE_P(Images, ExtImageConfigTest, ::testing::Range(0, 6));

// The last-access time is the inode's, in local time.
TEST(ExtImageTest, AccessTimeFromTheInode)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"a.bin", 5000}, {"d", -1}, {"d/b.txt", 10}}));
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        const QString img = dir.file(QString("%1.img").arg(type));
        ASSERT_TRUE(MakeImage(img, 8, {"-t", type, "-b", "1024"}, dir.file("src")));
        // debugfs sets atime to a raw epoch second, given after @.
        ASSERT_TRUE(DebugfsScript(img, {"sif /a.bin atime @1500000000", "sif /d/b.txt atime @1234567890"}));
        // debugfs prints the raw field in hex, and 0x59682f00 is 1500000000, which proves the set
        // took effect before the builder reads it.
        ASSERT_TRUE(Debugfs(img, "stat /a.bin").contains("atime: 0x59682f00"));
        MemorySectorReader reader(LoadImage(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        // QDateTime::fromSecsSinceEpoch gives local time, so UnixTimeText must format in local
        // time too for the texts to match.
        const QString fmt = "yyyy-MM-dd hh:mm:ss";
        EXPECT_EQ(rec.fileInfoList[paths["a.bin"]].accessTime, 1500000000);
        EXPECT_EQ(rec.fileInfoList[paths["d/b.txt"]].accessTime, 1234567890);
        EXPECT_EQ(Public::UnixTimeText(rec.fileInfoList[paths["a.bin"]].accessTime),
                  QDateTime::fromSecsSinceEpoch(1500000000).toString(fmt));
        EXPECT_EQ(Public::UnixTimeText(rec.fileInfoList[paths["d/b.txt"]].accessTime),
                  QDateTime::fromSecsSinceEpoch(1234567890).toString(fmt));
    }
}

// The progress name takes an entry's name of at most 49 characters, and
// only while the slot is empty.
TEST(ExtImageTest, ProgressNameLimit)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"a.bin", 10}}));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 8, {"-t", "ext4", "-b", "1024"}, dir.file("src")));
    // stat output starts "Inode: <n>", so the second space-separated field is the number. The
    // first inodes are reserved, so a regular file's inode lies above 10.
    const int inode = Debugfs(img, "stat /a.bin").section(' ', 1, 1).toInt();
    ASSERT_GT(inode, 10);
    MemorySectorReader reader(LoadImage(img));
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    BuildTree_Ext4 b;
    b.setReader(&reader);
    // ReadInode fills the last entry of partition 0's list, so an entry is appended before each
    // call, and fileSize 10 shows it was filled.
    b.setCurrentPartition(0);
    // At 50 characters the name is over the limit, so the slot stays empty. At 49 it is taken. The
    // slot is cleared first each time so that only the length decides.
    for (int length : {50, 49}) {
        SCOPED_TRACE(length);
        Public::scanFileName.clear();
        ExtFileInfo e;
        e.fileName = QString(length, QChar('n'));
        Public::DbrList_Ext4[0].fileInfoList.append(e);
        b.ReadInode(inode);
        EXPECT_EQ(Public::DbrList_Ext4[0].fileInfoList.last().fileSize, 10);
        EXPECT_EQ(Public::scanFileName.get(), length == 49 ? e.fileName.toString() : QString());
    }
    // Empties the shared global Ext lists so later tests start without this volume.
    ClearExtLists();
}
