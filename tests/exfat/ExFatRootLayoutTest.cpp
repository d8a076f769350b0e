// The heap layout of an exFAT volume known from its root alone
// (fs/exfat/ExFatRootLayout.h): over the root sectors mkfs.exfat writes for
// every cluster size, where the up-case table takes one cluster or two, the
// layout is the volume's own; then case by case over near-copies of a root,
// each contradiction refuses what it contradicts and nothing else.
#include "fs/exfat/ExFatRootLayout.h"

#include "core/ByteView.h"
#include "support/Fixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>

using exfat::RootLayout;
using exfat::UpcaseRoom;

namespace exfat {
void PrintTo(const RootLayout& l, std::ostream* os)
{
    *os << "{spc " << l.secPerCluster << ", cluster 0 at " << l.cluster0Sec << ", root cluster " << l.rootCluster << "}";
}
}  // namespace exfat

namespace {

constexpr qint64 kPartStart = 2048;  // where the volume lies on its disk
constexpr qint64 kTrailing = 2048;   // sectors of the disk after the volume

// A volume made by mkfs.exfat, and what its boot sector says.
struct Volume {
    QByteArray image;
    qint64 sectors = 0;
    qint64 spc = 0;
    qint64 heapSec = 0;
    quint32 rootCluster = 0;
    qint64 rootSec = 0;
    qint64 upcaseSec = 0;
    QByteArray root() const { return image.mid(int(rootSec * 512), 512); }
    qint64 distance() const { return rootSec - upcaseSec; }
    // The layout as the boot sector has it, from the up-case table's start.
    RootLayout own() const
    {
        RootLayout l;
        l.secPerCluster = spc;
        l.cluster0Sec = heapSec - 2 * spc - upcaseSec;
        l.rootCluster = rootCluster;
        return l;
    }
    // The disk around it: kPartStart sectors before, kTrailing after.
    UpcaseRoom room() const { return {kPartStart + upcaseSec, sectors - upcaseSec + kTrailing}; }
    // The disk's sector at offset from the up-case table: zeros around the volume.
    QByteArray sectorFromUpcase(qint64 offset) const
    {
        const qint64 s = upcaseSec + offset;
        if (s < -kPartStart || s >= sectors + kTrailing)
            return QByteArray();
        if (s < 0 || s >= sectors)
            return QByteArray(512, '\0');
        return image.mid(int(s * 512), 512);
    }
};

bool MakeVolume(const fixture::TempDir& dir, const QString& cluster, qint64 mib, Volume& v)
{
    const QString path = dir.file(QStringLiteral("v%1-%2.img").arg(cluster).arg(mib));
    if (!fixture::MakeSparseImage(path, mib * 1024 * 1024) || !fixture::RunOk("mkfs.exfat", {"-c", cluster, path}))
        return false;
    v.image = fixture::ReadWholeFile(path);
    v.sectors = v.image.size() / 512;
    const bytes::ByteView b = bytes::ByteView::Of(v.image.constData(), 512);
    v.heapSec = b.le32(88);
    v.rootCluster = b.le32(96);
    v.spc = qint64(1) << b.u8(109);
    v.rootSec = v.heapSec + (v.rootCluster - 2) * v.spc;
    const QByteArray root = v.root();
    const bytes::ByteView r = bytes::ByteView::Of(root.constData(), root.size());
    if (r.u8(64) != 0x82)
        return false;
    v.upcaseSec = v.heapSec + (qint64(r.le32(64 + 20)) - 2) * v.spc;
    return true;
}

exfat::SectorFromUpcase ReaderOf(const Volume& v)
{
    return [&v](qint64 offset) { return v.sectorFromUpcase(offset); };
}

RootLayout Choose(const QByteArray& root, qint64 distance, const UpcaseRoom& room,
                  const exfat::SectorFromUpcase& read = {})
{
    return exfat::ChooseRootLayout(reinterpret_cast<const std::uint8_t*>(root.constData()), std::size_t(root.size()),
                                   distance, room, read);
}

TEST(ExFatRootLayout, TheRootOfEveryClusterSizeGivesTheVolumesOwnLayout)
{
    if (!fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.exfat is needed";
    struct Case {
        const char* cluster;
        qint64 mib;
        qint64 spc;
        qint64 distance;  // the up-case table's clusters in sectors
    };
    const Case cases[] = {
        {"512", 32, 1, 12},   {"512", 256, 1, 12}, {"1K", 32, 2, 12},    {"1K", 256, 2, 12},
        {"2K", 32, 4, 12},    {"2K", 256, 4, 12},  {"4K", 32, 8, 16},    {"4K", 256, 8, 16},
        {"8K", 32, 16, 16},   {"8K", 256, 16, 16}, {"32K", 32, 64, 64},  {"32K", 256, 64, 64},
        {"128K", 64, 256, 256},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cluster) + " clusters, " + std::to_string(c.mib) + " MiB");
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, QString::fromLatin1(c.cluster), c.mib, v));
        ASSERT_EQ(v.spc, c.spc);
        ASSERT_EQ(v.distance(), c.distance) << "the up-case table takes the clusters it did";
        EXPECT_EQ(Choose(v.root(), v.distance(), v.room(), ReaderOf(v)), v.own());
        // The boot regions play no part: zeroed, the layout is the same.
        v.image.replace(0, 24 * 512, QByteArray(24 * 512, '\0'));
        const RootLayout l = Choose(v.root(), v.distance(), v.room(), ReaderOf(v));
        EXPECT_EQ(l, v.own());
        EXPECT_EQ(v.upcaseSec + l.cluster0Sec + qint64(l.rootCluster) * l.secPerCluster, v.rootSec)
            << "the layout puts the root where it was found";
        EXPECT_EQ(v.upcaseSec + l.heapStartSec(), v.heapSec);
    }
}

