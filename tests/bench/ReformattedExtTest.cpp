// A disk partitioned again and formatted again with mke2fs: two ext4 volumes
// of the same group layout (2,048 one-KiB blocks and 256 inodes a group, as
// every default ext4 over 512 MiB shares 32,768 blocks and 8,192 inodes a
// group), the group-1 superblock copy of one lying inside the other. The full
// scan must place both, `copy --full` must give every file of each byte for
// byte, and a full record saved after the scan must reopen with both.
#include "BenchProcess.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#ifdef RECOVERY_BENCH_EXE
namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kDiskBytes = 40 * kMiB;
constexpr qint64 kGroupBlocks = 2048;
constexpr qint64 kGroupInodes = 256;

// One volume of the disk, in the order mke2fs made them.
struct Made {
    qint64 offset = 0;  // bytes
    qint64 blocks = 0;  // of 1 KiB
    QMap<QString, QByteArray> files;
    qint64 startSector() const { return offset / 512; }
    qint64 sectors() const { return blocks * 2; }
    qint64 copyOffset() const { return offset + (kGroupBlocks + 1) * 1024; }  // the group-1 superblock
};

QMap<QString, QByteArray> Files(int seed)
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("notes-%1.txt").arg(seed), images::PatternBytes(700 + seed, seed));
    files.insert(QStringLiteral("docs/big-%1.bin").arg(seed), images::PatternBytes(300000 + seed, seed + 1));
    files.insert(QStringLiteral("docs/deep/small.dat"), images::PatternBytes(5000, seed + 2));
    return files;
}

// Each volume made in turn at its offset with its files, the later over the
// earlier one's sectors; no discard, as on a disk without it, so what the
// later one does not write stays.
bool MakeDisk(const fixture::TempDir& dir, const QString& disk, const QList<Made>& volumes)
{
    if (!fixture::MakeSparseImage(disk, kDiskBytes))
        return false;
    for (int i = 0; i < volumes.size(); ++i) {
        const Made& v = volumes[i];
        const QString src = dir.file(QStringLiteral("src%1").arg(i));
        if (!images::WriteTree(src, v.files))
            return false;
        const QStringList args{"-q", "-F", "-t", "ext4", "-b", "1024", "-g", QString::number(kGroupBlocks),
                               "-i", QString::number(kGroupBlocks * 1024 / kGroupInodes), "-d", src, "-E",
                               QStringLiteral("offset=%1,nodiscard").arg(v.offset), disk, QString::number(v.blocks)};
        if (!fixture::RunOk(QStringLiteral("mke2fs"), args))
            return false;
    }
    return true;
}

quint32 Le(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// The state the case relies on: both group-1 copies intact, of one layout,
// with UUIDs of their own and other block counts, the later volume's copy
// inside the earlier volume or the other way round.
void ExpectReformatted(const QString& disk, const QList<Made>& volumes)
{
    QSet<QByteArray> uuids;
    for (const Made& v : volumes) {
        const QByteArray sb = fixture::ReadFileRange(disk, v.copyOffset(), 1024);
        ASSERT_EQ(sb.size(), 1024);
        ASSERT_EQ(Le(sb, 56, 2), 0xEF53u);
        ASSERT_EQ(Le(sb, 90, 2), 1u);  // the group number of the copy
        ASSERT_EQ(Le(sb, 4, 4), quint32(v.blocks));
        ASSERT_EQ(Le(sb, 32, 4), quint32(kGroupBlocks));
        ASSERT_EQ(Le(sb, 40, 4), quint32(kGroupInodes));
        uuids.insert(sb.mid(0x68, 16));
    }
    ASSERT_EQ(uuids.size(), 2);
    const Made& a = volumes[0];
    const Made& b = volumes[1];
    auto inside = [](qint64 at, const Made& v) { return at >= v.offset && at < v.offset + v.blocks * 1024; };
    ASSERT_TRUE(inside(b.copyOffset(), a) || inside(a.copyOffset(), b));
}

// The lines of a scan's output that name volumes and entries, in order.
QStringList VolumeAndEntryLines(const QString& out)
{
    static const QRegularExpression kept(QStringLiteral("^(found\t|\\d+\t)"));
    QStringList lines;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (kept.match(line).hasMatch())
            lines << line;
    return lines;
}

// The files and folders a volume lists: path -> size (0 for folders).
std::map<std::string, qint64> Listed(const QStringList& lines, int partition)
{
    std::map<std::string, qint64> out;
    for (const QString& line : lines) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 6 && c[0] == QString::number(partition) && c[4] == QLatin1String("0")
            && !c[2].startsWith(QLatin1String("lost+found")))
            out[c[2].toStdString()] = c[3].toLongLong();
    }
    return out;
}

