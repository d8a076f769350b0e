// The rules for following exFAT clusters without a known FAT, case by case:
// how a folder's directory is walked (DirWalkOf), and what a file's chain
// read again gives (ReadFatChainAgain, exfat::FatChainRuns) on a rebuilt
// volume, on a volume found by its root without a FAT, and on one whose FAT
// reads, over an image held in memory.
#include "core/SectorReader.h"
#include "fs/FatChainAgain.h"
#include "fs/exfat/ExFatChainRules.h"
#include "fs/exfat/ExFatFolderRead.h"

#include <gtest/gtest.h>

using namespace exfat;

namespace {

enum class Volume { Rebuilt, RootNoFat, Healthy };

DbrInfoExFat VolumeOf(Volume v)
{
    DbrInfoExFat p;
    p.secPerCluster = 8;
    p.cluster0Sec = 100;
    p.clusterCount = 1000;
    p.volumeLength = 100 + 1002 * 8;
    switch (v) {
    case Volume::Rebuilt:
        p.rootCluster = -1;
        p.extraFlag = 1;
        p.fatStartSec = 99;  // what lies below its heap: not a FAT
        break;
    case Volume::RootNoFat:
        p.rootCluster = 5;
        p.fatStartSec = -1;
        break;
    case Volume::Healthy:
        p.rootCluster = 5;
        p.fatStartSec = 50;
        p.fatLength = 40;
        break;
    }
    return p;
}

ExFatFileInfo Folder(quint8 flags, qint64 length, bool deleted = false)
{
    ExFatFileInfo f;
    f.isDir = 1;
    f.generalFlags = flags;
    f.dataLength = length;
    f.deleted = deleted ? 1 : 0;
    f.firstCluster = 10;
    return f;
}

}  // namespace

TEST(ExFatChainRules, HowAFolderIsWalked)
{
    constexpr qint64 kCluster = 4096;
    ExFatFileInfo orphan;  // a folder rebuilt from a found sector: no stream entry
    orphan.isDir = 1;
    orphan.firstCluster = 10;
    struct Case {
        const char* name;
        Volume volume;
        ExFatFileInfo folder;
        DirChain chain;
        qint64 limit;
        bool unreadPastFirst;
    };
    const Case cases[] = {
        {"rebuilt, chained, three clusters", Volume::Rebuilt, Folder(0x01, 3 * kCluster), DirChain::Guess, 3, true},
        {"rebuilt, chained, one cluster", Volume::Rebuilt, Folder(0x01, kCluster), DirChain::Guess, 1, false},
        {"rebuilt, chained, deleted", Volume::Rebuilt, Folder(0x01, 3 * kCluster, true), DirChain::Guess, 3, false},
        {"rebuilt, one run, three clusters", Volume::Rebuilt, Folder(0x03, 3 * kCluster), DirChain::Length, 3, false},
        {"rebuilt, one run, deleted", Volume::Rebuilt, Folder(0x03, 2 * kCluster, true), DirChain::Length, 2, false},
        {"rebuilt, found folder", Volume::Rebuilt, orphan, DirChain::Guess, 0, false},
        {"root found, no FAT, chained", Volume::RootNoFat, Folder(0x01, 3 * kCluster), DirChain::Guess, 3, false},
        {"root found, no FAT, one run", Volume::RootNoFat, Folder(0x03, 3 * kCluster), DirChain::Guess, 3, false},
        {"healthy, chained", Volume::Healthy, Folder(0x01, 3 * kCluster), DirChain::Fat, 3, false},
        {"healthy, one run", Volume::Healthy, Folder(0x03, 3 * kCluster), DirChain::Length, 3, false},
        {"healthy, one run, no length", Volume::Healthy, Folder(0x03, 0), DirChain::Length, 1, false},
        {"healthy, root", Volume::Healthy, orphan, DirChain::Fat, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DirWalk w = DirWalkOf(VolumeOf(c.volume), c.folder, kCluster);
        EXPECT_EQ(int(w.chain), int(c.chain));
        EXPECT_EQ(w.clusterLimit, c.limit);
        EXPECT_EQ(w.unreadPastFirst, c.unreadPastFirst);
    }
    EXPECT_TRUE(FatNotKnown(VolumeOf(Volume::Rebuilt)));
    EXPECT_FALSE(FatNotKnown(VolumeOf(Volume::RootNoFat)));
    EXPECT_FALSE(FatNotKnown(VolumeOf(Volume::Healthy)));
    EXPECT_TRUE(LinksNotKnown(VolumeOf(Volume::Rebuilt), false));
    EXPECT_FALSE(LinksNotKnown(VolumeOf(Volume::Rebuilt), true));
}

TEST(ExFatChainRules, AChainReadAgainWithoutAKnownFatGivesItsFirstClusterOnly)
{
    // A heap in memory whose FAT (on the healthy volume) chains the file
    // over clusters 10, 12 and 14; on the rebuilt one the same sectors hold
    // the same bytes but are no FAT of it.
    QByteArray image(int((100 + 1002 * 8) * 512), '\0');
    const auto link = [&image](qint64 fatSec, quint32 from, quint32 to) {
        const qint64 at = fatSec * 512 + qint64(from) * 4;
        for (int i = 0; i < 4; ++i)
            image[int(at + i)] = char((to >> (8 * i)) & 0xFF);
    };
    link(50, 10, 12);
    link(50, 12, 14);
    link(50, 14, 0xFFFFFFFFu);
    MemorySectorReader reader(image);
    ExFatFileInfo file;
    file.firstCluster = 10;
    file.fileSize = 3 * 4096 - 100;
    file.validLength = file.fileSize;
    file.chainUnread = 1;
    file.fatChain = 1;
    file.generalFlags = 0x01;
    const qint64 first = 100 + 10 * 8;

    struct Case {
        const char* name;
        Volume volume;
        bool whole;
        QList<FileFragment> runs;
    };
    const Case cases[] = {
        // No FAT: known as far as its first cluster, never the adjacent ones.
        {"rebuilt", Volume::Rebuilt, false, {{first, first + 7}}},
        // Found by its root without a FAT: the adjacent clusters, as before.
        {"root found, no FAT", Volume::RootNoFat, true, {{first, first + 8 * 3 - 1 - 0}}},
        {"healthy", Volume::Healthy, true, {{first, first + 7}, {first + 16, first + 23}, {first + 32, first + 32 + 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DbrInfoExFat p = VolumeOf(c.volume);
        const FatChainAgain again = ExFatChainAgain(p, file);
        ASSERT_TRUE(again.needed());
        const FatChainRead read = ReadFatChainAgain(reader, again);
        EXPECT_EQ(read.whole, c.whole);
        ASSERT_EQ(read.fragments.size(), c.runs.size());
        for (int k = 0; k < c.runs.size(); ++k) {
            EXPECT_EQ(read.fragments[k].startSec, c.runs[k].startSec) << k;
            EXPECT_EQ(read.fragments[k].endSec, c.runs[k].endSec) << k;
        }
    }
}

TEST(ExFatChainRules, AnUnreadLinkEndsTheRunsAtTheClusterBefore)
{
    Geometry g;
    g.cluster0Sec = 100;
    g.secPerCluster = 1;
    g.clusterCount = 100;
    bool unread = false;
    const QList<FileFragment> runs =
        FatChainRuns(g, 10, 5 * 512, [](qint64) { return kFatLinkUnread; }, &unread);
    EXPECT_TRUE(unread);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].startSec, 110);
    EXPECT_EQ(runs[0].endSec, 110);
}
