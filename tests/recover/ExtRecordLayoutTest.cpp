// Ext volumes made by mke2fs (1 KiB blocks, 40 groups, 60 folders of three
// files) whose descriptor table fails while they are scanned, while the
// scan is saved as a record and while the record is opened again (simple or
// full): a record line carries no descriptor size nor checksum, so the
// volume's own layout is read from its superblock, or a backup, before any
// descriptor. Once the table reads at the copy every file comes out whole;
// while it never does, what the copies give is checked as on the scan's
// road, and nothing is written with another group's bytes unlisted. Where
// no superblock copy reads at the opening, no descriptor is read by a
// guessed layout: the groups wait, unread, and are read at the copy.
// Checked against what went in: names and SHA-256.
#include "CopyFixture.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtVolumeLayout.h"
#include "support/CopyScene.h"
#include "support/ExtCraftedCopies.h"
#include "support/ListedFiles.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

constexpr qint64 kSectors = 81920;  // 40 MiB: 40 groups of 1024 blocks
constexpr qint64 kDiskSectors = kSectors + 8192;

enum class Lasts { ToTheCopy, Never };
enum class AtOpening { TableFails, SuperblocksFailToo, EverySuperblockFails };

// Folders d1 to d60 of three files each, and top.txt at the root.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> tree{{QStringLiteral("top.txt"), images::PatternBytes(2500, 1)}};
    for (int d = 1; d <= 60; ++d)
        for (int f = 1; f <= 3; ++f)
            tree.insert(QStringLiteral("d%1/f%2.txt").arg(d).arg(f), images::PatternBytes(300 + 37 * d + f, d * 5 + f));
    return tree;
}

struct Shape {
    const char* name;
    QStringList mke2fs;  // before -d
    int descSize;
};

QList<Shape> Shapes()
{
    const QStringList common{"-q", "-F", "-b", "1024", "-g", "1024", "-i", "16384"};
    return {
        {"ext4, 64-byte descriptors, metadata_csum", common + QStringList{"-t", "ext4", "-O", "^resize_inode"}, 64},
        {"ext4 without 64bit", common + QStringList{"-t", "ext4", "-O", "^resize_inode,^64bit"}, 32},
        {"ext4, gdt_csum", common + QStringList{"-t", "ext4", "-O", "^resize_inode,^metadata_csum,uninit_bg"}, 64},
        {"ext4, 128-byte descriptors", common + QStringList{"-t", "ext4", "-O", "^resize_inode", "-E", "desc_size=128"},
         128},
        {"ext4, meta_bg", common + QStringList{"-t", "ext4", "-O", "^resize_inode,meta_bg"}, 64},
        {"ext3", common + QStringList{"-t", "ext3"}, 32},
    };
}

bool MakeDisk(const fixture::TempDir& dir, const Shape& shape, QString& disk, DbrInfoExt& part)
{
    const QString src = dir.file("src");
    const QString img = dir.file("part.img");
    if (!images::WriteTree(src, Tree()) || !fixture::MakeSparseImage(img, kSectors * 512))
        return false;
    if (!fixture::RunOk("mke2fs", shape.mke2fs + QStringList{"-d", src, img}))
        return false;
    if (!extcraft::RecordOf(fixture::ReadWholeFile(img), &part))
        return false;
    disk = images::MakeDisk(dir, img, kSectors, "83");
    return !disk.isEmpty() && QFile::resize(disk, kDiskSectors * 512);
}

void FailTable(const DbrInfoExt& made)
{
    for (const auto& range : extcraft::OwnTableSectors(made))
        platform::fault::AddUnreadableRange(0, quint64(images::kPartStart + range.first), quint64(range.second));
}

void FailSuperblocks(const DbrInfoExt& made, int count)
{
    DbrInfoExt at = made;
    at.partitionStartSector = images::kPartStart;
    const std::vector<qint64> sectors = ExtSuperblockSectors(at);
    for (int i = 0; i < count && i < int(sectors.size()); ++i)
        platform::fault::AddUnreadableRange(0, quint64(sectors[std::size_t(i)]), 2);
}

