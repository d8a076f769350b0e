// `recovery_bench copy` over FAT32 (mkfs.fat + mcopy), ext4 and ext3
// (mke2fs -d) partitions made here from files of known bytes: every file
// comes out under its folder, byte for byte by SHA-256, for a table of sizes
// around the sector, block and cluster edges; FAT32 with 512-byte and with
// 32 KiB clusters.
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>
#include "BenchProcess.h"

#ifdef RECOVERY_BENCH_EXE

namespace {

constexpr qint64 kPartSectors = 131072;  // 64 MiB
// 32 KiB clusters need about 2 GiB before mkfs.fat gives FAT32 its least
// count of clusters (65525); the image stays sparse.
constexpr qint64 kBigPartSectors = 4300800;

// The files that go in, by relative path.
QMap<QString, QByteArray> SourceFiles()
{
    const qint64 sizes[] = {0, 1, 511, 512, 1000, 4096, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 10};
    QMap<QString, QByteArray> files;
    int n = 0;
    for (qint64 s : sizes) {
        files.insert(QStringLiteral("f%1.bin").arg(s), images::PatternBytes(s, n++));
        files.insert(QStringLiteral("sub/deep/g%1.bin").arg(s), images::PatternBytes(s, 100 + n));
    }
    // Zero blocks become holes on ext (mke2fs -d leaves them unmapped): a
    // file that starts with one, and one with holes between data and at its end.
    files.insert(QStringLiteral("sparse/lead.bin"), QByteArray(1 << 20, '\0') + images::PatternBytes(3 * (1 << 20) + 10, 7));
    files.insert(QStringLiteral("sparse/between.bin"),
                 images::PatternBytes(5000, 8) + QByteArray(200000, '\0') + images::PatternBytes(9000, 9) + QByteArray(70000, '\0'));
    return files;
}

}  // namespace

TEST(FatExtCopyBench, EveryFileComesOutByteForByte)
{
    const QMap<QString, QByteArray> files = SourceFiles();
    struct Variant {
        const char* fs;
        QStringList fatOptions;
        qint64 partSectors;
    };
    const Variant variants[] = {
        {"fat32", {"-s", "1"}, kPartSectors},       // 512-byte clusters
        {"fat32", {"-s", "64"}, kBigPartSectors},   // 32 KiB clusters
        {"ext4", {}, kPartSectors},
        {"ext3", {}, kPartSectors},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(v.fs) + " " + v.fatOptions.join(' ').toStdString());
        fixture::TempDir dir;
        const QString src = dir.file(QStringLiteral("src"));
        ASSERT_TRUE(images::WriteTree(src, files));
        const QString disk = images::MakeFilledDisk(dir, QLatin1String(v.fs), src, v.partSectors, v.fatOptions);
        ASSERT_FALSE(disk.isEmpty());
        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output run = benchproc::Copy(disk, out);
        ASSERT_TRUE(run.finished);
        const QString& printed = run.out;
        EXPECT_EQ(run.exitCode, 0) << printed.toStdString();
        EXPECT_FALSE(printed.contains("bad\t")) << printed.toStdString();
        // Where each name came out, by the path below the partition's folder.
        QMap<QString, QString> found;
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            for (auto f = files.begin(); f != files.end(); ++f)
                if (path.endsWith(QLatin1Char('/') + f.key()))
                    found.insert(f.key(), path);
        }
        for (auto f = files.begin(); f != files.end(); ++f) {
            SCOPED_TRACE(f.key().toStdString());
            ASSERT_TRUE(found.contains(f.key())) << printed.toStdString();
            EXPECT_EQ(QFileInfo(found[f.key()]).size(), f.value().size());
            EXPECT_EQ(fixture::Sha256File(found[f.key()]), fixture::Sha256(f.value()));
        }
    }
}

#endif
