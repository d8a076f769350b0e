// Where the full scan places an Ext volume from a superblock it meets: a
// one-group volume only from a superblock its descriptor table follows (not
// from the copy its journal logged), and never past the disk's end.
#include "BenchProcess.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <string>

#ifdef RECOVERY_BENCH_EXE
namespace {

constexpr qint64 kStart = 2048;

quint32 Le(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// An MBR disk of exactly the partition image at sector 2048.
QString MakeDisk(const fixture::TempDir& dir, const QString& part)
{
    const QByteArray bytes = fixture::ReadWholeFile(part);
    const QString disk = dir.file(QStringLiteral("disk.img"));
    if (bytes.isEmpty() || !fixture::MakeSparseImage(disk, kStart * 512 + bytes.size()))
        return {};
    const QByteArray table =
        QStringLiteral("label: dos\nstart=%1, size=%2, type=83\n").arg(kStart).arg(bytes.size() / 512).toLatin1();
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), disk}, {}, table))
        return {};
    return fixture::PatchFile(disk, kStart * 512, bytes) ? disk : QString();
}

// The found lines of a scan: "FS<TAB>start S<TAB>sectors N".
QStringList Found(const QString& out)
{
    static const QRegularExpression found(QStringLiteral("^found\t(.*)$"), QRegularExpression::MultilineOption);
    QStringList lines;
    for (auto it = found.globalMatch(out); it.hasNext();)
        lines << it.next().captured(1);
    return lines;
}

// The paths a scan lists of its partition 0.
QStringList Paths(const QString& out)
{
    QStringList paths;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 6 && c[0] == QLatin1String("0"))
            paths << c[2];
    }
    paths.sort();
    return paths;
}

}  // namespace

// A one-group ext3 of 1 KiB blocks (8 MiB) whose journal holds a copy of
// its superblock, logged by debugfs's journal writer: with its primary
// superblock the volume is found where it lies; with the primary gone, the
// journal's copy (group 0, followed by journal blocks) places nothing, where
// it once placed the volume 1,126 sectors off and past the disk's end.
TEST(ExtPlacement, AOneGroupVolumeIsPlacedOnlyWhereItsDescriptorTableFollows)
{
    for (const char* tool : {"mke2fs", "debugfs", "sfdisk"})
        if (!fixture::HaveTool(QString::fromLatin1(tool))) {
            GTEST_SKIP() << tool << " is missing";
        }
    struct Case {
        const char* name;
        bool primaryGone;
    };
    for (const Case& c : {Case{"the primary stands", false}, Case{"the primary gone", true}}) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString src = dir.file(QStringLiteral("src"));
        QDir().mkpath(src + QStringLiteral("/docs"));
        ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/a.txt"), "alpha\n"));
        ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/docs/b.bin"), QByteArray(5000, 'b')));
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, 8 << 20));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"),
                                   {"-q", "-F", "-t", "ext3", "-b", "1024", "-d", src, part}));
        const QByteArray primary = fixture::ReadFileRange(part, 1024, 1024);
        ASSERT_EQ(Le(primary, 56, 2), 0xEF53u);
        ASSERT_EQ(Le(primary, 4, 4), 8192u);   // blocks
        ASSERT_EQ(Le(primary, 32, 4), 8192u);  // blocks a group: one group
        // The journal logs block 1, the superblock, in a committed transaction.
        const QString block = dir.file(QStringLiteral("sb.bin"));
        ASSERT_TRUE(fixture::WriteWholeFile(block, primary));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"), {QStringLiteral("-w"), part}, {},
                                   QStringLiteral("jo\njw -b 1 %1\njc\n").arg(block).toUtf8()));
        const QByteArray bytes = fixture::ReadWholeFile(part);
        qint64 logged = -1;
        for (qint64 at = 2048; at + 1024 <= bytes.size() && logged < 0; at += 1024)
            if (bytes.mid(int(at), 1024) == primary)
                logged = at;
        ASSERT_GT(logged, 2048) << "no copy of the superblock in the journal";
        if (c.primaryGone) {
            ASSERT_TRUE(fixture::PatchFile(part, 1024, QByteArray(1024, '\0')));
        }
        const QString disk = MakeDisk(dir, part);
        ASSERT_FALSE(disk.isEmpty());
        const benchproc::Output run = benchproc::Run(
            {QStringLiteral("scan"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string found = Found(run.out).join(QLatin1Char('\n')).toStdString();
        if (c.primaryGone) {
            EXPECT_EQ(found, "") << run.out.left(2000).toStdString();
        } else {
            EXPECT_EQ(found, "Ext3\tstart 2048\tsectors 16384");
            const QStringList paths = Paths(run.out);
            EXPECT_TRUE(paths.contains(QStringLiteral("a.txt"))) << paths.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(paths.contains(QStringLiteral("docs/b.bin"))) << paths.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// An ext4 of 16 MiB (two groups of 1 KiB blocks) on a disk cut 4 MiB short:
// the full scan and the record saved from it list it cut at the disk's end,
// as they list an NTFS volume, not 4 MiB past it.
TEST(ExtPlacement, NoVolumeIsListedPastTheDisksEnd)
{
    for (const char* tool : {"mke2fs", "sfdisk"})
        if (!fixture::HaveTool(QString::fromLatin1(tool))) {
            GTEST_SKIP() << tool << " is missing";
        }
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QDir().mkpath(src);
    ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/a.txt"), "alpha\n"));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 16 << 20));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {"-q", "-F", "-t", "ext4", "-b", "1024", "-d", src, part}));
    ASSERT_EQ(Le(fixture::ReadFileRange(part, 8193 * 1024, 1024), 90, 2), 1u);  // group 1's copy
    const QString disk = MakeDisk(dir, part);
    ASSERT_FALSE(disk.isEmpty());
    constexpr qint64 kDiskSectors = kStart + 12 * 2048;
    ASSERT_TRUE(QFile::resize(disk, kDiskSectors * 512));
    const QString cut = QStringLiteral("start 2048\tsectors %1").arg(kDiskSectors - kStart);
    struct Case {
        const char* name;
        QStringList args;
        QString expected;
    };
    const Case cases[] = {
        {"the full scan", {QStringLiteral("scan"), disk}, QStringLiteral("found\tExt4\t") + cut},
        {"its record", {QStringLiteral("scan"), disk, QStringLiteral("--via-record")},
         QStringLiteral("found\tExt4\t") + cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const benchproc::Output run =
            benchproc::Run(c.args + QStringList{QStringLiteral("--timeout"), QStringLiteral("60")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.expected)) << run.out.left(2000).toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("sectors 32768"))) << run.out.left(2000).toStdString();
    }
}
#endif