// A small 4 KiB-cluster volume on a large disk: its up-case table's two
// clusters of 8 sectors fill the distance as one cluster of 16 would, its
// bitmap fits either, and the root names no sub-folder. Only the sector
// where 16 sectors a cluster would put the bitmap tells them apart; where
// it cannot be read, nothing does and the larger cluster is taken.
TEST(ExFatRootLayout, TheBitmapDecidesBetweenTwoClusterSizesThatBothFit)
{
    if (!fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.exfat is needed";
    fixture::TempDir dir;
    Volume v;
    ASSERT_TRUE(MakeVolume(dir, "4K", 32, v));
    ASSERT_EQ(v.distance(), 16);
    const UpcaseRoom large{kPartStart + v.upcaseSec, 4 * 1024 * 1024};

    const QList<exfat::RootLayoutCandidate> all = exfat::RootLayoutCandidates(
        reinterpret_cast<const std::uint8_t*>(v.root().constData()), 512, v.distance(), large, ReaderOf(v));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].layout.secPerCluster, 16);
    EXPECT_TRUE(all[0].adjacent);
    ASSERT_NE(all[0].refused, nullptr);
    EXPECT_STREQ(all[0].refused, "the bitmap does not mark its own, the up-case table's or the root's cluster");
    EXPECT_EQ(all[1].layout, v.own());
    EXPECT_EQ(all[1].refused, nullptr);

    EXPECT_EQ(Choose(v.root(), v.distance(), large, ReaderOf(v)), v.own());
    const exfat::SectorFromUpcase unreadable = [](qint64) { return QByteArray(); };
    EXPECT_EQ(Choose(v.root(), v.distance(), large, unreadable).secPerCluster, 16);
    EXPECT_EQ(Choose(v.root(), v.distance(), large).secPerCluster, 16);
    // On its own disk the bitmap's length alone refuses 16: it maps more
    // clusters of 16 sectors than the disk holds after the heap's start.
    EXPECT_EQ(Choose(v.root(), v.distance(), v.room()), v.own());
}

// ---- Near-copies of a root -------------------------------------------------

struct Entries {
    quint32 bitmapCluster = 2;
    quint64 bitmapLength = 960;
    quint32 upcaseCluster = 3;
    quint64 upcaseLength = 5836;
    quint64 folderLength = 0;  // a sub-folder entry set after them when not 0
};

