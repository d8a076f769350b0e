// `recovery_bench copy` over the committed NTFS fixtures (made through
// ntfs-3g): every file and folder the oracle names comes out under its path,
// byte for byte by SHA-256 (resident, non-resident, fragmented, sparse,
// compressed, attribute-list, deleted, hidden files, Chinese names), with the
// modification times of the records; the lost-path node, the three
// partitions of the tree fixture, and the recycle-bin names.
#include "core/SafeName.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "BenchProcess.h"

#ifdef RECOVERY_BENCH_EXE

namespace {

// Reads the fixture's JSON oracle from beside the image; when the file cannot be opened the result
// is an empty object, so callers get an empty "entries" array and fail their size assertions
// instead of reading nothing silently.
QJsonObject Oracle(const QString& name)
{
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/") + name + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The fixture as the only partition of a disk.
QString FixtureDisk(const fixture::TempDir& dir, const QString& name)
{
    // The image is decompressed whole into memory; a non-zero xz exit yields an empty path, which
    // every caller asserts against.
    const fixture::ToolResult xz =
        fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/") + name + ".xz"});
    if (xz.exitCode != 0)
        return {};
    const QString part = dir.file(QStringLiteral("part.img"));
    if (!fixture::WriteWholeFile(part, xz.out))
        return {};
    // The sector count is the unpacked byte size divided by 512. LastFileName reads the result
    // with istat at offset 2048, so that offset has to match where MakeDisk puts the partition.
    return images::MakeDisk(dir, part, xz.out.size() / 512, QStringLiteral("7"));
}

// Returns "timeout" when the run did not finish. That text holds no "bad\t", so only the file
// checks that follow catch a copy that never ended.
QString CopyOut(const QString& disk, const QString& out)
{
    const benchproc::Output run = benchproc::Copy(disk, out);
    if (!run.finished)
        return QStringLiteral("timeout");
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    return run.out;
}

// FILETIME (100 ns since 1601) as milliseconds since 1970.
qint64 FileTimeMs(const QJsonValue& v)
{
    // Subtracting the 100 ns count between the two epochs and dividing by 10000 gives
    // milliseconds, e.g. 116444736010000000 gives 10000000 / 10000 = 1000 ms. The oracle stores
    // the value as a JSON string, because a JSON number would lose precision past 2^53; a
    // non-string value reads as 0.
    return (v.toString().toLongLong() - 116444736000000000LL) / 10000;
}

// The name of the last $FILE_NAME of a record, in the order The Sleuth Kit's
// istat lists them (the record's own order): a hard-linked file carries it
// in every folder.
QString LastFileName(const QString& disk, int record)
{
    const fixture::ToolResult r =
        fixture::Run(QStringLiteral("istat"), {QStringLiteral("-o"), QStringLiteral("2048"), disk, QString::number(record)});
    // Keeps only istat's "Name: " lines; mid(6) drops that six-character prefix. A failed istat
    // gives no lines, hence an empty name.
    const QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n')).filter(QRegularExpression("^Name: "));
    return names.isEmpty() ? QString() : names.last().mid(6).trimmed();
}

}  // namespace

TEST(NtfsCopyBench, EveryFileOfTheFixturesComesOutByteForByteWithItsTimes)
{
    // Each fixture gets its own TempDir, so the two images' disks and outputs never share a
    // folder.
    for (const char* image : {"ntfs/ntfs4k.img", "ntfs/ntfs512.img"}) {
        SCOPED_TRACE(image);
        fixture::TempDir dir;
        const QString disk = FixtureDisk(dir, QLatin1String(image));
        ASSERT_FALSE(disk.isEmpty());
        const QString out = dir.file(QStringLiteral("out"));
        const QString printed = CopyOut(disk, out);
        // A "bad\t" line in the copy's output marks a file it could not copy correctly, so any
        // such line fails the fixture.
        EXPECT_FALSE(printed.contains("bad\t")) << printed.toStdString();
        const QJsonArray entries = Oracle(QLatin1String(image)).value("entries").toArray();
        // At least 20 entries guards against an empty or misread oracle making the loop pass
        // vacuously.
        ASSERT_GE(entries.size(), 20);
        int files = 0;
        for (const QJsonValue& v : entries) {
            const QJsonObject e = v.toObject();
            const QJsonArray links = e.value("links").toArray();
            for (const QJsonValue& lv : links) {
                const QString path = out + QLatin1Char('/') + lv.toObject().value("path").toString();
                SCOPED_TRACE(path.toStdString());
                if (e.value("dir").toBool()) {
                    ASSERT_TRUE(QFileInfo(path).isDir());
                    // Element 1 of the record's times is the one the copy must set as the folder's
                    // modification time.
                    EXPECT_EQ(QFileInfo(path).lastModified().toMSecsSinceEpoch(),
                              FileTimeMs(e.value("times").toArray().at(1)));
                    continue;
                }
                ++files;
                const QByteArray sha = e.value("sha256").toString().toLatin1();
                // The oracle's link paths of a hard-linked file need not exist on disk. Each
                // link's folder is checked instead for the record's last name, passed through
                // safeComponent as the copy names it. Times are not compared for these.
                if (links.size() > 1) {
                    // Every folder of a hard-linked file holds it under its last name.
                    const QString last = LastFileName(disk, e.value("record").toInt());
                    ASSERT_FALSE(last.isEmpty());
                    const QString linked = QFileInfo(path).path() + QLatin1Char('/') + safeComponent(last);
                    EXPECT_EQ(fixture::Sha256File(linked), sha);
                    EXPECT_EQ(QFileInfo(linked).size(), e.value("size").toVariant().toLongLong());
                    continue;
                }
                ASSERT_TRUE(QFileInfo(path).isFile());
                EXPECT_EQ(QFileInfo(path).size(), e.value("size").toVariant().toLongLong());
                EXPECT_EQ(fixture::Sha256File(path), sha);
                EXPECT_EQ(QFileInfo(path).lastModified().toMSecsSinceEpoch(),
                          FileTimeMs(e.value("times").toArray().at(1)));
            }
        }
        // The counter grows once per link of each regular file, so a file with several names
        // counts several times.
        EXPECT_GT(files, 15);
    }
}

TEST(NtfsCopyBench, ThreePartitionsDeepFoldersAndTheLostPathNode)
{
    fixture::TempDir dir;
    // Unlike FixtureDisk, tree.img is already a whole disk with its own three partitions, so it is
    // written as is.
    const fixture::ToolResult xz = fixture::Run(QStringLiteral("xz"), {QStringLiteral("-dc"),
                                                                       QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    const QString disk = dir.file(QStringLiteral("tree.img"));
    ASSERT_TRUE(fixture::WriteWholeFile(disk, xz.out));
    const QString out = dir.file(QStringLiteral("out"));
    // The printed output is not used here, but CopyOut still checks the exit code.
    CopyOut(disk, out);
    const QJsonArray parts = Oracle(QStringLiteral("ntfs-tree/tree.img")).value("partitions").toArray();
    ASSERT_EQ(parts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Output folders partition_0 to partition_2 are matched to the oracle's partitions by
        // index.
        const QString root = out + QStringLiteral("/partition_%1/").arg(i);
        const QJsonObject part = parts[i].toObject();
        // Defaults to -1 when the oracle names no lost parent; a link's parent defaults to 0, so
        // then no entry is moved to the lost group.
        const qint32 lostParent = part.value("lostParent").toInt(-1);
        for (const QJsonValue& v : part.value("entries").toArray()) {
            const QJsonObject e = v.toObject();
            for (const QJsonValue& lv : e.value("links").toArray()) {
                const QJsonObject l = lv.toObject();
                // Hard-linked entries are skipped, so their paths are not checked in this test.
                if (e.value("links").toArray().size() > 1)
                    continue;  // hard links: named after the record's last name
                QString path = root + l.value("path").toString();
                // Top-level "system..." folders sit with the metadata files.
                if (l.value("path").toString().startsWith("system", Qt::CaseInsensitive))
                    path = root + QStringLiteral("元文件/") + l.value("path").toString();
                // This override runs after the "system" one, so a deleted entry of the lost parent
                // always goes to the lost group under its bare name.
                if (l.value("parent").toInt() == lostParent && e.value("deleted").toBool())
                    path = root + QStringLiteral("找不到路径的文件/目录_1/") + l.value("name").toString();
                SCOPED_TRACE(path.toStdString());
                if (e.value("dir").toBool()) {
                    EXPECT_TRUE(QFileInfo(path).isDir());
                } else {
                    EXPECT_TRUE(QFileInfo(path).isFile());
                    EXPECT_EQ(QFileInfo(path).size(), e.value("size").toInt());
                }
            }
        }
    }
    // Fixed checks on content: one orphan inside the lost group, and a file eight folders deep,
    // read byte for byte.
    QFile orphan(out + QStringLiteral("/partition_0/找不到路径的文件/目录_1/孤儿一.txt"));
    ASSERT_TRUE(orphan.open(QIODevice::ReadOnly));
    EXPECT_EQ(orphan.readAll(), QByteArray("orphan one\n"));
    QFile deep(out + QStringLiteral("/partition_0/深/层/目/录/第五层/第六层/第七层/第八层/最深的文件.txt"));
    ASSERT_TRUE(deep.open(QIODevice::ReadOnly));
    EXPECT_EQ(deep.readAll(), QByteArray("deep\n"));
}

TEST(NtfsCopyBench, RecycleBinEntriesGetTheirFormerNames)
{
    fixture::TempDir dir;
    const QString disk = FixtureDisk(dir, QStringLiteral("ntfs-recycle/recycle.img"));
    ASSERT_FALSE(disk.isEmpty());
    const QString out = dir.file(QStringLiteral("out"));
    CopyOut(disk, out);
    const QJsonArray entries = Oracle(QStringLiteral("ntfs-recycle/recycle.img")).value("entries").toArray();
    ASSERT_EQ(entries.size(), 7);
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        // Each entry is looked for in its own account's folder under $Recycle.Bin.
        const QString folder = out + QStringLiteral("/$Recycle.Bin/") + e.value("account").toString() + QLatin1Char('/');
        const QString want = e.value("want").toString();
        SCOPED_TRACE(want.toStdString());
        const QByteArray sha = e.value("sha256").toString().toLatin1();
        // A recycled folder is checked through the file 里面.txt inside it rather than hashed
        // itself.
        if (e.value("folder").toBool()) {
            EXPECT_EQ(fixture::Sha256File(folder + want + QStringLiteral("/里面.txt")), sha);
        } else {
            EXPECT_EQ(fixture::Sha256File(folder + want), sha);
        }
        // A name not starting with "$R" was restored to its former name and needs a
        // "<name>_config" file beside it; otherwise the matching $I<code> file must remain.
        if (!want.startsWith(QLatin1String("$R")))
            EXPECT_TRUE(QFileInfo(folder + want + QStringLiteral("_config")).isFile());
        else
            EXPECT_TRUE(QFileInfo(folder + QStringLiteral("$I") + e.value("code").toString()).isFile());
    }
}

#endif
