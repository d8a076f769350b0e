// Small disks made by the real tools and then bent, each of which once cost
// minutes or gigabytes or lost entries: `recovery_bench` must end within its
// own bound, write no more than the files' real bytes (holes stay holes) and
// list what `fls` lists.
#include "BenchProcess.h"
#include "scan/CarveFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE
namespace {

constexpr qint64 kStart = 2048;

// Runs python3 with a script and its arguments; the bends are a few lines each.
bool Python(const char* script, const QStringList& args)
{
    return fixture::RunOk(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
}

// An MBR disk holding part at sector 2048, with spareSectors after it.
QString MakeDisk(const fixture::TempDir& dir, const QString& part, const QString& type, qint64 spareSectors = 2048)
{
    const qint64 sectors = QFileInfo(part).size() / 512;
    const QString disk = dir.file(QStringLiteral("disk.img"));
    if (!fixture::MakeSparseImage(disk, (kStart + sectors + spareSectors) * 512))
        return {};
    const QByteArray table = QStringLiteral("label: dos\nstart=%1, size=%2, type=%3\n")
                                 .arg(kStart).arg(sectors).arg(type).toLatin1();
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), disk}, {}, table))
        return {};
    if (!fixture::RunOk(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + disk,
                                               QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
                                               QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")}))
        return {};
    return disk;
}

// An Ext partition image of sectors made by mke2fs -d from src.
QString MakeExt(const fixture::TempDir& dir, const QString& src, qint64 sectors, const QStringList& options)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    if (!fixture::MakeSparseImage(part, sectors * 512))
        return {};
    if (!fixture::RunOk(QStringLiteral("mke2fs"),
                        QStringList{"-q", "-F", "-t", "ext4"} + options + QStringList{"-d", src, part}))
        return {};
    return part;
}

// A listing line, "index<TAB>fs<TAB>path<TAB>size<TAB>deleted<TAB>hidden", cut
// into its columns; empty for the other lines.
QStringList ListingColumns(const QString& line)
{
    const QStringList c = line.split(QLatin1Char('\t'));
    bool number = false;
    if (c.size() == 6)
        c[0].toInt(&number);
    return number ? c : QStringList();
}

// The listing lines of one partition: path -> "size<TAB>deleted<TAB>hidden".
QMap<QString, QString> ListingOf(const QString& out, int partition)
{
    QMap<QString, QString> entries;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = ListingColumns(line);
        if (!c.isEmpty() && c[0] == QString::number(partition))
            entries.insert(c[2], c[3] + QLatin1Char('\t') + c[4] + QLatin1Char('\t') + c[5]);
    }
    return entries;
}

// The partition indexes a listing names.
QSet<QString> ListedPartitions(const QString& out)
{
    QSet<QString> indexes;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = ListingColumns(line);
        if (!c.isEmpty())
            indexes.insert(c[0]);
    }
    return indexes;
}

// What `fls -r -p` lists of the partition at sector 2048: its live paths.
QSet<QString> FlsPaths(const QString& disk)
{
    QSet<QString> paths;
    const fixture::ToolResult r =
        fixture::Run(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("-o"),
                                             QString::number(kStart), disk});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0 || line.left(tab).contains(QLatin1Char('*')))
            continue;
        const QString path = line.mid(tab + 1);
        // fls's own entries ($OrphanFiles, FAT's $MBR and $FAT1...) are on no folder.
        if (path.startsWith(QLatin1Char('$')) || path.isEmpty() || path.endsWith(QLatin1Char('/')))
            continue;
        paths.insert(path);
    }
    return paths;
}

void ExpectSamePaths(const QSet<QString>& ours, const QSet<QString>& fls)
{
    for (const QString& p : fls)
        EXPECT_TRUE(ours.contains(p)) << "fls lists, we do not: " << p.toStdString();
    for (const QString& p : ours)
        EXPECT_TRUE(fls.contains(p)) << "we list, fls does not: " << p.toStdString();
}

QSet<QString> Keys(const QMap<QString, QString>& m)
{
    QSet<QString> s;
    for (auto it = m.begin(); it != m.end(); ++it)
        s.insert(it.key());
    return s;
}

