// The first-cluster search of deleted FAT32 files: which names are searched,
// the order of the probes, a miss, a stop, and the run a match gives.
#include "recover/Fat32FirstCluster.h"

#include <gtest/gtest.h>

TEST(Fat32FirstCluster, SearchedSuffixes)
{
    struct Case {
        const char* name;
        const char* suffix;
    };
    for (const Case& c : {Case{"a.jpg", "jpg"}, Case{"B.JPG", "JPG"}, Case{"r.docx", "docx"}, Case{"t.xlsx", "xlsx"},
                          Case{"x.tar.zip", "zip"}, Case{"v.mp4", "mp4"}, Case{"p.jpeg", ""}, Case{"n.txt", ""},
                          Case{"nodot", ""}, Case{"dot.", ""}}) {
        EXPECT_EQ(SearchedSuffix(QString::fromLatin1(c.name)), QString::fromLatin1(c.suffix)) << c.name;
    }
}

TEST(Fat32FirstCluster, ProbesEachHighHalfFromTheRecordedCluster)
{
    QList<qint32> probed;
    auto at = [&](qint32 hit) {
        return [&probed, hit](qint32 c) {
            probed.append(c);
            return c == hit;
        };
    };
    EXPECT_EQ(FindClusterBySignature(0x1234, 0x50000, at(0x21234)), 0x21234);
    EXPECT_EQ(probed, (QList<qint32>{0x1234, 0x11234, 0x21234}));
    probed.clear();
    // No match: 0, after every high half below the cluster count.
    EXPECT_EQ(FindClusterBySignature(0x1234, 0x50000, at(-1)), 0);
    EXPECT_EQ(probed, (QList<qint32>{0x1234, 0x11234, 0x21234, 0x31234, 0x41234}));
    probed.clear();
    // The recorded cluster itself matches: it is the answer.
    EXPECT_EQ(FindClusterBySignature(0x0800, 0x50000, at(0x0800)), 0x0800);
    EXPECT_EQ(probed.size(), 1);
    probed.clear();
    // No data cluster, or a stop: nothing is probed.
    EXPECT_EQ(FindClusterBySignature(0, 0x50000, at(0)), 0);
    EXPECT_EQ(FindClusterBySignature(0x1234, 0x50000, at(0x21234), [] { return true; }), 0);
    EXPECT_TRUE(probed.isEmpty());
}

TEST(Fat32FirstCluster, AMatchGivesOneRunInTheTreeBuildsForm)
{
    const QList<FileFragment> run = ContiguousFat32Run(1000, 8, 0x21234, 5000);
    ASSERT_EQ(run.size(), 1);
    EXPECT_EQ(run[0].startSec, 1000 + qint64(0x21234) * 8);
    EXPECT_EQ(run[0].endSec - run[0].startSec, 5000 / 512);
    EXPECT_TRUE(ContiguousFat32Run(1000, 8, 1, 5000).isEmpty());
}
