// Where the full scan places an Ext volume from a superblock it meets: only
// where a second structure of the volume bears the find out (another
// superblock of it, or the descriptor table after the find and the block
// bitmap it names), not from the copy a journal logged nor from lone
// copies, and never past the disk's end.
#include "BenchProcess.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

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

// The paths a scan lists of its partition (0: the first found).
QStringList Paths(const QString& out, int partition = 0)
{
    QStringList paths;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 6 && c[0] == QString::number(partition))
            paths << c[2];
    }
    paths.sort();
    return paths;
}

QByteArray PutLe32(QByteArray b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(quint8(v >> (8 * i)));
    return b;
}

// The found lines of a full scan of disk, with its listing in out.
std::string ScanFound(const QString& disk, QString* out = nullptr)
{
    const benchproc::Output run = benchproc::Run(
        {QStringLiteral("scan"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("120")});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    if (out)
        *out = run.out;
    return Found(run.out).join(QLatin1Char('\n')).toStdString();
}

}  // namespace

// A one-group ext3 of 1 KiB blocks (8 MiB) whose journal holds a copy of
// its superblock: with its primary superblock the volume is found where it
// lies; with the primary gone, the journal's copy places nothing. Logged by
// debugfs's journal writer, the copy is followed by a commit block; logged
// as the journal's twelfth block (the last one its inode maps directly), it
// is followed by the journal's indirect block, whose block numbers read as a
// descriptor that fits the volume, but the block bitmap that names is a
// journal block of zeros. The copy once placed the volume 1,126 or more
// sectors off and past the disk's end.
TEST(ExtPlacement, AOneGroupVolumeIsPlacedOnlyWhereItsDescriptorTableAndBitmapFollow)
{
    for (const char* tool : {"mke2fs", "debugfs", "sfdisk"})
        if (!fixture::HaveTool(QString::fromLatin1(tool))) {
            GTEST_SKIP() << tool << " is missing";
        }
    enum class Logged { ByJournalWriter, BeforeIndirectBlock };
    struct Case {
        const char* name;
        Logged logged;
        bool primaryGone;
    };
    const Case cases[] = {
        {"the primary stands", Logged::ByJournalWriter, false},
        {"the primary gone, the copy before a commit block", Logged::ByJournalWriter, true},
        {"the primary stands, the copy before the indirect block", Logged::BeforeIndirectBlock, false},
        {"the primary gone, the copy before the indirect block", Logged::BeforeIndirectBlock, true},
    };
    for (const Case& c : cases) {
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
        qint64 logged = -1;
        if (c.logged == Logged::ByJournalWriter) {
            // The journal logs block 1, the superblock, in a committed transaction.
            const QString block = dir.file(QStringLiteral("sb.bin"));
            ASSERT_TRUE(fixture::WriteWholeFile(block, primary));
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"), {QStringLiteral("-w"), part}, {},
                                       QStringLiteral("jo\njw -b 1 %1\njc\n").arg(block).toUtf8()));
            const QByteArray bytes = fixture::ReadWholeFile(part);
            for (qint64 at = 2048; at + 1024 <= bytes.size() && logged < 0; at += 1024)
                if (bytes.mid(int(at), 1024) == primary)
                    logged = at;
            ASSERT_GT(logged, 2048) << "no copy of the superblock in the journal";
            // A commit block after it: the journal's magic and block type 2, big-endian.
            ASSERT_EQ(fixture::ReadFileRange(part, logged + 1024, 8).toHex().toStdString(), "c03b399800000002");
        } else {
            // The journal's twelfth block, its indirect block after it listing the next ones.
            const fixture::ToolResult bmap =
                fixture::Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("bmap <8> 11"), part});
            ASSERT_EQ(bmap.exitCode, 0);
            bool ok = false;
            const qint64 block = QString::fromLatin1(bmap.out).trimmed().toLongLong(&ok);
            ASSERT_TRUE(ok && block > 2 && block + 3 < 8192) << bmap.out.toStdString();
            const QByteArray indirect = fixture::ReadFileRange(part, (block + 1) * 1024, 1024);
            ASSERT_EQ(Le(indirect, 0, 4), quint32(block + 2));  // block bitmap, read as a descriptor
            ASSERT_EQ(Le(indirect, 4, 4), quint32(block + 3));  // inode bitmap
            ASSERT_EQ(fixture::ReadFileRange(part, (block + 2) * 1024, 1024), QByteArray(1024, '\0'));
            logged = block * 1024;
            ASSERT_TRUE(fixture::PatchFile(part, logged, primary));
        }
        if (c.primaryGone) {
            ASSERT_TRUE(fixture::PatchFile(part, 1024, QByteArray(1024, '\0')));
        }
        const QString disk = MakeDisk(dir, part);
        ASSERT_FALSE(disk.isEmpty());
        QString out;
        const std::string found = ScanFound(disk, &out);
        if (c.primaryGone) {
            EXPECT_EQ(found, "") << out.left(2000).toStdString();
        } else {
            EXPECT_EQ(found, "Ext3\tstart 2048\tsectors 16384");
            const QStringList paths = Paths(out);
            EXPECT_TRUE(paths.contains(QStringLiteral("a.txt"))) << paths.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(paths.contains(QStringLiteral("docs/b.bin"))) << paths.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// Group-1 superblock copies of a tiny ext4 (1 KiB blocks bent to 8 a group
// and 10 in all), one every 20 sectors, nothing else of their volumes: no
// volume, where each copy once placed one. Each with its primary where the
// copy's fields put it, every one of them is a volume of its own.
TEST(ExtPlacement, LoneGroupOneCopiesPlaceNoVolume)
{
    if (!fixture::HaveTool(QStringLiteral("mke2fs")))
        GTEST_SKIP() << "mke2fs is missing";
    fixture::TempDir dir;
    const QString base = dir.file(QStringLiteral("base.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(base, 16 << 20));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {"-q", "-F", "-t", "ext4", "-b", "1024", base}));
    QByteArray copy = fixture::ReadFileRange(base, 8193 * 1024, 1024);
    ASSERT_EQ(Le(copy, 56, 2), 0xEF53u);
    ASSERT_EQ(Le(copy, 90, 2), 1u);        // group 1's copy
    ASSERT_EQ(Le(copy, 32, 4), 8192u);     // blocks a group, before the bend
    copy = PutLe32(copy, 4, 10);           // blocks
    copy = PutLe32(copy, 8, 0);            // reserved blocks
    copy = PutLe32(copy, 12, 0);           // free blocks
    copy = PutLe32(copy, 32, 8);           // blocks a group
    copy = PutLe32(copy, 36, 8);           // clusters a group
    copy = PutLe32(copy, 0x150, 0);        // blocks, high half
    QByteArray primary = copy;
    primary[90] = 0;
    constexpr int kCopies = 64;
    constexpr qint64 kFirst = 2048, kStep = 20;  // a volume of 10 blocks: 20 sectors
    struct Case {
        const char* name;
        bool withPrimaries;
    };
    for (const Case& c : {Case{"the copies alone", false}, Case{"each with its primary", true}}) {
        SCOPED_TRACE(c.name);
        const QString disk = dir.file(QStringLiteral("disk-%1.img").arg(int(c.withPrimaries)));
        ASSERT_TRUE(fixture::MakeSparseImage(disk, 8 << 20));
        QStringList expected;
        for (int k = 0; k < kCopies; ++k) {
            const qint64 start = kFirst + k * kStep;
            // Group 1 begins at block 1 + 8: sector 18 of the volume.
            ASSERT_TRUE(fixture::PatchFile(disk, (start + 18) * 512, copy));
            if (c.withPrimaries) {
                ASSERT_TRUE(fixture::PatchFile(disk, (start + 2) * 512, primary));
                expected << QStringLiteral("Ext4\tstart %1\tsectors %2").arg(start).arg(kStep);
            }
        }
        QString out;
        EXPECT_EQ(ScanFound(disk, &out), expected.join(QLatin1Char('\n')).toStdString())
            << out.left(2000).toStdString();
    }
}

// An ext4 made inside another, its primary superblock and the backups of
// groups 3 and 5 zeroed: group 1's backup is the only superblock it keeps,
// and the descriptor table after it, with the block bitmap it names, bears
// it out; it is found with its files. With that table gone too, nothing of
// it is left to bear the copy out.
TEST(ExtPlacement, AVolumeInsideAnotherIsBorneOutByTheTableAfterItsCopy)
{
    if (!fixture::HaveTool(QStringLiteral("mke2fs")))
        GTEST_SKIP() << "mke2fs is missing";
    constexpr qint64 kInner = 8 << 20;  // bytes
    constexpr qint64 kGroup = 2048;     // blocks a group, of 1 KiB
    const auto backup = [](int group) { return kInner + (1 + group * kGroup) * 1024; };
    struct Case {
        const char* name;
        bool tableGone;
        const char* found;
    };
    const Case cases[] = {
        {"group 1's backup and its table left", false,
         "Ext4\tstart 0\tsectors 65536\nExt4\tstart 16384\tsectors 24576"},
        {"group 1's table gone too", true, "Ext4\tstart 0\tsectors 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString disk = dir.file(QStringLiteral("disk.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(disk, 40 << 20));
        const QString outer = dir.file(QStringLiteral("outer")), inner = dir.file(QStringLiteral("inner"));
        QDir().mkpath(outer);
        QDir().mkpath(inner + QStringLiteral("/docs"));
        ASSERT_TRUE(fixture::WriteWholeFile(outer + QStringLiteral("/outer.txt"), "outer\n"));
        ASSERT_TRUE(fixture::WriteWholeFile(inner + QStringLiteral("/inner.txt"), "inner\n"));
        ASSERT_TRUE(fixture::WriteWholeFile(inner + QStringLiteral("/docs/c.bin"), QByteArray(70000, 'c')));
        // The outer volume over 32 MiB, then the inner one over 12 MiB of it, 8 MiB in.
        for (const auto& v : {std::make_tuple(outer, qint64(0), 32768), std::make_tuple(inner, kInner, 12288)}) {
            ASSERT_TRUE(fixture::RunOk(
                QStringLiteral("mke2fs"),
                {"-q", "-F", "-t", "ext4", "-b", "1024", "-g", QString::number(kGroup), "-d", std::get<0>(v), "-E",
                 QStringLiteral("offset=%1,nodiscard").arg(std::get<1>(v)), disk, QString::number(std::get<2>(v))}));
        }
        const QByteArray innerPrimary = fixture::ReadFileRange(disk, kInner + 1024, 1024);
        const QByteArray copy = fixture::ReadFileRange(disk, backup(1), 1024);
        ASSERT_EQ(Le(copy, 56, 2), 0xEF53u);
        ASSERT_EQ(Le(copy, 90, 2), 1u);
        ASSERT_EQ(copy.mid(104, 16), innerPrimary.mid(104, 16));  // the inner volume's UUID
        ASSERT_NE(copy.mid(104, 16), fixture::ReadFileRange(disk, 1024, 1024).mid(104, 16));
        // Its primary and every other backup gone: groups 0..5, backups at 1, 3, 5.
        ASSERT_EQ(Le(copy, 4, 4), 12288u);
        ASSERT_TRUE(fixture::PatchFile(disk, kInner + 1024, QByteArray(1024, '\0')));
        for (int g : {3, 5}) {
            ASSERT_EQ(Le(fixture::ReadFileRange(disk, backup(g), 1024), 90, 2), quint32(g));
            ASSERT_TRUE(fixture::PatchFile(disk, backup(g), QByteArray(1024, '\0')));
        }
        // The table after group 1's copy names group 0's block bitmap, which marks the volume's start.
        const QByteArray table = fixture::ReadFileRange(disk, backup(1) + 1024, 1024);
        const quint32 bitmap = Le(table, 0, 4);
        ASSERT_GT(bitmap, 2u);
        ASSERT_LT(bitmap, quint32(kGroup));
        ASSERT_EQ(quint8(fixture::ReadFileRange(disk, kInner + bitmap * 1024, 1)[0]) & 3, 3);
        if (c.tableGone) {
            ASSERT_TRUE(fixture::PatchFile(disk, backup(1) + 1024, QByteArray(1024, '\0')));
        }
        QString out;
        EXPECT_EQ(ScanFound(disk, &out), std::string(c.found)) << out.left(2000).toStdString();
        EXPECT_TRUE(Paths(out, 0).contains(QStringLiteral("outer.txt")));
        if (!c.tableGone) {
            const QStringList paths = Paths(out, 1);
            EXPECT_TRUE(paths.contains(QStringLiteral("inner.txt"))) << paths.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(paths.contains(QStringLiteral("docs/c.bin"))) << paths.join(QLatin1Char(' ')).toStdString();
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