// Bytes the files below folder take on the file system (st_blocks).
qint64 AllocatedBytes(const QString& folder)
{
    const fixture::ToolResult r =
        fixture::Run(QStringLiteral("du"), {QStringLiteral("-s"), QStringLiteral("-B1"), folder});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).section(QLatin1Char('\t'), 0, 0).toLongLong();
}

QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    return files;
}

bool NeedTools(const QStringList& tools, std::string& missing)
{
    for (const QString& t : tools)
        if (!fixture::HaveTool(t)) {
            missing = t.toStdString();
            return false;
        }
    return true;
}

#define NEED_TOOLS(...)                                                     \
    do {                                                                    \
        std::string missing;                                                \
        if (!NeedTools({__VA_ARGS__}, missing))                             \
            GTEST_SKIP() << missing << " is missing";                       \
    } while (0)

// ---- 1. same-named files ------------------------------------------------------

// 10,001 files in one FAT32 folder, each with its own short name and the long
// name "same.txt": every one comes out under a name of its own, none is
// listed bad for want of a number, and the copy ends within its bound.
TEST(HostileDisksTwo, SameNamedFilesAllComeOut)
{
    NEED_TOOLS("mkfs.fat", "mcopy", "python3");
    constexpr int kFiles = 10001;
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QDir().mkpath(src);
    QStringList args{QStringLiteral("-i"), dir.file(QStringLiteral("part.img"))};
    for (int i = 0; i < kFiles; ++i) {
        // Two dots: mtools gives each a long-name entry of its own.
        const QString name = src + QStringLiteral("/s.%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        ASSERT_TRUE(fixture::WriteWholeFile(name, QByteArray::number(i)));
        args << name;
    }
    args << QStringLiteral("::/");
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {"-F", "32", "-s", "1", "-C", part, "65536"}));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), args, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}));
    // Every single-entry long name in the root becomes "same.txt".
    ASSERT_TRUE(Python(R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); b = f.read(512)
spc = b[13]; res = struct.unpack_from('<H', b, 14)[0]; nf = b[16]; fsz = struct.unpack_from('<I', b, 36)[0]
root = struct.unpack_from('<I', b, 44)[0]; data = res + nf * fsz; cs = spc * 512
f.seek(res * 512); fat = f.read(fsz * 512)
name = 'same.txt'.encode('utf-16-le') + b'\0\0' + b'\xff' * 8
slots = [(1, 10), (14, 12), (28, 4)]
bent = 0; c = root
while 2 <= c < 0x0FFFFFF8:
    f.seek((data + (c - 2) * spc) * 512); d = bytearray(f.read(cs))
    for e in range(0, cs, 32):
        if d[e + 11] == 0x0F and d[e] == 0x41:
            at = 0
            for off, n in slots:
                d[e + off:e + off + n] = name[at:at + n]; at += n
            bent += 1
    f.seek((data + (c - 2) * spc) * 512); f.write(d)
    c = struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF
assert bent == int(sys.argv[2]), bent
)",
                       {part, QString::number(kFiles)}));
    const QString disk = MakeDisk(dir, part, QStringLiteral("c"));
    ASSERT_FALSE(disk.isEmpty());
    const QString out = dir.file(QStringLiteral("out"));
    const benchproc::Output run = benchproc::Run({QStringLiteral("copy"), disk, out, QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.right(2000).toStdString();
    EXPECT_FALSE(run.out.contains(QLatin1String("bad\t"))) << run.out.right(2000).toStdString();
    QSet<QString> names;
    QSet<QByteArray> contents;
    for (const QString& f : FilesBelow(out)) {
        const QString name = QFileInfo(f).fileName();
        if (name.startsWith(QLatin1String("same"))) {
            names.insert(name);
            contents.insert(fixture::ReadWholeFile(f));
        }
    }
    EXPECT_EQ(names.size(), kFiles);
    EXPECT_EQ(contents.size(), kFiles);  // each file's own bytes
}

// ---- 2. nested MP4 starts -------------------------------------------------------

// An ftyp from ffmpeg at every sector of 3 MiB, each chain stepping by a
// "free" box into the next start's "free" box, and ffmpeg's moov closing
// them all: one file, from the first start.
TEST(HostileDisksTwo, NestedMp4StartsAreOneFile)
{
    NEED_TOOLS("ffmpeg");
    fixture::TempDir dir;
    const QByteArray mp4 = carvefx::Mp4(dir, QStringLiteral("m"), true, 320);
    ASSERT_FALSE(mp4.isEmpty());
    // ffmpeg's top-level boxes.
    QMap<QByteArray, QByteArray> boxes;
    for (int at = 0; at + 8 <= mp4.size();) {
        const quint32 size = quint32(quint8(mp4[at])) << 24 | quint32(quint8(mp4[at + 1])) << 16
            | quint32(quint8(mp4[at + 2])) << 8 | quint32(quint8(mp4[at + 3]));
        ASSERT_GE(size, 8u);
        boxes.insert(mp4.mid(at + 4, 4), mp4.mid(at, int(size)));
        at += int(size);
    }
    const QByteArray ftyp = boxes.value("ftyp");
    const QByteArray moov = boxes.value("moov");
    ASSERT_GE(ftyp.size(), 16);
    ASSERT_LE(ftyp.size(), 256);
    ASSERT_FALSE(moov.isEmpty());
    constexpr int kSectors = 3 * 2048;
    const QByteArray freeBox = QByteArray::fromHex("00000200") + "free";  // 512 bytes
    QByteArray image(kSectors * 512 + 2 * 1048576, '\0');
    for (int s = 0; s < kSectors; ++s) {
        image.replace(s * 512, ftyp.size(), ftyp);
        image.replace(s * 512 + ftyp.size(), freeBox.size(), freeBox);
    }
    const int moovAt = kSectors * 512 + ftyp.size();
    image.replace(moovAt, moov.size(), moov);
    const QString path = dir.file(QStringLiteral("nested.img"));
    ASSERT_TRUE(fixture::WriteWholeFile(path, image));
    const benchproc::Output run = benchproc::Run({QStringLiteral("carve"), path}, 120000);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString expected = QStringLiteral("carved\tmp4\t0\t%1\n").arg(moovAt + moov.size());
    EXPECT_EQ(run.out.left(4000), expected);
}

// ---- 3. copies of a group-1 superblock --------------------------------------------

// An Ext volume of 1 KiB blocks whose group-1 superblock is copied 2,000
// times, 2 sectors apart, behind the real one, as it stands, each copy with
// a block count of its own, or also with 8 blocks a group and the volume's
// UUID or one of its own, or a one-group volume's primary superblock copied
// so: the full scan places the volume once and lists what fls lists. A volume made again with another group layout in the first
// one's free space is a volume of its own: both are placed, also when its
// primary superblock is gone and a backup of its own bears its copy out.
TEST(HostileDisksTwo, SuperblockCopiesPlaceOneVolume)
{
    NEED_TOOLS("mke2fs", "fls", "python3");
    struct Case {
        const char* name;
        const char* bend;
        int volumes;
        const char* mode = nullptr;  // the bend's second argument, if any
    };
    // The volume's group-1 copy with 8 blocks a group (its UUID, or one of
    // its own a copy), or a one-group volume's primary superblock (a UUID of
    // its own a copy), each copy with a block count of its own.
    static const char* const kCopiesOfTheirOwn = R"(
import random, struct, subprocess, sys
f = open(sys.argv[1], 'r+b')
if sys.argv[2] == 'one-group':
    one = sys.argv[1] + '.one'
    open(one, 'wb').truncate(8 << 20)
    subprocess.run(['mke2fs', '-q', '-F', '-t', 'ext3', '-b', '1024', one], check=True)
    g = open(one, 'rb'); g.seek(1024); sb = bytearray(g.read(1024))
    assert struct.unpack_from('<H', sb, 90)[0] == 0 and struct.unpack_from('<II', sb, 4)[0] == 8192
else:
    f.seek(8193 * 1024); sb = bytearray(f.read(1024))
    assert sb[56:58] == b'\x53\xef' and struct.unpack_from('<H', sb, 90)[0] == 1
    struct.pack_into('<II', sb, 32, 8, 8)
count = struct.unpack_from('<I', sb, 4)[0]
rng = random.Random(47)
for k in range(1, 2001):
    struct.pack_into('<I', sb, 4, count - k)
    if sys.argv[2] != 'volume-uuid':
        sb[0x68:0x78] = bytes(rng.randrange(256) for _ in range(16))
    f.seek((8193 + 2000 + k) * 1024); f.write(sb)
)";
    const Case cases[] = {
        {"the same copy", R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); sb = f.read(1024)
assert sb[56:58] == b'\x53\xef' and struct.unpack_from('<H', sb, 90)[0] == 1
for k in range(1, 2001):
    f.seek((8193 + 2000 + k) * 1024); f.write(sb)
)",
         1},
        {"a block count of its own", R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); sb = bytearray(f.read(1024))
