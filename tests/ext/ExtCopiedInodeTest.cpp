// An inode read through a descriptor taken from a copy of the table: its own
// checksum (metadata_csum) against what mke2fs and debugfs write, the test
// an entry's inode must pass, the "." record of a folder, and the table's
// own descriptor read apart from its copies.
#include "ExtTestSupport.h"

#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtChecksum.h"
#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtDescriptorCopies.h"
#include "support/ExtCraftedCopies.h"
#include "support/ExtSwappedCopies.h"
#include "support/Fixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

const std::uint8_t* U8(const QByteArray& b) { return reinterpret_cast<const std::uint8_t*>(b.constData()); }

// The bytes of inode n as the volume's own table places it.
QByteArray InodeBytes(const QByteArray& image, const DbrInfoExt& r, quint32 n)
{
    ExtInodePlace place;
    if (!ExtLocateInode(r, n, &place))
        return {};
    return image.mid(int((place.tableSec + place.sector) * 512 + place.offset), r.inodeSize);
}

struct Volume {
    QByteArray image;
    DbrInfoExt r;
};

bool Made(const fixture::TempDir& dir, const QStringList& args, const QStringList& debugfs, Volume* v)
{
    const QString src = dir.file("src");
    if (!WriteTree(src, {{"a", -1}, {"a/one.txt", 3000}, {"a/b", -1}, {"a/b/two.bin", 70000}, {"top.txt", 10}}))
        return false;
    const QString img = dir.file("v.img");
    if (!MakeImage(img, 16, args, src) || (!debugfs.isEmpty() && !DebugfsScript(img, debugfs)))
        return false;
    v->image = fixture::ReadWholeFile(img);
    if (!extcraft::RecordOf(v->image, &v->r))
        return false;
    MemorySectorReader reader(v->image);
    v->r.groupDescList = ExtReadGroupDescriptors(reader, v->r);
    return v->r.groupDescList.size() == v->r.groupCount;
}

}  // namespace

