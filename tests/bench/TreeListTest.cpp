// `recovery_bench tree --list` over one small disk image per file system,
// each an MBR disk with its partition at sector 2048 made by the real tools,
// must print exactly what went in: so the benchmark measures the work the
// tests check.
#include "BenchProcess.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>


namespace {

#ifdef RECOVERY_BENCH_EXE

// The partition's first sector. 2048 × 512 bytes is 1 MiB, which is where MakeDisk's dd seek=1
// with bs=1M writes it.
constexpr qint64 kStart = 2048;

// One listed entry of partition 0, from columns 1, 3, 4 and 5 of an entry line. Columns 4 and 5
// are 1 for deleted and hidden.
struct Listed {
    QString fs;
    qint64 size = 0;
    bool deleted = false;
    bool hidden = false;
};

// The parsed output of one run. exitCode stays -1 if the process did not finish. timings takes
// error lines from standard error first, then the partition or found lines from standard output in
// order. sorted turns false once any path sorts below the one before it.
struct TreeRun {
    int exitCode = -1;
    QStringList timings;          // the per-partition lines
    QMap<QString, Listed> entries;  // partition 0, by path
    QStringList duplicates;
    bool sorted = true;
};

// command: "tree" (the fast scan of each partition) or "scan" (the full
// sector scan, whose "found" lines take the place of the partition lines).
TreeRun RunTree(const QString& disk, const QStringList& extra = {QStringLiteral("--list")},
                const QString& command = QStringLiteral("tree"))
{
    // On a run that did not finish, r is returned with exitCode -1 and nothing listed, so callers'
    // exit-code assertions fail.
    TreeRun r;
    // The caller's arguments come before a 120-second tool timeout. The 180000 ms wait lets the
    // tool stop on its own first.
    const benchproc::Output run = benchproc::Run(
        QStringList{command, disk} + extra + QStringList{QStringLiteral("--timeout"), QStringLiteral("120")}, 180000);
    if (!run.finished)
        return r;
    r.exitCode = run.exitCode;
    // Error lines go ahead of the partition lines. A run that fails with no partition therefore
    // has its error as the first, and only, timings line.
    for (const QString& line : run.err.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("error:")))
            r.timings << line;
    }
    QByteArray previous;
    for (const QByteArray& raw : run.out.toUtf8().split('\n')) {
        if (raw.isEmpty())
            continue;
        // Partition lines of tree and found lines of scan are both kept, so tests can check the
        // first one whatever the command.
        if (raw.startsWith("partition ") || raw.startsWith("found\t")) {
            r.timings << QString::fromUtf8(raw);
            continue;
        }
        const QList<QByteArray> c = raw.split('\t');
        // Only entry lines of six columns for partition 0 are parsed; every other partition and
        // any other line is dropped.
        if (c.size() != 6 || c[0] != "0")
            continue;
        // Sorted by path within the partition.
        if (!previous.isNull() && c[2] < previous)
            r.sorted = false;
        // The comparison is by raw UTF-8 bytes, so sorted means byte order of paths. previous is
        // null only before the first entry.
        previous = c[2];
        const QString path = QString::fromUtf8(c[2]);
        // A repeated path is recorded, and the later line's fields then replace the earlier ones
        // in entries.
        if (r.entries.contains(path))
            r.duplicates << path;
        r.entries.insert(path, {QString::fromUtf8(c[1]), c[3].toLongLong(), c[4] == "1", c[5] == "1"});
    }
    return r;
}