assert sb[56:58] == b'\x53\xef' and struct.unpack_from('<H', sb, 90)[0] == 1
count = struct.unpack_from('<I', sb, 4)[0]
for k in range(1, 2001):
    struct.pack_into('<I', sb, 4, count + k if k % 2 else count - k)
    f.seek((8193 + 2000 + k) * 1024); f.write(sb)
)",
         1},
        {"another layout in the free space", R"(
import subprocess, struct, sys
inner = sys.argv[1] + '.inner'
open(inner, 'wb').truncate(4 << 20)
subprocess.run(['mke2fs', '-q', '-F', '-t', 'ext4', '-b', '1024', '-g', '1024', '-N', '64',
                '-O', '^resize_inode', inner], check=True)
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); outer = f.read(1024)
g = open(inner, 'rb'); g.seek(1025 * 1024); sb = g.read(1024)
assert struct.unpack_from('<H', sb, 90)[0] == 1 and sb[32:36] != outer[32:36]
# Past the outer volume's group-1 copy, inside its free blocks.
g.seek(0); f.seek(10 << 20); f.write(g.read())
assert f.seek(0, 2) == 16 << 20
)",
         2},
        {"8 blocks a group, the volume's UUID", kCopiesOfTheirOwn, 1, "volume-uuid"},
        {"8 blocks a group, a UUID of its own", kCopiesOfTheirOwn, 1, "own-uuid"},
        {"a one-group volume's primary superblock, a UUID and count each", kCopiesOfTheirOwn, 1, "one-group"},
        {"another layout in the free space, its primary gone", R"(
import subprocess, struct, sys
inner = sys.argv[1] + '.inner'
open(inner, 'wb').truncate(4 << 20)
subprocess.run(['mke2fs', '-q', '-F', '-t', 'ext4', '-b', '1024', '-g', '1024', '-N', '64',
                '-O', '^resize_inode', inner], check=True)
g = open(inner, 'r+b'); g.seek(1025 * 1024); sb = g.read(1024)
assert struct.unpack_from('<H', sb, 90)[0] == 1
# Its group-3 backup stands; its primary goes.
g.seek(3073 * 1024); assert g.read(1024)[0x68:0x78] == sb[0x68:0x78]
g.seek(1024); g.write(bytes(1024)); g.flush()
f = open(sys.argv[1], 'r+b')
g.seek(0); f.seek(10 << 20); f.write(g.read())
)",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString src = dir.file(QStringLiteral("src"));
        QDir().mkpath(src + QStringLiteral("/docs"));
        ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/docs/a.txt"), "alpha"));
        ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/b.bin"), QByteArray(3000, 'b')));
        const QString part = MakeExt(dir, src, 32768, {"-b", "1024", "-O", "^resize_inode"});
        ASSERT_FALSE(part.isEmpty());
        ASSERT_TRUE(Python(c.bend, c.mode ? QStringList{part, QString::fromLatin1(c.mode)} : QStringList{part}));
        // Room after the partition for every volume a copy would place.
        const QString disk = MakeDisk(dir, part, QStringLiteral("83"), 8192);
        ASSERT_FALSE(disk.isEmpty());
        const benchproc::Output run = benchproc::Run(
            {QStringLiteral("scan"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")}, 240000);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.out.left(2000).toStdString();
        const int found = run.out.count(QRegularExpression(QStringLiteral("^found\t"), QRegularExpression::MultilineOption));
        EXPECT_EQ(found, c.volumes) << run.out.left(2000).toStdString();
        EXPECT_EQ(ListedPartitions(run.out).size(), c.volumes);
        if (c.volumes == 2)  // the volume made again, 10 MiB into the first
            EXPECT_TRUE(run.out.contains(QStringLiteral("found\tExt4\tstart %1\t").arg(kStart + 20480)))
                << run.out.left(2000).toStdString();
        ExpectSamePaths(Keys(ListingOf(run.out, 0)), FlsPaths(disk));
    }
}

// ---- 4. a cut NTFS image through a record ------------------------------------------

// The NTFS fixture cut inside its $MFT: the tree rebuilt from a saved record
// is the tree listed directly.
TEST(HostileDisksTwo, CutNtfsRoundTripEqualsDirectListing)
{
    NEED_TOOLS("xz");
    fixture::TempDir dir;
    const QString image = dir.file(QStringLiteral("cut.img"));
    const fixture::ToolResult unpacked = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    ASSERT_EQ(unpacked.exitCode, 0);
    // The $MFT's runs reach past 1 MiB.
    ASSERT_TRUE(fixture::WriteWholeFile(image, unpacked.out.left(1048576)));
    const QStringList bound{QStringLiteral("--timeout"), QStringLiteral("60")};
    const benchproc::Output direct = benchproc::Run(QStringList{QStringLiteral("tree"), image, QStringLiteral("--list")} + bound);
    const benchproc::Output via = benchproc::Run(
        QStringList{QStringLiteral("tree"), image, QStringLiteral("--list"), QStringLiteral("--via-record")} + bound);
    ASSERT_TRUE(direct.finished && via.finished);
    ASSERT_EQ(direct.exitCode, 0) << direct.out.left(2000).toStdString();
    ASSERT_EQ(via.exitCode, 0) << via.out.left(2000).toStdString();
    const QMap<QString, QString> d = ListingOf(direct.out, 0);
    EXPECT_GT(d.size(), 10);
    EXPECT_EQ(ListingOf(via.out, 0), d) << via.out.left(2000).toStdString();
}

// ---- 5. duplicate partition-table entries ---------------------------------------------

// A GPT from sgdisk whose 128 entries all name its one FAT32 partition, and
// an MBR chain of 300 EBRs all naming one FAT32: each partition is listed once.
TEST(HostileDisksTwo, RepeatedTableEntriesListOnePartition)
{
    NEED_TOOLS("sgdisk", "mkfs.fat", "mcopy", "python3", "fls");
    struct Case {
        const char* name;
        const char* bend;
    };
    const Case cases[] = {
        {"gpt", R"(
import struct, sys, zlib
f = open(sys.argv[1], 'r+b'); f.seek(512); h = bytearray(f.read(512))
lba = struct.unpack_from('<Q', h, 72)[0]; n = struct.unpack_from('<I', h, 80)[0]; es = struct.unpack_from('<I', h, 84)[0]
f.seek(lba * 512); e = f.read(es)
arr = e * n; f.seek(lba * 512); f.write(arr)
struct.pack_into('<I', h, 88, zlib.crc32(arr)); struct.pack_into('<I', h, 16, 0)
hs = struct.unpack_from('<I', h, 12)[0]; struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:hs])))
f.seek(512); f.write(h)
assert n == 128
)"},
        {"ebr", R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); f.seek(0); mbr = bytearray(f.read(512))