void PutEntry(QByteArray& root, int at, quint8 type, quint32 cluster, quint64 length)
{
    root[at] = char(type);
    for (int i = 0; i < 4; ++i)
        root[at + 20 + i] = char((cluster >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i)
        root[at + 24 + i] = char((length >> (8 * i)) & 0xFF);
}

QByteArray RootOf(const Entries& e)
{
    QByteArray root(512, '\0');
    root[0] = char(0x83);
    PutEntry(root, 32, 0x81, e.bitmapCluster, e.bitmapLength);
    PutEntry(root, 64, 0x82, e.upcaseCluster, e.upcaseLength);
    if (e.folderLength) {
        // File entry (folder), stream extension, one name entry.
        root[96] = char(0x85);
        root[97] = 2;
        root[100] = 0x10;
        PutEntry(root, 128, 0xC0, 9, e.folderLength);
        root[160] = char(0xC1);
    }
    return root;
}

// A bitmap's first sector marking clusters 2 up to last in use.
QByteArray BitmapMarking(quint32 last)
{
    QByteArray s(512, '\0');
    for (quint32 c = 2; c <= last; ++c)
        s[int((c - 2) / 8)] = char(quint8(s[int((c - 2) / 8)]) | (1 << ((c - 2) % 8)));
    return s;
}

TEST(ExFatRootLayout, EachContradictionRefusesOnlyWhatItContradicts)
{
    const UpcaseRoom room{100000, 1000000};
    const UpcaseRoom wide{100000, 10000000};
    const exfat::SectorFromUpcase marked = [](qint64) { return BitmapMarking(6); };
    const exfat::SectorFromUpcase blank = [](qint64) { return QByteArray(512, '\0'); };
    const RootLayout none;
    auto L = [](qint64 spc, quint32 uc, quint32 root) {
        RootLayout l;
        l.secPerCluster = spc;
        l.cluster0Sec = -qint64(uc) * spc;
        l.rootCluster = root;
        return l;
    };
    struct Case {
        const char* what;
        Entries e;
        qint64 distance;
        UpcaseRoom room;
        exfat::SectorFromUpcase read;
        RootLayout want;
    };
    const Case cases[] = {
        {"one bitmap cluster, then the up-case table: 8 and 16 both lie adjacent, the larger is taken",
         {}, 16, room, marked, L(16, 3, 4)},
        {"a folder of 4 KiB refuses 16 sectors a cluster", {2, 960, 3, 5836, 4096}, 16, room, marked, L(8, 3, 5)},
        {"a folder of 8 KiB refuses neither", {2, 960, 3, 5836, 8192}, 16, room, marked, L(16, 3, 4)},
        {"a folder length of no whole sector tells nothing", {2, 960, 3, 5836, 4000}, 16, room, marked, L(16, 3, 4)},
        {"a bitmap of two 4 KiB clusters overlaps the up-case table at 8: 16 is left",
         {2, 8192, 3, 5836}, 16, wide, marked, L(16, 3, 4)},
        {"a gap between bitmap and up-case table at 16: the adjacent 8 is taken",
         {2, 8192, 4, 5836}, 16, wide, marked, L(8, 4, 6)},
        {"a gap after the bitmap at either size: the larger",
         {2, 960, 5, 5836}, 16, room, [](qint64) { return BitmapMarking(8); }, L(16, 5, 6)},
        {"the bitmap maps more clusters of 16 than the disk holds",
         {2, 960, 3, 5836}, 16, {100000, 90000}, marked, L(8, 3, 5)},
        {"the bitmap maps more clusters than the disk holds at any size",
         {2, 960000, 3, 5836}, 16, {100000, 90000}, marked, none},
        {"the heap would begin before the disk at 16, not at 8",
         {2, 960, 3, 5836}, 16, {12, 1000000}, marked, L(8, 3, 5)},
        {"the heap would begin before the disk at either", {2, 960, 3, 5836}, 16, {4, 1000000}, marked, none},
        {"the bitmap lies on the root at 16, on the up-case table at 8", {4, 512, 3, 5836}, 16, room, marked, none},
        {"the bitmap lies on the root at 8, after it at 16", {4, 512, 2, 5836}, 16, room, marked, L(16, 2, 3)},
        {"the bitmap marks nothing", {}, 16, room, blank, none},
        {"an unreadable bitmap sector refuses nothing", {}, 16, room, [](qint64) { return QByteArray(); },
         L(16, 3, 4)},
        {"the bitmap marks its own cluster but not the up-case table's", {}, 16, room,
         [](qint64) { return BitmapMarking(2); }, none},
        {"a distance no up-case table fills", {}, 13, room, marked, none},
        {"a distance of 12 fits 1, 2 and 4 sectors a cluster: below 4 the bitmap overlaps the up-case table",
         {2, 1920, 3, 5836}, 12, room, marked, L(4, 3, 6)},
        {"bitmap below cluster 2", {1, 960, 3, 5836}, 16, room, marked, none},
        {"up-case table below cluster 2", {2, 960, 0, 5836}, 16, room, marked, none},
        {"an empty up-case table", {2, 960, 3, 0}, 16, room, marked, none},
        {"an empty bitmap", {2, 0, 3, 5836}, 16, room, marked, none},
        {"lengths at their limits", {0xFFFFFFFF, ~0ULL, 0xFFFFFFFF, ~0ULL}, 16, room, marked, none},
        {"an up-case table at the last cluster: the root would lie past it",
         {2, 960, 0xFFFFFFFF, 5836}, 16, {qint64(1) << 47, 1000000}, marked, none},
        {"a distance beyond any disk", {}, std::numeric_limits<qint64>::max(), room, marked, none},
        {"no room after the up-case table", {}, 16, {100000, 0}, marked, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Choose(RootOf(c.e), c.distance, c.room, c.read), c.want) << c.what;

    // Without its bitmap or up-case table entry a root gives nothing.
    QByteArray root = RootOf({});
    root[64] = 0x02;
    EXPECT_EQ(Choose(root, 16, room, marked), none);
    EXPECT_EQ(exfat::ParseRootSystemEntries(reinterpret_cast<const std::uint8_t*>(root.constData()), 512).status,
              exfat::ParseStatus::NotPresent);
    root = RootOf({});
    root[32] = 0x00;  // the end of the directory comes before both
    EXPECT_EQ(Choose(root, 16, room, marked), none);
    EXPECT_EQ(Choose(RootOf({}).left(95), 16, room, marked), none) << "the up-case entry cut short";
    EXPECT_EQ(exfat::ChooseRootLayout(nullptr, 512, 16, room, marked), none);
}

}  // namespace