// An MBR disk holding part (a partition image) at sector 2048.
QString MakeDisk(const fixture::TempDir& dir, const QString& part, const QString& type)
{
    // Partition length in whole sectors; any remainder below 512 bytes is dropped.
    const qint64 sectors = QFileInfo(part).size() / 512;
    const QString disk = dir.file(QStringLiteral("disk.img"));
    // The disk holds 2048 sectors before the partition and 2048 after it. For a 64 MiB part of
    // 131072 sectors that is (2048 + 131072 + 2048) × 512 bytes.
    if (!fixture::MakeSparseImage(disk, (kStart + sectors + 2048) * 512))
        return {};
    // An sfdisk script for a DOS label with one partition at sector 2048 and the given hexadecimal
    // type.
    const QByteArray table = QStringLiteral("label: dos\nstart=%1, size=%2, type=%3\n")
                                 .arg(kStart).arg(sectors).arg(type).toLatin1();
    // The script goes to sfdisk's standard input. --no-reread skips asking the kernel to reread a
    // table of what is only an image file.
    if (!fixture::RunOk(QStringLiteral("sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("-q"), disk}, {}, table))
        return {};
    // Copies the partition image to byte 1 MiB. notrunc keeps the disk's length and its table, and
    // sparse skips blocks of zeros.
    if (!fixture::RunOk(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + disk,
                                               QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
                                               QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")}))
        return {};
    // Every failure above returns an empty path, which callers test with isEmpty or see as a
    // failed run.
    return disk;
}

// Creates the parent folders first. It is true only when the file opened and every byte was
// written.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// One entry a test expects in the listing. A size of -1 leaves the size out of the comparison.
struct Expected {
    QString path;
    qint64 size = 0;  // -1: not compared
    bool deleted = false;
    bool hidden = false;
};

// Every expected entry is listed as it went in, and nothing else is listed
// (paths starting with one of `extraPrefixes` excepted).
void ExpectListing(const TreeRun& run, const QString& fs, const QList<Expected>& expected,
                   const QStringList& extraPrefixes = {})
{
    // Nothing below means anything if the run failed, so this stops the check and prints the
    // collected lines.
    ASSERT_EQ(run.exitCode, 0) << run.timings.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(run.timings.isEmpty());
    // The tab after 2048 keeps a start such as 20480 from matching.
    EXPECT_TRUE(run.timings.first().startsWith(QStringLiteral("partition 0\t%1\tstart 2048\t").arg(fs)))
        << run.timings.first().toStdString();
    EXPECT_TRUE(run.sorted);
    EXPECT_TRUE(run.duplicates.isEmpty()) << run.duplicates.join(QLatin1Char(' ')).toStdString();
    // Expected paths are gathered here for the reverse check: whatever is listed must be one of
    // them.
    QSet<QString> seen;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path.toStdString());
        seen.insert(e.path);
        const auto it = run.entries.find(e.path);
        if (it == run.entries.end()) {
            ADD_FAILURE() << "not listed";
            continue;
        }
        EXPECT_EQ(it->fs, fs);
        if (e.size >= 0) {
            EXPECT_EQ(it->size, e.size);
        }
        EXPECT_EQ(it->deleted, e.deleted);
        EXPECT_EQ(it->hidden, e.hidden);
    }
    // Each listed path must be expected or begin with one of the allowed prefixes; otherwise it is
    // reported as listed but never written.
    for (auto it = run.entries.begin(); it != run.entries.end(); ++it) {
        bool extra = false;
        for (const QString& prefix : extraPrefixes)
            extra = extra || it.key().startsWith(prefix);
        EXPECT_TRUE(seen.contains(it.key()) || extra) << "listed but never written: " << it.key().toStdString();
    }
}

// The listing after a round trip through a full record (save, clear the
// results, open) equals the direct one, entry for entry.
void ExpectSameViaRecord(const QString& disk, const TreeRun& direct)
{
    // Same listing, but the tool saves a full record, clears its results and reopens the record
    // before listing.
    const TreeRun via = RunTree(disk, {QStringLiteral("--list"), QStringLiteral("--via-record")});
    ASSERT_EQ(via.exitCode, 0) << via.timings.join(QLatin1Char('\n')).toStdString();
    // Equal counts plus every direct path being found means the two listings hold the same paths,
    // since map keys are unique.
    EXPECT_EQ(via.entries.size(), direct.entries.size());
    for (auto it = direct.entries.begin(); it != direct.entries.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto v = via.entries.find(it.key());
        ASSERT_TRUE(v != via.entries.end()) << "missing after the record";
        EXPECT_EQ(v->fs, it->fs);
        EXPECT_EQ(v->size, it->size);
        EXPECT_EQ(v->deleted, it->deleted);
        EXPECT_EQ(v->hidden, it->hidden);
    }
}

// The folders above each path, as entries of size 0.
void AddFolders(QList<Expected>& list, bool deleted = false)
{
    // have holds every path already present, so a folder shared by many files is added once. For
    // example, docs/deep/x adds docs/deep and then docs.
    QSet<QString> have;
    for (const Expected& e : list)
        have.insert(e.path);
    // The loop runs over a copy because list grows inside it.
    const QList<Expected> copy = list;
    for (const Expected& e : copy) {
        QString p = e.path;
        while (p.contains(QLatin1Char('/'))) {
            p = p.left(p.lastIndexOf(QLatin1Char('/')));
            if (!have.contains(p)) {
                have.insert(p);
                // Folders get size 0, are never hidden and take the caller's deleted flag.
                list.append({p, 0, deleted, false});
            }
        }
    }
}

// FAT32 with one sector per cluster and 2048 hidden sectors, the partition's own start. Files are
// copied in with mtools, one is hidden and one is deleted.
TEST(TreeList, Fat32MadeWithMtools)
{
    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 64 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"),
                                                            QStringLiteral("-h"), QStringLiteral("2048"), part}));
    const QList<Expected> files = {
        {QStringLiteral("README.TXT"), 12, false, false},
        {QStringLiteral("docs/Quarterly report 2024.txt"), 4097, false, false},
        {QStringLiteral("docs/deep/长文件名测试.bin"), 70000, false, false},
        {QStringLiteral("photos/a.jpg"), 1, false, false},
        {QStringLiteral("photos/empty.dat"), 0, false, false},
        {QStringLiteral("secret.txt"), 300, false, true},
    };
    const QString src = dir.file(QStringLiteral("src"));
    for (const Expected& f : files)
        ASSERT_TRUE(WriteFile(src + QLatin1Char('/') + f.path, QByteArray(int(f.size), 'f')));
    // Written outside the expected list because it is deleted below and expected again only as
    // deleted.
    ASSERT_TRUE(WriteFile(src + QStringLiteral("/docs/gone-with-long-name.txt"), QByteArray(5000, 'g')));
    const QStringList env{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
    QStringList args{QStringLiteral("-s"), QStringLiteral("-i"), part};
    // Each top-level entry of src is passed to mcopy, whose -s copies folders recursively into the
    // volume's root.
    for (const QString& top : QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        args << src + QLatin1Char('/') + top;
    args << QStringLiteral("::/");
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), args, env));
    // Sets the hidden attribute that the expected entry for secret.txt carries.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mattrib"), {QStringLiteral("-i"), part, QStringLiteral("+h"), QStringLiteral("::/secret.txt")}, env));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part, QStringLiteral("::/docs/gone-with-long-name.txt")}, env));
    const fixture::ToolResult ls = fixture::Run(QStringLiteral("mdir"), {QStringLiteral("-i"), part, QStringLiteral("::/docs")}, env);
    // The deletion must be real before the tool is asked to list it as deleted.
    ASSERT_FALSE(ls.out.contains("gone-with")) << "mdel left the file";

    const QString disk = MakeDisk(dir, part, QStringLiteral("c"));
    const TreeRun run = RunTree(disk);
    QList<Expected> expected = files;
    AddFolders(expected);
    // A deleted FAT entry has lost the first byte of its short name; its long
    // name entries survive.
    expected.append({QStringLiteral("docs/gone-with-long-name.txt"), 5000, true, false});
    ExpectListing(run, QStringLiteral("FAT32"), expected);
    ExpectSameViaRecord(disk, run);
}

