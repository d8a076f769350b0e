// Whole fast scans of one partition row: detection, trees, partition
// totals, colour, filter and the end of the job, on real images.
#include "scan/FastScan.h"

#include "ImageFixtures.h"
#include "ResultScope.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTreeView>
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace images;
using namespace testmodel;

namespace {

// A missing cell gives an empty string instead of a null dereference, so a model with fewer
// columns fails the text comparison rather than crashing the test.
QString RowText(QStandardItemModel* model, int row, int column)
{
    QStandardItem* item = model->item(row, column);
    return item ? item->text() : QString();
}

// Checks shared by every image: one partition row of the file system, its
// total, the colour rule for a partition of that size, the filter and the end.
void ExpectOnePartitionRow(ResultScope& scope, const QString& fs, qint64 liveBytes,
                           const QColor& expectedColour)
{
    QStandardItemModel* model = scope.rows();
    // In a void helper ASSERT_EQ returns from the helper only; the calling test goes on, but the
    // failure is still recorded and the remaining checks here are skipped.
    ASSERT_EQ(model->rowCount(), 1);
    // Column 8 carries the file-system text that the caller passes, such as "ExFat", "Ext4" or
    // "FAT32"; column 9 must read the literal "0".
    EXPECT_EQ(RowText(model, 0, 8), fs);
    EXPECT_EQ(RowText(model, 0, 9), QStringLiteral("0"));
    // The row's total, read through Column1, must equal the bytes of live files the caller
    // counted; deleted files are left out of that count.
    EXPECT_EQ(Column1(model, 0), liveBytes);
    EXPECT_EQ(model->item(0, 0)->foreground().color(), expectedColour);
    EXPECT_EQ(model->item(0, 0)->checkState(), Qt::Unchecked);
    // One row only: whatever the filter hid is shown again.
    EXPECT_FALSE(scope.view.isRowHidden(0, QModelIndex()));
    EXPECT_TRUE(Public::filteredPartitionRows.isEmpty());
    // Exactly one end notice per job; a missing or repeated end both fail here.
    EXPECT_EQ(scope.receiver.ends, 1);
}

// Contents depend only on the seed, so every run writes the same bytes and each seed gives a file
// distinct from the others; bounded(256) yields 0 to 255.
QByteArray RandomBytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

// True only when the file opened and every byte was written; an empty array writes nothing and
// still passes, which the EMPTY.JPG case relies on.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(FastScanRun, ExFatFixture)
{
    // A volume filled through exfat-fuse, with its oracle of what went in.
    const QString name = QStringLiteral("exfat4k");
    // xz -dc decompresses to standard output, so the raw partition image ends up in xz.out and no
    // file is written.
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
        QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.img.xz").arg(name)});
    ASSERT_EQ(xz.exitCode, 0);
    QFile oracleFile(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    ASSERT_TRUE(oracleFile.open(QIODevice::ReadOnly));
    qint64 liveBytes = 0;
    int deleted = 0;
    // Only lines with at least five tab-separated columns whose first column is "F" count. Column
    // 4 equal to "1" marks a deleted file; otherwise column 2 is added as its size. Short lines,
    // such as the empty one after a final newline, are skipped.
    for (const QByteArray& line : oracleFile.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() < 5 || cols[0] != "F")
            continue;
        if (cols[4] == "1")
            ++deleted;
        else
            liveBytes += cols[2].toLongLong();
    }
    // Without deleted entries the expected total would not show whether deleted files are left
    // out.
    ASSERT_GT(deleted, 0) << "the fixture should hold deleted files";

    fixture::TempDir dir;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(WriteFile(part, xz.out));
    // Whole 512-byte sectors only; any trailing partial sector of the image is dropped from the
    // count.
    const qint64 sectors = xz.out.size() / 512;
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("7"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, sectors);
    ResultScope scope;
    RunFastScan();
    // Exactly one exFAT record, and none in the FAT32 or NTFS lists, so the volume is neither
    // missed nor reported as another kind.
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_TRUE(Public::DbrList_FAT32.isEmpty());
    EXPECT_TRUE(Public::DbrList_NTFS.isEmpty());
    EXPECT_EQ(Public::operationKind, 3);
    ExpectOnePartitionRow(scope, QStringLiteral("ExFat"), liveBytes, Public::partitionUncheckedColor);
}

TEST(FastScanRun, ExtImagesMadeByMke2fs)
{
    struct Case { const char* type; const char* inode; const char* fs; };
    // The second field goes to mke2fs -I as the inode size: 256 for ext4 and 128 for ext3.
    const Case cases[] = {{"ext4", "256", "Ext4"}, {"ext3", "128", "Ext3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        fixture::TempDir dir;
        // A small tree: files at the root and in two levels of folders, one
        // of them then deleted with debugfs.
        const QString src = dir.file(QStringLiteral("src"));
        ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/docs/deep")));
        const QList<QPair<QString, int>> files = {
            {QStringLiteral("a.bin"), 1000},        {QStringLiteral("b.bin"), 70000},
            {QStringLiteral("docs/c.txt"), 4096},   {QStringLiteral("docs/deep/d.dat"), 123457},
            {QStringLiteral("docs/gone.bin"), 5000},
        };
        qint64 liveBytes = 0;
        // The seed rises per file, so no two files share contents.
        quint32 seed = 1;
        for (const auto& f : files) {
            ASSERT_TRUE(WriteFile(src + QLatin1Char('/') + f.first, RandomBytes(f.second, seed++)));
            // gone.bin is removed with debugfs below, so its 5000 bytes stay out of the expected
            // total: 1000 + 70000 + 4096 + 123457 = 198553.
            if (!f.first.endsWith(QLatin1String("gone.bin")))
                liveBytes += f.second;
        }
        const qint64 sectors = 16384;  // 8 MiB
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
        // -d fills the new file system from the src tree, -F lets mke2fs work on a regular file,
        // and -q keeps it quiet.
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                                             QLatin1String(c.type), QStringLiteral("-I"), QLatin1String(c.inode),
                                                             QStringLiteral("-d"), src, part}));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"),
                                                              QStringLiteral("rm /docs/gone.bin"), part}));
        // A read-only listing after the removal checks that rm really took effect before the scan
        // is judged.
        const fixture::ToolResult ls = fixture::Run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("ls -l /docs"), part});
        ASSERT_FALSE(ls.out.contains("gone.bin")) << "debugfs did not delete the file";
        const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("83"));
        ASSERT_FALSE(disk.isEmpty());
        DiskScope diskScope(disk, sectors);
        ResultScope scope;
        RunFastScan();
        // Only the list that matches the case gets a record; the other must stay empty.
        EXPECT_EQ(Public::DbrList_Ext4.size(), QLatin1String(c.fs) == QLatin1String("Ext4") ? 1 : 0);
        EXPECT_EQ(Public::DbrList_Ext3.size(), QLatin1String(c.fs) == QLatin1String("Ext3") ? 1 : 0);
        // Ext rows are not checked: the colour is the unchecked one only when
        // the total passes 5 MiB; below it the builder's colour stays.
        const QColor before = scope.rows()->rowCount() ? scope.rows()->item(0, 0)->foreground().color() : QColor();
        ExpectOnePartitionRow(scope, QLatin1String(c.fs), liveBytes, before);
    }
}

