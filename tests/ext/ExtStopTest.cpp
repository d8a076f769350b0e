// A stop request ends the Ext builders, and the next build after it reads the
// whole tree again.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

using namespace exttest;

namespace {

// Asks for a stop when the walk reads the first block of one directory.
class StopAtBlock : public MemorySectorReader {
public:
    StopAtBlock(QByteArray image, qint64 sector) : MemorySectorReader(std::move(image)), m_sector(sector) {}
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override
    {
        if (m_sector >= 0 && lba <= m_sector && m_sector < lba + bytes / 512) {
            Public::RequestTreeBuildStop();
            ++hits;
        }
        return MemorySectorReader::read(lba, buffer, bytes);
    }
    void disarm() { m_sector = -1; }
    int hits = 0;

private:
    qint64 m_sector;
};

struct StopReset {
    StopReset() { Public::ResetTreeBuildStop(); }
    ~StopReset() { Public::ResetTreeBuildStop(); ClearExtLists(); }
};

TEST(ExtStopTest, StopEndsTheBuildAndTheNextBuildReadsItAll)
{
    StopReset reset;
    fixture::TempDir dir;
    std::vector<SourceEntry> entries;
    for (int d = 0; d < 6; ++d) {
        entries.push_back({QString("d%1").arg(d), -1});
        for (int f = 0; f < 8; ++f)
            entries.push_back({QString("d%1/f%2.bin").arg(d).arg(f), 100 + 37 * f});
    }
    ASSERT_TRUE(WriteTree(dir.file("src"), entries));
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        const QString img = dir.file(QString("%1.img").arg(type));
        ASSERT_TRUE(MakeImage(img, 8, {"-t", type, "-b", "1024"}, dir.file("src")));
        const QList<qint64> blocks = DebugfsBlocks(img, "/d3");
        ASSERT_FALSE(blocks.isEmpty());

        // Asked before the start: nothing is read, nothing kept.
        Public::RequestTreeBuildStop();
        MemorySectorReader plain(fixture::ReadWholeFile(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(plain, 0, &rec, nullptr));
        EXPECT_TRUE(rec.fileInfoList.isEmpty());

        // Asked in the middle of the walk: the half-read tree is dropped.
        Public::ResetTreeBuildStop();
        StopAtBlock stopping(fixture::ReadWholeFile(img), blocks[0] * 2);
        ASSERT_TRUE(BuildOver(stopping, 0, &rec, nullptr));
        EXPECT_GE(stopping.hits, 1);
        EXPECT_TRUE(Public::TreeBuildStopRequested());
        EXPECT_TRUE(rec.fileInfoList.isEmpty()) << "a stopped partition keeps no partial tree";

        // The next job clears the stop and reads every entry.
        Public::ResetTreeBuildStop();
        stopping.disarm();
        ASSERT_TRUE(BuildOver(stopping, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        for (const SourceEntry& e : entries)
            EXPECT_TRUE(paths.contains(e.path)) << e.path.toStdString();
        EXPECT_EQ(rec.fileInfoList[paths["d5/f7.bin"]].fileSize, 100 + 37 * 7);
        EXPECT_FALSE(Public::TreeBuildStopRequested());
    }
}

}  // namespace