// ext4 with a mix of sizes, empty and non-ASCII names, and one file removed with debugfs.
TEST(TreeList, Ext4MadeWithMke2fs)
{
    fixture::TempDir dir;
    QList<Expected> files = {
        {QStringLiteral("a.bin"), 1000, false, false},
        {QStringLiteral("b.bin"), 70000, false, false},
        {QStringLiteral("docs/c.txt"), 4096, false, false},
        {QStringLiteral("docs/deep/d.dat"), 123457, false, false},
        {QStringLiteral("docs/空文件"), 0, false, false},
        {QStringLiteral("文档/报告.txt"), 33, false, false},
    };
    const QString src = dir.file(QStringLiteral("src"));
    for (const Expected& f : files)
        ASSERT_TRUE(WriteFile(src + QLatin1Char('/') + f.path, QByteArray(int(f.size), 'e')));
    ASSERT_TRUE(WriteFile(src + QStringLiteral("/docs/gone.bin"), QByteArray(5000, 'g')));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 16 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext4"),
                                                         QStringLiteral("-d"), src, part}));
    // debugfs opened for writing removes the file inside the image without mounting it.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("rm /docs/gone.bin"), part}));
    const fixture::ToolResult ls = fixture::Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("ls -l /docs"), part});
    ASSERT_FALSE(ls.out.contains("gone.bin")) << "debugfs did not delete the file";

    // Partition type 83 as for Linux file systems.
    const QString disk = MakeDisk(dir, part, QStringLiteral("83"));
    const TreeRun run = RunTree(disk);
    AddFolders(files);
    files.append({QStringLiteral("lost+found"), 0, false, false});  // made by mke2fs
    // The deleted name survives in the slack of the entry before it; its
    // inode is freed, so its size is not compared.
    files.append({QStringLiteral("docs/gone.bin"), -1, true, false});
    ExpectListing(run, QStringLiteral("Ext4"), files);
    ExpectSameViaRecord(disk, run);
}

