// `recovery_bench scan --list` over the wiped-table disk of the full-scan
// tests must print each partition at its start and the files that went into
// it, in the listing format of `tree --list`.
#include "support/FullScanDisk.h"

#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "BenchProcess.h"

namespace {

#ifdef RECOVERY_BENCH_EXE

TEST(ScanList, ListsEveryPartitionOfTheWipedTableAndWhatWentIn)
{
    const fullscan::Disk& disk = fullscan::TheDisk();
    ASSERT_TRUE(disk.ok) << disk.error.toStdString();
    const benchproc::Output run = benchproc::Run(
        {QStringLiteral("scan"), disk.wiped, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("240")},
        300000);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QRegularExpression foundLine(QStringLiteral("^found\\t(\\w+)\\tstart (\\d+)\\tsectors (\\d+)$"));
    QList<fullscan::Placed> found;  // partition k of the listing is the k-th found line
    QMap<int, QMap<QString, fullscan::File>> entries;
    bool sawRate = false;
    int carvedZips = 0;
    for (const QByteArray& raw : run.out.toUtf8().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        sawRate = sawRate || (line.startsWith(QLatin1String("scan\t")) && line.contains(QLatin1String("MB/s")));
        const QRegularExpressionMatch m = foundLine.match(line);
        if (m.hasMatch()) {
            found.append({m.captured(1), m.captured(2).toLongLong(), m.captured(3).toLongLong()});
            continue;
        }
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 4 && c[0] == QLatin1String("carved") && c[1] == QLatin1String("zip"))
            ++carvedZips;
        if (c.size() == 6 && !c[2].startsWith(QStringLiteral("元文件/")))
            entries[c[0].toInt()].insert(c[2], {c[3].toLongLong(), c[4] == QLatin1String("1")});
    }
    EXPECT_TRUE(sawRate);
    EXPECT_EQ(carvedZips, 6);
    for (const fullscan::Placed& placed : disk.layout) {
        SCOPED_TRACE(placed.fs.toStdString());
        int index = -1;
        for (int k = 0; k < found.size(); ++k)
            if (found[k].fs == placed.fs && found[k].start == placed.start)
                index = index < 0 ? k : -2;
        ASSERT_GE(index, 0) << "found at the start: " << (index == -1 ? "none" : "more than one");
        // The NTFS records built from MFT runs leave the size to the boot sector's find.
        if (placed.fs != QLatin1String("NTFS")) {
            EXPECT_EQ(found[index].sectors, placed.sectors);
        }
        EXPECT_EQ(entries.value(index), disk.files.value(placed.fs));
    }
}

#endif

}  // namespace
