// FAT32 folders opened in the real window: every folder expanded gives the
// entries The Sleuth Kit lists, and "文件转目录" reads a folder whose entry
// lost its folder mark.
#include "Fat32Fixture.h"
#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "support/ExpandedTree.h"
#include "support/ResultModel.h"
#include "support/ResultWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fat32test;

namespace {

void BuildInto(const Fat32Image& img)
{
    // Replaces the whole record list with this image's one record, so nothing from an earlier test
    // remains and index 0 is the record the tests below read through DbrList_FAT32[0].
    Public::DbrList_FAT32 = {img.Record()};
    BuildTree_FAT32 builder;
    builder.BuildFat32Tree();
}

// Clears the folder bit of a short entry of the root, as a damaged entry has it.
void DropFolderBit(const Fat32Image& img, const QByteArray& name11)
{
    // The offset found is that of the 32-byte short entry in the image file, and a negative value
    // means not found; name11 is the padded 8.3 form, e.g. "LOSTDIR    " is seven letters plus
    // four spaces.
    const qint64 at = img.FindShortEntry(img.Record().rootCluster, name11);
    ASSERT_GE(at, 0);
    // Byte 11 of a FAT short entry is the attribute byte, and 0x10 is its directory bit; clearing
    // only that bit keeps the others, e.g. 0x12 becomes 0x02 and stays hidden.
    QByteArray attr = img.ReadBytes(at + 11, 1);
    attr[0] = char(attr[0] & ~0x10);
    ASSERT_TRUE(img.WriteBytes(at + 11, attr));
}

}  // namespace

// The image mixes nested folders, an empty folder, a long name, an empty file, a deleted entry, a
// hidden file and forty files in one folder, and the fully expanded window tree must equal the fls
// listing line for line.
TEST(Fat32Expand, EveryFolderListsWhatTheSleuthKitLists)
{
    if (!fixture::HaveTool("fls"))
        GTEST_SKIP() << "fls (sleuthkit) is missing";
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(ImageSpec()));
    ASSERT_TRUE(img.Mmd("/Docs"));
    ASSERT_TRUE(img.Mmd("/Docs/Deep"));
    ASSERT_TRUE(img.Mmd("/Docs/Deep/Deeper"));
    ASSERT_TRUE(img.Mmd("/Empty"));
    // A name this long needs long-name entries, and kOld and kNew give the files different
    // timestamps.
    ASSERT_TRUE(img.Put("/Docs/report with a long name.txt", Pattern(3000, 1), kOld));
    ASSERT_TRUE(img.Put("/Docs/zero.bin", QByteArray(), kNew));
    ASSERT_TRUE(img.Put("/Docs/Deep/Deeper/last.dat", Pattern(70000, 2), kNew));
    ASSERT_TRUE(img.Put("/Docs/gone.txt", Pattern(500, 3), kOld));
    // Writing and then deleting gone.txt leaves a deleted entry in Docs, so both listings have to
    // agree on it.
    ASSERT_TRUE(img.Mdel("/Docs/gone.txt"));
    ASSERT_TRUE(img.Put("/Docs/secret.txt", Pattern(10, 4), kOld));
    ASSERT_TRUE(img.Hide("/Docs/secret.txt"));
    QList<QPair<QString, QByteArray>> many;
    // Each file gets a distinct size, i * 7 bytes, so file0.txt is empty and file39.txt holds 273
    // bytes.
    for (int i = 0; i < 40; ++i)
        many.append({QStringLiteral("file%1.txt").arg(i), Pattern(i * 7, 10 + i)});
    ASSERT_TRUE(img.PutMany("/Docs/Deep", many, kOld));

    testwin::ResultWindow win({img.path()});
    BuildInto(img);
    QStandardItem* top = win.partition("FAT32");
    ASSERT_TRUE(top);
    const QMultiMap<QString, testtree::Entry> got = testtree::ExpandAll(win.view, top);
    const QMultiMap<QString, testtree::Entry> want = testtree::FlsListing(img.path());
    // The image holds 9 named paths plus 40 files, 49 in all; requiring more than 45 keeps the
    // comparison from passing on a near-empty fls output.
    ASSERT_GT(want.size(), 45);
    QStringList gotLines, wantLines;
    for (auto it = got.begin(); it != got.end(); ++it)
        gotLines << testtree::Describe(it.key(), it.value());
    for (auto it = want.begin(); it != want.end(); ++it)
        wantLines << testtree::Describe(it.key(), it.value());
    // Both lists are sorted before comparing, so the order of values under equal keys and the
    // order of expansion do not matter.
    gotLines.sort();
    wantLines.sort();
    EXPECT_EQ(gotLines, wantLines);

    // The columns of an expanded row: its record, write time, creation time and access date.
    QStandardItem* docs = win.child(top, "Docs");
    QStandardItem* report = win.child(docs, "report with a long name.txt");
    ASSERT_TRUE(report);
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    const int f = win.cell(report, 4).toInt();
    // Column 4 holds an index into fileInfoList, and it is bounds-checked before being used to
    // index.
    ASSERT_TRUE(f > 0 && f < p.fileInfoList.size());
    EXPECT_EQ(p.fileInfoList[f].fileName, QStringLiteral("report with a long name.txt"));
    // What went in: mtools wrote kOld (UTC) as the write time.
    EXPECT_EQ(win.cell(report, 2), QStringLiteral("2015/3/7 9:5:8"));
    EXPECT_EQ(win.cell(report, 11), Public::FatDateText(p.fileInfoList[f].accessDate));
    EXPECT_FALSE(win.cell(report, 10).isEmpty());
    EXPECT_EQ(win.cell(docs, 7), QStringLiteral("1"));
    EXPECT_EQ(win.cell(docs, 1), QString()) << "a folder row has no size";
    QStandardItem* secret = win.child(docs, "secret.txt");
    ASSERT_TRUE(secret);
    // The hidden attribute set on secret.txt shows as the row's foreground color.
    EXPECT_EQ(secret->foreground().color(), Public::hiddenColor);
    // A folder without entries shows no expand arrow.
    QStandardItem* empty = win.child(top, "Empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rowCount(), 0);
}

