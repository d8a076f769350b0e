// `recovery_bench search --list` over the 40 GiB disk of the partition search
// must print every removed partition with its real start and size, and the
// files that went into each, as the listing of `tree --list` does.
#include "support/Fixture.h"
#include "support/SearchDisk.h"

#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "BenchProcess.h"

namespace {

#ifdef RECOVERY_BENCH_EXE

// One partition line of the search output. Start and size are compared as they stand with the
// layout's values, so they are in the same units as those.
struct Found {
    QString fs;
    qint64 start = 0;
    qint64 size = 0;
};

// Runs the bench tool's search with a 240-second limit of its own. The 300000 ms wait gives the
// process time beyond that limit before the test gives up on it.
TEST(SearchList, ListsEveryRemovedPartitionAndWhatWentIn)
{
    const searchdisk::Disk& disk = searchdisk::TheDisk();
    ASSERT_TRUE(disk.ok) << disk.error.toStdString();
    const benchproc::Output run = benchproc::Run(
        {QStringLiteral("search"), disk.image, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("240")},
        300000);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // The captures are the partition index, the file system word, the start and the size. The
    // entries count is matched but never read.
    const QRegularExpression partitionLine(
        QStringLiteral("^partition (\\d+)\\t(\\w+)\\tstart (\\d+)\\tsize (\\d+)\\tentries (\\d+)$"));
    bool sawProbes = false;
    QMap<int, Found> partitions;
    QMap<int, QMap<QString, qint64>> entries;  // partition -> path -> size
    for (const QByteArray& raw : run.out.toUtf8().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Each probes line replaces the flag, so the last such line decides whether a rate in
        // probes/s was printed. The line is then skipped so that it cannot be read as an entry.
        if (line.startsWith(QLatin1String("search\tprobes "))) {
            sawProbes = line.contains(QLatin1String("probes/s"));
            continue;
        }
        const QRegularExpressionMatch m = partitionLine.match(line);
        if (m.hasMatch()) {
            // A second line with the same index would replace the first, so the size check below
            // counts distinct indices.
            partitions.insert(m.captured(1).toInt(),
                              {m.captured(2), m.captured(3).toLongLong(), m.captured(4).toLongLong()});
            continue;
        }
        const QStringList c = line.split(QLatin1Char('\t'));
        // Lines of six tab-separated columns are entries: column 0 is the partition index, column
        // 2 the path and column 3 the size. Other columns are not read here.
        if (c.size() == 6)
            entries[c[0].toInt()].insert(c[2], c[3].toLongLong());
    }
    EXPECT_TRUE(sawProbes);

    // Every partition of the layout but the listed one, once each.
    ASSERT_EQ(partitions.size(), 10);
    // Each layout partition except the one named "listed" must be found by its start.
    for (auto it = disk.layout.cbegin(); it != disk.layout.cend(); ++it) {
        if (it.key() == QLatin1String("listed"))
            continue;
        SCOPED_TRACE(it.key().toStdString());
        // The last partition whose start matches wins. The index stays -1 when none matches, and
        // the ASSERT then stops this partition's checks.
        int index = -1;
        for (auto f = partitions.cbegin(); f != partitions.cend(); ++f) {
            if (f.value().start == it.value().start)
                index = f.key();
        }
        ASSERT_GE(index, 0);
        EXPECT_EQ(partitions[index].fs, it.value().fs);
        EXPECT_EQ(partitions[index].size, it.value().size);
        // Picks the key of disk.files that holds this partition's files. Any FAT32 partition uses
        // fat32, the keys B and X4 pick their own sets, and every other partition falls back to
        // ntfs. For example, key X4 with exFAT gives exfat4ksec.
        const QString kind = it.value().fs == QLatin1String("FAT32") ? QStringLiteral("fat32")
            : it.key() == QLatin1String("B")                        ? QStringLiteral("before")
            : it.key() == QLatin1String("X4")                       ? QStringLiteral("exfat4ksec")
                                                                    : QStringLiteral("ntfs");
        // For X only a non-empty listing is required; no file set is compared.
        if (it.key() == QLatin1String("X")) {
            EXPECT_GT(entries.value(index).size(), 0);
            continue;
        }
        const QMap<QString, qint64> wanted = disk.files.value(kind);
        // Each wanted path must be listed with its size. Extra entries in the partition are not
        // failures here.
        for (auto w = wanted.cbegin(); w != wanted.cend(); ++w) {
            ASSERT_TRUE(entries.value(index).contains(w.key())) << w.key().toStdString();
            EXPECT_EQ(entries.value(index).value(w.key()), w.value()) << w.key().toStdString();
        }
    }
}

#else

// Stands in when the bench tool is not built, so the skip shows up in the test report.
TEST(SearchList, NeedsTheBenchTool)
{
    GTEST_SKIP() << "built without the benchmarks (RECOVER_BUILD_BENCH=OFF)";
}

#endif

}  // namespace
