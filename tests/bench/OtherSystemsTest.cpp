// Disks as other systems leave them, each made by the real tools, listed by
// `recovery_bench tree --list` and copied by `recovery_bench copy` next to The
// Sleuth Kit: the listing must equal `fls -r -p -l` and the copy must equal
// `tsk_recover -e` byte for byte. Where the case is about the full scan, the
// full scan of the damaged copy must list what the fast scan of the intact
// disk lists.
//   - NTFS with 512-byte clusters whose $MFT has runs of an odd number of
//     clusters (1 KiB records straddle two runs);
//   - NTFS whose user records have the short header of NTFS 3.0 and the
//     Linux ntfs3 driver (no record number), a file of 100 hard links among them;
//   - NTFS with compressed files at the end of each run of a fragmented $MFT;
//   - NTFS whose $MFT a writer split: records 0-15 apart from the rest, and a
//     record 0 whose second run names the wrong clusters;
//   - NTFS of 512-byte clusters whose record 0 straddles two $MFT runs (a
//     stale second half left after its first), or whose second run names a
//     place ten sectors off inside the moved records, boot sectors kept or
//     zeroed, with 120 files and on a fresh 27-record $MFT; or whose second
//     run names its first, or with copies of record 0 whose runs each name
//     the moved records;
//   - FAT32 over a whole disk with its main boot sector zeroed;
//   - FAT32 whose volume label (fatlabel) lies right after deleted long names;
//   - Ext without the filetype feature (revision 0, and -O ^filetype);
//   - a one-group ext4 whose partition table is wiped;
//   - FAT32 folders hidden with their "." and ".." entries marked hidden too.
#include "BenchProcess.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

#ifdef RECOVERY_BENCH_EXE

namespace {

const QString kMetaFolder = QStringLiteral("元文件");

struct Entry {
    qint64 size = 0;  // 0 for folders
    bool deleted = false;
    bool operator==(const Entry& o) const { return size == o.size && deleted == o.deleted; }
};
using Listing = QMap<QString, Entry>;

std::string Describe(const Entry& e)
{
    return std::to_string(e.size) + (e.deleted ? " deleted" : "");
}

// `recovery_bench tree|scan IMAGE --list`: partition 0 (the first one found),
// the meta folder left out unless asked for. Empty when the run failed or
// found nothing.
Listing OurListing(const QString& disk, const QString& command, bool withMeta = false)
{
    const benchproc::Output run = benchproc::Run(
        {command, disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("120")}, 180000);
    EXPECT_TRUE(run.finished);
    Listing out;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() != 6 || c[0] != QLatin1String("0"))
            continue;
        if (!withMeta && (c[2] == kMetaFolder || c[2].startsWith(kMetaFolder + QLatin1Char('/'))))
            continue;
        out.insert(c[2], {c[3].toLongLong(), c[4] == QLatin1String("1")});
    }
    return out;
}

// `fls -r -p -l`: "<type> [*] <inode>:\t<path>\t<4 times>\t<size>\t<uid>\t<gid>",
// without The Sleuth Kit's own virtual files, NTFS metadata files and named
// streams, and volume-label entries.
Listing FlsListing(const QString& image, qint64 offset, bool ntfs)
{
    const fixture::ToolResult r =
        fixture::Run(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("-l"),
                                             QStringLiteral("-o"), QString::number(offset), image});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    Listing out;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() < 7 || c[0].startsWith(QLatin1String("v/v")) || c[0].startsWith(QLatin1String("V/V"))
            || c[1].endsWith(QLatin1String("(Volume Label Entry)")) || c[1].startsWith(QLatin1String("$OrphanFiles")))
            continue;
        if (ntfs && (c[1].startsWith(QLatin1Char('$')) || c[1].section(QLatin1Char('/'), -1).contains(QLatin1Char(':'))))
            continue;
        // "<entry type>/<inode type>": either may be "-" (a deleted folder,
        // an entry without a type byte).
        const QString type = c[0].section(QLatin1Char(' '), 0, 0);
        const bool folder = type.startsWith(QLatin1String("d/")) || type.endsWith(QLatin1String("/d"));
        out.insert(c[1], {folder ? 0 : c[6].toLongLong(), c[0].contains(QLatin1Char('*'))});
    }
    return out;
}

void ExpectSameListing(const Listing& got, const Listing& want)
{
    EXPECT_FALSE(want.isEmpty());
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        if (!got.contains(it.key()))
            ADD_FAILURE() << "missing " << it.key().toStdString() << " (" << Describe(it.value()) << ")";
        else if (!(got.value(it.key()) == it.value()))
            ADD_FAILURE() << it.key().toStdString() << ": " << Describe(got.value(it.key())) << ", want "
                          << Describe(it.value());
    }
    for (auto it = got.constBegin(); it != got.constEnd(); ++it)
        if (!want.contains(it.key()))
            ADD_FAILURE() << "unexpected " << it.key().toStdString() << " (" << Describe(it.value()) << ")";
}

