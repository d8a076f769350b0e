// Ext4 and Ext3 folders opened in the real window: every folder expanded
// gives what The Sleuth Kit lists, and "文件转目录" leaves an Ext row alone.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/ExpandedTree.h"
#include "support/Fixture.h"
#include "support/ResultWindow.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace exttest;

// Each Ext kind gets a nested tree, a folder of 30 files and two names deleted by debugfs. Every
// folder row in the window is then expanded, and its rows are compared, sorted, against the fls
// listing, so order does not matter but each name, deleted or not, must match.
TEST(ExtExpand, EveryFolderListsWhatTheSleuthKitLists)
{
    // Skipped rather than failed where fls is missing, since the expected listing comes only from
    // it.
    if (!fixture::HaveTool("fls"))
        GTEST_SKIP() << "fls (sleuthkit) is missing";
    struct Case {
        const char* name;
        QStringList mkfs;
        QString fs;
    } cases[] = {{"ext4", {"-t", "ext4"}, "Ext4"}, {"ext3", {"-t", "ext3"}, "Ext3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        std::vector<SourceEntry> tree{{"docs", -1},           {"docs/a.txt", 1000},       {"docs/b.txt", 2000},
                                      {"docs/sub", -1},       {"docs/sub/s1.bin", 3000},  {"docs/sub/deep", -1},
                                      {"docs/sub/deep/d.txt", 50}, {"empty", -1},         {"keep.txt", 10},
                                      {"zlast.txt", 700}};
        for (int i = 0; i < 30; ++i)
            tree.push_back({QStringLiteral("docs/many/f%1.txt").arg(i), i * 3});
        // The "docs/many" folder goes in at index 3, ahead of the 30 files under it that were
        // pushed onto the end of the list.
        tree.insert(tree.begin() + 3, {"docs/many", -1});
        ASSERT_TRUE(WriteTree(dir.file("src"), tree));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 32, c.mkfs, dir.file("src")));
        // Removing these two names leaves deleted entries that both listings have to show. The
        // check below that fls lists zlast.txt confirms there is a deleted name to compare.
        ASSERT_TRUE(DebugfsScript(img, {"rm /zlast.txt", "rm /docs/b.txt"}));

        testwin::ResultWindow win({img});
        const qint64 sectors = QFileInfo(img).size() / 512;
        // The whole image is scanned as one volume from sector 0, its length being the file size
        // in 512-byte sectors.
        ASSERT_TRUE(win.ScanVolume(0, sectors, sectors));
        QStandardItem* top = win.partition(c.fs);
        ASSERT_TRUE(top);
        // Only the kind that was made may appear: an ext4 image must not also show up as Ext3, nor
        // the reverse.
        ASSERT_FALSE(win.partition(c.fs == "Ext4" ? "Ext3" : "Ext4"));
        const auto got = testtree::ExpandAll(win.view, top);
        const auto want = testtree::FlsListing(img);
        ASSERT_TRUE(want.contains("zlast.txt"));
        QStringList g, w;
        for (auto it = got.begin(); it != got.end(); ++it)
            g << testtree::Describe(it.key(), it.value());
        for (auto it = want.begin(); it != want.end(); ++it)
            w << testtree::Describe(it.key(), it.value());
        g.sort();
        w.sort();
        EXPECT_EQ(g, w);
        QStandardItem* docs = win.child(top, "docs");
        QStandardItem* deep = win.child(win.child(docs, "sub"), "deep");
        ASSERT_TRUE(deep);
        // deep holds only d.txt, so its first row is that file: column 1 carries its 50 bytes and
        // column 2 must not be blank.
        EXPECT_EQ(win.cell(deep->child(0, 0), 1).toLongLong(), 50);
        EXPECT_FALSE(win.cell(deep->child(0, 0), 2).isEmpty());
        // A folder made empty expands to no rows.
        EXPECT_EQ(win.child(top, "empty")->rowCount(), 0);

        // "文件转目录" on an Ext row asks nothing and changes nothing.
        QStandardItem* keep = win.child(top, "keep.txt");
        ASSERT_TRUE(keep);
        const int rowsBefore = keep->rowCount();
        // The partition list's entry count is taken before FileToDir, so the check afterwards can
        // show the command added no entries.
        const int entries = (c.fs == "Ext4" ? Public::DbrList_Ext4 : Public::DbrList_Ext3)[0].fileInfoList.size();
        win.view->setCurrentIndex(keep->index());
        win.w.FileToDir();
        EXPECT_TRUE(win.desk.messages.isEmpty());
        EXPECT_FALSE(rows::IsFolderRow(keep));
        EXPECT_EQ(keep->rowCount(), rowsBefore);
        EXPECT_EQ((c.fs == "Ext4" ? Public::DbrList_Ext4 : Public::DbrList_Ext3)[0].fileInfoList.size(), entries);
    }
}

// Opening a folder ends with its own text on the status line, whatever the
// pass that hides deleted rows and filters partitions says after it.
TEST(ExtExpand, TheFoldersOwnEndTextStaysOnTheStatusLine)
{
    // Folders with plain and Chinese names are used, so the status text has to carry either kind
    // of name unchanged.
    for (const char* type : {"ext4", "ext3"}) {
        SCOPED_TRACE(type);
        fixture::TempDir dir;
        const std::vector<SourceEntry> tree{{"photos", -1},         {"photos/a.jpg", 4000}, {"文档", -1},
                                            {"文档/报告.txt", 900}, {"文档/b.txt", 20},    {"top.txt", 10}};
        ASSERT_TRUE(WriteTree(dir.file("src"), tree));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 32, {"-t", type}, dir.file("src")));
        testwin::ResultWindow win({img});
        const qint64 sectors = QFileInfo(img).size() / 512;
        ASSERT_TRUE(win.ScanVolume(0, sectors, sectors));
        QStandardItem* top = win.partition(QString(type) == "ext4" ? "Ext4" : "Ext3");
        ASSERT_TRUE(top);
        for (const QString folder : {QStringLiteral("photos"), QStringLiteral("文档")}) {
            QStandardItem* row = win.child(top, folder);
            ASSERT_TRUE(row);
            // The expected text is the folder's own completion message with its name filled in,
            // read after the expansion has finished.
            EXPECT_EQ(win.StatusAfterExpanding(row), QStringLiteral("打开目录《%1》完成。").arg(folder));
            // photos holds one file, 文档 holds two.
            EXPECT_EQ(row->rowCount(), folder == "photos" ? 1 : 2);
        }
    }
}
