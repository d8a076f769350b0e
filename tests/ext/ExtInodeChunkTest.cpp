// Inode tables are read a chunk at a time: far fewer reads, the same listing,
// and a bad sector inside a chunk still costs only the inodes it holds.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <cstring>

using namespace exttest;

namespace {

QByteArray LoadImage(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Counts the reads passed on; reads longer than maxBytes fail (0: no limit),
// zero-filled as a failed disk read leaves the buffer.
class CountingReader : public SectorReader {
public:
    CountingReader(SectorReader& inner, int maxBytes) : m_inner(inner), m_maxBytes(maxBytes) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        ++reads;
        if (m_maxBytes > 0 && bytes > m_maxBytes) {
            std::memset(buffer, 0, static_cast<std::size_t>(bytes));
            SectorReadResult r;
            r.error = 23;
            return r;
        }
        return m_inner.read(lba, buffer, bytes);
    }
    int reads = 0;

private:
    SectorReader& m_inner;
    int m_maxBytes;
};

struct Config {
    const char* name;
    QStringList args;
    ExtKind kind;
    int inodeSize;
};

const std::vector<Config>& Configs()
{
    static const std::vector<Config> configs = {
        {"ext4_4k_i256", {"-t", "ext4", "-b", "4096", "-I", "256"}, ExtKind::Ext4, 256},
        {"ext3_1k_i128", {"-t", "ext3", "-b", "1024", "-I", "128"}, ExtKind::Ext3, 128},
    };
    return configs;
}

// A folder of count files of a few sizes, a nested folder, and every 20th file deleted.
QString MakeVolume(const fixture::TempDir& dir, const Config& c, int count)
{
    std::vector<SourceEntry> tree{{"many", -1}, {"many/sub", -1}, {"many/sub/inner.bin", 5000}};
    for (int i = 0; i < count; ++i)
        tree.push_back({QString("many/f%1.bin").arg(i, 4, 10, QChar('0')), (i % 7) * 1500});
    if (!WriteTree(dir.file("src"), tree))
        return {};
    const QString img = dir.file("fs.img");
    if (!MakeImage(img, 24, c.args, dir.file("src")))
        return {};
    QStringList rm;
    for (int i = 0; i < count; i += 20)
        rm << QString("rm /many/f%1.bin").arg(i, 4, 10, QChar('0'));
    if (!DebugfsScript(img, rm))
        return {};
    return img;
}

// Registers the volume over a plain reader, then builds its tree through
// another one. Returns the record.
DbrInfoExt BuildThrough(SectorReader& plain, SectorReader& through, ExtKind kind)
{
    ClearExtLists();
    ExtKind k = ExtKind::Ext3;
    if (!ExtRegisterPartition(plain, 0, 0, &k) || k != kind) {
        ADD_FAILURE() << "no ext file system of the expected kind";
        return {};
    }
    if (kind == ExtKind::Ext4) {
        BuildTree_Ext4 b;
        b.setReader(&through);
        b.BuildExt4Tree();
        return Public::DbrList_Ext4.value(0);
    }
    BuildTree_Ext3 b;
    b.setReader(&through);
    b.BuildExt3Tree();
    return Public::DbrList_Ext3.value(0);
}

void ExpectSameEntry(const ExtFileInfo& a, const ExtFileInfo& b, const QString& path)
{
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(a.fileName, b.fileName);
    EXPECT_EQ(a.deleted, b.deleted);
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(a.fileType, b.fileType);
    EXPECT_EQ(a.accessTime, b.accessTime);
    EXPECT_EQ(a.inode, b.inode);  // the runs the copy maps come from it
    EXPECT_EQ(a.inodeUnread, b.inodeUnread);
    EXPECT_EQ(a.childFileIndexList.size(), b.childFileIndexList.size());
}

// Name → inode of the entries of a folder, from `debugfs ls -p` ("/ino/mode/uid/gid/name/size/").
QMap<QString, quint32> InodesOf(const QString& image, const QString& folder)
{
    QMap<QString, quint32> out;
    QRegularExpression re("^/(\\d+)/\\d+/\\d+/\\d+/([^/]+)/", QRegularExpression::MultilineOption);
    auto it = re.globalMatch(Debugfs(image, "ls -p " + folder));
    while (it.hasNext()) {
        const auto m = it.next();
        out.insert(m.captured(2), m.captured(1).toUInt());
    }
    return out;
}

}  // namespace

// The same listing as with one read per inode sector (the fall-back path,
// forced by failing every read longer than a block), in a quarter of the reads or fewer.
TEST(ExtInodeChunkTest, ChunkedReadsListTheSameInFewerReads)
{
    for (const Config& c : Configs()) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString img = MakeVolume(dir, c, 600);
        ASSERT_FALSE(img.isEmpty());
        MemorySectorReader plain(LoadImage(img));

        CountingReader chunked(plain, 0);
        const DbrInfoExt a = BuildThrough(plain, chunked, c.kind);
        CountingReader perSector(plain, 4096);
        const DbrInfoExt b = BuildThrough(plain, perSector, c.kind);

        const QMap<QString, int> pa = EntryPaths(a);
        const QMap<QString, int> pb = EntryPaths(b);
        ASSERT_EQ(pa.keys(), pb.keys());
        ASSERT_EQ(a.fileInfoList.size(), b.fileInfoList.size());
        ASSERT_GE(pa.size(), 600 + 2);
        EXPECT_EQ(pa.count("many/~f0020.bin"), 1);  // deleted entries are there
        EXPECT_EQ(a.fileInfoList[pa["many/f0001.bin"]].fileSize, 1500);
        for (auto it = pa.cbegin(); it != pa.cend(); ++it)
            ExpectSameEntry(a.fileInfoList[it.value()], b.fileInfoList[pb[it.key()]], it.key());

        // Every inode costs a read without the chunks.
        EXPECT_GE(perSector.reads, pa.size());
        EXPECT_LT(chunked.reads * 4, perSector.reads) << chunked.reads << " against " << perSector.reads;
    }
}

