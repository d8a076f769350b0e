// `recovery_bench copy` over a FAT32 partition (mkfs.fat -s 1 + mcopy, so
// clusters run past 0xFFFF) with the two faults FAT32 copies meet:
// - a deleted JPEG above cluster 0xFFFF whose entry lost the high half of its
//   first cluster (as Windows leaves it): the copy finds it by its header;
// - a file whose FAT chain comes back to its own first cluster: the copy
//   stops at the loop, keeps what it read, and lists the file as not whole.
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "BenchProcess.h"

#ifdef RECOVERY_BENCH_EXE

namespace {

constexpr qint64 kPartSectors = 131072;  // 64 MiB

quint32 Le(const QByteArray& b, int off, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[off + i]);
    return v;
}

QByteArray LeBytes(quint32 v, int bytes)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// The bits of a FAT32 partition image the fixture edits.
struct Fat32Layout {
    qint64 fatStart = 0;  // bytes
    qint64 fatBytes = 0;
    int fats = 0;
    qint64 cluster0 = 0;  // byte offset of cluster 0
    qint64 clusterBytes = 0;
    quint32 rootCluster = 0;
};

Fat32Layout Layout(const QString& part)
{
    const QByteArray boot = fixture::ReadFileRange(part, 0, 512);
    Fat32Layout l;
    const qint64 bps = Le(boot, 11, 2);
    l.clusterBytes = bps * quint8(boot[13]);
    l.fatStart = bps * Le(boot, 14, 2);
    l.fats = quint8(boot[16]);
    l.fatBytes = bps * Le(boot, 36, 4);
    l.rootCluster = Le(boot, 44, 4);
    l.cluster0 = l.fatStart + l.fats * l.fatBytes - 2 * l.clusterBytes;
    return l;
}

quint32 FatEntry(const QString& part, const Fat32Layout& l, quint32 c)
{
    return Le(fixture::ReadFileRange(part, l.fatStart + 4 * qint64(c), 4), 0, 4) & 0x0FFFFFFF;
}

bool SetFatEntry(const QString& part, const Fat32Layout& l, quint32 c, quint32 value)
{
    for (int f = 0; f < l.fats; ++f)
        if (!fixture::PatchFile(part, l.fatStart + f * l.fatBytes + 4 * qint64(c), LeBytes(value, 4)))
            return false;
    return true;
}

// Byte offset of the root entry whose 11 name bytes (after the first) match; -1 if none.
qint64 RootEntry(const QString& part, const Fat32Layout& l, const QByteArray& nameTail)
{
    quint32 c = l.rootCluster;
    for (int hops = 0; hops < 64 && c >= 2 && c < 0x0FFFFFF8; ++hops, c = FatEntry(part, l, c)) {
        const qint64 at = l.cluster0 + qint64(c) * l.clusterBytes;
        const QByteArray dir = fixture::ReadFileRange(part, at, l.clusterBytes);
        for (int e = 0; e + 32 <= dir.size(); e += 32)
            if (quint8(dir[e + 11]) != 0x0F && dir.mid(e + 1, 10) == nameTail)
                return at + e;
    }
    return -1;
}

}  // namespace

TEST(Fat32MendBench, DeletedJpegFoundByHeaderAndLoopedChainListed)
{
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    const QByteArray filler = images::PatternBytes(34 << 20, 1);
    const QByteArray photo = QByteArray("\xFF\xD8\xFF\xE0", 4) + images::PatternBytes(20000, 2);
    const QByteArray looped = images::PatternBytes(3000, 3);
    ASSERT_TRUE(fixture::WriteWholeFile(src + "/filler.bin", filler));
    ASSERT_TRUE(fixture::WriteWholeFile(src + "/photo.jpg", photo));
    ASSERT_TRUE(fixture::WriteWholeFile(src + "/loop.bin", looped));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-C", part, QString::number(kPartSectors / 2)}));
    for (const char* name : {"filler.bin", "photo.jpg", "loop.bin"})
        ASSERT_TRUE(fixture::RunOk("mcopy", {"-i", part, src + "/" + name, "::/"}));
    ASSERT_TRUE(fixture::RunOk("mdel", {"-i", part, "::/photo.jpg"}));

    const Fat32Layout l = Layout(part);
    ASSERT_EQ(l.clusterBytes, 512);
    // The deleted JPEG lies above cluster 0xFFFF; its entry loses the high half.
    const qint64 photoEntry = RootEntry(part, l, QByteArray("HOTO   JPG"));
    ASSERT_GE(photoEntry, 0);
    const QByteArray e = fixture::ReadFileRange(part, photoEntry, 32);
    ASSERT_EQ(quint8(e[0]), 0xE5);
    ASSERT_GT(Le(e, 20, 2), 0u) << "the file must lie above cluster 0xFFFF";
    ASSERT_TRUE(fixture::PatchFile(part, photoEntry + 20, LeBytes(0, 2)));
    // loop.bin: six clusters in a row; the third points back at the first.
    const qint64 loopEntry = RootEntry(part, l, QByteArray("OOP    BIN"));
    ASSERT_GE(loopEntry, 0);
    const QByteArray le = fixture::ReadFileRange(part, loopEntry, 32);
    const quint32 first = (Le(le, 20, 2) << 16) | Le(le, 26, 2);
    ASSERT_EQ(FatEntry(part, l, first), first + 1);
    ASSERT_EQ(FatEntry(part, l, first + 1), first + 2);
    ASSERT_TRUE(SetFatEntry(part, l, first + 2, first));

    const QString disk = images::MakeDisk(dir, part, kPartSectors, "c");
    ASSERT_FALSE(disk.isEmpty());
    const QString out = dir.file(QStringLiteral("out"));
    const benchproc::Output run = benchproc::Copy(disk, out);
    ASSERT_TRUE(run.finished);
    const QString& printed = run.out;
    ASSERT_EQ(run.exitCode, 0) << printed.toStdString();

    QMap<QByteArray, QString> bySha;
    QString loopOut;
    for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        bySha.insert(fixture::Sha256File(path), path);
        if (path.endsWith("/loop.bin"))
            loopOut = path;
    }
    EXPECT_TRUE(bySha.contains(fixture::Sha256(filler)));
    EXPECT_TRUE(bySha.contains(fixture::Sha256(photo))) << "the deleted JPEG, found by its header";
    // The looped file: its size, the three clusters before the loop, zeros after; listed once.
    ASSERT_FALSE(loopOut.isEmpty());
    const QByteArray got = fixture::ReadWholeFile(loopOut);
    ASSERT_EQ(got.size(), looped.size());
    EXPECT_EQ(got.left(3 * 512), looped.left(3 * 512));
    EXPECT_EQ(got.mid(3 * 512), QByteArray(looped.size() - 3 * 512, '\0'));
    EXPECT_EQ(printed.count(QRegularExpression("bad\t[^\n]*/loop.bin\t3000")), 1) << printed.toStdString();
    EXPECT_EQ(printed.count("bad\t"), 1) << printed.toStdString();
}

#endif