// Every file under root by its relative path, with its SHA-256; the meta
// folder left out.
QMap<QString, QByteArray> FilesUnder(const QString& root)
{
    QMap<QString, QByteArray> out;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (!rel.startsWith(kMetaFolder + QLatin1Char('/')))
            out.insert(rel, fixture::Sha256File(it.filePath()));
    }
    return out;
}

// The names of each NTFS file of several hard links, by `fls -r -p`'s inode
// (metadata files and named streams left out).
QList<QStringList> FlsLinkGroups(const QString& image)
{
    const fixture::ToolResult r = fixture::Run(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), image});
    QMap<QString, QStringList> byInode;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString path = line.section(QLatin1Char('\t'), 1);
        if (path.startsWith(QLatin1Char('$')) || path.section(QLatin1Char('/'), -1).contains(QLatin1Char(':')))
            continue;
        const QString inode = line.section(QLatin1Char('\t'), 0, 0).section(QLatin1Char(' '), -1).section(QLatin1Char('-'), 0, 0);
        byInode[inode] << path;
    }
    QList<QStringList> groups;
    for (const QStringList& names : byInode)
        if (names.size() > 1)
            groups << names;
    return groups;
}

// A file of several names is listed and copied under one of them: exactly
// one of each group's names must be in got; want keeps only that one.
template <typename Map>
Map OneNamePerLink(Map want, const Map& got, const QList<QStringList>& links)
{
    for (const QStringList& names : links) {
        QStringList present;
        for (const QString& n : names)
            if (got.contains(n))
                present << n;
        EXPECT_EQ(present.size(), 1) << names.first().toStdString() << ": " << present.size() << " of its names";
        const QString kept = present.isEmpty() ? names.first() : present.first();
        for (const QString& n : names)
            if (n != kept)
                want.remove(n);
    }
    return want;
}

// `recovery_bench copy` (with extra) and `tsk_recover -e` give the same
// files, byte for byte (a file of several hard links under one of its
// names). Our copy lands in dir's folder `ours`; what it wrote is returned.
QMap<QString, QByteArray> ExpectSameCopy(const fixture::TempDir& dir, const QString& disk, qint64 offset,
                                         const QList<QStringList>& links = {}, const QStringList& extra = {},
                                         const QString& ours = QStringLiteral("copy-ours"))
{
    const QString theirs = dir.file(ours + QStringLiteral("-tsk"));
    const benchproc::Output run = benchproc::Copy(disk, dir.file(ours), extra);
    if (!run.finished) {
        ADD_FAILURE() << "the copy did not end";
        return {};
    }
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QLatin1String("bad\t"))) << run.out.toStdString();
    if (!fixture::RunOk(QStringLiteral("tsk_recover"),
                        {QStringLiteral("-e"), QStringLiteral("-o"), QString::number(offset), disk, theirs})) {
        ADD_FAILURE() << "tsk_recover failed";
        return {};
    }
    const QMap<QString, QByteArray> got = FilesUnder(dir.file(ours));
    const QMap<QString, QByteArray> want = OneNamePerLink(FilesUnder(theirs), got, links);
    EXPECT_FALSE(want.isEmpty());
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        if (!got.contains(it.key()))
            ADD_FAILURE() << "not copied: " << it.key().toStdString();
        else if (got.value(it.key()) != it.value())
            ADD_FAILURE() << "other bytes: " << it.key().toStdString();
    }
    // tsk_recover writes no empty files.
    const QByteArray empty = fixture::Sha256(QByteArray());
    for (auto it = got.constBegin(); it != got.constEnd(); ++it)
        if (!want.contains(it.key()) && it.value() != empty)
            ADD_FAILURE() << "copied, not by tsk_recover: " << it.key().toStdString();
    return got;
}

bool HaveSleuthKit()
{
    return fixture::HaveTool(QStringLiteral("fls")) && fixture::HaveTool(QStringLiteral("tsk_recover"));
}

// A committed fixture (path under the fixture folder, .xz) unpacked into
// dir; empty when xz failed.
QString Unpacked(const fixture::TempDir& dir, const QString& fixturePath)
{
    const QString image = dir.file(QFileInfo(fixturePath).completeBaseName());
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/") + fixturePath});
    return xz.exitCode == 0 && fixture::WriteWholeFile(image, xz.out) ? image : QString();
}

