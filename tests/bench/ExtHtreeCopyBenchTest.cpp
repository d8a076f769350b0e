// `recovery_bench copy` of the Ext hash-tree fixture (a folder of 3,000
// files created through the Linux kernel, whose leaf splits left copies of
// live records in slack): every file comes out once, under its own name,
// byte for byte; no second copy named NAME_1.
#include "BenchProcess.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE

TEST(ExtHtreeCopyBench, EveryFileComesOutOnceByteForByte)
{
    fixture::TempDir dir;
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", RECOVER_FIXTURE_DIR "/ext-htree/htree.img.xz"});
    ASSERT_EQ(xz.exitCode, 0);
    // The volume as the one partition of an MBR disk, at sector 2048.
    const qint64 sectors = xz.out.size() / 512;
    const QString disk = dir.file("disk.img");
    ASSERT_TRUE(fixture::WriteWholeFile(disk, QByteArray(int((2048 + sectors + 2048) * 512), '\0')));
    ASSERT_TRUE(fixture::RunOk("sfdisk", {"-q", "--no-reread", disk}, {},
                               QStringLiteral("label: dos\nstart=2048, size=%1, type=83\n").arg(sectors).toLatin1()));
    QByteArray whole = fixture::ReadWholeFile(disk);
    whole.replace(2048 * 512, xz.out.size(), xz.out);
    ASSERT_TRUE(fixture::WriteWholeFile(disk, whole));

    const QString out = dir.file("out");
    const benchproc::Output run = benchproc::Copy(disk, out);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("bad\t")) << run.out.toStdString();
    // Where each file came out, by its path in the partition.
    QMap<QString, QString> written;
    QStringList twice;
    for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        QString rel = QDir(out).relativeFilePath(file);
        if (!rel.startsWith("big/"))
            rel = rel.section('/', 1);  // below a folder of the partition
        if (written.contains(rel))
            twice << rel;
        written.insert(rel, file);
    }
    EXPECT_TRUE(twice.isEmpty()) << twice.join(' ').toStdString();
    // What went in (see tests/fixtures/ext-htree/make.sh).
    QSet<QString> want;
    for (int i = 1; i <= 3000; ++i) {
        if (i == 1500)
            continue;
        const QString rel = QStringLiteral("big/file_%1.txt").arg(i);
        want.insert(rel);
        const QByteArray content = QStringLiteral("content of file %1\n").arg(i).toLatin1();
        ASSERT_TRUE(written.contains(rel)) << rel.toStdString();
        EXPECT_EQ(fixture::Sha256File(written.value(rel)),
                  QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())
            << rel.toStdString();
    }
    QStringList extra;
    for (auto it = written.begin(); it != written.end(); ++it)
        if (!want.contains(it.key()))
            extra << it.key();
    EXPECT_TRUE(extra.isEmpty()) << extra.join(' ').toStdString();
    EXPECT_EQ(written.size(), want.size());
}

#endif