// The committed exFAT image `name` (filled through exfat-fuse) as the one
// partition of an MBR disk, and its oracle: what went in.
QString ExFatFixtureDisk(const fixture::TempDir& dir, const QString& name, QList<Expected>* expected)
{
    // The committed image is decompressed to standard output, and its bytes end up in xz.out.
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
        QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.img.xz").arg(name)});
    // EXPECT rather than ASSERT because this function returns a value. A failure returns an empty
    // path below.
    EXPECT_EQ(xz.exitCode, 0);
    QFile oracle(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    EXPECT_TRUE(oracle.open(QIODevice::ReadOnly));
    int deleted = 0;
    // Oracle columns: 0 is F or D, 1 the path, 2 the size and 4 the deleted flag. Lines with fewer
    // than five columns or another kind are skipped, and folders get size 0.
    for (const QByteArray& line : oracle.readAll().split('\n')) {
        const QList<QByteArray> c = line.split('\t');
        if (c.size() < 5 || (c[0] != "F" && c[0] != "D"))
            continue;
        const bool isDir = c[0] == "D";
        expected->append({QString::fromUtf8(c[1]), isDir ? 0 : c[2].toLongLong(), c[4] == "1", false});
        // Counts deleted entries so that a fixture without any fails, since the deleted paths are
        // part of what is tested.
        deleted += c[4] == "1";
    }
    EXPECT_GT(deleted, 0) << "the fixture should hold deleted files";
    const QString part = dir.file(QStringLiteral("part.img"));
    // An empty path tells the caller the disk was not made.
    if (xz.exitCode != 0 || !WriteFile(part, xz.out))
        return {};
    return MakeDisk(dir, part, QStringLiteral("7"));
}

// Runs the same listing and record round trip on both committed exFAT images.
TEST(TreeList, ExFatFixtureFilledThroughExfatFuse)
{
    // Volumes of 512-byte and of 4 KiB sectors.
    for (const char* fixtureName : {"exfat4k", "exfat4ksec"}) {
        const QString name = QString::fromLatin1(fixtureName);
        SCOPED_TRACE(fixtureName);
        fixture::TempDir dir;
        QList<Expected> expected;
        const QString disk = ExFatFixtureDisk(dir, name, &expected);
        ASSERT_FALSE(disk.isEmpty());
        const TreeRun run = RunTree(disk);
        ExpectListing(run, QStringLiteral("ExFat"), expected);
        ExpectSameViaRecord(disk, run);
    }
}

// The full sector scan meets the boot sector of the volume of 4 KiB sectors
// (or, with the main one wiped, its backup 96 disk sectors in) and places the
// volume at its start, once, with its size in 512-byte sectors.
TEST(TreeList, FullScanFindsTheVolumeOf4KSectors)
{
    // Runs once with the volume intact and once with its main boot sector zeroed, so only the
    // backup can place it.
    for (const bool wipeMainBootSector : {false, true}) {
        SCOPED_TRACE(wipeMainBootSector ? "main boot sector wiped" : "intact");
        fixture::TempDir dir;
        QList<Expected> expected;
        const QString disk = ExFatFixtureDisk(dir, QStringLiteral("exfat4ksec"), &expected);
        ASSERT_FALSE(disk.isEmpty());
        if (wipeMainBootSector) {
            QFile f(disk);
            // Byte 2048 × 512 is the partition's first sector, the main boot sector, which is
            // overwritten with 512 zero bytes.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(kStart * 512));
            ASSERT_EQ(f.write(QByteArray(512, '\0')), 512);
        }
        // A full sector scan, whose found lines take the place of partition lines.
        const TreeRun run = RunTree(disk, {QStringLiteral("--list")}, QStringLiteral("scan"));
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_FALSE(run.timings.isEmpty());
        // Partition 0 of the listing is the first found line: the volume itself.
        const qint64 sectors = QFileInfo(dir.file(QStringLiteral("part.img"))).size() / 512;
        EXPECT_EQ(run.timings.first(), QStringLiteral("found\tExFat\tstart 2048\tsectors %1").arg(sectors));
        // Exactly one line may name start 2048, so finding both boot sectors must not place the
        // volume twice.
        EXPECT_EQ(run.timings.filter(QStringLiteral("\tstart 2048\t")).size(), 1) << run.timings.join('\n').toStdString();
        QSet<QString> seen;
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.path.toStdString());
            const auto it = run.entries.find(e.path);
            ASSERT_NE(it, run.entries.end()) << "not listed";
            EXPECT_EQ(it->size, e.size);
            EXPECT_EQ(it->deleted, e.deleted);
            seen.insert(e.path);
        }
        // Every expected path was found. An equal count therefore means nothing else is listed;
        // hidden flags and the file system name are not compared here.
        EXPECT_EQ(run.entries.size(), seen.size());
    }
}