// n little-endian bytes of b at at.
quint64 Le(const QByteArray& b, int at, int n)
{
    quint64 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Where an NTFS volume at the image's start keeps its $MFT, in bytes, by its
// boot sector; 0 when sector 0 is no NTFS boot sector.
qint64 MftByteOffset(const QString& image)
{
    const QByteArray boot = fixture::ReadFileRange(image, 0, 512);
    if (boot.size() < 512 || boot.mid(3, 4) != QByteArray("NTFS"))
        return 0;
    return qint64(Le(boot, 0x30, 8)) * qint64(Le(boot, 11, 2)) * quint8(boot[13]);
}

bool ZeroSectors(const QString& image, qint64 first, int count)
{
    return fixture::PatchFile(image, first * 512, QByteArray(count * 512, '\0'));
}

// The cluster counts of the $MFT's runs, by ntfsinfo's run list of record 0
// (VCN, LCN, length).
QList<qint64> MftRunLengths(const QString& image)
{
    const fixture::ToolResult info = fixture::Run(
        QStringLiteral("ntfsinfo"), {QStringLiteral("-i"), QStringLiteral("0"), QStringLiteral("-v"), image});
    const QString data = QString::fromUtf8(info.out).section(QStringLiteral("Dumping attribute $DATA"), 1)
                             .section(QStringLiteral("Dumping attribute"), 0, 0);
    QList<qint64> lengths;
    for (const QString& line : data.split(QLatin1Char('\n'))) {
        const QStringList c = line.trimmed().split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (c.size() == 3 && c[0].startsWith(QLatin1String("0x")))
            lengths << c[2].toLongLong(nullptr, 16);
    }
    return lengths;
}

// The "found" lines of `recovery_bench scan DISK --list`: (start, sectors) of
// each volume of the given file system.
QList<QPair<qint64, qint64>> FoundVolumes(const QString& disk, const QString& fs)
{
    const benchproc::Output run = benchproc::Run(
        {QStringLiteral("scan"), disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("120")},
        180000);
    EXPECT_TRUE(run.finished);
    QList<QPair<qint64, qint64>> out;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 4 && c[0] == QLatin1String("found") && c[1] == fs)
            out.append({c[2].section(QLatin1Char(' '), 1).toLongLong(), c[3].section(QLatin1Char(' '), 1).toLongLong()});
    }
    return out;
}

QString CopyOf(const fixture::TempDir& dir, const QString& image, const QString& name)
{
    const QString copy = dir.file(name);
    QFile::remove(copy);
    return QFile::copy(image, copy) ? copy : QString();
}

const QStringList kMtoolsEnv = {QStringLiteral("MTOOLS_SKIP_CHECK=1")};

// A FAT32 volume over the whole image (no partition table) of 512-byte
// clusters, filled from src by mcopy.
bool MakeFat32(const QString& image, qint64 bytes, const QStringList& extra, const QString& src)
{
    if (!fixture::MakeSparseImage(image, bytes))
        return false;
    if (!fixture::RunOk(QStringLiteral("mkfs.fat"),
                        QStringList{QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1")}
                            + extra + QStringList{image}))
        return false;
    const QStringList top = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList args{QStringLiteral("-s"), QStringLiteral("-i"), image};
    for (const QString& t : top)
        args << src + QLatin1Char('/') + t;
    args << QStringLiteral("::/");
    return top.isEmpty() || fixture::RunOk(QStringLiteral("mcopy"), args, kMtoolsEnv);
}

QMap<QString, QByteArray> SampleTree(const QString& prefix)
{
    QMap<QString, QByteArray> files;
    int n = 0;
    // ASCII names: the images are made from names this process writes.
    for (const char* dir : {"Documents", "Documents/Quarterly reports", "Photos/2024 Holiday", "Long folder name here"}) {
        for (qint64 size : {0, 700, 4097, 70000}) {
            const QString path = QStringLiteral("%1/%2 file %3.bin").arg(QLatin1String(dir), prefix).arg(size);
            files.insert(path, images::PatternBytes(size, ++n));
        }
    }
    files.insert(QStringLiteral("readme.txt"), images::PatternBytes(1234, 99));
    return files;
}

}  // namespace

