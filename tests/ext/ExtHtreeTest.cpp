// Records that a folder's growth leaves in slack: when a hash-tree leaf
// splits, the kernel moves records to a new block and packs the rest, and
// the old bytes stay behind the block's last record. Such a copy (the same
// inode under the same name as a live record of the same folder) is no
// deleted file; a slack record of another inode, or of the same inode under
// another name, is.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "fs/ext/ExtParse.h"
#include "support/ExpandedTree.h"
#include "support/Fixture.h"
#include "support/ResultWindow.h"

#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

// What the fixture script put in: big/file_<i>.txt holding "content of file <i>\n", i = 1..3000 but 1500.
QMap<QString, qint64> HtreeFixtureFiles()
{
    QMap<QString, qint64> files;
    for (int i = 1; i <= 3000; ++i)
        if (i != 1500)
            files.insert(QStringLiteral("big/file_%1.txt").arg(i), QStringLiteral("content of file %1\n").arg(i).size());
    return files;
}

// "" when both hold the same names; else what one holds and the other lacks.
std::string Difference(const QStringList& got, const QStringList& want)
{
    const QSet<QString> g(got.begin(), got.end());
    const QSet<QString> w(want.begin(), want.end());
    QStringList extra = (g - w).values();
    QStringList missing = (w - g).values();
    extra.sort();
    missing.sort();
    if (extra.isEmpty() && missing.isEmpty() && got.size() == want.size())
        return {};
    return ("extra: " + extra.join(' ') + "; missing: " + missing.join(' ')).toStdString();
}

QByteArray Key(quint32 inode, const QByteArray& name) { return QByteArray::number(inode) + '/' + name; }

// The paths and sizes the window shows once every folder is expanded.
QMap<QString, testtree::Entry> Expanded(const QString& img)
{
    testwin::ResultWindow win({img});
    const qint64 sectors = QFileInfo(img).size() / 512;
    QMap<QString, testtree::Entry> out;
    if (!win.ScanVolume(0, sectors, sectors))
        return out;
    QStandardItem* top = win.partition("Ext4");
    if (!top)
        return out;
    const auto all = testtree::ExpandAll(win.view, top);
    for (auto it = all.begin(); it != all.end(); ++it)
        out.insert((it.value().deleted ? "~" : "") + it.key(), it.value());
    return out;
}

}  // namespace

TEST(ExtHtree, KernelSplitLeftoversAreNoDeletedFiles)
{
    fixture::TempDir dir;
    const QString img = dir.file("htree.img");
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", RECOVER_FIXTURE_DIR "/ext-htree/htree.img.xz"});
    ASSERT_EQ(xz.exitCode, 0);
    ASSERT_TRUE(fixture::WriteWholeFile(img, xz.out));

    // The state the fixture stands for: a hash-tree folder whose blocks hold,
    // in slack, records equal to live records of the folder.
    ASSERT_TRUE(Debugfs(img, "htree /big").contains("Root node dump"));
    const QList<qint64> blocks = DebugfsBlocks(img, "/big");
    ASSERT_GT(blocks.size(), 10);
    QSet<QByteArray> live;
    QList<QByteArray> slack;
    for (qint64 b : blocks) {
        const QByteArray data = xz.out.mid(int(b * 1024), 1024);
        ASSERT_EQ(data.size(), 1024);
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
        ExtDirBlock parsed;
        ParseExtDirBlock(p, 1024, 4096, &parsed);
        for (const ExtDirRecord& r : parsed.live)
            live.insert(Key(r.inode, r.name));
        for (const ExtDirSlack& s : parsed.slacks)
            for (const ExtDirRecord& r : ParseExtDeletedEntries(p + s.offset, std::size_t(s.length), 4096))
                slack.append(Key(r.inode, r.name));
    }
    int stale = 0;
    for (const QByteArray& k : slack)
        stale += live.contains(k) ? 1 : 0;
    ASSERT_GT(stale, 0) << "the kernel left no copies of live records";

    const QMap<QString, qint64> files = HtreeFixtureFiles();
    QMap<QString, qint64> want = files;
    want.insert("big", -1);
    want.insert("lost+found", -1);

    // The tree build: what went in, nothing deleted.
    MemorySectorReader reader(xz.out);
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    const QMap<QString, int> paths = EntryPaths(rec);
    EXPECT_EQ(Difference(paths.keys(), want.keys()), "");
    for (auto it = paths.begin(); it != paths.end(); ++it)
        if (want.value(it.key(), -1) >= 0)
            EXPECT_EQ(rec.fileInfoList[it.value()].fileSize, want.value(it.key())) << it.key().toStdString();

    // The Sleuth Kit lists the same live names (it drops a deleted name that
    // repeats an allocated one of the same folder).
    if (fixture::HaveTool("fls")) {
        EXPECT_EQ(Difference(testtree::FlsListing(img).keys(), want.keys()), "");
    }

    // Expanding the folders in the window shows the same.
    EXPECT_EQ(Difference(Expanded(img).keys(), want.keys()), "");
    ClearExtLists();
}

