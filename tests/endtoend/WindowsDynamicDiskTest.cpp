// Dynamic disks whose database is written as Windows Server writes it, with
// variable-length numbers in the VBLK records: object ids of 2 bytes
// (Windows Server 2003 R2) and a partition size of 2 bytes (2008 R2 on a GPT
// disk). The NTFS volume on each, made by mkntfs and filled by ntfscp, must be
// listed where the database puts it by the fast scan (`tree --list`) and
// copied with the bytes that went in (`copy`); the full scan (`scan --list`)
// must find it at the same place, and the partition search, whose probe
// meets the volume's $MFT, must know it as a listed volume rather than report
// it lost (as it does once the database's private header is gone).
#include "EndToEndDisks.h"
#include "bench/BenchProcess.h"
#include "disks/LdmImage.h"
#include "scan/PartitionSearchChecks.h"
#include "support/Fixture.h"

#include <QDir>
#include <QMap>

#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE

namespace {

struct Shape {
    const char* name;
    bool gpt;
    quint64 firstObjectId;
    qint64 start;   // on the disk
    qint64 sectors;
    int sizeFieldLength;
    // Small files added so that $MFT holds more than 256 records: the
    // partition search takes only such an MFT, of a volume above 1 GiB, for a
    // volume. 0: no search.
    int filler;
};

// mkntfs with 4 KiB clusters puts $MFT at cluster 4: a volume that starts
// this far before a probe of the partition search has it met there.
constexpr qint64 kMftSector = 4 * 8;
using scan::kProbeStep;

struct Made {
    QString image;
    qint64 start = 0;  // on the disk
    qint64 privhead = 0;  // the sector of the private header that readers find first
    e2e::Files wanted;  // name -> SHA-256
    QMap<QString, qint64> sizes;
};

// The NTFS volume with its files, placed into a dynamic disk of that shape.
bool MakeDisk(const QString& folder, const Shape& s, Made* made)
{
    const QString vol = QDir(folder).filePath(QStringLiteral("vol.img"));
    if (!fixture::MakeSparseImage(vol, s.sectors * 512)
        || !fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-f"),
                                                      QStringLiteral("-c"), QStringLiteral("4096"), vol}))
        return false;
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>((i * 7919 + i / 251) & 0xFF);
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("test.txt"), QByteArray("written on a dynamic disk\r\n")},
        {QStringLiteral("big.bin"), big},
        {QStringLiteral("notes.txt"), QByteArray(5000, 'n')},
    };
    const QString one = QDir(folder).filePath(QStringLiteral("filler.txt"));
    if (!fixture::WriteWholeFile(one, "filler\n"))
        return false;
    for (int i = 0; i < s.filler; ++i) {
        if (!fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), QStringLiteral("-f"), vol, one,
                                                       QStringLiteral("/filler%1.txt").arg(i)}))
            return false;
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString src = QDir(folder).filePath(it.key());
        if (!fixture::WriteWholeFile(src, it.value())
            || !fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), QStringLiteral("-f"), vol, src,
                                                          QStringLiteral("/") + it.key()}))
            return false;
        made->wanted.insert(it.key(), fixture::Sha256(it.value()));
        made->sizes.insert(it.key(), it.value().size());
    }
    ldmimage::Disk d;
    d.totalSectors = s.start + s.sectors + 8192;
    d.gpt = s.gpt;
    d.firstObjectId = s.firstObjectId;
    d.volumes = {{QStringLiteral("Volume1"), QStringLiteral("E"), s.start - ldmimage::DataStart(d), s.sectors,
                  s.sizeFieldLength}};
    made->image = QDir(folder).filePath(QStringLiteral("dyn.img"));
    made->privhead = d.gpt ? ldmimage::DataStart(d) - 1 : 6;
    made->start = s.start;
    return ldmimage::Write(made->image, d)
           && fixture::RunOk(QStringLiteral("dd"),
                             {QStringLiteral("if=") + vol, QStringLiteral("of=") + made->image, QStringLiteral("bs=1M"),
                              QStringLiteral("seek=%1").arg(made->start * 512), QStringLiteral("oflag=seek_bytes"),
                              QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")});
}

benchproc::Output Bench(const QString& command, const QString& image)
{
    const benchproc::Output run = benchproc::Run(
        {command, image, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("120")}, 180000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    return run;
}

// The entries of partition 0 of a listing: path -> size.
QMap<QString, qint64> Entries(const QString& printed)
{
    QMap<QString, qint64> out;
    for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() == 6 && c[0] == QLatin1String("0"))
            out.insert(c[2], c[3].toLongLong());
    }
    return out;
}