TEST(OtherSystems, NtfsWithOddClusterMftRunsListsAndCopiesEveryRecord)
{
    if (!HaveSleuthKit() || !fixture::HaveTool(QStringLiteral("ntfsinfo")))
        GTEST_SKIP() << "The Sleuth Kit or ntfs-3g's tools are missing";
    fixture::TempDir dir;
    const QString image = Unpacked(dir, QStringLiteral("ntfs-odd-runs/oddruns.img.xz"));
    ASSERT_FALSE(image.isEmpty());
    // The state the case needs: a $MFT run of an odd number of clusters with
    // another run after it.
    const QList<qint64> lengths = MftRunLengths(image);
    ASSERT_GE(lengths.size(), 2);
    bool oddBeforeLast = false;
    for (int i = 0; i + 1 < lengths.size(); ++i)
        oddBeforeLast = oddBeforeLast || lengths[i] % 2 == 1;
    ASSERT_TRUE(oddBeforeLast) << "the fixture's $MFT has no odd run before its last";

    const Listing want = FlsListing(image, 0, true);
    ASSERT_GT(want.size(), 1000);
    const Listing intact = OurListing(image, QStringLiteral("tree"));
    ExpectSameListing(intact, want);
    ExpectSameCopy(dir, image, 0);

    // The full scan finds records by their first sector, never one that
    // straddles two runs: record 0's runs place the rest, the main boot
    // sector gone or not.
    ExpectSameListing(OurListing(image, QStringLiteral("scan")), intact);
    const QString wiped = CopyOf(dir, image, QStringLiteral("wiped.img"));
    ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
    ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), intact);
}

// Records with the short header carry no record number: each takes the
// number of its place, in the tree, the copy and the full scan alike.
TEST(OtherSystems, NtfsShortRecordHeadersListAndCopyEveryFile)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    const struct {
        const char* fixture;
        qint64 firstShort;  // the records from here on have the short header
    } cases[] = {
        {"ntfs-short/shortheader.img.xz", 64},  // as ntfs3 leaves a volume: the records it wrote
        {"ntfs-short/allshort.img.xz", 0},      // as NTFS 3.0 does: every record, the $MFT's too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        fixture::TempDir dir;
        const QString image = Unpacked(dir, QLatin1String(c.fixture));
        ASSERT_FALSE(image.isEmpty());
        // The state the case needs: short headers from firstShort on, and
        // the number at 0x2C of the linked file's base record not its own.
        const qint64 mft = MftByteOffset(image);
        ASSERT_GT(mft, 0);
        const QList<QStringList> links = FlsLinkGroups(image);
        ASSERT_EQ(links.size(), 1);
        ASSERT_EQ(links.first().size(), 100);
        const fixture::ToolResult ifind =
            fixture::Run(QStringLiteral("ifind"), {QStringLiteral("-n"), QStringLiteral("1.txt"), image});
        const qint64 linked = QString::fromUtf8(ifind.out).section(QLatin1Char('-'), 0, 0).trimmed().toLongLong();
        ASSERT_GE(linked, 64);
        for (qint64 r = c.firstShort; r <= linked + 1; ++r) {
            const QByteArray rec = fixture::ReadFileRange(image, mft + 1024 * r, 1024);
            ASSERT_EQ(rec.left(4), QByteArray("FILE")) << r;
            ASSERT_EQ(Le(rec, 4, 2), 0x2Au) << r;
            if (r == linked) {
                ASSERT_NE(Le(rec, 0x2C, 4), quint64(linked));
            }
        }

        const Listing intact = OurListing(image, QStringLiteral("tree"));
        const Listing want = OneNamePerLink(FlsListing(image, 0, true), intact, links);
        ExpectSameListing(intact, want);
        ExpectSameCopy(dir, image, 0, links);

        // The full scan places the records without a number by the run they
        // continue, the boot sector there or not.
        ExpectSameListing(OurListing(image, QStringLiteral("scan")), want);
        const QString wiped = CopyOf(dir, image, QStringLiteral("wiped.img"));
        ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
        ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), want);
    }
}

TEST(OtherSystems, NtfsWithCompressedFilesAndAFragmentedMftIsListedWholeByTheFullScan)
{
    if (!HaveSleuthKit() || !fixture::HaveTool(QStringLiteral("ntfsinfo")))
        GTEST_SKIP() << "The Sleuth Kit or ntfs-3g's tools are missing";
    fixture::TempDir dir;
    const QString image = Unpacked(dir, QStringLiteral("ntfs-compressed/compressed.img.xz"));
    ASSERT_FALSE(image.isEmpty());
    // The state the case needs: a $MFT in several runs, and files of the last
    // compressed folder (made last in the $MFT) flagged compressed.
    ASSERT_GE(MftRunLengths(image).size(), 4);
    const fixture::ToolResult file = fixture::Run(
        QStringLiteral("ntfsinfo"), {QStringLiteral("-F"), QStringLiteral("/压缩3/c3_19.txt"), image});
    ASSERT_TRUE(file.out.contains("COMPRESSED")) << file.out.toStdString();

    // The fast scan lists what The Sleuth Kit lists (a compressed file's size
    // is that of the clusters it takes, which is what the copy writes).
    const Listing intact = OurListing(image, QStringLiteral("tree"));
    EXPECT_EQ(intact.keys(), FlsListing(image, 0, true).keys());
    ASSERT_TRUE(intact.contains(QStringLiteral("压缩3/c3_19.txt")));
    // Records of compressed files extend the runs the scan finds, and record
    // 0's runs place the $MFT's pieces, short ones too, as far as the disk
    // bears them out: with and without the main boot sector.
    ExpectSameListing(OurListing(image, QStringLiteral("scan")), intact);
    const QString wiped = CopyOf(dir, image, QStringLiteral("wiped.img"));
    ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
    ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), intact);
}

