// Mapping an inode tells whether its whole map could be read: an unreadable
// inode, indirect block or extent leaf leaves the runs short and says so; an
// unreadable data block is no part of the map, and neither is an extent-tree
// block whose blocks all lie past the file's size.
#include "ExtTestSupport.h"

#include "fs/ext/ExtFileMap.h"
#include "support/ExtGaps.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

constexpr qint64 kSectors = 16384;  // 8 MiB
const QString kFile = QStringLiteral("big.bin");
constexpr int kFileBlocks = 25;

// What is unreadable, or crafted, in the image.
enum class Fault {
    None,
    Inode,
    IndirectBlock,
    ExtentLeaf,
    DataBlock,        // the file's first block
    IndexPastSize,    // a second root index entry, for blocks past the size, names an unreadable block
    IndexInsideSize,  // the same entry for blocks inside the size
};

struct Case {
    const char* name;
    const char* fs;
    Fault fault;
    bool mapRead;
    bool runsWhole;  // the runs place every byte of the file
};

qint64 RunBytes(const QList<FileFragment>& runs)
{
    qint64 n = 0;
    for (const FileFragment& f : runs)
        n += (f.isHole() ? f.endSec : f.endSec - f.startSec + 1) * 512;
    return n;
}

// A second entry in the inode's root index node: for blocks from logical on, in block leaf.
void AddRootIndexEntry(QByteArray& image, qint64 inodeByte, quint32 logical, quint32 leaf)
{
    char* root = image.data() + inodeByte + 0x28;
    ASSERT_EQ(qFromLittleEndian<quint16>(root), 0xF30A) << "no extent header in the inode";
    ASSERT_EQ(qFromLittleEndian<quint16>(root + 2), 1) << "the root must hold one index entry";
    ASSERT_EQ(qFromLittleEndian<quint16>(root + 6), 1) << "the tree must be of depth 1";
    qToLittleEndian<quint16>(2, root + 2);
    char* entry = root + 12 + 12;
    qToLittleEndian<quint32>(logical, entry);
    qToLittleEndian<quint32>(leaf, entry + 4);
    qToLittleEndian<quint16>(0, entry + 8);
    qToLittleEndian<quint16>(0, entry + 10);
}

}  // namespace

TEST(ExtMapRead, AMapReadInPartIsToldFromAWholeOne)
{
    const QList<Case> cases{
        {"ext3 whole", "ext3", Fault::None, true, true},
        {"ext3 inode", "ext3", Fault::Inode, false, false},
        {"ext3 indirect block", "ext3", Fault::IndirectBlock, false, false},
        {"ext3 data block", "ext3", Fault::DataBlock, true, true},
        {"ext4 whole", "ext4", Fault::None, true, true},
        {"ext4 inode", "ext4", Fault::Inode, false, false},
        {"ext4 extent leaf", "ext4", Fault::ExtentLeaf, false, false},
        {"ext4 data block", "ext4", Fault::DataBlock, true, true},
        {"ext4 index past the size", "ext4", Fault::IndexPastSize, true, true},
        {"ext4 index inside the size", "ext4", Fault::IndexInsideSize, false, true},
    };
    const QByteArray data = Pattern(qint64(kFileBlocks - 1) * fixture::GappedExt::kBlockBytes + 1000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        fixture::GappedExt made;
        ASSERT_TRUE(fixture::MakeGappedExt(dir, c.fs, kSectors, kFile, data, made));
        QByteArray image = fixture::ReadWholeFile(made.image);
        ASSERT_EQ(image.size(), kSectors * 512);

        // The record and the file's inode, from the sound image.
        DbrInfoExt rec;
        quint32 inode = 0;
        QList<FileFragment> good;
        {
            MemorySectorReader sound(image);
            ASSERT_TRUE(BuildOver(sound, 0, &rec, nullptr));
            const QMap<QString, int> paths = EntryPaths(rec);
            ASSERT_TRUE(paths.contains(kFile));
            const ExtFileInfo& e = rec.fileInfoList[paths[kFile]];
            inode = e.inode;
            ASSERT_NE(inode, 0u);
            ASSERT_EQ(ReadRuns(sound, rec, e), data);
            good = ExtEntryRuns(sound, rec, e);
        }

        const qint64 spb = fixture::GappedExt::kBlockBytes / 512;
        const quint32 lastBlock = quint32(rec.blockCount - 1);
        qint64 unreadable = -1;
        switch (c.fault) {
        case Fault::None:
            break;
        case Fault::Inode:
            unreadable = made.inodeByte / 512;
            break;
        case Fault::IndirectBlock:
            unreadable = made.indirectBlock * spb;
            break;
        case Fault::ExtentLeaf:
            unreadable = made.extentLeaf * spb;
            break;
        case Fault::DataBlock:
            unreadable = good.first().startSec;
            break;
        case Fault::IndexPastSize:
        case Fault::IndexInsideSize:
            AddRootIndexEntry(image, made.inodeByte, c.fault == Fault::IndexPastSize ? 1000 : kFileBlocks - 1,
                              lastBlock);
            unreadable = qint64(lastBlock) * spb;
            break;
        }
        MemorySectorReader damaged(image);
        if (unreadable >= 0)
            damaged.addUnreadable(unreadable, 1);
        const ExtInodeRuns mapped = ExtMapInode(damaged, rec, inode);
        EXPECT_EQ(mapped.mapRead, c.mapRead);
        if (c.runsWhole) {
            EXPECT_EQ(RunBytes(mapped.runs), RunBytes(good));
        } else {
            EXPECT_LT(RunBytes(mapped.runs), qint64(data.size()));
        }
    }
}
