// The room a partition's entry list takes before its walk follows the inodes
// that lie on the disk, not the count a superblock claims: a small volume cut
// by the disk's end, whose superblock claims millions of inodes in groups past
// it, lists the same entries as whole and keeps room for a few.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QSet>
#include <gtest/gtest.h>

#include <cstring>

using namespace exttest;

namespace {

quint32 Le32(const QByteArray& b, int at)
{
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

void PutLe32(QByteArray& b, int at, quint32 v) { std::memcpy(b.data() + at, &v, 4); }

constexpr int kSuperblock = 1024;
constexpr int kBlocksCount = kSuperblock + 4;
constexpr int kInodesPerGroup = kSuperblock + 40;

struct Built {
    QSet<QString> paths;
    int capacity = 0;
    int entries = 0;
};

Built BuildExt3(const QByteArray& image)
{
    Built out;
    ClearExtLists();
    MemorySectorReader reader(image);
    ExtKind kind = ExtKind::Ext4;
    QString why;
    if (!ExtRegisterPartition(reader, 0, image.size() / 512, &kind, &why)) {
        ADD_FAILURE() << why.toStdString();
        return out;
    }
    EXPECT_EQ(kind, ExtKind::Ext3);
    BuildTree_Ext3 builder;
    builder.setReader(&reader);
    builder.BuildExt3Tree();
    const DbrInfoExt rec = Public::DbrList_Ext3.value(0);
    for (const QString& p : EntryPaths(rec).keys())
        out.paths.insert(p);
    out.capacity = rec.fileInfoList.capacity();
    out.entries = rec.fileInfoList.size();
    ClearExtLists();
    return out;
}

TEST(ExtEntryRoom, CutVolumeClaimingMillionsOfInodesKeepsRoomForItsOwn)
{
    fixture::TempDir dir;
    ASSERT_TRUE(WriteTree(dir.file("src"), {{"docs", -1}, {"docs/a.txt", 1500}, {"b.bin", 3000}}));
    const QString img = dir.file("small.img");
    ASSERT_TRUE(MakeImage(img, 1, {"-t", "ext2", "-b", "1024", "-N", "16"}, dir.file("src")));
    const QByteArray whole = fixture::ReadWholeFile(img);
    // The state the case relies on: one group of 16 inodes, 1,024 blocks.
    ASSERT_EQ(Le32(whole, kInodesPerGroup), 16u);
    ASSERT_EQ(Le32(whole, kBlocksCount), 1024u);

    const Built plain = BuildExt3(whole);
    ASSERT_EQ(plain.paths, (QSet<QString>{"docs", "docs/a.txt", "b.bin", "lost+found"}));

    // The same volume as the first MiB of one of 2^31 blocks: 262,144 groups
    // of 16 inodes claimed, one of them on the disk.
    QByteArray cut = whole;
    PutLe32(cut, kBlocksCount, 0x7FFFFFFFu);
    const Built claimed = BuildExt3(cut);
    EXPECT_EQ(claimed.paths, plain.paths);
    EXPECT_EQ(claimed.entries, plain.entries);
    EXPECT_GE(claimed.capacity, claimed.entries);
    // Room for the 16 inodes the disk holds, not for 4 million.
    EXPECT_LE(claimed.capacity, 64);
}

}  // namespace