// An all-zero partition holds no file system, yet the job must still finish with one end notice
// and no rows.
TEST(FastScanRun, NothingFoundStillEndsOnce)
{
    fixture::TempDir dir;
    const qint64 sectors = 8192;
    const QString part = dir.file(QStringLiteral("part.img"));
    ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
    const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("83"));
    ASSERT_FALSE(disk.isEmpty());
    DiskScope diskScope(disk, sectors);
    ResultScope scope;
    RunFastScan();
    EXPECT_EQ(scope.rows()->rowCount(), 0);
    EXPECT_EQ(scope.receiver.ends, 1);
}

TEST(FastScanRun, Fat32ColourFollowsTheFirstKnownSuffixFile)
{
    // PHOTO.JPG is the first file with a known suffix and data; BIG.BIN brings the
    // total past 5 MiB so the partition is checked.
    const QByteArray jpeg = images::JpegBytes(QColor(30, 160, 90));
    // A JPEG begins with the FF D8 FF marker; this is also the pattern looked for on disk in the
    // Overwritten case.
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    enum class Variant { Intact, Overwritten, Deleted };
    for (Variant v : {Variant::Intact, Variant::Overwritten, Variant::Deleted}) {
        SCOPED_TRACE(int(v));
        fixture::TempDir dir;
        const qint64 sectors = 131072;
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
        // -s 1 gives one sector per cluster, which lets the photo's sector be worked out below as
        // a plain cluster offset.
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1"), part}));
        const QList<QPair<QString, QByteArray>> files = {
            {QStringLiteral("EMPTY.JPG"), QByteArray()},  // no data: never the sample
            {QStringLiteral("PHOTO.JPG"), jpeg},
            {QStringLiteral("BIG.BIN"), RandomBytes(6 * 1024 * 1024, 7)},
            {QStringLiteral("NOTE.TXT"), RandomBytes(3000, 8)},
            {QStringLiteral("OLD.TXT"), RandomBytes(2000, 9)},
        };
        // The SUB folder gives the tree a second level and adds INNER.DAT to the total.
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mmd"), {QStringLiteral("-i"), part, QStringLiteral("::/SUB")}));
        qint64 liveBytes = 0;
        for (const auto& f : files) {
            const QString local = dir.file(f.first);
            ASSERT_TRUE(WriteFile(local, f.second));
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), part, local, QStringLiteral("::/") + f.first}));
            // Every root file counts, including the empty one, which adds zero.
            liveBytes += f.second.size();
        }
        const QByteArray inner = RandomBytes(12345, 10);
        ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("inner.dat")), inner));
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mcopy"), {QStringLiteral("-i"), part, dir.file(QStringLiteral("inner.dat")), QStringLiteral("::/SUB/INNER.DAT")}));
        liveBytes += inner.size();
        // A deleted file is not counted; the only deleted photo leaves no sample.
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part, QStringLiteral("::/OLD.TXT")}));
        // OLD.TXT was counted in the loop above, so its 2000 bytes are taken back out.
        liveBytes -= 2000;
        if (v == Variant::Deleted) {
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("mdel"), {QStringLiteral("-i"), part, QStringLiteral("::/PHOTO.JPG")}));
            liveBytes -= jpeg.size();
        }
        const fixture::ToolResult fat = fixture::Run(QStringLiteral("mshowfat"), {QStringLiteral("-i"), part, QStringLiteral("::/BIG.BIN")});
        ASSERT_EQ(fat.exitCode, 0);
        // The disk is built after all deletions, so the patch below lands on the copy that gets
        // scanned, not on part.
        const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("c"));
        ASSERT_FALSE(disk.isEmpty());
        if (v == Variant::Overwritten) {
            // The photo's first sector, from the boot sector's geometry and mshowfat.
            const fixture::ToolResult photo = fixture::Run(QStringLiteral("mshowfat"), {QStringLiteral("-i"), part, QStringLiteral("::/PHOTO.JPG")});
            const qint64 cluster = ReportValue(photo.out, QStringLiteral("<"));
            const fixture::ToolResult info = fixture::Run(QStringLiteral("minfo"), {QStringLiteral("-i"), part, QStringLiteral("::")});
            // Data area start = reserved sectors + 2 × FAT length. For example, 32 reserved and
            // 1000 per FAT give 2032.
            const qint64 dataStart = ReportValue(info.out, QStringLiteral("reserved \\(boot\\) sectors:"))
                + 2 * ReportValue(info.out, QStringLiteral("Big fatlen="));
            // Clusters are numbered from 2 and each is one sector. With the data start of 2032 and
            // cluster 5, the sector is kPartStart + 2035.
            const qint64 sector = kPartStart + dataStart + (cluster - 2);
            // The marker must be at the computed sector, so a wrong geometry fails here instead of
            // patching some other data.
            ASSERT_EQ(fixture::ReadFileRange(disk, sector * 512, 3), QByteArray("\xFF\xD8\xFF"));
            // Filling the whole first sector with 'z' removes the JPEG marker while the directory
            // entry and FAT chain stay intact.
            ASSERT_TRUE(fixture::PatchFile(disk, sector * 512, QByteArray(512, 'z')));
        }
        DiskScope diskScope(disk, sectors);
        ResultScope scope;
        RunFastScan();
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        // Intact photo gives the ok colour, overwritten photo the bad colour, and a deleted photo
        // the unchecked colour.
        const QColor expected = v == Variant::Intact ? Public::partitionOkColor
            : v == Variant::Overwritten ? Public::partitionBadColor : Public::partitionUncheckedColor;
        ExpectOnePartitionRow(scope, QStringLiteral("FAT32"), liveBytes, expected);
    }
}