TEST(OtherSystems, NtfsWithASplitMftIsPlacedByRecordZerosRunsOnlyWhereTheDiskBearsThemOut)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    fixture::TempDir dir;
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("tar"),
                               {QStringLiteral("-xJf"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-mft-split/split.tar.xz"),
                                QStringLiteral("-C"), dir.path()}));
    constexpr qint64 kStart = 2048;
    constexpr qint64 kSectors = 131072;  // the partition the volume was made in
    const QString intactImage = dir.file(QStringLiteral("intact.img"));
    const Listing intact = OurListing(intactImage, QStringLiteral("tree"));
    ExpectSameListing(intact, FlsListing(intactImage, kStart, true));
    ASSERT_GT(intact.size(), 130);
    // Records 0 to 15 apart from 16 on (Windows XP): the short first run
    // starts the volume because its runs place the long one where it lies.
    const QString apart = dir.file(QStringLiteral("apart.img"));
    ExpectSameListing(FlsListing(apart, kStart, true), FlsListing(intactImage, kStart, true));
    ExpectSameListing(OurListing(apart, QStringLiteral("tree")), intact);
    ExpectSameListing(OurListing(apart, QStringLiteral("scan")), intact);
    const QList<QPair<qint64, qint64>> apartFound = FoundVolumes(apart, QStringLiteral("NTFS"));
    ASSERT_FALSE(apartFound.isEmpty());
    EXPECT_EQ(apartFound.first().first, kStart);
    // Record 0's second run names zeroed clusters, the records lie elsewhere,
    // the boot sector is gone: the runs are taken only as far as they agree,
    // the rest is placed from the records found.
    const QString disagree = dir.file(QStringLiteral("disagree.img"));
    ExpectSameListing(OurListing(disagree, QStringLiteral("scan")), intact);
    const QList<QPair<qint64, qint64>> disagreeFound = FoundVolumes(disagree, QStringLiteral("NTFS"));
    ASSERT_FALSE(disagreeFound.isEmpty());
    // The backup boot sector in the volume's last sector gives its size as
    // the main one would: the sectors before the backup.
    EXPECT_EQ(disagreeFound.first(), qMakePair(kStart, kSectors - 1));
    // Record 0 itself in two runs (its first half is the whole first run),
    // the boot sector gone: its second half is read where its own runs put
    // it, and the volume starts from it; the mirror's whole copy of record 0
    // starts none.
    const QString straddle = dir.file(QStringLiteral("straddle.img"));
    ASSERT_EQ(fixture::ReadFileRange(straddle, kStart * 512, 512), QByteArray(512, '\0'));
    ExpectSameListing(OurListing(straddle, QStringLiteral("scan")), intact);
    EXPECT_EQ(FoundVolumes(straddle, QStringLiteral("NTFS")), (QList<QPair<qint64, qint64>>{{kStart, kSectors - 1}}));
}

