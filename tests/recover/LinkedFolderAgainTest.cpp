// Folders the scan could not read, each naming a folder the copy takes
// anyway: ext4 whose u00..u04 each hold a hard link x to /bigdir, and
// FAT32 whose u00..u04 each hold a folder entry x that begins on bigdir's
// cluster. The scan cannot read the u folders (their inodes, their
// directory clusters). The copy reads each again; each must name bigdir
// without writing it once more: every folder is written once, so the copy
// writes at most twice the bytes of the copy without a fault (which writes
// bigdir once), through the first copy and two second passes.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

constexpr int kFolders = 5;
const QByteArray& Big()
{
    static const QByteArray big = images::PatternBytes(512 * 1024, 7);
    return big;
}

struct Built {
    QString disk;
    qint64 partSectors = 0;
    VolumeCount volumes = nullptr;
    QList<qint64> lost;  // disk sectors that fail, one each
};

QString U(int i) { return QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0')); }

// ext4 by mke2fs -d, the links made by debugfs; the u folders' inode sectors fail.
bool MakeExt4(const fixture::TempDir& dir, Built& b)
{
    QMap<QString, QByteArray> tree{{"top.txt", images::PatternBytes(700, 1)}, {"bigdir/big.bin", Big()}};
    for (int i = 0; i < kFolders; ++i)
        tree.insert(U(i) + "/own.txt", images::PatternBytes(300 + i, 20 + i));
    const QString src = dir.file("src");
    const QString part = dir.file("part.img");
    b.partSectors = kPartSectors;
    if (!images::WriteTree(src, tree) || !fixture::MakeSparseImage(part, b.partSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-d", src, part}))
        return false;
    QString cmds;
    for (int i = 0; i < kFolders; ++i)
        cmds += QStringLiteral("link /bigdir /%1/x\n").arg(U(i));
    const QString cmdFile = dir.file("cmds");
    if (!fixture::WriteWholeFile(cmdFile, cmds.toUtf8()) || !fixture::RunOk("debugfs", {"-w", "-f", cmdFile, part}))
        return false;
    for (int i = 0; i < kFolders; ++i) {
        const QString place = QString::fromUtf8(fixture::Run("debugfs", {"-R", "imap /" + U(i), part}).out);
        const QRegularExpressionMatch m =
            QRegularExpression("located at block (\\d+), offset 0x([0-9a-fA-F]+)").match(place);
        if (!m.hasMatch())
            return false;
        const qint64 byte = m.captured(1).toLongLong() * 4096 + m.captured(2).toLongLong(nullptr, 16);
        b.lost << images::kPartStart + byte / 512;
        // The link really is there.
        if (!fixture::Run("debugfs", {"-R", "ls /" + U(i) + "/x", part}).out.contains("big.bin"))
            return false;
    }
    b.volumes = ExtVolumes;
    b.disk = images::MakeDisk(dir, part, b.partSectors, "83");
    return !b.disk.isEmpty();
}

// FAT32 by mkfs.fat and mtools; each u folder's x entry is then pointed at
// bigdir's first cluster. The u folders' directory clusters fail.
bool MakeFat32(const fixture::TempDir& dir, Built& b)
{
    QMap<QString, QByteArray> tree{{"top.txt", images::PatternBytes(700, 1)}, {"bigdir/big.bin", Big()}};
    for (int i = 0; i < kFolders; ++i)
        tree.insert(U(i) + "/own.txt", images::PatternBytes(300 + i, 20 + i));
    const QString src = dir.file("src");
    b.partSectors = kFatSectors;
    if (!images::WriteTree(src, tree))
        return false;
    const QString part = dir.file("part.img");
    if (!fixture::RunOk("mkfs.fat", {"-F", "32", "-C", part, QString::number(b.partSectors / 2)}))
        return false;
    for (const QString& top : QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (!fixture::RunOk("mcopy", {"-i", part, "-s", src + "/" + top, "::/"}))
            return false;
    for (int i = 0; i < kFolders; ++i)
        if (!fixture::RunOk("mmd", {"-i", part, "::/" + U(i) + "/X"}))
            return false;
    QByteArray image = fixture::ReadWholeFile(part);
    // Geometry from the boot sector.
    auto le16 = [&](int at) { return quint32(quint8(image[at])) | quint32(quint8(image[at + 1])) << 8; };
    auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
    const qint64 perCluster = quint8(image[13]);
    const qint64 reserved = le16(14);
    const qint64 fats = quint8(image[16]);
    const qint64 fatSize = le32(36);
    const qint64 dataStart = reserved + fats * fatSize;
    const qint64 rootCluster = le32(44);
    const qint64 clusterBytes = perCluster * 512;
    auto clusterByte = [&](qint64 c) { return (dataStart + (c - 2) * perCluster) * 512; };
    // A short entry named name11 in the directory that begins on cluster
    // (its first cluster only: these folders are small); -1 when absent.
    auto find = [&](qint64 cluster, const QByteArray& name11) -> qint64 {
        const qint64 base = clusterByte(cluster);
        for (qint64 at = base; at + 32 <= base + clusterBytes; at += 32)
            if (image.mid(int(at), 11) == name11)
                return at;
        return -1;
    };
    auto firstCluster = [&](qint64 entry) { return qint64(le16(int(entry) + 20)) << 16 | le16(int(entry) + 26); };
    const qint64 bigEntry = find(rootCluster, "BIGDIR     ");
    if (bigEntry < 0)
        return false;
    const qint64 big = firstCluster(bigEntry);
    for (int i = 0; i < kFolders; ++i) {
        const qint64 uEntry = find(rootCluster, U(i).toUpper().toLatin1().leftJustified(11, ' '));
        if (uEntry < 0)
            return false;
        const qint64 u = firstCluster(uEntry);
        const qint64 x = find(u, "X          ");
        if (x < 0)
            return false;
        image[int(x) + 20] = char(big >> 16);
        image[int(x) + 21] = char(big >> 24);
        image[int(x) + 26] = char(big);
        image[int(x) + 27] = char(big >> 8);
        b.lost << images::kPartStart + clusterByte(u) / 512;
    }
    if (!fixture::WriteWholeFile(part, image))
        return false;
    b.volumes = FatVolumes;
    b.disk = images::MakeDisk(dir, part, b.partSectors, "c");
    return !b.disk.isEmpty();
}

// Bytes of every file below root, and how many of them hold big.bin.
qint64 BytesBelow(const QString& root, int* bigCopies)
{
    qint64 n = 0;
    *bigCopies = 0;
    const QString bigHash = QString::fromLatin1(fixture::Sha256(Big()));
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        n += QFileInfo(f).size();
        *bigCopies += QString::fromLatin1(fixture::Sha256File(f)) == bigHash ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(LinkedFolderAgain, EachFolderIsWrittenOnceHoweverManyUnreadFoldersNameIt)
{
    struct Fs {
        const char* name;
        std::function<bool(const fixture::TempDir&, Built&)> make;
    };
    const QList<Fs> systems{{"ext4", MakeExt4}, {"FAT32", MakeFat32}};
    for (const Fs& fs : systems) {
        for (const bool throughFirstCopy : {false, true}) {
            SCOPED_TRACE(std::string(fs.name) + (throughFirstCopy ? ", failing through the first copy" : ", failing at the scan"));
            fixture::TempDir dir;
            Built b;
            ASSERT_TRUE(fs.make(dir, b));
            auto fail = [&b] {
                for (qint64 s : b.lost)
                    platform::fault::AddUnreadableRange(0, quint64(s), 1);
            };
            const QString clean = dir.file("clean");
            ASSERT_TRUE(QDir().mkpath(clean));
            QMap<QString, QString> want;
            qint64 cleanBytes = 0;
            {
                CopyScene healthy(b.disk, b.partSectors, clean, b.volumes);
                ASSERT_TRUE(healthy.scan());
                testmodel::CopyWindow window;
                ASSERT_TRUE(RunCopy(window));
                want = WrittenBelow(clean, "top.txt");
                int bigCopies = 0;
                cleanBytes = BytesBelow(clean, &bigCopies);
                EXPECT_EQ(bigCopies, 1) << "without a fault bigdir is written once";
            }
            ASSERT_TRUE(want.contains("bigdir/big.bin"));

            const QString save = dir.file("save");
            ASSERT_TRUE(QDir().mkpath(save));
            CopyScene scene(b.disk, b.partSectors, save, b.volumes);
            fail();
            ASSERT_TRUE(scene.scan());
            platform::fault::Clear();
            if (throughFirstCopy)
                fail();
            testmodel::CopyWindow window;
            ASSERT_TRUE(RunCopy(window));
            if (throughFirstCopy) {
                EXPECT_EQ(Public::badFileList.size(), kFolders);
                ASSERT_TRUE(testmodel::RunSecondPass(window));
                platform::fault::Clear();
                ASSERT_TRUE(testmodel::RunSecondPass(window));
                for (const BadFileInfo& r : Public::badFileList)
                    EXPECT_TRUE(r.copied) << r.fileName.toStdString();
            } else {
                EXPECT_TRUE(Public::badFileList.isEmpty());
            }
            // Every file of the copy without a fault, whole.
            const QMap<QString, QString> written = WrittenBelow(save, "top.txt");
            for (auto it = want.constBegin(); it != want.constEnd(); ++it)
                EXPECT_EQ(written.value(it.key()), it.value()) << it.key().toStdString();
            int bigCopies = 0;
            const qint64 bytes = BytesBelow(save, &bigCopies);
            EXPECT_LE(bigCopies, 2);
            EXPECT_LE(bytes, 2 * cleanBytes);
        }
    }
}
