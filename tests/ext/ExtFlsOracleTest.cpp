// Deleted Ext entries as The Sleuth Kit lists them: images made by mke2fs
// with today's defaults (metadata_csum: every directory block ends in a
// checksum tail) and as Ext3, edited by debugfs, listed by `fls -r -p -l`.
// The walk must list the same paths with the same deleted flags, and the
// same sizes for files.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

struct Listed {
    bool deleted = false;
    bool folder = false;
    qint64 size = 0;
    bool operator==(const Listed& o) const
    {
        return deleted == o.deleted && folder == o.folder && (folder || size == o.size);
    }
};

std::string Describe(const Listed& l)
{
    return (l.folder ? std::string("folder") : "file " + std::to_string(l.size)) + (l.deleted ? " deleted" : "");
}

// fls -r -p -l: "<type> [*] <inode>[(realloc)]:\t<path>\t<4 times>\t<size>\t<uid>\t<gid>".
QMap<QString, Listed> FlsListing(const QString& image)
{
    QMap<QString, Listed> out;
    const fixture::ToolResult r = fixture::Run("fls", {"-r", "-p", "-l", image});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList cols = line.split('\t');
        if (cols.size() < 7 || cols[1] == QLatin1String("$OrphanFiles") || cols[1].startsWith("$OrphanFiles/"))
            continue;
        Listed l;
        l.deleted = cols[0].contains('*');
        l.folder = cols[0].startsWith("d/");
        l.size = cols[6].toLongLong();
        out.insert(cols[1], l);
    }
    return out;
}

QMap<QString, Listed> OurListing(const DbrInfoExt& rec)
{
    QMap<QString, Listed> out;
    const QMap<QString, int> paths = EntryPaths(rec);
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const ExtFileInfo& e = rec.fileInfoList[it.value()];
        QStringList parts = it.key().split('/');
        for (QString& p : parts)
            if (p.startsWith('~'))
                p.remove(0, 1);
        Listed l;
        l.deleted = e.deleted == 1;
        l.folder = e.fileType == 2;
        l.size = e.fileSize;
        out.insert(parts.join('/'), l);
    }
    return out;
}

}  // namespace

TEST(ExtFlsOracle, DeletedNamesAndFoldersMatchTheSleuthKit)
{
    if (!fixture::HaveTool("fls"))
        GTEST_SKIP() << "fls (sleuthkit) is missing";
    struct Case {
        const char* name;
        QStringList mkfs;
        bool checksums;
    };
    const Case cases[] = {
        {"ext4 defaults", {"-t", "ext4"}, true},
        {"ext4 defaults, 4 KiB blocks", {"-t", "ext4", "-b", "4096"}, true},
        {"ext3", {"-t", "ext3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        std::vector<SourceEntry> tree{{"docs", -1},      {"docs/a.txt", 1000}, {"docs/b.txt", 2000},
                                      {"docs/c.txt", 3000}, {"docs/sub", -1},   {"docs/sub/s1.bin", 3000},
                                      {"docs/sub/s2.bin", 4000}, {"docs/sub/deep", -1}, {"docs/sub/deep/d.txt", 50},
                                      {"emptied", -1},   {"emptied/x.dat", 100}, {"emptied/y.dat", 200},
                                      {"keep.txt", 10},  {"zlast.txt", 700}};
        ASSERT_TRUE(WriteTree(dir.file("src"), tree));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 32, c.mkfs, dir.file("src")));
        const bool csum = Debugfs(img, "features").contains("metadata_csum");
        ASSERT_EQ(csum, c.checksums) << "the tool's defaults changed";
        const QString subInode = Debugfs(img, "stat /docs/sub").section("Inode: ", 1).section(' ', 0, 0);
        ASSERT_FALSE(subInode.isEmpty());
        // The last name of a folder (its record merged into the one before it,
        // up to the checksum tail or the block's end), a middle name, a folder
        // unlinked with its entries in place, and a folder emptied and removed.
        ASSERT_TRUE(DebugfsScript(img, {"rm /zlast.txt", "rm /docs/b.txt", "unlink /docs/sub",
                                        "kill_file <" + subInode + ">", "rm /emptied/x.dat", "rm /emptied/y.dat",
                                        "rmdir /emptied"}));

        const QMap<QString, Listed> want = FlsListing(img);
        ASSERT_TRUE(want.value("zlast.txt").deleted) << "the oracle lists the last name";
        ASSERT_TRUE(want.value("docs/sub/s1.bin").deleted) << "the oracle lists the entries of a deleted folder";
        ASSERT_TRUE(want.contains("emptied/y.dat"));

        QFile f(img);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        MemorySectorReader reader(f.readAll());
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, Listed> got = OurListing(rec);
        for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
            if (!got.contains(it.key()))
                ADD_FAILURE() << "missing " << it.key().toStdString() << " (" << Describe(it.value()) << ")";
            else if (!(got.value(it.key()) == it.value()))
                ADD_FAILURE() << it.key().toStdString() << ": " << Describe(got.value(it.key())) << ", want "
                              << Describe(it.value());
        }
        for (auto it = got.constBegin(); it != got.constEnd(); ++it)
            if (!want.contains(it.key()))
                ADD_FAILURE() << "unexpected " << it.key().toStdString();
        // The deleted files' bytes are still there while their blocks are not reused.
        const QMap<QString, int> paths = EntryPaths(rec);
        const ExtFileInfo& last = rec.fileInfoList[paths.value("~zlast.txt")];
        EXPECT_EQ(ReadRuns(reader, rec, last), Pattern(700, 10));
    }
    ClearExtLists();
}
