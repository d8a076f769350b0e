// Opening a recycle-bin account folder in the real window, offscreen: the
// fixture made by tests/fixtures/ntfs-recycle/make.sh (20000 "$R"
// files beside their "$I" companions, 40000 rows) is scanned, and the
// expansion of the account folder (the fill and the renames) is timed.
// Prints each run and the median; BENCH_RUNS sets the runs (default 5).
//   build/bench/window_bench --gtest_filter=RecycleFolder.*
#include "support/Fixture.h"
#include "support/ResultWindow.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

TEST(RecycleFolder, OpeningTime)
{
    fixture::TempDir dir;
    const fixture::ToolResult xz = fixture::Run(
        "xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-recycle/recycle-large.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    const QString image = dir.file("recycle-large.img");
    ASSERT_TRUE(fixture::WriteWholeFile(image, xz.out));
    const int runs = qMax(1, qEnvironmentVariableIntValue("BENCH_RUNS") ?: 5);
    std::vector<qint64> times;
    for (int run = 0; run < runs; ++run) {
        testwin::ResultWindow win({image});
        ASSERT_TRUE(win.ScanVolume(0, 131072, 131072));
        QStandardItem* bin = win.child(win.partition("NTFS"), "$Recycle.Bin");
        ASSERT_TRUE(bin);
        win.view->expand(bin->index());
        QStandardItem* folder = win.child(bin, "S-1-5-21-1004336348-1177238915-682003330-1001");
        ASSERT_TRUE(folder);
        QElapsedTimer timer;
        timer.start();
        win.view->expand(folder->index());
        times.push_back(timer.elapsed());
        std::printf("run %d: %d rows, %lld ms\n", run + 1, folder->rowCount(), static_cast<long long>(times.back()));
    }
    std::sort(times.begin(), times.end());
    std::printf("median of %d runs: %lld ms\n", runs, static_cast<long long>(times[times.size() / 2]));
}