TEST(OtherSystems, NtfsOfSmallClustersWhoseRecordZeroStraddlesOrDisagreesIsCopiedWholeByTheFullScan)
{
    for (const char* tool : {"mkntfs", "ntfscp", "sfdisk", "python3"})
        if (!fixture::HaveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is missing";
    fixture::TempDir dir;
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("bash"),
                               {QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs512-split/make.sh"), dir.path()}));
    constexpr qint64 kStart = 2048;
    constexpr qint64 kBootSize = 131071;  // what mkntfs writes: the partition less the backup boot sector
    constexpr qint64 kBitmapSize = 131072;
    const QMap<QString, QByteArray> went = FilesUnder(dir.file(QStringLiteral("files")));
    ASSERT_EQ(went.size(), 120);
    // The state each case needs, checked in the bytes: record 0's first half
    // alone in a first run of one cluster, with the old second half still
    // after it (the two sectors read as one record 0 whose runs no longer
    // name the second).
    const QByteArray head = fixture::ReadFileRange(dir.file(QStringLiteral("straddle.img")), (kStart + 32) * 512, 1024);
    ASSERT_EQ(head.left(4), QByteArray("FILE"));
    ASSERT_EQ(head.mid(510, 2), head.mid(1022, 2)) << "the sector after the first half ends as a second half";
    ASSERT_EQ(fixture::ReadFileRange(dir.file(QStringLiteral("straddle.img")), (kStart + 34) * 512, 4), QByteArray(4, '\0'));

    struct Case {
        const char* image;
        qint64 sectors;  // of the one volume found at kStart
        bool files;      // the 120 files, or the fresh volume's listing
    };
    const Case cases[] = {
        {"straddle.img", kBootSize, true},
        {"straddle-zb.img", kBitmapSize, true},
        {"disagree-zb.img", kBitmapSize, true},
        {"alone.img", kBootSize, true},
        {"four-zb.img", kBitmapSize, true},
        {"third-straddles-zb.img", kBitmapSize, true},
        {"third-disagree-zb.img", kBitmapSize, true},
        {"old-copies.img", kBootSize, true},
        {"before.img", kBootSize, true},
        {"straddle-disagree.img", kBootSize, true},
        {"straddle-disagree-bk.img", kBootSize, true},
        {"four-disagree.img", kBootSize, true},
        {"four-disagree-zb.img", kBitmapSize, true},
        {"eight-disagree-zb.img", kBitmapSize, true},
        {"old-copies-disagree.img", kBootSize, true},
        {"old-copies-disagree-zb.img", kBitmapSize, true},
        // Record 0's second run names its first: only its first half and
        // the records found place the volume, never a guessed start.
        {"straddle-tail-zb.img", kBitmapSize, true},
        {"straddle-tail-gone-zb.img", kBitmapSize, true},
        // Copies of record 0 whose runs each put the moved records where
        // they lie add no volume, before the $MFT or after it.
        {"copies-after-zb.img", kBitmapSize, true},
        {"copies-before-zb.img", kBitmapSize, true},
        {"straddle-copies-before-zb.img", kBitmapSize, true},
        {"fresh-straddle.img", kBootSize, false},
        {"fresh-alone-zb.img", kBitmapSize, false},
        {"fresh-straddle-zb.img", kBitmapSize, false},
        {"fresh-disagree-zb.img", kBitmapSize, false},
        {"fresh-past15.img", kBootSize, false},
        {"fresh-past15-zb.img", kBitmapSize, false},
        {"fresh-straddle-tail-zb.img", kBitmapSize, false},
    };
    const Listing fresh = OurListing(dir.file(QStringLiteral("fresh.img")), QStringLiteral("scan"), true);
    ASSERT_TRUE(fresh.contains(QStringLiteral("元文件/$Extend/$Reparse"))) << "the fresh volume's 27 records";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const QString disk = dir.file(QString::fromLatin1(c.image));
        // One volume, where its boot sector or its records put it: never
        // one at 0 with 0 sectors.
        EXPECT_EQ(FoundVolumes(disk, QStringLiteral("NTFS")), (QList<QPair<qint64, qint64>>{{kStart, c.sectors}}));
        if (!c.files) {
            ExpectSameListing(OurListing(disk, QStringLiteral("scan"), true), fresh);
            continue;
        }
        const QString out = dir.file(QStringLiteral("copy-") + QString::fromLatin1(c.image));
        const benchproc::Output run = benchproc::Copy(disk, out, {QStringLiteral("--full")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        QMap<QString, QByteArray> byName;
        const QMap<QString, QByteArray> got = FilesUnder(out);
        for (auto it = got.constBegin(); it != got.constEnd(); ++it)
            byName.insert(QFileInfo(it.key()).fileName(), it.value());
        int same = 0;
        for (auto it = went.constBegin(); it != went.constEnd(); ++it)
            same += byName.value(it.key()) == it.value() ? 1 : 0;
        EXPECT_EQ(same, went.size());
    }
}

// A small file of many names whose resident $DATA lies in an extension
// record, as ntfs3 and Windows leave it: the copy takes its bytes from that
// record, not from the base record at the same offset, in the copy of the
// tree and of the full scan alike.
TEST(OtherSystems, NtfsResidentDataInAnExtensionRecordIsCopiedFromThatRecord)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    fixture::TempDir dir;
    const QString image = Unpacked(dir, QStringLiteral("ntfs-resident-ext/residentext.img.xz"));
    ASSERT_FALSE(image.isEmpty());
    const QList<QStringList> links = FlsLinkGroups(image);
    ASSERT_EQ(links.size(), 1);
    ASSERT_EQ(links.first().size(), 100);
    // The state the case needs: The Sleuth Kit reads the 4 bytes that went
    // in from a resident $DATA, and the base record holds no $DATA.
    const QByteArray content("123\n");
    const fixture::ToolResult ifind =
        fixture::Run(QStringLiteral("ifind"), {QStringLiteral("-n"), QStringLiteral("1.txt"), image});
    const QString linked = QString::fromUtf8(ifind.out).section(QLatin1Char('-'), 0, 0).trimmed();
    ASSERT_GE(linked.toLongLong(), 16);
    ASSERT_EQ(fixture::Run(QStringLiteral("icat"), {image, linked}).out, content);
    const fixture::ToolResult istat = fixture::Run(QStringLiteral("istat"), {image, linked});
    const QRegularExpression residentData(QStringLiteral("\\$DATA \\(128-\\d+\\)\\s+Name: N/A\\s+Resident\\s+size: 4\\b"));
    ASSERT_TRUE(QString::fromUtf8(istat.out).contains(residentData)) << istat.out.toStdString();
    const qint64 mft = MftByteOffset(image);
    ASSERT_GT(mft, 0);
    QByteArray base = fixture::ReadFileRange(image, mft + 1024 * linked.toLongLong(), 1024);
    ASSERT_EQ(base.left(4), QByteArray("FILE"));
    const int usa = int(Le(base, 4, 2));
    base.replace(510, 2, base.mid(usa + 2, 2));
    base.replace(1022, 2, base.mid(usa + 4, 2));
    QList<quint64> types;
    for (int at = int(Le(base, 0x14, 2)); at + 8 <= 1024 && Le(base, at, 4) != 0xFFFFFFFFu && types.size() < 64;
         at += int(Le(base, at + 4, 4))) {
        types << Le(base, at, 4);
        if (Le(base, at + 4, 4) < 16)
            break;
    }
    ASSERT_TRUE(types.contains(0x20));
    ASSERT_FALSE(types.contains(0x80));

    const Listing intact = OurListing(image, QStringLiteral("tree"));
    ExpectSameListing(intact, OneNamePerLink(FlsListing(image, 0, true), intact, links));
    const QByteArray want = fixture::Sha256(content);
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--full")}}) {
        SCOPED_TRACE(extra.join(QLatin1Char(' ')).toStdString());
        const QString ours = extra.isEmpty() ? QStringLiteral("copy-tree") : QStringLiteral("copy-full");
        const QMap<QString, QByteArray> got = ExpectSameCopy(dir, image, 0, links, extra, ours);
        int copies = 0;
        for (const QString& name : links.first())
            if (got.contains(name)) {
                EXPECT_EQ(got.value(name), want) << name.toStdString();
                ++copies;
            }
        EXPECT_EQ(copies, 1);
    }
}

TEST(OtherSystems, Fat32OverAWholeDiskIsFoundByItsBackupBootSector)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    ASSERT_TRUE(images::WriteTree(src, SampleTree(QStringLiteral("card"))));
    const QString disk = dir.file(QStringLiteral("card.img"));
    ASSERT_TRUE(MakeFat32(disk, 64 * 1048576, {}, src));

    const Listing intact = OurListing(disk, QStringLiteral("tree"));
    ExpectSameListing(intact, FlsListing(disk, 0, false));
    ExpectSameCopy(dir, disk, 0);

    // The main boot sector gone: the backup at sector 6 places the volume,
    // which ends where the disk ends.
    const QString wiped = CopyOf(dir, disk, QStringLiteral("wiped.img"));
    ASSERT_FALSE(wiped.isEmpty());
    ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
    ASSERT_EQ(fixture::ReadFileRange(wiped, 6 * 512 + 82, 5), QByteArray("FAT32"));
    ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), intact);
}