start = struct.unpack_from('<I', mbr, 446 + 8)[0]; size = struct.unpack_from('<I', mbr, 446 + 12)[0]
ext = 64; count = 300
mbr[446:462] = bytes([0, 0, 0, 0, 0x0F, 0, 0, 0]) + struct.pack('<II', ext, start + size - ext)
f.seek(0); f.write(mbr)
for k in range(count):
    at = ext + k; e = bytearray(512)
    e[446 + 4] = 0x0C; struct.pack_into('<II', e, 446 + 8, start - at, size)
    if k + 1 < count:
        e[462 + 4] = 0x05; struct.pack_into('<II', e, 462 + 8, k + 1, 1)
    e[510:512] = b'\x55\xaa'
    f.seek(at * 512); f.write(e)
)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {"-F", "32", "-s", "1", "-C", part, "40960"}));
        const QString file = dir.file(QStringLiteral("hello.txt"));
        ASSERT_TRUE(fixture::WriteWholeFile(file, "hello"));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {"-i", part, file, "::/hello.txt"},
                                   {QStringLiteral("MTOOLS_SKIP_CHECK=1")}));
        QString disk;
        if (QByteArray(c.name) == "gpt") {
            disk = dir.file(QStringLiteral("disk.img"));
            ASSERT_TRUE(fixture::MakeSparseImage(disk, (kStart + 81920 + 2048) * 512));
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("sgdisk"), {"-o", "-n", "1:2048:+40M", "-t", "1:0700", disk}));
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + disk,
                                                              "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"}));
        } else {
            disk = MakeDisk(dir, part, QStringLiteral("c"));
        }
        ASSERT_FALSE(disk.isEmpty());
        ASSERT_TRUE(Python(c.bend, {disk}));
        const benchproc::Output run = benchproc::Run(
            {QStringLiteral("tree"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.out.left(2000).toStdString();
        EXPECT_EQ(ListedPartitions(run.out), QSet<QString>{QStringLiteral("0")}) << run.out.left(2000).toStdString();
        EXPECT_EQ(run.out.count(QRegularExpression(QStringLiteral("^partition "), QRegularExpression::MultilineOption)), 1);
        ExpectSamePaths(Keys(ListingOf(run.out, 0)), FlsPaths(disk));
    }
}

// ---- 6. a damaged Ext file size ----------------------------------------------------------

// i_size of 4 TiB on an 8 MiB partition, beside a file with a hole: the copy
// makes the part past the last run, and the hole, holes of the output. The
// sizes are kept (the damaged one cut to 64 times the partition), the bytes
// are right, and the output takes no more room than the real bytes.
TEST(HostileDisksTwo, DamagedExtSizeIsWrittenAsHoles)
{
    NEED_TOOLS("mke2fs", "debugfs", "du");
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QDir().mkpath(src);
    const QByteArray big = QByteArray(10000, 'x');
    const QByteArray holed = QByteArray(5000, 'h') + QByteArray(2 << 20, '\0') + QByteArray(9000, 't');
    ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/big.bin"), big));
    ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/holed.bin"), holed));
    constexpr qint64 kPartSectors = 16384;  // 8 MiB
    const QString part = MakeExt(dir, src, kPartSectors, {"-b", "4096"});
    ASSERT_FALSE(part.isEmpty());
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"),
                               {"-w", "-R", "sif /big.bin size 4398046511104", part}));
    const QString disk = MakeDisk(dir, part, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    const QString out = dir.file(QStringLiteral("out"));
    const benchproc::Output run = benchproc::Run({QStringLiteral("copy"), disk, out, QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    QMap<QString, QString> paths;
    for (const QString& f : FilesBelow(out))
        paths.insert(QFileInfo(f).fileName(), f);
    ASSERT_TRUE(paths.contains(QStringLiteral("big.bin")) && paths.contains(QStringLiteral("holed.bin")));
    EXPECT_EQ(QFileInfo(paths[QStringLiteral("big.bin")]).size(), 64 * kPartSectors * 512);
    EXPECT_EQ(fixture::ReadFileRange(paths[QStringLiteral("big.bin")], 0, big.size()), big);
    EXPECT_EQ(fixture::Sha256File(paths[QStringLiteral("holed.bin")]), fixture::Sha256(holed));
    // The real bytes, and a few blocks each for what the file system adds.
    EXPECT_LE(AllocatedBytes(out), big.size() + 5000 + 9000 + 64 * 4096) << run.out.toStdString();
}

// ---- 7. a directory entry with an inode and no name -----------------------------------------

// The third record of a folder of ten gets name length 0: the other records
// of its block are still listed, as fls lists them.
TEST(HostileDisksTwo, NamelessDirectoryEntryIsSteppedOver)
{
    NEED_TOOLS("mke2fs", "debugfs", "fls", "python3");
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QDir().mkpath(src + QStringLiteral("/d"));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/d/file%1.txt").arg(i), QByteArray::number(i)));
    const QString part = MakeExt(dir, src, 16384, {"-b", "4096", "-O", "^dir_index"});
    ASSERT_FALSE(part.isEmpty());
    const fixture::ToolResult blocks = fixture::Run(QStringLiteral("debugfs"), {"-R", "blocks /d", part});
    ASSERT_EQ(blocks.exitCode, 0);
    const QString block = QString::fromUtf8(blocks.out).trimmed().section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(block.isEmpty());
    ASSERT_TRUE(Python(R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); at = int(sys.argv[2]) * 4096; f.seek(at); b = bytearray(f.read(4096))
pos = 0; k = 0
while pos < 4096:
    ino, rl, nl = struct.unpack_from('<IHB', b, pos)
    if k == 2:
        assert ino != 0 and nl > 0; b[pos + 6] = 0; break
    pos += rl; k += 1
f.seek(at); f.write(b)
)",
                       {part, block}));
    const QString disk = MakeDisk(dir, part, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    const benchproc::Output run = benchproc::Run(
        {QStringLiteral("tree"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QSet<QString> ours = Keys(ListingOf(run.out, 0));
    const QSet<QString> fls = FlsPaths(disk);
    int inFolder = 0;
    for (const QString& p : fls)
        inFolder += p.startsWith(QLatin1String("d/")) ? 1 : 0;
    EXPECT_EQ(inFolder, 9);  // the fixture: fls passes over the nameless record only
    ExpectSamePaths(ours, fls);
}

// ---- 8. a 2,000-deep folder chain -----------------------------------------------------------

// A chain of 2,000 folders with a file at the bottom, made by debugfs in a
// volume from mke2fs -d (mke2fs -d itself fails on a chain this deep): the
// copy makes every level and the file within its bound, and the tree lists
// every entry fls lists (fls stops descending at its own depth limit).
TEST(HostileDisksTwo, DeepFolderChainCopiesWithinItsBound)
{
    NEED_TOOLS("mke2fs", "debugfs", "fls");
    constexpr int kDepth = 2000;
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("s"));
    QDir().mkpath(src);
    ASSERT_TRUE(fixture::WriteWholeFile(src + QStringLiteral("/top.txt"), "top"));
    const QString bottom = dir.file(QStringLiteral("bottom.txt"));
    ASSERT_TRUE(fixture::WriteWholeFile(bottom, "bottom"));
    const QString part = MakeExt(dir, src, 32768, {"-b", "4096"});
    ASSERT_FALSE(part.isEmpty());
    QByteArray commands;
    for (int i = 0; i < kDepth; ++i)
        commands += "mkdir d\ncd d\n";
    commands += "write " + bottom.toUtf8() + " f.txt\n";
    const QString script = dir.file(QStringLiteral("deep.cmd"));
    ASSERT_TRUE(fixture::WriteWholeFile(script, commands));
    const fixture::ToolResult made = fixture::Run(QStringLiteral("debugfs"), {"-w", "-f", script, part});
    ASSERT_EQ(made.exitCode, 0);
    ASSERT_FALSE(made.err.contains("exists")) << made.err.left(500).toStdString();
    const QString disk = MakeDisk(dir, part, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    QString chain;
    for (int i = 0; i < kDepth; ++i)
        chain += QStringLiteral("d/");

    const benchproc::Output tree = benchproc::Run(
        {QStringLiteral("tree"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(tree.finished);
    ASSERT_EQ(tree.exitCode, 0);
    const QSet<QString> ours = Keys(ListingOf(tree.out, 0));
    EXPECT_TRUE(ours.contains(chain + QStringLiteral("f.txt")));
    EXPECT_EQ(ours.size(), kDepth + 3);  // the chain, its file, top.txt and lost+found
    for (const QString& p : FlsPaths(disk))
        EXPECT_TRUE(ours.contains(p)) << "fls lists, we do not: " << p.left(200).toStdString();

    const QString out = dir.file(QStringLiteral("o"));
    const benchproc::Output run = benchproc::Run({QStringLiteral("copy"), disk, out, QStringLiteral("--timeout"), QStringLiteral("30")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.left(2000).toStdString();
    QString found;
    for (const QString& f : FilesBelow(out))
        if (f.endsWith(QLatin1Char('/') + chain + QStringLiteral("f.txt")))
            found = f;
    ASSERT_FALSE(found.isEmpty()) << run.out.left(2000).toStdString();
    EXPECT_EQ(fixture::ReadWholeFile(found), QByteArray("bottom"));
}

// ---- 9. NTFS data runs past the disk's end -----------------------------------------------

// Record 0 of a 16 MiB NTFS says its $DATA is one run of 0x7FFFFFFF clusters,
// all of them in use. Through the fast scan's copy and the full scan's, the
// output $MFT keeps the size the copy gives it (64 times the partition), the
// part past the disk's end is a hole, so it takes no more room than the disk,
// and $MFT is listed as not copied whole.
TEST(HostileDisksTwo, RunsPastTheDiskEndAreHolesOfTheOutput)
{
    NEED_TOOLS("mkntfs", "python3", "du");
    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 16 << 20));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {"-q", "-F", "-f", "-c", "4096", part}));
    ASSERT_TRUE(Python(R"(
import struct, sys
f = open(sys.argv[1], 'r+b'); b = f.read(512); clusters = 0x7FFFFFFF
cb = b[13] * struct.unpack_from('<H', b, 11)[0]; mft = struct.unpack_from('<Q', b, 0x30)[0]
f.seek(mft * cb); r = bytearray(f.read(1024))
a = struct.unpack_from('<H', r, 20)[0]
while struct.unpack_from('<I', r, a)[0] != 0x80:
    a += struct.unpack_from('<I', r, a + 4)[0]
assert r[a + 8] == 1
runs = a + struct.unpack_from('<H', r, a + 32)[0]
ll = r[runs] & 15; ol = r[runs] >> 4
lcn = int.from_bytes(r[runs + 1 + ll:runs + 1 + ll + ol], 'little', signed=True)
new = bytes([0x24]) + struct.pack('<I', clusters) + struct.pack('<h', lcn) + b'\0'
assert runs + len(new) <= a + struct.unpack_from('<I', r, a + 4)[0]
r[runs:runs + len(new)] = new
struct.pack_into('<QQQ', r, a + 40, clusters * cb, clusters * cb, clusters * cb)
f.seek(mft * cb); f.write(r)
)",
                       {part}));
    const QString disk = MakeDisk(dir, part, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    const QByteArray boot = fixture::ReadFileRange(disk, kStart * 512, 512);
    ASSERT_EQ(boot.mid(3, 4), QByteArray("NTFS"));
    qint64 totalSectors = 0;
    for (int i = 5; i >= 0; --i)
        totalSectors = totalSectors << 8 | quint8(boot[0x28 + i]);
    const qint64 diskBytes = QFileInfo(disk).size();
    for (const QStringList& road : {QStringList{}, QStringList{QStringLiteral("--full")}}) {
        SCOPED_TRACE(road.isEmpty() ? "copy" : "copy --full");
        const QString out = dir.file(road.isEmpty() ? QStringLiteral("out") : QStringLiteral("out-full"));
        const benchproc::Output run = benchproc::Run(QStringList{QStringLiteral("copy"), disk, out} + road
                                                     + QStringList{QStringLiteral("--timeout"), QStringLiteral("60")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.out.left(2000).toStdString();
        QString mft;
        for (const QString& f : FilesBelow(out))
            if (f.endsWith(QStringLiteral("/元文件/$MFT")))
                mft = f;
        ASSERT_FALSE(mft.isEmpty()) << run.out.left(2000).toStdString();
        EXPECT_EQ(QFileInfo(mft).size(), 64 * totalSectors * 512);
        // No file takes more room than the disk; the metadata files together, what the bench allows.
        EXPECT_LE(AllocatedBytes(mft), diskBytes);
        EXPECT_LE(AllocatedBytes(out), 2 * diskBytes) << run.out.left(2000).toStdString();
        EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("^bad\t\\S*\\$MFT\t"),
                                                        QRegularExpression::MultilineOption)))
            << run.out.left(2000).toStdString();
    }
}

}  // namespace
#endif