// Every inode mke2fs and debugfs wrote verifies at its own number and at no
// other: 256-byte inodes (checksum in two halves), 128-byte ones (the low
// half only), an inode whose i_extra_isize leaves out the high half; one
// whose i_extra_isize the kernel refuses fails; a volume without
// metadata_csum keeps no inode checksum, so any inode holds.
TEST(ExtCopiedInode, InodeChecksumHoldsAtTheInodesOwnNumberOnly)
{
    struct Case {
        const char* name;
        QStringList mkfs;
        QStringList debugfs;
        bool checksum;
    };
    const QStringList base{"-t", "ext4", "-b", "1024", "-N", "128"};
    const QList<Case> cases{
        {"256-byte inodes", base, {}, true},
        {"128-byte inodes", base + QStringList{"-I", "128"}, {}, true},
        {"i_extra_isize 0 and 12, i_extra_isize 2 refused", base,
         {"sif /top.txt extra_isize 0", "sif /a/one.txt extra_isize 12", "sif /a/b extra_isize 2"}, true},
        {"no metadata_csum", base + QStringList{"-O", "^metadata_csum"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(Made(dir, c.mkfs, c.debugfs, &v));
        const ExtDescriptorChecksum& sum = v.r.descriptorLayout.checksum;
        EXPECT_EQ(sum.kind == ExtDescriptorChecksum::Kind::Crc32c, c.checksum);
        // The inode whose extra size the kernel refuses (0: none).
        quint32 refused = 0;
        if (!c.debugfs.isEmpty()) {
            const QString stat = Debugfs(dir.file("v.img"), "stat /a/b");
            ASSERT_TRUE(stat.contains("Size of extra inode fields: 2")) << stat.toStdString();
            refused = QRegularExpression("Inode: (\\d+)").match(stat).captured(1).toUInt();
            ASSERT_GT(refused, 11u);
            ASSERT_TRUE(Debugfs(dir.file("v.img"), "stat /top.txt").contains("Size of extra inode fields: 0"));
        }
        int used = 0;
        for (quint32 n = 1; n <= 40; ++n) {
            const QByteArray raw = InodeBytes(v.image, v.r, n);
            ASSERT_EQ(raw.size(), v.r.inodeSize);
            ExtInode inode;
            ASSERT_TRUE(ParseExtInode(U8(raw), std::size_t(raw.size()), &inode).ok());
            if (inode.mode == 0)
                continue;
            ++used;
            const bool own = ExtInodeChecksumHolds(U8(raw), std::size_t(raw.size()), v.r.inodeSize, n, sum);
            const bool other = ExtInodeChecksumHolds(U8(raw), std::size_t(raw.size()), v.r.inodeSize, n + 1, sum);
            EXPECT_EQ(own, n != refused) << "inode " << n;
            EXPECT_EQ(other, !c.checksum) << "inode " << n;
            // One byte changed anywhere but in the checksum fields fails it.
            QByteArray bent = raw;
            bent[8] = char(bent[8] ^ 0x40);
            EXPECT_EQ(ExtInodeChecksumHolds(U8(bent), std::size_t(bent.size()), v.r.inodeSize, n, sum),
                      !c.checksum)
                << "inode " << n;
            // Fewer bytes than an inode verify nothing.
            EXPECT_EQ(ExtInodeChecksumHolds(U8(raw), std::size_t(raw.size() - 1), v.r.inodeSize, n, sum), !c.checksum);
        }
        EXPECT_GE(used, 7);  // the root, lost+found and the tree's five at least
    }
}

// What an entry's inode must be when read through a copy: in use and of the
// entry's kind for a live entry; anything for a deleted one.
TEST(ExtCopiedInode, ALiveEntrysInodeIsInUseAndOfItsKind)
{
    DbrInfoExt r;
    r.inodeSize = 128;  // no checksum: descriptorLayout keeps none
    struct Case {
        const char* name;
        quint16 mode;
        quint16 links;
        quint32 dtime;
        ExtEntrySays says;
        bool holds;
    };
    const QList<Case> cases{
        {"a file named a file", 0x81A4, 1, 0, {1, false}, true},
        {"a folder named a folder", 0x41ED, 2, 0, {2, false}, true},
        {"a symbolic link", 0xA1FF, 1, 0, {7, false}, true},
        {"no type byte", 0x81A4, 1, 0, {0, false}, true},
        {"a folder named a file", 0x41ED, 2, 0, {1, false}, false},
        {"a file named a folder", 0x81A4, 1, 0, {2, false}, false},
        {"never used", 0, 0, 0, {1, false}, false},
        {"freed", 0x81A4, 0, 1600000000, {1, false}, false},
        {"no links", 0x81A4, 0, 0, {1, false}, false},
        {"deleted entry, freed inode", 0x81A4, 0, 1600000000, {1, true}, true},
        {"deleted entry, zeros", 0, 0, 0, {2, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray raw(128, '\0');
        raw[0] = char(c.mode & 0xFF);
        raw[1] = char(c.mode >> 8);
        for (int k = 0; k < 4; ++k)
            raw[20 + k] = char((c.dtime >> (8 * k)) & 0xFF);
        raw[26] = char(c.links);
        ExtInode inode;
        ASSERT_TRUE(ParseExtInode(U8(raw), 128, &inode).ok());
        EXPECT_EQ(ExtCopiedInodeHolds(U8(raw), 128, r, 12, inode, c.says), c.holds);
    }
}

TEST(ExtCopiedInode, AFoldersFirstRecordIsDotNamingItself)
{
    const auto block = [](quint32 inode, quint16 recLen, quint8 nameLen, const char* name) {
        QByteArray b(1024, '\0');
        for (int k = 0; k < 4; ++k)
            b[k] = char((inode >> (8 * k)) & 0xFF);
        b[4] = char(recLen & 0xFF);
        b[5] = char(recLen >> 8);
        b[6] = char(nameLen);
        b[7] = 2;
        b.replace(8, int(qstrlen(name)), name);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        int size;
        bool holds;
    };
    const QList<Case> cases{
        {"\".\" naming 12", block(12, 12, 1, "."), 1024, true},
        {"\".\" as a hash tree's root keeps it", block(12, 12, 1, "."), 1024, true},
        {"\".\" naming another folder", block(13, 12, 1, "."), 1024, false},
        {"\"..\" first", block(12, 12, 2, ".."), 1024, false},
        {"a file's name first", block(12, 16, 1, "x"), 1024, false},
        {"record length too short", block(12, 8, 1, "."), 1024, false},
        {"record length past the block", block(12, 2000, 1, "."), 1024, false},
        {"zeros", QByteArray(1024, '\0'), 1024, false},
        {"fewer bytes than a record", block(12, 12, 1, "."), 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtDotNamesItself(U8(c.bytes), std::size_t(c.size), 12), c.holds);
    }
}

// The table's own descriptor, read apart from copies that agree on another
// layout: the group's own blocks while the table reads, unread while it fails.
TEST(ExtCopiedInode, TheTablesOwnDescriptorIsReadApartFromItsCopies)
{
    for (const QStringList& mkfs : {QStringList{"-t", "ext4", "-b", "1024", "-g", "1024", "-N", "512", "-O", "^resize_inode"},
                                    QStringList{"-t", "ext4", "-b", "1024", "-g", "1024", "-N", "512", "-O",
                                                "^resize_inode,^metadata_csum"}}) {
        SCOPED_TRACE(mkfs.join(' ').toStdString());
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(Made(dir, mkfs, {}, &v));
        ASSERT_GE(v.r.groupCount, 16);
        const QByteArray swapped = extcraft::PairsSwapped(v.image, v.r);
        // The copies agree with each other and pass for their groups, on another layout.
        MemorySectorReader failing(swapped);
        for (const auto& range : extcraft::OwnTableSectors(v.r))
            failing.addUnreadable(range.first, range.second);
        const QList<ExtGroupDesc> copied = ExtReadGroupDescriptors(failing, v.r);
        ASSERT_EQ(copied.size(), v.r.groupCount);
        MemorySectorReader reads(swapped);
        for (int g = 0; g < v.r.groupCount; ++g) {
            const ExtGroupDesc& want = v.r.groupDescList[g];
            EXPECT_TRUE(copied[g].valid && copied[g].fromCopy) << "group " << g;
            if ((g ^ 1) < v.r.groupCount)
                EXPECT_EQ(copied[g].inodeTableSec, v.r.groupDescList[g ^ 1].inodeTableSec) << "group " << g;
            const ExtGroupDesc own = ExtReadOwnTableDesc(reads, v.r, g);
            EXPECT_TRUE(own.valid && !own.fromCopy && !own.unread) << "group " << g;
            EXPECT_EQ(own.inodeTableSec, want.inodeTableSec) << "group " << g;
            EXPECT_EQ(own.blockBitmapSec, want.blockBitmapSec) << "group " << g;
            const ExtGroupDesc none = ExtReadOwnTableDesc(failing, v.r, g);
            EXPECT_TRUE(none.unread && !none.valid) << "group " << g;
        }
        EXPECT_TRUE(ExtReadOwnTableDesc(reads, v.r, v.r.groupCount).unread);
        EXPECT_TRUE(ExtReadOwnTableDesc(reads, v.r, -1).unread);
    }
}