std::map<std::string, qint64> Expected(const QMap<QString, QByteArray>& files)
{
    std::map<std::string, qint64> out;
    for (auto it = files.begin(); it != files.end(); ++it) {
        out[it.key().toStdString()] = it.value().size();
        for (QString dir = it.key().section(QLatin1Char('/'), 0, -2); !dir.isEmpty();
             dir = dir.section(QLatin1Char('/'), 0, -2))
            out[dir.toStdString()] = 0;
    }
    return out;
}

// Every file under root by its relative path, with its SHA-256.
QMap<QString, QByteArray> FilesUnder(const QString& root)
{
    QMap<QString, QByteArray> out;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), fixture::Sha256File(path));
    }
    return out;
}

QMap<QString, QByteArray> Hashes(const QMap<QString, QByteArray>& files)
{
    QMap<QString, QByteArray> out;
    for (auto it = files.begin(); it != files.end(); ++it)
        out.insert(it.key(), fixture::Sha256(it.value()));
    return out;
}

}  // namespace

TEST(ReformattedExt, BothVolumesOfOneLayoutAreFoundCopiedAndReopened)
{
    if (!fixture::HaveTool(QStringLiteral("mke2fs")))
        GTEST_SKIP() << "mke2fs is missing";
    struct Case {
        const char* name;
        QList<Made> volumes;  // in the order mke2fs made them
    };
    const Case cases[] = {
        // The road: 32 MiB at the start, then 12 MiB from 16 MiB in.
        {"a smaller volume made inside an older one", {{0, 32768, Files(1)}, {16 * kMiB, 12288, Files(2)}}},
        // The newer volume is met first; the older one's copy lies inside it.
        {"a larger volume made over an older one's start", {{27 * kMiB, 12288, Files(3)}, {0, 32768, Files(4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString disk = dir.file(QStringLiteral("disk.img"));
        ASSERT_TRUE(MakeDisk(dir, disk, c.volumes));
        ExpectReformatted(disk, c.volumes);
        // The volumes in the order of the disk: the scan's found lines.
        QList<Made> byStart = c.volumes;
        std::sort(byStart.begin(), byStart.end(), [](const Made& a, const Made& b) { return a.offset < b.offset; });

        const benchproc::Output scan = benchproc::Run(
            {QStringLiteral("scan"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")});
        ASSERT_TRUE(scan.finished);
        ASSERT_EQ(scan.exitCode, 0) << scan.out.left(2000).toStdString();
        const QStringList direct = VolumeAndEntryLines(scan.out);
        QStringList found;
        for (const Made& v : byStart)
            found << QStringLiteral("found\tExt4\tstart %1\tsectors %2").arg(v.startSector()).arg(v.sectors());
        EXPECT_EQ(direct.filter(QRegularExpression(QStringLiteral("^found\t"))).join('\n').toStdString(),
                  found.join('\n').toStdString());
        for (int k = 0; k < byStart.size(); ++k)
            EXPECT_EQ(Listed(direct, k), Expected(byStart[k].files)) << "volume " << k;

        const QString out = dir.file(QStringLiteral("out"));
        const benchproc::Output copy = benchproc::Copy(disk, out, {QStringLiteral("--full")});
        ASSERT_TRUE(copy.finished);
        ASSERT_EQ(copy.exitCode, 0) << copy.out.toStdString();
        EXPECT_FALSE(copy.out.contains(QLatin1String("bad\t"))) << copy.out.toStdString();
        // One folder per volume, each with exactly that volume's files.
        QList<QMap<QString, QByteArray>> copied;
        for (const QString& folder : QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            copied << FilesUnder(out + QLatin1Char('/') + folder);
        ASSERT_EQ(copied.size(), 2) << copy.out.toStdString();
        for (const Made& v : c.volumes)
            EXPECT_EQ(copied.count(Hashes(v.files)), 1) << "a volume's files at byte " << v.offset;

        const benchproc::Output reopened = benchproc::Run({QStringLiteral("scan"), disk, QStringLiteral("--list"),
                                                           QStringLiteral("--via-record"), QStringLiteral("--timeout"),
                                                           QStringLiteral("60")});
        ASSERT_TRUE(reopened.finished);
        ASSERT_EQ(reopened.exitCode, 0) << reopened.out.left(2000).toStdString();
        EXPECT_EQ(VolumeAndEntryLines(reopened.out).join('\n').toStdString(), direct.join('\n').toStdString())
            << reopened.err.toStdString();
    }
}
#endif