TEST(OtherSystems, Fat32LabelAfterDeletedLongNamesIsNoFile)
{
    if (!HaveSleuthKit() || !fixture::HaveTool(QStringLiteral("fatlabel")))
        GTEST_SKIP() << "The Sleuth Kit or fatlabel is missing";
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("A long name that goes first.txt"), images::PatternBytes(3000, 1));
    files.insert(QStringLiteral("Kept Folder/Another long name.txt"), images::PatternBytes(600, 2));
    ASSERT_TRUE(images::WriteTree(src, files));
    const QString disk = dir.file(QStringLiteral("label.img"));
    ASSERT_TRUE(MakeFat32(disk, 64 * 1048576, {}, src));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"),
                               {QStringLiteral("-i"), disk, QStringLiteral("::/A long name that goes first.txt")}, kMtoolsEnv));
    // fatlabel writes the label into the first free entry: the deleted short
    // entry right after the deleted long-name entries. The next folder has a
    // long name of its own, which The Sleuth Kit then gives it.
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("fatlabel"), {disk, QStringLiteral("BACKUP")}));
    const fixture::ToolResult fls = fixture::Run(QStringLiteral("fls"), {disk});
    ASSERT_TRUE(QString::fromUtf8(fls.out).contains(QLatin1String("BACKUP      (Volume Label Entry)")));

    ExpectSameListing(OurListing(disk, QStringLiteral("tree")), FlsListing(disk, 0, false));
    ExpectSameCopy(dir, disk, 0);
}