TEST(Fat32Expand, LoadedRowsPartitionRowsAndTicks)
{
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(ImageSpec()));
    ASSERT_TRUE(img.Mmd("/A"));
    ASSERT_TRUE(img.Mmd("/B"));
    ASSERT_TRUE(img.Mmd("/C"));
    ASSERT_TRUE(img.Put("/C/four.txt", Pattern(8, 4), kOld));
    ASSERT_TRUE(img.Put("/A/one.txt", Pattern(5, 1), kOld));
    ASSERT_TRUE(img.Put("/A/two.txt", Pattern(6, 2), kOld));
    ASSERT_TRUE(img.Put("/B/three.txt", Pattern(7, 3), kOld));
    testwin::ResultWindow win({img.path()});
    BuildInto(img);
    QStandardItem* top = win.partition("FAT32");
    ASSERT_TRUE(top);
    const int firstLevel = top->rowCount();
    // The expand slot is called directly on the partition row; that row already has its rows from
    // the builder, so the count must not change.
    win.w.on_treeView_DirFile_expanded(top->index());
    EXPECT_EQ(top->rowCount(), firstLevel) << "a partition row is filled by its builder";

    QStandardItem* a = win.child(top, "A");
    QStandardItem* b = win.child(top, "B");
    ASSERT_TRUE(a && b);
    struct Case {
        QStandardItem* folder;
        Qt::CheckState state;
        Qt::CheckState children;
    } cases[] = {{a, Qt::Checked, Qt::Checked}, {b, Qt::PartiallyChecked, Qt::Unchecked}};
    for (const Case& c : cases) {
        c.folder->setCheckState(c.state);
        // Events run here so that any work posted by the check change is done before the expand
        // loads the children.
        QCoreApplication::processEvents();
        win.view->expand(c.folder->index());
        ASSERT_GT(c.folder->rowCount(), 0);
        for (int r = 0; r < c.folder->rowCount(); ++r)
            EXPECT_EQ(c.folder->child(r, 0)->checkState(), c.children) << c.folder->text().toStdString();
    }
    // The folder's own end text is the last the status line shows.
    QStandardItem* c = win.child(top, "C");
    ASSERT_TRUE(c);
    EXPECT_EQ(win.StatusAfterExpanding(c), QStringLiteral("打开目录《C》完成。"));
    // Collapsing and expanding again neither repeats nor loses a row.
    const int rowsOfA = a->rowCount();
    // A holds exactly one.txt and two.txt.
    EXPECT_EQ(rowsOfA, 2);
    win.view->collapse(a->index());
    win.view->expand(a->index());
    // Calling the slot again on an already-loaded folder must add no rows, and the expandingNode
    // flag must be clear afterwards.
    win.w.on_treeView_DirFile_expanded(a->index());
    EXPECT_EQ(a->rowCount(), rowsOfA);
    EXPECT_FALSE(Public::expandingNode.load());

    // The files-by-type and BitLocker trees are built whole: a folder there
    // keeps its rows, its first one too.
    for (const QString& tree : {Public::fileTypeTag, QStringLiteral("Bitlocker")}) {
        SCOPED_TRACE(tree.toStdString());
        // These rows are added by hand, not by a builder; expanding must neither reload them nor
        // drop first.jpg.
        QStandardItem* part = testmodel::AddPartition(win.model(), tree, tree, 0);
        QStandardItem* folder = testmodel::AddChild(part, QStringLiteral("jpg"), 1, true, Qt::Unchecked);
        testmodel::AddChild(folder, QStringLiteral("first.jpg"), 2, false, Qt::Unchecked);
        testmodel::AddChild(folder, QStringLiteral("second.jpg"), 3, false, Qt::Unchecked);
        win.view->expand(part->index());
        win.view->expand(folder->index());
        ASSERT_EQ(folder->rowCount(), 2);
        EXPECT_EQ(folder->child(0, 0)->text(), QStringLiteral("first.jpg"));
        // Column 7 stays empty for a folder in these trees.
        EXPECT_EQ(win.cell(folder, 7), QString());
    }
}

