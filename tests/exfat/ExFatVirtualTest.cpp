// A volume whose boot regions are zeroed: the layout is found again from the
// directory sectors a full scan notes, and the orphan folders list the same
// entries as the healthy volume.
#include "ExFatTestSupport.h"

#include "core/SectorReader.h"

#include <gtest/gtest.h>

using namespace exfattest;

namespace {

QStringList ChildNames(const DbrInfoExFat& p, int index)
{
    QStringList names;
    for (int c : p.fileInfoList[index].childFileIndexList)
        names.append(p.fileInfoList[c].fileName);
    names.sort();
    return names;
}

}  // namespace

TEST(ExFatVirtual, ZeroedBootRegionsGiveTheRealLayoutAndOrphanFolders)
{
    const QByteArray& healthyImage = Image(QStringLiteral("exfat32k"));
    ResetState();
    Public::DbrList_ExFat.append(RecordFromImage(healthyImage));
    {
        MemorySectorReader reader(healthyImage);
        BuildTree_ExFat builder(&reader);
        builder.setSettleDelay(0);
        builder.BuildExFatTree();
    }
    const DbrInfoExFat healthy = Public::DbrList_ExFat[0];

    QByteArray zeroed = healthyImage;
    zeroed.replace(0, 24 * 512, QByteArray(24 * 512, '\0'));  // main and backup boot regions
    ResetState();
    Public::exFatDirSectorList = FoundDirSectors(zeroed);
    ASSERT_GE(Public::exFatDirSectorList.size(), 5);
    Public::scanObject.diskNum = 0;
    Public::scanObject.scanEndSec = zeroed.size() / 512;

    MemorySectorReader reader(zeroed);
    BuildTree_ExFat builder(&reader);
    builder.setSettleDelay(0);
    builder.OrganizeDir();
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    {
        const DbrInfoExFat& v = Public::DbrList_ExFat[0];
        EXPECT_EQ(v.cluster0Sec, healthy.cluster0Sec);
        EXPECT_EQ(v.secPerCluster, healthy.secPerCluster);
        EXPECT_EQ(v.rootCluster, -1);
        EXPECT_EQ(v.extraFlag, 1);
        EXPECT_EQ(v.volumeLabel, QStringLiteral("Exfat"));
        EXPECT_EQ(v.partitionStartSector, healthy.cluster0Sec - 2);
    }
    builder.BuildExFatTree();
    const DbrInfoExFat& v = Public::DbrList_ExFat[0];

    // Every healthy folder that got an orphan folder lists the same names there.
    QHash<qint32, int> healthyDirs;
    for (int k = 1; k < healthy.fileInfoList.size(); ++k)
        if (healthy.fileInfoList[k].isDir && !healthy.fileInfoList[k].deleted)
            healthyDirs.insert(healthy.fileInfoList[k].firstCluster, k);
    int matched = 0, number = 0;
    for (int c : v.fileInfoList[0].childFileIndexList) {
        const ExFatFileInfo& orphan = v.fileInfoList[c];
        EXPECT_EQ(orphan.fileName, QStringLiteral("目录_%1").arg(++number));
        if (!healthyDirs.contains(orphan.firstCluster))
            continue;
        const int h = healthyDirs.value(orphan.firstCluster);
        SCOPED_TRACE(healthy.fileInfoList[h].fileName.toStdString());
        EXPECT_EQ(ChildNames(v, c), ChildNames(healthy, h));
        // The orphan folder carries the times of its newest child.
        quint32 newest = 0;
        for (int child : healthy.fileInfoList[h].childFileIndexList) {
            const ExFatFileInfo& e = healthy.fileInfoList[child];
            newest = qMax(newest, (quint32(e.modifyDate) << 16) | e.modifyTime);
        }
        EXPECT_EQ((quint32(orphan.modifyDate) << 16) | orphan.modifyTime, newest);
        ++matched;
    }
    // alpha, beta, gamma, delta, their four leaves and four_hundred.
    EXPECT_EQ(matched, 9);
}

TEST(ExFatVirtual, NoFoundSectorsOrNoSubfoldersMakeNoPartition)
{
    ResetState();
    MemorySectorReader reader(Image(QStringLiteral("exfat32k")));
    BuildTree_ExFat builder(&reader);
    builder.OrganizeDir();
    EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
    // A found folder that names no subfolder.
    Public::exFatDirSectorList = FoundDirSectors(Image(QStringLiteral("exfat32k")));
    const qint64 leaf = Public::exFatDirSectorList.last();
    Public::exFatDirSectorList = {leaf};
    BuildTree_ExFat second(&reader);
    second.OrganizeDir();
    EXPECT_TRUE(Public::DbrList_ExFat.isEmpty());
}

// Hand-made sectors of the worked example: found sectors 100,000, 100,512
// and 101,024 naming subfolder clusters 11, 12 and 10 (each the next one's:
// a folder naming itself would bear no layout out).
TEST(ExFatVirtual, ChoosesTheLayoutWithMostMatchesThenTheLargerCluster)
{
    ResetState();
    QByteArray disk(qint64(101100) * 512, '\0');
    const QList<qint64> sectors = {100000, 100512, 101024};
    for (int k = 0; k < sectors.size(); ++k) {
        const int b = int(sectors[k] * 512);
        const QList<QPair<int, char>> bytes = {{0, char(0x85)}, {1, 2},  {4, 0x10},       {32, char(0xC0)},
                                               {35, 1},          {52, char(10 + (k + 1) % 3)}, {64, char(0xC1)}, {66, 'd'}};
        for (const auto& x : bytes)
            disk[b + x.first] = x.second;
    }
    Public::exFatDirSectorList = sectors;
    Public::scanObject.scanEndSec = 200000;
    MemorySectorReader reader(disk);
    BuildTree_ExFat builder(&reader);
    builder.OrganizeDir();
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_EQ(Public::DbrList_ExFat[0].cluster0Sec, 94880);
    EXPECT_EQ(Public::DbrList_ExFat[0].secPerCluster, 512);
    EXPECT_EQ(exfat::MatchesOf({10, 11, 12}, sectors, 94880, 512), 3);
}