QMap<QString, QString> Written(const QString& root) { return WrittenBelow(root, QStringLiteral("top.txt")); }

}  // namespace

TEST(ExtRecordLayout, AReopenedRecordReadsTheTableByTheVolumesOwnLayout)
{
    struct Case {
        const char* name;
        int shape;       // index into Shapes()
        int recordKind;  // 0 simple, 1 full
        Lasts lasts;
        AtOpening opening;
    };
    QList<Case> cases;
    for (int s = 0; s < Shapes().size(); ++s)
        for (int kind : {0, 1})
            cases.append({"table fails to the copy", s, kind, Lasts::ToTheCopy, AtOpening::TableFails});
    for (int kind : {0, 1}) {
        cases.append({"table never reads", 0, kind, Lasts::Never, AtOpening::TableFails});
        cases.append({"table never reads", 1, kind, Lasts::Never, AtOpening::TableFails});
        cases.append({"primary superblock fails at the opening", 0, kind, Lasts::ToTheCopy,
                      AtOpening::SuperblocksFailToo});
        cases.append({"no superblock copy reads at the opening", 0, kind, Lasts::ToTheCopy,
                      AtOpening::EverySuperblockFails});
    }
    const QMap<QString, QString> want = Sha256Each(Tree());
    ASSERT_EQ(want.size(), 181);
    for (const Case& c : cases) {
        const Shape shape = Shapes()[c.shape];
        SCOPED_TRACE(std::string(shape.name) + ", " + (c.recordKind ? "full" : "simple") + " record, " + c.name);
        fixture::TempDir dir;
        QString disk;
        DbrInfoExt made;
        ASSERT_TRUE(MakeDisk(dir, shape, disk, made));
        ASSERT_EQ(made.groupCount, 40);
        ASSERT_EQ(made.descSize, shape.descSize);
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, kSectors, save, ExtVolumes);
        FailTable(made);
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        ASSERT_TRUE(Scan(scene.model.model.get()));
        ASSERT_EQ(ExtVolumes(), 1);
        if (c.opening == AtOpening::SuperblocksFailToo)
            FailSuperblocks(made, 1);
        if (c.opening == AtOpening::EverySuperblockFails)
            FailSuperblocks(made, kExtLayoutSuperblocksTried);
        ASSERT_TRUE(ReopenedFromRecord(dir, c.recordKind));
        testmodel::ResetCopyState(save + "/");
        Public::tableWidget = &scene.copyTable;
        ASSERT_EQ(ExtVolumes(), 1);
        const DbrInfoExt& part = Public::DbrList_Ext3.isEmpty() ? Public::DbrList_Ext4.first()
                                                                : Public::DbrList_Ext3.first();
        if (c.opening == AtOpening::EverySuperblockFails) {
            // No layout to read descriptors by: every group waits.
            EXPECT_FALSE(part.descriptorLayout.known);
            for (const ExtGroupDesc& d : part.groupDescList)
                EXPECT_TRUE(d.unread && !d.valid);
        } else {
            EXPECT_TRUE(part.descriptorLayout.known);
            EXPECT_EQ(part.descSize, shape.descSize);
            EXPECT_EQ(part.descriptorLayout.checksum.kind, made.descriptorLayout.checksum.kind);
            EXPECT_EQ(part.descriptorLayout.metaBg, made.descriptorLayout.metaBg);
        }

        testmodel::TickAllRows(scene.model.model.get());
        testmodel::CopyWindow window;
        platform::fault::Clear();
        if (c.lasts == Lasts::Never)
            FailTable(made);
        ASSERT_TRUE(RunCopy(window));
        const QMap<QString, QString> first = Written(save);
        const int whole = WholeOrListed(first, want);
        if (c.lasts == Lasts::ToTheCopy) {
            EXPECT_TRUE(first == want) << WrittenDifference(first, want);
            EXPECT_EQ(NotCopied(), 0);
            continue;
        }
        // The table never reads: the copies give each group its own, and
        // every file comes out whole through them, none with another's bytes.
        EXPECT_EQ(whole, want.size()) << WrittenDifference(first, want);
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(WholeOrListed(Written(save), want), whole);
    }
}