// A linear folder of several blocks (mke2fs -d), three of its names removed
// by debugfs (their records stay in the slack of the record before them),
// then each removed record rewritten in place as the case asks.
TEST(ExtHtree, OnlyCopiesOfALiveRecordOfTheSameFolderAreDropped)
{
    fixture::TempDir dir;
    std::vector<SourceEntry> tree{{"dir", -1}, {"other", -1}, {"other/f_900", 9}};
    for (int i = 0; i < 150; ++i)
        tree.push_back({QStringLiteral("dir/f_%1").arg(i, 3, 10, QLatin1Char('0')), i + 1});
    ASSERT_TRUE(WriteTree(dir.file("src"), tree));
    const QString img = dir.file("fs.img");
    ASSERT_TRUE(MakeImage(img, 8, {"-t", "ext4", "-b", "1024"}, dir.file("src")));
    ASSERT_FALSE(Debugfs(img, "htree /dir").contains("Root node dump")) << "a linear folder";
    const QList<qint64> blocks = DebugfsBlocks(img, "/dir");
    ASSERT_GE(blocks.size(), 3);

    QByteArray image = fixture::ReadWholeFile(img);
    auto recordsOf = [&](qint64 block) {
        ExtDirBlock parsed;
        ParseExtDirBlock(reinterpret_cast<const std::uint8_t*>(image.constData()) + block * 1024, 1024, 1u << 20,
                         &parsed);
        std::vector<ExtDirRecord> named;
        for (const ExtDirRecord& r : parsed.live)
            if (r.name.startsWith("f_"))
                named.push_back(r);
        return named;
    };
    const std::vector<ExtDirRecord> first = recordsOf(blocks[0]);
    const std::vector<ExtDirRecord> last = recordsOf(blocks.last());
    ASSERT_GE(first.size(), 13u);
    ASSERT_GE(last.size(), 3u);
    const QString otherInode = Debugfs(img, "stat /other/f_900").section("Inode: ", 1).section(' ', 0, 0);
    ASSERT_FALSE(otherInode.isEmpty());

    struct Case {
        const char* what;
        quint32 inode;       // written into the removed record
        QByteArray name;     // the same length as the removed name
        bool listed;         // as a deleted entry of dir
    };
    const Case cases[] = {
        // The live twin lies in another block of the folder.
        {"a live record's inode and name", last[0].inode, last[0].name, false},
        {"a live name under another inode", first[0].inode, last[1].name, true},
        {"a live inode under another name", last[2].inode, "f_x02", true},
        // The twin lives in another folder: not this folder's record.
        {"a record of another folder", otherInode.toUInt(), "f_900", true},
    };
    QStringList removed;
    for (std::size_t k = 0; k < std::size(cases); ++k)
        removed << "rm /dir/" + QString::fromLatin1(first[3 + 3 * k].name);
    ASSERT_TRUE(DebugfsScript(img, removed));
    image = fixture::ReadWholeFile(img);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        ASSERT_EQ(c.name.size(), first[3 + 3 * k].name.size()) << c.what;
        const int at = image.indexOf(first[3 + 3 * k].name, int(blocks[0] * 1024)) - 8;
        ASSERT_GT(at, blocks[0] * 1024) << c.what;
        ASSERT_LT(at, (blocks[0] + 1) * 1024) << c.what;
        for (int i = 0; i < 4; ++i)
            image[at + i] = char((c.inode >> (8 * i)) & 0xFF);
        image.replace(at + 8, c.name.size(), c.name);
    }
    ASSERT_TRUE(fixture::WriteWholeFile(img, image));

    MemorySectorReader reader(image);
    DbrInfoExt rec;
    ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
    const QMap<QString, int> paths = EntryPaths(rec);
    const QMap<QString, testtree::Entry> shown = Expanded(img);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = "dir/~" + QString::fromLatin1(c.name);
        EXPECT_EQ(paths.contains(path), c.listed);
        EXPECT_EQ(shown.contains("~dir/" + QString::fromLatin1(c.name)), c.listed) << "expanded in the window";
        if (c.listed && paths.contains(path))
            EXPECT_EQ(rec.fileInfoList[paths.value(path)].inode, c.inode);
    }
    // The live records stay listed once each; the removed ones are gone.
    int liveFiles = 0;
    for (auto it = paths.begin(); it != paths.end(); ++it)
        liveFiles += it.key().startsWith("dir/f_") ? 1 : 0;
    EXPECT_EQ(liveFiles, 150 - int(std::size(cases)));
    ClearExtLists();
}