TEST(FastScanRun, NtfsRootIndexBlockDecidesTheColour)
{
    // A root of 100 files needs index blocks (INDX); 100 × 60000 bytes pass 5 MiB.
    for (bool zeroIndex : {false, true}) {
        SCOPED_TRACE(zeroIndex ? "INDX zeroed" : "INDX present");
        fixture::TempDir dir;
        const qint64 sectors = 131072;
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
        // -f formats quickly, -F allows a regular file, -c sets 4096-byte clusters, and -p 2048
        // sets the start sector recorded in the boot sector.
        ASSERT_TRUE(fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                             QStringLiteral("-c"), QStringLiteral("4096"), QStringLiteral("-p"), QStringLiteral("2048"), part}));
        const QByteArray body = RandomBytes(60000, 11);
        ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("f.bin")), body));
        // Names run from /file000.bin to /file099.bin because of width 3 with '0' padding. 100 ×
        // 60000 = 6,000,000 bytes, past 5 MiB.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), part, dir.file(QStringLiteral("f.bin")),
                                                                 QStringLiteral("/file%1.bin").arg(i, 3, 10, QLatin1Char('0'))}));
        // Where the root's first index block lies: ntfsinfo names its run.
        const fixture::ToolResult root = fixture::Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-i"), QStringLiteral("5"), QStringLiteral("-v"), part});
        ASSERT_TRUE(root.out.contains("INDEX_ALLOCATION")) << "the root has no index blocks";
        const QString disk = MakeDisk(dir, part, sectors, QStringLiteral("7"));
        ASSERT_FALSE(disk.isEmpty());
        if (zeroIndex) {
            // Zero every INDX block of the partition: the root's among them.
            QFile f(disk);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QList<qint64> blocks;
            // Steps of 8 sectors test each 4096-byte cluster start of the partition for the INDX
            // signature.
            for (qint64 s = kPartStart; s < kPartStart + sectors; s += 8) {
                f.seek(s * 512);
                if (f.read(4) == "INDX")
                    blocks.append(s);
            }
            // Offsets are collected and the file closed before PatchFile rewrites the disk.
            f.close();
            ASSERT_FALSE(blocks.isEmpty());
            for (qint64 s : blocks)
                ASSERT_TRUE(fixture::PatchFile(disk, s * 512, QByteArray(4096, '\0')));
        }
        DiskScope diskScope(disk, sectors);
        ResultScope scope;
        RunFastScan();
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        QStandardItemModel* model = scope.rows();
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(RowText(model, 0, 8), QStringLiteral("NTFS"));
        // The total holds the 100 files and the metadata files under "元文件":
        // the unnamed $DATA of records 0 to 15 as ntfsinfo reports them.
        qint64 metaBytes = 0;
        for (int r = 0; r < 16; ++r) {
            const fixture::ToolResult info = fixture::Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-i"), QString::number(r), part});
            // Splitting at "Dumping attribute " makes each block begin with its attribute type.
            // Only $DATA blocks without "Attribute name:" are kept, which are the unnamed streams.
            for (const QString& block : QString::fromUtf8(info.out).split(QStringLiteral("Dumping attribute "))) {
                if (!block.startsWith(QLatin1String("$DATA")) || block.contains(QLatin1String("Attribute name:")))
                    continue;
                metaBytes += ReportValue(block.toUtf8(), QStringLiteral("Data size:"));
            }
        }
        ASSERT_GT(metaBytes, 0);
        // The expected total is 6,000,000 file bytes plus the metadata sizes summed above.
        EXPECT_EQ(Column1(model, 0), 100 * 60000 + metaBytes);
        EXPECT_EQ(model->item(0, 0)->foreground().color(),
                  zeroIndex ? Public::partitionBadColor : Public::partitionOkColor);
        EXPECT_EQ(scope.receiver.ends, 1);
    }
}
