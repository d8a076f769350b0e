// The heap layout found again from found directory sectors alone
// (fs/exfat/ExFatLayoutSearch.h), case by case without a disk: a layout
// needs a second match besides the one it is made from, every cluster size
// exFAT allows is tried, and the folders' lengths rule out sizes they
// contradict.
#include "fs/exfat/ExFatLayoutSearch.h"

#include <gtest/gtest.h>

#include <vector>

using exfat::HeapLayout;
using exfat::NamedSubfolder;

namespace {

QList<qint64> Sectors(qint64 cluster0, qint64 spc, const QList<qint64>& clusters)
{
    QList<qint64> out;
    for (qint64 c : clusters)
        out.append(cluster0 + c * spc);
    return out;
}

TEST(ExFatLayoutSearch, ALayoutNeedsASecondMatch)
{
    struct Case {
        const char* what;
        QList<NamedSubfolder> named;
        QList<qint64> found;
        HeapLayout want;
    };
    const Case cases[] = {
        {"nothing named", {}, {6176, 6184}, {}},
        {"nothing found", {{7, 4096}, {9, 4096}}, {}, {}},
        {"a lone match: every candidate has it", {{7, 4096}}, {6176, 6184, 6192}, {}},
        {"two named, the second lands on no found sector", {{7, 4096}, {9, 4096}}, {6184, 7001}, {}},
        {"two matches that no one layout puts together", {{7, 0}, {9000, 0}}, {6184, 50001}, {}},
        {"the worked example: three matches at 512 sectors a cluster",
         {{10, 0}, {11, 0}, {12, 0}},
         {100000, 100512, 101024},
         {94880, 512, 3}},
        {"the same folder named twice is one match",
         {{10, 0}, {10, 0}},
         {100000, 100512},
         {}},
        {"two matches agreeing", {{7, 4096}, {9, 4096}}, Sectors(2048, 8, {3, 7, 9, 30}), {2048, 8, 2}},
        {"three folders of 32 KiB clusters",
         {{40, 32768}, {41, 32768}, {90, 32768}},
         Sectors(2048, 64, {40, 41, 90}),
         {2048, 64, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exfat::ChooseHeapLayout(c.named, c.found), c.want) << c.what;
}

// 96 MiB by mkfs.exfat, 4 KiB clusters: docs (cluster 6) names reports (7),
// photos (8) names 2024 (9), music is 10, all found. Shifted by a cluster
// either way, 7 and 9 fall onto found folders as well, and at 4 or 16
// sectors a cluster too (the lengths rule out 16): the found folders alone
// do not tell where the heap lies. The bitmap at cluster 2 does.
TEST(ExFatLayoutSearch, LayoutsThatTieAreToldApartByTheBitmapOrNotAtAll)
{
    const QList<NamedSubfolder> named = {{7, 4096}, {9, 4096}};
    const QList<qint64> found = {6176, 6184, 6192, 6200, 6208};
    const HeapLayout real{6128, 8, 2};
    QList<HeapLayout> asked;
    const auto only = [&](const QList<HeapLayout>& borne) {
        return [&asked, borne](const HeapLayout& l, const QList<NamedSubfolder>& matched) {
            asked.append(l);
            // The bitmap is asked about the sub-folders the layout puts on found folders.
            EXPECT_EQ(matched, QList<NamedSubfolder>({{7, 0}, {9, 0}}));
            return borne.contains(l);
        };
    };
    EXPECT_FALSE(exfat::ChooseHeapLayout(named, found).found()) << "no check: no layout";
    EXPECT_EQ(exfat::ChooseHeapLayout(named, found, only({real})), real);
    EXPECT_TRUE(asked.contains(HeapLayout{6120, 8, 2}));
    EXPECT_TRUE(asked.contains(HeapLayout{6136, 8, 2}));
    for (const HeapLayout& l : asked)
        EXPECT_LE(l.secPerCluster, 8) << "a size the lengths rule out is never weighed";
    EXPECT_FALSE(exfat::ChooseHeapLayout(named, found, only({})).found()) << "none borne out";
    EXPECT_FALSE(exfat::ChooseHeapLayout(named, found, only({real, {6136, 8, 2}})).found()) << "two borne out";
}

TEST(ExFatLayoutSearch, TheBitmapMarksTheLiveSubfoldersInUse)
{
    QByteArray bitmap(4, '\0');
    bitmap[0] = char(0x3F);  // clusters 2 to 7
    bitmap[1] = char(0x01);  // cluster 10
    EXPECT_TRUE(exfat::BitmapMarksInUse(bitmap, {{7, 4096}, {10, 4096}}));
    EXPECT_FALSE(exfat::BitmapMarksInUse(bitmap, {{7, 4096}, {9, 4096}})) << "cluster 9 is free";
    EXPECT_TRUE(exfat::BitmapMarksInUse(bitmap, {{7, 4096}, {9, 4096, false}})) << "a deleted folder's may be free";
    EXPECT_FALSE(exfat::BitmapMarksInUse(bitmap, {{9, 4096, false}})) << "nothing live to mark";
    EXPECT_TRUE(exfat::BitmapMarksInUse(bitmap, {{7, 4096}, {900, 4096}})) << "past the bytes read: not judged";
    EXPECT_FALSE(exfat::BitmapMarksInUse(bitmap, {{900, 4096}}));
    bitmap[0] = char(0x3E);  // cluster 2 free: what lies there is no bitmap
    EXPECT_FALSE(exfat::BitmapMarksInUse(bitmap, {{7, 4096}, {10, 4096}}));
    EXPECT_FALSE(exfat::BitmapMarksInUse(QByteArray(), {{7, 4096}}));
    EXPECT_EQ(exfat::BitmapBytesFor({{7, 4096}, {900, 4096}, {5000, 4096, false}}), 898 / 8 + 1);
    EXPECT_EQ(exfat::BitmapBytesFor({}), 0);
}

TEST(ExFatLayoutSearch, EveryClusterSizeFromOneSectorTo32MiBIsFound)
{
    for (int shift = 0; shift <= exfat::kLargestClusterShift; ++shift) {
        const qint64 spc = qint64(1) << shift;
        SCOPED_TRACE(spc);
        const qint64 cluster0 = 4096 + 3 * spc;
        const quint64 folderBytes = quint64(spc) * 512 * 2;  // folders of two clusters
        const QList<NamedSubfolder> named = {{5, folderBytes}, {9, folderBytes}, {12, folderBytes}};
        // The parent (cluster 3) found first, then its sub-folders.
        const QList<qint64> found = Sectors(cluster0, spc, {3, 5, 9, 12});
        EXPECT_EQ(exfat::ChooseHeapLayout(named, found), (HeapLayout{cluster0, spc, 3}));
        // With no length known, a larger size may tie only where its matches
        // are the same sectors: the chosen one puts every folder on a found one.
        const QList<NamedSubfolder> unknown = {{5, 0}, {9, 0}, {12, 0}};
        const HeapLayout guessless = exfat::ChooseHeapLayout(unknown, found);
        EXPECT_EQ(guessless.matches, 3);
    }
}

TEST(ExFatLayoutSearch, AFoldersLengthAllowsTheSizesItIsAWholeNumberOf)
{
    struct Case {
        const char* what;
        quint64 length;
        QList<qint64> allowed;  // of 1, 8, 16, 64, 65536 sectors
    };
    const Case cases[] = {
        {"no length known", 0, {1, 8, 16, 64, 65536}},
        {"one 4 KiB cluster", 4096, {1, 8}},
        {"three 32 KiB clusters", 3 * 32768, {1, 8, 16, 64}},
        {"no whole number of sectors tells nothing", 1000, {1, 8, 16, 64, 65536}},
        {"past what a folder may hold tells nothing", 1ULL << 40, {1, 8, 16, 64, 65536}},
        {"32 MiB", 32ULL << 20, {1, 8, 16, 64, 65536}},
    };
    for (const Case& c : cases) {
        QList<qint64> allowed;
        for (qint64 spc : {1, 8, 16, 64, 65536})
            if (exfat::LengthAllows(c.length, spc))
                allowed.append(spc);
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }
}

// A folder of another heap, 4 KiB long, does not rule 32 KiB clusters out:
// it only counts for nothing under them.
TEST(ExFatLayoutSearch, OneFolderOfAnotherHeapRulesNoSizeOut)
{
    QList<NamedSubfolder> named = {{40, 32768}, {41, 32768}, {90, 65536}};
    QList<qint64> found = Sectors(2048, 64, {40, 41, 90});
    named.append({7, 4096});
    found.append(900001);
    EXPECT_EQ(exfat::ChooseHeapLayout(named, found), (HeapLayout{2048, 64, 3}));
}

// Folders made one after another lie evenly apart (a folder, its two files,
// the next folder), their parent one step before the first: layouts shifted
// by whole steps tie on the sample, more of them than the ties weighed one
// by one. Counted on every named folder, a layout shifted up loses a match
// at the end, and one shifted down puts the first sub-folder onto the
// parent that names it: a folder naming itself bears nothing out.
TEST(ExFatLayoutSearch, LayoutsShiftedByWholeStepsLoseOnAllTheNamedFolders)
{
    const qint64 parent = 8192 + 3075 * 64;
    QList<NamedSubfolder> named;
    QList<qint64> clusters;
    for (int k = 0; k < 200; ++k) {
        named.append({3078 + 3 * k, 32768, true, parent});
        clusters.append(3078 + 3 * k);
    }
    const QList<qint64> found = Sectors(8192, 64, QList<qint64>{3075} + clusters);
    EXPECT_EQ(exfat::ChooseHeapLayout(named, found), (HeapLayout{8192, 64, 200}));
    // Not told who names them, the layout one step down ties: none is taken.
    for (NamedSubfolder& n : named)
        n.namedAt = -1;
    EXPECT_FALSE(exfat::ChooseHeapLayout(named, found).found());
}

TEST(ExFatLayoutSearch, OnlyTheFirstFoundSectorsAndSmallestClustersAreWeighed)
{
    // Two matching folders found after more than the sectors weighed: no layout.
    QList<qint64> found;
    for (int k = 0; k < exfat::kSectorsWeighed; ++k)
        found.append(1000003 + 7 * k);
    found.append(Sectors(2048, 8, {40, 41}));
    EXPECT_FALSE(exfat::ChooseHeapLayout({{40, 4096}, {41, 4096}}, found).found());
    // The same two among the first: found.
    found = Sectors(2048, 8, {40, 41}) + found.mid(0, exfat::kSectorsWeighed);
    EXPECT_EQ(exfat::ChooseHeapLayout({{40, 4096}, {41, 4096}}, found), (HeapLayout{2048, 8, 2}));
    // Matching clusters above the smallest weighed ones count for nothing.
    QList<NamedSubfolder> named;
    for (int k = 0; k < exfat::kClustersWeighed; ++k)
        named.append({qint64(3 + k), 0});
    named.append({5000, 4096});
    named.append({5001, 4096});
    EXPECT_FALSE(exfat::ChooseHeapLayout(named, Sectors(2048, 8, {5000, 5001})).found());
    EXPECT_EQ(exfat::MatchesOf({5000, 5001}, Sectors(2048, 8, {5000, 5001}), 2048, 8), 2);
}

// Entry sets as a folder holds them: a live sub-folder, a file, a deleted
// sub-folder, a folder with another attribute, then the end of the folder.
TEST(ExFatLayoutSearch, TheSubfoldersAWindowNames)
{
    std::vector<std::uint8_t> w(4096, 0);
    int at = 0;
    auto set = [&](std::uint8_t type, std::uint16_t attributes, std::uint32_t cluster, std::uint64_t length) {
        std::uint8_t* b = w.data() + at;
        b[0] = type;
        b[1] = 2;
        b[4] = std::uint8_t(attributes);
        b[5] = std::uint8_t(attributes >> 8);
        b[32] = type == 0x85 ? 0xC0 : 0x40;
        for (int i = 0; i < 4; ++i)
            b[52 + i] = std::uint8_t(cluster >> (8 * i));
        for (int i = 0; i < 8; ++i)
            b[56 + i] = std::uint8_t(length >> (8 * i));
        b[64] = type == 0x85 ? 0xC1 : 0x41;
        at += 96;
    };
    set(0x85, 0x10, 7, 4096);
    set(0x85, 0x20, 11, 140000);
    set(0x05, 0x10, 9, 8192);
    set(0x85, 0x12, 13, 4096);  // hidden: not as a folder is made
    set(0x85, 0x10, 1, 4096);   // no cluster of the heap
    const QList<NamedSubfolder> want = {{7, 4096, true}, {9, 8192, false}};
    EXPECT_EQ(exfat::SubfoldersNamedIn(w.data(), w.size()), want);
    // Cut inside the third set: the first only.
    EXPECT_EQ(exfat::SubfoldersNamedIn(w.data(), 96 + 96 + 64), QList<NamedSubfolder>({{7, 4096}}));
    EXPECT_TRUE(exfat::SubfoldersNamedIn(nullptr, 4096).isEmpty());
}

}  // namespace

namespace {

// Found folders of a heap: each (sector of cluster c) naming the clusters of
// named, from the layout (cluster0, spc).
exfat::FoundFolder At(qint64 cluster0, qint64 spc, qint64 c, const QList<qint64>& named, quint64 length)
{
    exfat::FoundFolder f;
    f.sector = cluster0 + c * spc;
    for (qint64 n : named)
        f.named.append({n, length});
    return f;
}

TEST(ExFatLayoutSearch, FoundFoldersOfTwoHeapsAreEachReadThroughTheirOwnLayout)
{
    // An earlier format of 4 KiB clusters (parents naming their sub-folders),
    // the later one of 32 KiB over the same partition, on the same sectors'
    // grid: every 32 KiB cluster begins a 4 KiB one as well.
    const qint64 oldBase = 6128, newBase = 6016;
    QList<exfat::FoundFolder> found;
    for (int k = 0; k < 6; ++k) {
        found.append(At(oldBase, 8, 15000 + 4 * k, {15001 + 4 * k}, 4096));
        found.append(At(oldBase, 8, 15001 + 4 * k, {}, 4096));
    }
    found.append(At(newBase, 64, 9, {15, 24}, 32768));  // docs
    found.append(At(newBase, 64, 15, {25}, 32768));      // reports
    found.append(At(newBase, 64, 24, {}, 32768));
    found.append(At(newBase, 64, 25, {}, 32768));
    found.append(At(newBase, 64, 20, {}, 32768));        // a folder of files only, among the new ones
    found.append(At(newBase, 64, 2000, {}, 32768));      // the same, far from every heap's folders
    found.append(At(newBase, 64, 31, {777}, 32768));     // names a sub-folder that lands nowhere
    const QList<exfat::FolderGroup> groups = exfat::GroupFoundFolders(found);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].layout, (HeapLayout{oldBase, 8, 6}));
    EXPECT_EQ(groups[1].layout, (HeapLayout{newBase, 64, 3}));
    QList<qint64> oldFolders, newFolders;
    for (int k = 0; k < 12; ++k)
        oldFolders.append(found[k].sector);
    for (qint64 c : {9, 15, 24, 25, 20})  // in the order found
        newFolders.append(newBase + c * 64);
    EXPECT_EQ(groups[0].folders, oldFolders);
    EXPECT_EQ(groups[1].folders, newFolders);
    // Neither is read through a layout; both begin clusters of the first.
    EXPECT_EQ(groups[0].unread, (QList<qint64>{newBase + 2000 * 64, newBase + 31 * 64}));
    EXPECT_TRUE(groups[1].unread.isEmpty());

    // The earlier format's first sub-folder unread: its layout ties with the
    // one a step off, and nothing tells them apart. The later heap is still
    // found, and none of the earlier folders is read through its layout.
    QList<exfat::FoundFolder> firstLost = found;
    firstLost.removeAt(1);
    const QList<exfat::FolderGroup> undecided = exfat::GroupFoundFolders(firstLost);
    ASSERT_EQ(undecided.size(), 1);
    EXPECT_EQ(undecided[0].layout, (HeapLayout{newBase, 64, 3}));
    EXPECT_EQ(undecided[0].folders, newFolders);
    for (qint64 s : oldFolders)
        EXPECT_FALSE(undecided[0].folders.contains(s));

    // Alone, a heap's folders without links are read through its layout
    // wherever they lie (a sub-folder may land just after a found folder,
    // which the scan does not note).
    const QList<exfat::FolderGroup> alone = exfat::GroupFoundFolders(found.mid(12));
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].folders, newFolders + QList<qint64>({newBase + 2000 * 64, newBase + 31 * 64}));
    EXPECT_TRUE(alone[0].unread.isEmpty());
    EXPECT_TRUE(exfat::GroupFoundFolders(found.mid(14, 3)).isEmpty()) << "no two links: no layout";
}

}  // namespace