// One unreadable sector in the middle of an inode-table chunk: the entries
// whose inodes it holds keep their names and inode numbers but no size, time
// or runs (nothing of a neighbour's inode); every other entry is as on the
// sound volume.
TEST(ExtInodeChunkTest, UnreadableSectorLosesOnlyItsOwnInodes)
{
    for (const Config& c : Configs()) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString img = MakeVolume(dir, c, 300);
        ASSERT_FALSE(img.isEmpty());
        const QMap<QString, quint32> inodes = InodesOf(img, "/many");
        ASSERT_TRUE(inodes.contains("f0151.bin"));

        MemorySectorReader sound(LoadImage(img));
        const DbrInfoExt good = BuildThrough(sound, sound, c.kind);
        ASSERT_FALSE(good.groupDescList.isEmpty());

        const quint32 n = inodes["f0151.bin"];
        const auto sectorOf = [&](quint32 ino) {
            const quint32 g = (ino - 1) / static_cast<quint32>(good.inodesPerGroup);
            const qint64 byte = static_cast<qint64>((ino - 1) % static_cast<quint32>(good.inodesPerGroup)) * c.inodeSize;
            return good.groupDescList[static_cast<int>(g)].inodeTableSec + byte / 512;
        };
        const qint64 bad = sectorOf(n);
        const quint32 g = (n - 1) / static_cast<quint32>(good.inodesPerGroup);
        const qint64 inTable = bad - good.groupDescList[static_cast<int>(g)].inodeTableSec;
        ASSERT_NE(inTable % ExtTreeBuilder<ExtKind::Ext4>::kInodeChunkSectors, 0) << "not inside a chunk";

        QSet<QString> lost;
        for (auto it = inodes.cbegin(); it != inodes.cend(); ++it)
            if (it.value() > 0 && sectorOf(it.value()) == bad)
                lost.insert("many/" + it.key());
        ASSERT_EQ(lost.size(), 512 / c.inodeSize);  // the sector's inodes are all live files

        MemorySectorReader damaged(LoadImage(img));
        damaged.addUnreadable(bad, 1);
        const DbrInfoExt rec = BuildThrough(sound, damaged, c.kind);

        const QMap<QString, int> pg = EntryPaths(good);
        const QMap<QString, int> pr = EntryPaths(rec);
        ASSERT_EQ(pg.keys(), pr.keys());
        for (auto it = pg.cbegin(); it != pg.cend(); ++it) {
            const ExtFileInfo& e = rec.fileInfoList[pr[it.key()]];
            if (lost.contains(it.key())) {
                SCOPED_TRACE(it.key().toStdString());
                EXPECT_GE(good.fileInfoList[it.value()].accessTime, 0);
                EXPECT_EQ(e.fileSize, 0);
                EXPECT_EQ(e.accessTime, -1);
                EXPECT_TRUE(Public::UnixTimeText(e.accessTime).isEmpty());
                // The inode's number stays, marked unread, so a copy can read it later.
                EXPECT_EQ(e.inode, inodes[it.key().mid(5)]);
                EXPECT_EQ(e.inodeUnread, 1);
                EXPECT_TRUE(ExtEntryRuns(damaged, rec, e).isEmpty());
            } else {
                ExpectSameEntry(e, good.fileInfoList[it.value()], it.key());
            }
        }
    }
}

// The group descriptors are read by the sectors they take: a bad sector just
// past them (on a small volume, its inode table) costs none of them, and the
// groups of a bad sector among them are read from a copy of the table.
TEST(ExtInodeChunkTest, UnreadableSectorLosesOnlyItsOwnDescriptors)
{
    fixture::TempDir dir;
    const QString img = dir.file("fs.img");
    // 24 groups of 32-byte descriptors: two sectors of them.
    ASSERT_TRUE(MakeImage(img, 24, {"-t", "ext3", "-b", "1024", "-g", "1024"}, QString()));
    MemorySectorReader sound(LoadImage(img));
    const DbrInfoExt good = BuildThrough(sound, sound, ExtKind::Ext3);
    ASSERT_EQ(good.descSize, 32);
    ASSERT_EQ(good.groupCount, 24);
    ASSERT_EQ(good.groupDescList.size(), 24);
    const qint64 table = ExtDescriptorTableSector(good.partitionStartSector, good.firstDataBlock, good.secPerBlock);

    struct Case {
        const char* name;
        qint64 sector;  // from the table's start
    };
    const Case cases[] = {{"just past the descriptors", 2}, {"the second sector of descriptors", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorReader damaged(LoadImage(img));
        damaged.addUnreadable(table + c.sector, 1);
        const QList<ExtGroupDesc> read = ExtReadGroupDescriptors(damaged, good);
        ASSERT_EQ(read.size(), good.groupCount);
        for (int g = 0; g < read.size(); ++g) {
            SCOPED_TRACE(g);
            ASSERT_TRUE(good.groupDescList[g].valid);
            // The groups of the sector that fails come from group 1's copy of the table.
            EXPECT_TRUE(read[g].valid);
            EXPECT_FALSE(read[g].unread);
            EXPECT_EQ(read[g].inodeTableSec, good.groupDescList[g].inodeTableSec);
            EXPECT_EQ(read[g].blockBitmapSec, good.groupDescList[g].blockBitmapSec);
        }
    }
}