TEST(OtherSystems, ExtWithoutFileTypesTakesTypesFromTheInodes)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    struct Case {
        const char* name;
        QStringList mkfs;
    };
    const Case cases[] = {
        {"revision 0", {QStringLiteral("-t"), QStringLiteral("ext2"), QStringLiteral("-r"), QStringLiteral("0")}},
        {"ext4 -O ^filetype", {QStringLiteral("-t"), QStringLiteral("ext4"), QStringLiteral("-O"), QStringLiteral("^filetype")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const QString src = dir.file(QStringLiteral("src"));
        ASSERT_TRUE(images::WriteTree(src, SampleTree(QStringLiteral("ext"))));
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, 32 * 1048576));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"),
                                   QStringList{QStringLiteral("-q"), QStringLiteral("-F")} + c.mkfs
                                       + QStringList{QStringLiteral("-d"), src, part}));
        const fixture::ToolResult features =
            fixture::Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("features"), part});
        ASSERT_FALSE(QString::fromUtf8(features.out).contains(QLatin1String("filetype")));
        const QString disk = images::MakeDisk(dir, part, 65536, QStringLiteral("83"));
        ASSERT_FALSE(disk.isEmpty());
        ExpectSameListing(OurListing(disk, QStringLiteral("tree")), FlsListing(disk, images::kPartStart, false));
        ExpectSameCopy(dir, disk, images::kPartStart);
    }
}

TEST(OtherSystems, OneGroupExtIsFoundByTheFullScan)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    ASSERT_TRUE(images::WriteTree(src, SampleTree(QStringLiteral("small"))));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, 6 * 1048576));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                                          QStringLiteral("ext4"), QStringLiteral("-d"), src, part}));
    const fixture::ToolResult stats = fixture::Run(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), part});
    const qint64 blocks = images::ReportValue(stats.out, QStringLiteral("Block count:"));
    const qint64 perGroup = images::ReportValue(stats.out, QStringLiteral("Blocks per group:"));
    ASSERT_LE(blocks, perGroup) << "the volume has more than one group";
    const QString disk = images::MakeDisk(dir, part, 12288, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());

    const Listing intact = OurListing(disk, QStringLiteral("tree"));
    ExpectSameListing(intact, FlsListing(disk, images::kPartStart, false));
    ExpectSameCopy(dir, disk, images::kPartStart);

    const QString wiped = CopyOf(dir, disk, QStringLiteral("wiped.img"));
    ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
    ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), intact);
}

TEST(OtherSystems, Fat32FoldersWithHiddenDotEntriesAreRead)
{
    if (!HaveSleuthKit())
        GTEST_SKIP() << "The Sleuth Kit is missing";
    fixture::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    QMap<QString, QByteArray> files = SampleTree(QStringLiteral("mac"));
    files.insert(QStringLiteral(".Trashes/501/gone.txt"), images::PatternBytes(900, 7));
    files.insert(QStringLiteral(".fseventsd/0000000000000001"), images::PatternBytes(300, 8));
    ASSERT_TRUE(images::WriteTree(src, files));
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(MakeFat32(part, 64 * 1048576, {}, src));
    for (const char* folder : {"::/.Trashes", "::/.fseventsd", "::/Documents"})
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mattrib"), {QStringLiteral("-i"), part, QStringLiteral("+h"),
                                                               QLatin1String(folder)}, kMtoolsEnv));
    ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part,
                                                        QStringLiteral("::/.Trashes/501/gone.txt")}, kMtoolsEnv));
    // macOS marks the "." and ".." entries of the folders it makes hidden
    // too (0x12); mtools leaves them 0x10, so they are set here.
    QByteArray bytes = fixture::ReadWholeFile(part);
    int marked = 0;
    for (int at = 0; at + 64 <= bytes.size(); at += 512) {
        const char* b = bytes.constData() + at;
        if (std::memcmp(b, ".          \x10", 12) == 0 && std::memcmp(b + 32, "..         \x10", 12) == 0) {
            bytes[at + 11] = 0x12;
            bytes[at + 43] = 0x12;
            ++marked;
        }
    }
    ASSERT_GE(marked, 7);
    ASSERT_TRUE(fixture::WriteWholeFile(part, bytes));
    const QString disk = images::MakeDisk(dir, part, 131072, QStringLiteral("c"));
    ASSERT_FALSE(disk.isEmpty());

    const Listing intact = OurListing(disk, QStringLiteral("tree"));
    ASSERT_TRUE(intact.contains(QStringLiteral("Documents/Quarterly reports/mac file 4097.bin")));
    ExpectSameListing(intact, FlsListing(disk, images::kPartStart, false));
    ExpectSameCopy(dir, disk, images::kPartStart);

    const QString wiped = CopyOf(dir, disk, QStringLiteral("wiped.img"));
    ASSERT_TRUE(ZeroSectors(wiped, 0, 1));
    ExpectSameListing(OurListing(wiped, QStringLiteral("scan")), intact);
}

#endif  // RECOVERY_BENCH_EXE