TEST(Fat32FileToDir, AFolderThatLostItsMarkShowsWhatWentIn)
{
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(ImageSpec()));
    ASSERT_TRUE(img.Mmd("/LOSTDIR"));
    ASSERT_TRUE(img.Mmd("/LOSTDIR/INNER"));
    ASSERT_TRUE(img.Put("/LOSTDIR/first.txt", Pattern(1234, 1), kOld));
    ASSERT_TRUE(img.Put("/LOSTDIR/INNER/deep.txt", Pattern(99, 2), kOld));
    ASSERT_TRUE(img.Mmd("/OTHER"));
    ASSERT_TRUE(img.Put("/OTHER/x.txt", Pattern(9, 3), kOld));
    // Both folders now read as files; OTHER is used to show that a second conversion is refused.
    DropFolderBit(img, "LOSTDIR    ");
    DropFolderBit(img, "OTHER      ");

    struct Case {
        const char* name;
        bool stoppedBuild;
    } cases[] = {{"plain", false}, {"after a stopped build", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window and rebuilds the tree, so the conversion from the earlier
        // case does not carry over.
        testwin::ResultWindow win({img.path()});
        BuildInto(img);
        QStandardItem* top = win.partition("FAT32");
        ASSERT_TRUE(top);
        QStandardItem* lost = win.child(top, "LOSTDIR");
        QStandardItem* other = win.child(top, "OTHER");
        ASSERT_TRUE(lost && other);
        ASSERT_FALSE(rows::IsFolderRow(lost)) << "the fixture's entry must read as a file";
        if (c.stoppedBuild)
            Public::RequestTreeBuildStop();

        // A second conversion asked while the first serves events is refused:
        // only one question is scripted, and OTHER stays a file.
        win.desk.choices.enqueue(0);
        // The timer fires if the first FileToDir serves events while it is asking; that nested
        // call on OTHER must be refused without a second question.
        QTimer::singleShot(0, &win.w, [&] {
            win.view->setCurrentIndex(other->index());
            win.w.FileToDir();
        });
        win.view->setCurrentIndex(lost->index());
        win.w.FileToDir();
        // This runs the zero-delay timer in case the first call served no events, so the
        // single-message check sees any nested call.
        QCoreApplication::processEvents();
        ASSERT_EQ(win.desk.messages.size(), 1);
        EXPECT_FALSE(rows::IsFolderRow(other));
        // Enter and Esc both leave the entry a file.
        const testdesk::Message& asked = win.desk.messages[0];
        // value() gives an empty string for an index out of range, so a missing default or escape
        // button fails this check instead of crashing.
        EXPECT_EQ(asked.buttons.value(asked.defaultIndex), QStringLiteral("取消"));
        EXPECT_EQ(asked.buttons.value(asked.escapeIndex), QStringLiteral("取消"));

        EXPECT_TRUE(rows::IsFolderRow(lost));
        EXPECT_TRUE(win.view->isExpanded(lost->index()));
        QStandardItem* inner = win.child(lost, "INNER");
        QStandardItem* first = win.child(lost, "first.txt");
        ASSERT_TRUE(inner && first);
        // LOSTDIR holds only INNER and first.txt; its "." and ".." entries must not become rows.
        EXPECT_EQ(lost->rowCount(), 2) << "no \".\" or \"..\" rows";
        // Column 1 holds the size as a number in the edit role: 1234 bytes, as written.
        EXPECT_EQ(first->parent()->child(first->row(), 1)->data(Qt::EditRole).toLongLong(), 1234);
        EXPECT_EQ(lost->parent()->child(lost->row(), 7)->text(), QStringLiteral("1"));
        win.view->expand(inner->index());
        QStandardItem* deep = win.child(inner, "deep.txt");
        ASSERT_TRUE(deep);
        // The index from column 4 leads to deep.txt's record, whose size must be the 99 bytes
        // written.
        const int d = win.cell(deep, 4).toInt();
        EXPECT_EQ(Public::DbrList_FAT32[0].fileInfoList[d].fileSize, 99u);

        // Converting it again only says so.
        win.desk.choices.enqueue(0);
        win.view->setCurrentIndex(lost->index());
        win.w.FileToDir();
        ASSERT_EQ(win.desk.messages.size(), 2);
        EXPECT_EQ(win.desk.messages[1].text, QStringLiteral("这本来就是一个目录，不需要转换"));
    }
}