// NTFS image from a committed fixture with a JSON oracle. It covers files with several names, a
// compressed file, deleted filler files and metadata files.
TEST(TreeList, NtfsFixtureFilledThroughNtfs3g)
{
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
        QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    QFile oracleFile(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    ASSERT_TRUE(oracleFile.open(QIODevice::ReadOnly));
    // The oracle's entries array; an empty array fails below rather than passing with nothing
    // checked.
    const QJsonArray entries = QJsonDocument::fromJson(oracleFile.readAll()).object().value(QStringLiteral("entries")).toArray();
    ASSERT_FALSE(entries.isEmpty());
    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(WriteFile(part, xz.out));
    const QString disk = MakeDisk(dir, part, QStringLiteral("7"));
    const TreeRun run = RunTree(disk);

    QList<Expected> expected;
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const bool isDir = e.value(QStringLiteral("dir")).toBool();
        // A compressed file's record holds what it occupies, not its length.
        const qint64 size = isDir ? 0 : e.value(QStringLiteral("compressed")).toBool() ? -1 : e.value(QStringLiteral("size")).toVariant().toLongLong();
        const bool deleted = e.value(QStringLiteral("deleted")).toBool();
        const bool hidden = e.value(QStringLiteral("hidden")).toBool();
        const QJsonArray links = e.value(QStringLiteral("links")).toArray();
        // A file with one name is expected at exactly its oracle path.
        if (links.size() == 1) {
            expected.append({links[0].toObject().value(QStringLiteral("path")).toString(), size, deleted, hidden});
            continue;
        }
        // A file with several names is listed once under each parent folder,
        // under the name its record gives last.
        QSet<QString> names;
        QSet<QString> folders;
        for (const QJsonValue& l : links) {
            const QString path = l.toObject().value(QStringLiteral("path")).toString();
            names.insert(l.toObject().value(QStringLiteral("name")).toString());
            // The parent folder is the path before its last slash, so each folder is looked up
            // once even if it holds several names.
            folders.insert(path.left(path.lastIndexOf(QLatin1Char('/'))));
        }
        for (const QString& folder : folders) {
            QString found;
            for (const QString& name : names) {
                // When more than one name of the record is listed in the folder, the one met last
                // in the set's order is taken.
                if (run.entries.contains(folder + QLatin1Char('/') + name))
                    found = folder + QLatin1Char('/') + name;
            }
            EXPECT_FALSE(found.isEmpty()) << "no name of record " << e.value(QStringLiteral("record")).toInt()
                                          << " under " << folder.toStdString();
            if (!found.isEmpty())
                expected.append({found, size, deleted, hidden});
        }
    }
    // The fill script filled the volume with 16 KiB files f0000.bin, f0001.bin,
    // ... in the folder 填充 until the volume was full (the last one written
    // in part), then deleted them all and the folder; the oracle leaves them
    // out. Later files took some of their records, the rest are listed.
    const QRegularExpression fillerName(QStringLiteral("^填充/f(\\d{4})\\.bin$"));
    // Counts listed filler files and finds the highest filler number, the one written last in
    // part.
    int fillers = 0;
    int lastFiller = -1;
    for (auto it = run.entries.begin(); it != run.entries.end(); ++it) {
        const QRegularExpressionMatch m = fillerName.match(it.key());
        if (m.hasMatch()) {
            ++fillers;
            lastFiller = std::max(lastFiller, m.captured(1).toInt());
        }
    }
    // At least 100 fillers must survive for the deleted-file listing to be tested at scale.
    EXPECT_GE(fillers, 100);
    // The removed filler folder itself is expected as a deleted folder.
    expected.append({QStringLiteral("填充"), 0, true, false});
    for (auto it = run.entries.begin(); it != run.entries.end(); ++it) {
        const QRegularExpressionMatch m = fillerName.match(it.key());
        if (!m.hasMatch())
            continue;
        // Only the highest-numbered filler is partial; its size must be above 0 and at most 16384.
        const bool last = m.captured(1).toInt() == lastFiller;
        if (last) {
            EXPECT_TRUE(it->size > 0 && it->size <= 16384) << it.key().toStdString() << " " << it->size;
        }
        // Fillers are expected as deleted; all but the last one have exactly 16384 bytes.
        expected.append({it.key(), last ? -1 : 16384, true, false});
    }
    // The metadata files sit under "元文件"; these are on every volume.
    for (const char* meta : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "$Bitmap", "$Boot", "$UpCase"})
        EXPECT_TRUE(run.entries.contains(QStringLiteral("元文件/") + QLatin1String(meta))) << meta;
    // Metadata files are checked above by name, so their prefix is exempt from the reverse check.
    ExpectListing(run, QStringLiteral("NTFS"), expected, {QStringLiteral("元文件/")});
    ExpectSameViaRecord(disk, run);
}

