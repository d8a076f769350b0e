// `recovery_bench copy` over the committed exFAT images (filled through
// exfat-fuse: files with and without FAT chains, chained folders, Chinese
// names, deleted files and folders, and the table of sizes around the
// sector, cluster and MiB edges): every file of the oracle comes out at
// its path, byte for byte by SHA-256, deleted ones too (nothing was written
// after they were deleted). The volume of 4 KiB sectors is copied both as a
// whole-disk volume and as a partition of an MBR disk.
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <gtest/gtest.h>
#include "BenchProcess.h"

#ifdef RECOVERY_BENCH_EXE

namespace {

struct OracleFile {
    QString path;
    qint64 size = 0;
    bool deleted = false;
    QByteArray sha256;
};

QList<OracleFile> OracleFiles(const QString& name)
{
    QList<OracleFile> out;
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QStringList c = in.readLine().split(QLatin1Char('\t'));
        if (c.size() < 6 || c[0] != QLatin1String("F"))
            continue;
        out.append({c[1], c[2].toLongLong(), c[4] == QLatin1String("1"), c[5].toLatin1()});
    }
    return out;
}

}  // namespace

TEST(ExFatCopyBench, EveryFileOfTheFixturesComesOutByteForByte)
{
    struct Case {
        const char* name;
        qint64 partitionStart;  // 0: the image is the whole disk; else its sector on an MBR disk
    };
    for (const Case& c : {Case{"exfat4k", 0}, Case{"exfat32k", 0}, Case{"exfat128k", 0}, Case{"exfatsizes", 0},
                          Case{"exfat4ksec", 0}, Case{"exfat4ksec", 2048}}) {
        const char* name = c.name;
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.partitionStart));
        const QList<OracleFile> files = OracleFiles(QLatin1String(name));
        ASSERT_GT(files.size(), 10);
        fixture::TempDir dir;
        const QString image = dir.file(QStringLiteral("exfat.img"));
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.img.xz").arg(name)});
        ASSERT_EQ(xz.exitCode, 0);
        if (c.partitionStart == 0) {
            ASSERT_TRUE(fixture::WriteWholeFile(image, xz.out));
        } else {
            // The volume as the one partition of an MBR disk made by sfdisk.
            const qint64 sectors = xz.out.size() / 512;
            ASSERT_TRUE(fixture::WriteWholeFile(image, QByteArray((c.partitionStart + sectors + 2048) * 512, '\0')));
            const fixture::ToolResult table = fixture::Run(
                QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, {},
                QStringLiteral("label: dos\nstart=%1, size=%2, type=7\n").arg(c.partitionStart).arg(sectors).toUtf8());
            ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
            QFile disk(image);
            ASSERT_TRUE(disk.open(QIODevice::ReadWrite) && disk.seek(c.partitionStart * 512));
            ASSERT_EQ(disk.write(xz.out), xz.out.size());
        }
        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output run = benchproc::Copy(image, out);
        ASSERT_TRUE(run.finished);
        const QString& printed = run.out;
        EXPECT_EQ(run.exitCode, 0) << printed.toStdString();
        EXPECT_FALSE(printed.contains("bad\t")) << printed.toStdString();
        int deleted = 0;
        for (const OracleFile& f : files) {
            SCOPED_TRACE(f.path.toStdString());
            const QString path = out + QLatin1Char('/') + f.path;
            ASSERT_TRUE(QFileInfo::exists(path)) << printed.toStdString();
            EXPECT_EQ(QFileInfo(path).size(), f.size);
            EXPECT_EQ(fixture::Sha256File(path), f.sha256);
            deleted += f.deleted ? 1 : 0;
        }
        // Nothing comes out that did not go in.
        int written = 0;
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++written;
        EXPECT_EQ(written, files.size());
        if (QLatin1String(name) != QLatin1String("exfat128k")) {
            EXPECT_GT(deleted, 0);
        }
    }
}

#endif