void ExpectFilesListed(const QString& printed, const Made& made)
{
    const QMap<QString, qint64> entries = Entries(printed);
    for (auto it = made.sizes.cbegin(); it != made.sizes.cend(); ++it) {
        EXPECT_TRUE(entries.contains(it.key())) << it.key().toStdString() << " not listed";
        EXPECT_EQ(entries.value(it.key()), it.value()) << it.key().toStdString();
    }
}

}  // namespace

TEST(WindowsDynamicDisk, VolumesOfVariableLengthRecordsAreListedScannedSearchedAndCopied)
{
    const QList<Shape> shapes = {
        // As Windows Server 2003 R2 leaves a simple volume: ids from 0x400 on.
        {"2-byte ids", false, 0x421, kProbeStep - kMftSector, 2150000, 0, 240},
        // As Windows Server 2008 R2 leaves a 16 MiB volume on a GPT disk.
        {"2-byte partition size on GPT", true, 1, 2 * kProbeStep - kMftSector, 32768, 2, 0},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        fixture::TempDir tmp;
        Made made;
        ASSERT_TRUE(MakeDisk(tmp.path(), s, &made));

        // The fast scan: the database's volume, at its start, with its files.
        const benchproc::Output tree = Bench(QStringLiteral("tree"), made.image);
        EXPECT_TRUE(tree.out.contains(QStringLiteral("partition 0\tNTFS\tstart %1\t").arg(made.start)))
            << tree.out.toStdString();
        EXPECT_FALSE(tree.out.contains(QLatin1String("partition 1\t"))) << tree.out.toStdString();
        ExpectFilesListed(tree.out, made);

        // The copy of the listed volume: the bytes that went in.
        const QString out = tmp.file(QStringLiteral("out"));
        const benchproc::Output copy = benchproc::Copy(made.image, out);
        EXPECT_EQ(copy.exitCode, 0) << copy.out.toStdString();
        // One partition: its files right in the output folder.
        const e2e::Files got = e2e::FilesBelow(out);
        for (auto it = made.wanted.cbegin(); it != made.wanted.cend(); ++it)
            EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();

        // The full scan finds the same volume; the partition search knows it
        // from the database and reports no lost partition there.
        const benchproc::Output scan = Bench(QStringLiteral("scan"), made.image);
        EXPECT_TRUE(scan.out.contains(QStringLiteral("found\tNTFS\tstart %1\t").arg(made.start))) << scan.out.toStdString();
        ExpectFilesListed(scan.out, made);
        if (!s.filler)
            continue;
        const QString lost = QStringLiteral("partition 0\tNTFS\tstart %1\t").arg(made.start);
        const benchproc::Output search = Bench(QStringLiteral("search"), made.image);
        EXPECT_FALSE(search.out.contains(lost)) << search.out.toStdString();
        EXPECT_TRUE(search.out.contains(QLatin1String("no partition found"))) << search.out.toStdString();
        // Without the private header the volume is listed nowhere: the search reports it lost.
        const QString headless = tmp.file(QStringLiteral("headless.img"));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), made.image, headless}));
        ASSERT_TRUE(fixture::PatchFile(headless, made.privhead * 512, QByteArray("XRIVHEAD")));
        const benchproc::Output lostSearch = Bench(QStringLiteral("search"), headless);
        EXPECT_TRUE(lostSearch.out.contains(lost)) << lostSearch.out.toStdString();
        ExpectFilesListed(lostSearch.out, made);
    }
}

#endif  // RECOVERY_BENCH_EXE