// ext3 made by mke2fs lists its files and lost+found, the same directly and through a record.
TEST(TreeList, Ext3MadeWithMke2fsListsTheSameThroughARecord)
{
    fixture::TempDir dir;
    QList<Expected> files = {
        {QStringLiteral("a.txt"), 10, false, false},
        {QStringLiteral("dir/b.bin"), 20000, false, false},
        {QStringLiteral("dir/sub/c.dat"), 5000, false, false},
    };
    const QString src = dir.file(QStringLiteral("src"));
    for (const Expected& f : files)
        ASSERT_TRUE(WriteFile(src + QLatin1Char('/') + f.path, QByteArray(int(f.size), 'x')));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 16 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                                                         QStringLiteral("-d"), src, part}));
    const QString disk = MakeDisk(dir, part, QStringLiteral("83"));
    const TreeRun run = RunTree(disk);
    AddFolders(files);
    files.append({QStringLiteral("lost+found"), 0, false, false});
    ExpectListing(run, QStringLiteral("Ext3"), files);
    ExpectSameViaRecord(disk, run);
}

// A blank image has no partition. The run must fail, with the error from standard error as its
// only timings line and no partition line.
TEST(TreeList, NoPartitionIsAFailureWithItsReason)
{
    fixture::TempDir dir;
    const QString disk = dir.file(QStringLiteral("blank.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(disk, 4 * 1048576));
    const TreeRun run = RunTree(disk);
    EXPECT_NE(run.exitCode, 0);
    ASSERT_EQ(run.timings.size(), 1);
    EXPECT_TRUE(run.timings.first().startsWith(QStringLiteral("error: no partition found"))) << run.timings.first().toStdString();
}

TEST(TreeList, ExitStatusTable)
{
    // The statuses bench/README.md lists, each with its error line: on
    // standard error, so a run whose output goes to a file still shows it.
    fixture::TempDir dir;
    const QString empty = dir.file(QStringLiteral("empty.img"));
    // A zero-length file, which cannot be opened as a disk.
    ASSERT_TRUE(fixture::MakeSparseImage(empty, 0));
    const QString blank = dir.file(QStringLiteral("blank.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(blank, 4 * 1048576));
    // A folder and a file of less than one sector are no disk, as the disk list has it; one sector is one.
    const QString folder = dir.file(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString shortFile = dir.file(QStringLiteral("short.img"));
    // 511 bytes, one short of a sector, against the one-sector file below that opens but holds no
    // partition.
    ASSERT_TRUE(fixture::WriteWholeFile(shortFile, QByteArray(511, 'x')));
    const QString oneSector = dir.file(QStringLiteral("one-sector.img"));
    ASSERT_TRUE(fixture::WriteWholeFile(oneSector, QByteArray(512, 'x')));
    // A named pipe is never opened: its open would wait for a writer.
    const QString pipe = dir.file(QStringLiteral("pipe"));
    // A named pipe made with mode 0600, listed among the cases that must not be opened.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString out = dir.file(QStringLiteral("out"));
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray errorLine;  // its start; empty: none
    };
    // Exit status 1 is an input that cannot be opened, 2 bad arguments with no error line, and 3
    // no partition found.
    const QList<Case> cases = {
        {{QStringLiteral("tree"), dir.file(QStringLiteral("missing.img"))}, 1, "error: cannot open"},
        {{QStringLiteral("tree"), empty}, 1, "error: cannot open"},
        {{QStringLiteral("tree"), QStringLiteral("/dev/null")}, 1, "error: cannot open /dev/null (is a character device)"},
        {{QStringLiteral("tree"), pipe}, 1, "error: cannot open " + pipe.toLocal8Bit() + " (is a named pipe)"},
        {{QStringLiteral("scan"), pipe}, 1, "error: cannot open " + pipe.toLocal8Bit() + " (is a named pipe)"},
        {{QStringLiteral("tree"), folder}, 1, "error: cannot open " + folder.toLocal8Bit() + " (is a directory)"},
        {{QStringLiteral("tree"), shortFile}, 1, "error: cannot open " + shortFile.toLocal8Bit() + " (holds no sectors)"},
        {{QStringLiteral("copy"), folder, out}, 1, "error: cannot open"},
        {{QStringLiteral("scan"), shortFile}, 1, "error: cannot open"},
        {{QStringLiteral("search"), folder}, 1, "error: cannot open"},
        {{QStringLiteral("tree"), oneSector}, 3, "error: no partition found"},
        {{QStringLiteral("tree"), blank, QStringLiteral("--run-timeout"), QStringLiteral("0")}, 2, ""},
        {{QStringLiteral("tree"), blank, QStringLiteral("--bogus")}, 2, ""},
        {{QStringLiteral("tree"), blank, QStringLiteral("--run-timeout"), QStringLiteral("60")}, 3, "error: no partition found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        // Runs the tool directly so that standard output and standard error can be read apart.
        p.start(QStringLiteral(RECOVERY_BENCH_EXE), c.args);
        // Each case must end within 60 seconds; a hang, for example on opening the pipe, fails
        // here.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QByteArray stdOut = p.readAllStandardOutput();
        const QList<QByteArray> errLines = p.readAllStandardError().split('\n');
        // Error lines belong on standard error only, whether at the start of output or on a later
        // line.
        EXPECT_FALSE(stdOut.startsWith("error:") || stdOut.contains("\nerror:")) << stdOut.toStdString();
        QList<QByteArray> errors;
        for (const QByteArray& line : errLines) {
            if (line.startsWith("error:"))
                errors << line;
        }
        // An empty expected line means the run must print no error line at all.
        if (c.errorLine.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.value(0).toStdString();
        } else {
            // Exactly one error line, and it must begin with the expected text.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.first().startsWith(c.errorLine)) << errors.first().toStdString();
        }
    }
}

#else

// Stands in when the bench tool is not built, so the skip shows up in the test report.
TEST(TreeList, NeedsTheBenchTool)
{
    GTEST_SKIP() << "built without the benchmarks (RECOVER_BUILD_BENCH=OFF)";
}

#endif

}  // namespace
