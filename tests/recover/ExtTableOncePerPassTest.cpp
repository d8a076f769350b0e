// An ext3 and an ext4 volume made by mke2fs (1 KiB blocks, 120 files in 40
// folders) whose descriptor table fails: every inode read through the
// descriptor its copies gave would ask the failing table sector again, so
// each pass (the scan, the first copy, each second pass) asks it once at
// most and takes the copies' descriptor for the rest of the pass. Inode-table
// sectors of a few files fail too, so second passes read inodes through the
// table's descriptor; once the table reads again a later pass reads it there
// (its copies then failing, only the table gives the files). Every file is
// judged by SHA-256; failed reads are counted through the fault injection.
#include "CopyFixture.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace copytest;
using platform::fault::AddUnreadableRange;

namespace {

constexpr qint64 kSectors = 65536;  // 32 MiB: 4 groups of 8192 blocks
constexpr qint64 kDiskSectors = kSectors + 8192;

QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(2100, 2)}};
    for (int d = 1; d <= 40; ++d)
        for (int f = 1; f <= 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d).arg(f), images::PatternBytes(700 + 53 * d + f, d * 7 + f));
    return tree;
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

using Ranges = QList<QPair<qint64, qint64>>;  // disk sectors: first, count

void Fail(const Ranges& ranges)
{
    for (const auto& r : ranges)
        AddUnreadableRange(0, quint64(r.first), quint64(r.second));
}

quint64 FailedAt(const Ranges& ranges)
{
    quint64 n = 0;
    for (const auto& r : ranges)
        n += platform::fault::FailedReadsTouching(0, quint64(r.first), quint64(r.second));
    return n;
}

// The inode-table sector (on the disk) of the inode of the file at path.
qint64 InodeSector(const DbrInfoExt& made, const QList<ExtGroupDesc>& table, const QString& name)
{
    const ExtFileInfo* e = ScannedExt(name);
    if (!e || e->inode == 0)
        return -1;
    const qint64 g = (e->inode - 1) / quint32(made.inodesPerGroup);
    const qint64 byte = qint64((e->inode - 1) % quint32(made.inodesPerGroup)) * made.inodeSize;
    return table[int(g)].inodeTableSec + byte / 512;
}

}  // namespace

TEST(ExtTableOncePerPass, AFailingTableUnitIsAskedOncePerPassAndReadAgainOnceItComesBack)
{
    struct Case {
        const char* name;
        const char* fs;
    };
    const QList<Case> cases{{"ext3", "ext3"}, {"ext4", "ext4"}};
    const QMap<QString, QString> want = Sha256Each(Tree());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString src = dir.file("src");
        const QString img = dir.file("part.img");
        ASSERT_TRUE(images::WriteTree(src, Tree()));
        ASSERT_TRUE(fixture::MakeSparseImage(img, kSectors * 512));
        ASSERT_TRUE(fixture::RunOk("mke2fs", {"-q", "-F", "-t", c.fs, "-b", "1024", "-g", "8192", "-d", src, img}));
        DbrInfoExt made;
        ASSERT_TRUE(extcraft::RecordOf(fixture::ReadWholeFile(img), &made));
        ASSERT_EQ(made.groupCount, 4);
        const QString disk = images::MakeDisk(dir, img, kSectors, "83");
        ASSERT_FALSE(disk.isEmpty());
        ASSERT_TRUE(QFile::resize(disk, kDiskSectors * 512));
        made.partitionStartSector = images::kPartStart;
        QList<ExtGroupDesc> table;
        {
            MemorySectorReader healthy(fixture::ReadWholeFile(disk));
            table = ExtReadGroupDescriptors(healthy, made);
        }
        ASSERT_EQ(table.size(), 4);
        // The table's own unit, and the copies of it (groups 1 and 3).
        Ranges own;
        for (const auto& r : extcraft::OwnTableSectors(made))
            own.append({images::kPartStart + r.first, r.second});
        Ranges copies;
        for (qint64 block : ExtDescriptorBlockCopies(made, 0))
            if (block != ExtDescriptorOwnBlock(made, 0))
                copies.append({images::kPartStart + block * made.secPerBlock, 2});
        ASSERT_EQ(copies.size(), 2);

        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        // Found with a healthy table first, to know where the inodes lie.
        ASSERT_TRUE(Scan(scene.model.model.get()));
        const qint64 inodesA = InodeSector(made, table, QStringLiteral("f1.txt"));
        ASSERT_GT(inodesA, 0);
        const Ranges firstFiles{{inodesA, 1}};
        // The last file's inode sector, failing until the last pass.
        qint64 inodesB = -1;
        {
            const ExtFileInfo* last = nullptr;
            for (const ExtFileInfo& e : (Public::DbrList_Ext3.isEmpty() ? Public::DbrList_Ext4 : Public::DbrList_Ext3)
                                            .first()
                                            .fileInfoList)
                if (e.fileType == 1 && e.inode > 0 && (!last || e.inode > last->inode))
                    last = &e;
            ASSERT_NE(last, nullptr);
            inodesB = InodeSector(made, table, QString(last->fileName));
        }
        ASSERT_GT(inodesB, inodesA);
        const Ranges lastFiles{{inodesB, 1}};

        // The scan: the table's unit asked with its chunk and once alone.
        images::ClearLists();
        scene.model.model->removeRows(0, scene.model.model->rowCount());
        platform::fault::Clear();
        Fail(own + firstFiles + lastFiles);
        ASSERT_TRUE(Scan(scene.model.model.get()));
        ASSERT_EQ(ExtVolumes(), 1);
        EXPECT_LE(FailedAt(own), 2u);
        Public::tableWidget = &scene.copyTable;
        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;

        // The first copy: the table asked once for 120 files.
        platform::fault::Clear();
        Fail(own + firstFiles + lastFiles);
        ASSERT_TRUE(RunCopy(window));
        EXPECT_EQ(FailedAt(own), 1u);
        EXPECT_GT(NotCopied(), 0);
        EXPECT_LT(WholeOrListed(Written(save), want), want.size());

        // A second pass, the first files' inodes reading now: once again.
        platform::fault::Clear();
        Fail(own + lastFiles);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(FailedAt(own), 1u);
        EXPECT_GT(NotCopied(), 0);
        EXPECT_LT(WholeOrListed(Written(save), want), want.size());

        // The table back, its copies failing: a later pass reads the table.
        platform::fault::Clear();
        Fail(copies);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_TRUE(Written(save) == want) << WrittenDifference(Written(save), want) << Listed().join(";").toStdString();
        EXPECT_EQ(NotCopied(), 0);
    }
}