TEST(Fat32FileToDir, ASubFolderPointingAtItsAncestorEnds)
{
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ASSERT_TRUE(img.Make(ImageSpec()));
    ASSERT_TRUE(img.Mmd("/TOP"));
    ASSERT_TRUE(img.Mmd("/TOP/LOOP"));
    ASSERT_TRUE(img.Put("/TOP/a.txt", Pattern(10, 1), kOld));
    const DbrInfoFat32 rec = img.Record();
    const qint64 topEntry = img.FindShortEntry(rec.rootCluster, "TOP        ");
    ASSERT_GE(topEntry, 0);
    const qint64 topCluster = img.EntryCluster(topEntry);
    const qint64 loopEntry = img.FindShortEntry(topCluster, "LOOP       ");
    ASSERT_GE(loopEntry, 0);
    // LOOP's entry now names TOP's own cluster (high word at 20, low word at 26).
    QByteArray hi(2, '\0'), lo(2, '\0');
    hi[0] = char((topCluster >> 16) & 0xFF);
    hi[1] = char((topCluster >> 24) & 0xFF);
    lo[0] = char(topCluster & 0xFF);
    lo[1] = char((topCluster >> 8) & 0xFF);
    ASSERT_TRUE(img.WriteBytes(loopEntry + 20, hi));
    ASSERT_TRUE(img.WriteBytes(loopEntry + 26, lo));
    // Reading the cluster back confirms the patch before the build runs.
    ASSERT_EQ(img.EntryCluster(loopEntry), topCluster);
    DropFolderBit(img, "TOP        ");

    testwin::ResultWindow win({img.path()});
    BuildInto(img);
    QStandardItem* top = win.child(win.partition("FAT32"), "TOP");
    ASSERT_TRUE(top);
    const int before = Public::DbrList_FAT32[0].fileInfoList.size();
    win.desk.choices.enqueue(0);
    win.view->setCurrentIndex(top->index());
    win.w.FileToDir();
    // TOP's cluster is read once: LOOP and a.txt, nothing more.
    EXPECT_EQ(Public::DbrList_FAT32[0].fileInfoList.size(), before + 2);
    QStandardItem* loop = win.child(top, "LOOP");
    ASSERT_TRUE(loop);
    // LOOP loads no rows of its own, because its cluster is TOP's, which has already been read.
    EXPECT_EQ(loop->rowCount(), 0);
}
