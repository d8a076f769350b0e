// `recovery_bench copy --carve` on a disk made by the real tools: every file
// found by type comes out byte for byte, and the tool says what it copied.
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include "BenchProcess.h"

#ifdef RECOVERY_BENCH_EXE

TEST(CopyBench, CarvedFilesComeOutByteForByte)
{
    fixture::TempDir dir;
    const QString src = dir.file("src");
    ASSERT_TRUE(QDir().mkpath(src));
    QSet<QByteArray> wanted;
    const QColor colours[] = {QColor(250, 10, 10), QColor(10, 10, 250)};
    for (int i = 0; i < 2; ++i) {
        const QByteArray jpg = images::JpegBytes(colours[i]);
        QFile f(src + QStringLiteral("/p%1.jpg").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpg);
        wanted.insert(fixture::Sha256(jpg));
    }
    const qint64 partSectors = 16384;
    const QString part = dir.file("part.img");
    ASSERT_TRUE(fixture::MakeSparseImage(part, partSectors * 512));
    ASSERT_TRUE(fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-d", src, part}));
    const QString disk = images::MakeDisk(dir, part, partSectors, "83");
    ASSERT_FALSE(disk.isEmpty());

    const QString out = dir.file("out");
    const benchproc::Output run = benchproc::Copy(disk, out, {QStringLiteral("--carve")});
    ASSERT_TRUE(run.finished);
    const QString& printed = run.out;
    EXPECT_EQ(run.exitCode, 0) << printed.toStdString();
    // The two carved files and the same two from the ext4 partition's tree.
    EXPECT_TRUE(printed.contains(QRegularExpression("^copied files 4\\tbytes \\d+\\t", QRegularExpression::MultilineOption)))
        << printed.toStdString();
    EXPECT_FALSE(printed.contains("bad\t")) << printed.toStdString();
    QSet<QByteArray> got;
    QDirIterator it(out + "/按类型恢复的文件", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        got.insert(fixture::Sha256File(it.next()));
    EXPECT_EQ(got, wanted);
    // The branch the window shows: a category folder above each type folder.
    EXPECT_TRUE(QFile::exists(out + "/按类型恢复的文件/图片/jpg/jpg_1.jpg"));
}

#endif
