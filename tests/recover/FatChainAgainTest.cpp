// A FAT32 or exFAT file in many fragments whose FAT links lie on a sector
// that fails to read: in both FAT copies, or (FAT32) in the one read first
// only, during the scan only, through the first copy, or through a second
// pass as well, after the scan or a scan record opened again. A failed FAT
// read is never taken for a link: the scan reads the other FAT copy, else
// marks the file; the copy reads its chain again and writes it only from
// what it read, listing it (never counted copied) while a link still fails
// and bringing it back whole once the sector reads. Every other file comes
// out whole; no file holds another file's bytes.
#include "CopyFixture.h"

#include "fs/exfat/ExFatTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "support/CopyScene.h"
#include "support/WrittenBytes.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

namespace {

// What went in: path below the partition -> bytes.
struct Volume {
    QString disk;
    qint64 partSectors = 0;
    QMap<QString, QByteArray> files;
};

// FAT32 of 4 KiB clusters by mkfs.fat and mtools: lead.bin fills the
// clusters whose links the FAT's first sector holds, then 40 one-cluster
// files, every other one deleted, and frag.bin written into the holes (the
// next-free hint reset, so mtools takes the first free clusters): its 20
// clusters lie one apart, their links in the FAT's second sector.
bool MakeFat32(const fixture::TempDir& dir, Volume& v)
{
    const QString part = dir.file("part.img");
    // Enough 4 KiB clusters for every tool to take the volume for FAT32.
    v.partSectors = 560000;
    if (!fixture::MakeSparseImage(part, v.partSectors * 512)
        || !fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "8", part}))
        return false;
    const QString src = dir.file("src");
    QMap<QString, QByteArray> fillers;
    for (int i = 0; i < 40; ++i)
        fillers.insert(QStringLiteral("F%1.BIN").arg(i, 2, 10, QLatin1Char('0')), images::PatternBytes(4096, 100 + i));
    const QMap<QString, QByteArray> lead{{"lead.bin", images::PatternBytes(125 * 4096, 1)}};
    if (!images::WriteTree(src + "/lead", lead) || !images::WriteTree(src + "/fill", fillers))
        return false;
    QStringList fill{"-i", part};
    for (auto it = fillers.constBegin(); it != fillers.constEnd(); ++it)
        fill << src + "/fill/" + it.key();
    fill << "::/";
    QStringList del{"-i", part};
    for (int i = 0; i < 40; i += 2)
        del << QStringLiteral("::/F%1.BIN").arg(i, 2, 10, QLatin1Char('0'));
    if (!fixture::RunOk("mcopy", {"-i", part, src + "/lead/lead.bin", "::/"}) || !fixture::RunOk("mcopy", fill)
        || !fixture::RunOk("mdel", del))
        return false;
    QFile image(part);
    if (!image.open(QIODevice::ReadWrite))
        return false;
    const QByteArray boot = image.read(512);
    const qint64 fsInfo = quint8(boot[48]) | (quint8(boot[49]) << 8);
    if (!image.seek(fsInfo * 512 + 492) || image.write(QByteArray(4, char(0xFF))) != 4)
        return false;
    image.close();
    const QMap<QString, QByteArray> last{{"frag.bin", images::PatternBytes(20 * 4096 - 100, 2)},
                                         {"other.txt", images::PatternBytes(3000, 3)}};
    if (!images::WriteTree(src + "/last", last)
        || !fixture::RunOk("mcopy", {"-i", part, src + "/last/frag.bin", src + "/last/other.txt", "::/"}))
        return false;
    v.files = lead;
    v.files.unite(last);
    for (int i = 1; i < 40; i += 2) {
        const QString name = QStringLiteral("F%1.BIN").arg(i, 2, 10, QLatin1Char('0'));
        v.files.insert(name, fillers.value(name));
    }
    v.disk = images::MakeDisk(dir, part, v.partSectors, "c");
    return !v.disk.isEmpty();
}

// exFAT: the 4 KiB fixture made by mkfs.exfat and exfat-fuse
// (tests/fixtures/exfat/make.sh), whose frag.bin lies in fragments, in a
// partition of its own; the live files' bytes read from the image by the
// oracle's hashes once the healthy scan gives their runs.
bool MakeExFat(const fixture::TempDir& dir, Volume& v)
{
    const fixture::ToolResult image =
        fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfat4k.img.xz")});
    const QString part = dir.file("part.img");
    if (image.exitCode != 0 || !fixture::WriteWholeFile(part, image.out))
        return false;
    v.partSectors = image.out.size() / 512;
    v.disk = images::MakeDisk(dir, part, v.partSectors, "7");
    return !v.disk.isEmpty();
}

// The clusters of an entry's fragments, in chain order.
QList<qint64> ClustersOf(const QList<FileFragment>& fragments, qint64 cluster0Sec, qint64 spc)
{
    QList<qint64> out;
    for (const FileFragment& f : fragments)
        for (qint64 s = f.startSec; s <= f.endSec && s >= cluster0Sec; s += spc) {
            const qint64 c = (s - cluster0Sec) / spc;
            if (out.isEmpty() || out.last() != c)
                out << c;
        }
    return out;
}

// One live file of the partition, by path.
struct Listed {
    QString path;
    qint64 size = 0;
    bool chainUnread = false;
    bool chained = true;  // exFAT: its clusters follow the FAT
    // The indexes (cluster / 128) of the FAT sectors its links are read from.
    QSet<qint64> fatIndexes;
    QList<FileFragment> fragments;
};

bool Chained(const Fat32FileInfo&) { return true; }
bool Chained(const ExFatFileInfo& e) { return e.fatChain != 0; }

template <typename Info>
void Walk(const QList<Info>& list, int at, const QString& prefix, qint64 cluster0Sec, qint64 spc, qint64 clusterBytes,
          QList<Listed>& out, QSet<int>& seen)
{
    for (int c : list.value(at).childFileIndexList) {
        if (c <= 0 || c >= list.size() || seen.contains(c))
            continue;
        seen.insert(c);
        const Info& e = list[c];
        if (e.deleted)
            continue;
        if (e.isDir) {
            Walk(list, c, prefix + e.fileName + "/", cluster0Sec, spc, clusterBytes, out, seen);
            continue;
        }
        Listed l;
        l.path = prefix + e.fileName;
        l.size = qint64(e.fileSize);
        l.chainUnread = e.chainUnread != 0;
        l.fragments = e.fragmentList;
        l.chained = Chained(e);
        const QList<qint64> chain = ClustersOf(e.fragmentList, cluster0Sec, spc);
        if (qint64(e.fileSize) > clusterBytes)
            for (int k = 0; k + 1 < chain.size(); ++k)
                l.fatIndexes.insert(chain[k] / 128);
        out << l;
    }
}

// Every live file the scan listed on the one FAT32 or exFAT partition.
QList<Listed> LiveFiles()
{
    QList<Listed> out;
    QSet<int> seen;
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        Walk(p.fileInfoList, 0, QString(), p.cluster0Sec, p.secPerCluster, p.secPerCluster * 512LL, out, seen);
    for (const DbrInfoExFat& p : Public::DbrList_ExFat) {
        Walk(p.fileInfoList, 0, QString(), p.cluster0Sec, p.secPerCluster, p.secPerCluster * 512LL, out, seen);
        // A file without a FAT chain never asks the FAT.
        for (Listed& l : out)
            if (!l.chained)
                l.fatIndexes.clear();
    }
    return out;
}

// The FAT sectors that hold the entries of FAT index i, in the copies given.
QList<qint64> FatSectors(qint64 i, const QList<int>& copies)
{
    QList<qint64> out;
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        for (int copy : copies)
            out << p.fatStartSec + copy * qint64(p.fatSize) + i;
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        out << p.fatStartSec + i;
    return out;
}

// The bytes of a listed file read through its scanned fragments from the disk.
QByteArray DiskBytes(const QString& disk, const Listed& l)
{
    QFile f(disk);
    QByteArray out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const FileFragment& r : l.fragments) {
        f.seek(r.startSec * 512);
        out += f.read((r.endSec - r.startSec + 1) * 512);
    }
    return out.left(int(l.size));
}

// The live files of the exFAT fixture: path -> SHA-256 (hex).
QMap<QString, QByteArray> ExFatOracle()
{
    QMap<QString, QByteArray> out;
    QFile oracle(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/exfat4k.oracle.tsv"));
    if (!oracle.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : oracle.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() == 6 && cols[0] == "F")
            out.insert(QString::fromUtf8(cols[1]), cols[5]);
    }
    return out;
}

// The record of the list that names path's file.
const BadFileInfo* RecordOf(const QString& path)
{
    const QString name = path.section('/', -1);
    for (const BadFileInfo& r : Public::badFileList)
        if (!r.folder && r.fileName == name)
            return &r;
    return nullptr;
}

// Whether the file at path lies below a folder the copy listed (a folder
// whose own chain has links on the failing sector).
bool BelowListedFolder(const QString& path)
{
    const QString at = QString(path).replace('/', '\\');
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && !r.copied && at.startsWith(r.folderPlace()))
            return true;
    return false;
}

int FileRecords()
{
    int n = 0;
    for (const BadFileInfo& r : Public::badFileList)
        n += r.folder ? 0 : 1;
    return n;
}

enum class Until { Scan, FirstCopy, SecondPass };

}  // namespace

TEST(FatChainAgain, AFileWhoseFatLinksFailIsReadFromTheOtherCopyOrListedAndBroughtBackWhole)
{
    struct Case {
        const char* name;
        bool exfat;
        QList<int> copies;  // the FAT32 copies whose sector fails
        Until until;
        bool reopened = false;  // the scan's record saved and opened again while it fails
    };
    const QList<Case> cases{
        {"FAT32, the copy read first fails, through a second pass", false, {1}, Until::SecondPass},
        {"FAT32, both copies fail during the scan only", false, {0, 1}, Until::Scan},
        {"FAT32, both copies fail through the first copy", false, {0, 1}, Until::FirstCopy},
        {"FAT32, both copies fail through a second pass", false, {0, 1}, Until::SecondPass},
        {"exFAT, during the scan only", true, {}, Until::Scan},
        {"exFAT, through the first copy", true, {}, Until::FirstCopy},
        {"exFAT, through a second pass", true, {}, Until::SecondPass},
        {"FAT32, both copies fail, record reopened, through the first copy", false, {0, 1}, Until::FirstCopy, true},
        {"exFAT, record reopened, during the scan only", true, {}, Until::Scan, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(c.exfat ? MakeExFat(dir, v) : MakeFat32(dir, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        QList<qint64> failing;
        QSet<QString> hit;  // the files with a link on the failing sector
        {
            CopyScene healthy(v.disk, v.partSectors, save, FatVolumes);
            ASSERT_TRUE(healthy.scan());
            const QList<Listed> live = LiveFiles();
            QSet<qint64> fragIndexes;
            for (const Listed& l : live) {
                EXPECT_FALSE(l.chainUnread) << "a healthy scan marks nothing";
                if (l.path == "frag.bin")
                    fragIndexes = l.fatIndexes;
                if (c.exfat)
                    v.files.insert(l.path, DiskBytes(v.disk, l));
            }
            if (c.exfat) {
                // What the healthy scan reads of each live file is what went in
                // (the oracle also names files deleted after).
                const QMap<QString, QByteArray> oracle = ExFatOracle();
                for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
                    EXPECT_EQ(fixture::Sha256(it.value()), oracle.value(it.key())) << it.key().toStdString();
            }
            // frag.bin's links, past the FAT's first sector on FAT32.
            ASSERT_FALSE(fragIndexes.isEmpty());
            if (!c.exfat)
                EXPECT_FALSE(fragIndexes.contains(0));
            for (const Listed& l : live)
                if (l.fatIndexes.intersects(fragIndexes))
                    hit.insert(l.path);
            for (qint64 i : fragIndexes)
                failing << FatSectors(i, c.copies);
            for (const DbrInfoFat32& p : Public::DbrList_FAT32) {
                int frag = -1;
                for (int i = 0; i < p.fileInfoList.size(); ++i)
                    if (p.fileInfoList[i].fileName == "frag.bin")
                        frag = i;
                ASSERT_GE(frag, 0);
                EXPECT_EQ(p.fileInfoList[frag].fragmentList.size(), 20) << "one fragment per cluster";
            }
        }
        ASSERT_TRUE(hit.contains("frag.bin"));
        const auto fail = [&failing] {
            for (qint64 s : failing)
                platform::fault::AddUnreadableRange(0, quint64(s), 1);
        };
        // Marked only when no copy of the FAT reads.
        const bool marks = c.exfat || c.copies.size() == 2;

        CopyScene scene(v.disk, v.partSectors, save, FatVolumes);
        fail();
        ASSERT_TRUE(scene.scan());
        QSet<QString> marked;
        for (const Listed& l : LiveFiles())
            if (l.chainUnread)
                marked.insert(l.path);
        EXPECT_EQ(marked, marks ? hit : QSet<QString>());
        if (c.reopened) {
            // Opened again, the record reads the trees from the disk as it
            // now reads: the same marks, never a guessed chain.
            ASSERT_TRUE(ReopenedFromRecord(dir));
            testmodel::ResetCopyState(save + "/");
            testmodel::TickAllRows(scene.model.model.get());
            Public::tableWidget = &scene.copyTable;
            marked.clear();
            for (const Listed& l : LiveFiles())
                if (l.chainUnread)
                    marked.insert(l.path);
            EXPECT_EQ(marked, marks ? hit : QSet<QString>());
        }

        platform::fault::Clear();
        if (c.until != Until::Scan)
            fail();
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const bool listed = marks && c.until != Until::Scan;
        for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it) {
            const QByteArray written = fixture::ReadWholeFile(save + "/" + it.key());
            const BadFileInfo* r = RecordOf(it.key());
            if (listed && hit.contains(it.key())) {
                ASSERT_NE(r, nullptr) << it.key().toStdString();
                EXPECT_FALSE(r->copied);
                const QByteArray out = fixture::ReadWholeFile(r->savePath + r->dirPath + r->writtenName);
                EXPECT_TRUE(OwnBytesOrZeros(out, it.value())) << it.key().toStdString();
                EXPECT_NE(out, it.value());
                continue;
            }
            EXPECT_EQ(r, nullptr) << it.key().toStdString();
            // A folder whose chain has links there is listed, its files with it.
            if (!BelowListedFolder(it.key()))
                EXPECT_EQ(written, it.value()) << it.key().toStdString();
        }
        if (!listed) {
            EXPECT_TRUE(Public::badFileList.isEmpty());
            continue;
        }
        EXPECT_EQ(FileRecords(), hit.size());

        if (c.until == Until::SecondPass) {
            // A chosen row copied alone while the sector fails: listed, its
            // own bytes only.
            const QString alone = dir.file("alone");
            ASSERT_TRUE(QDir().mkpath(alone));
            const QList<BadFileInfo> firstList = Public::badFileList;
            Public::badFileList.clear();
            Public::fileSavePath = alone + "/";
            QStandardItem* row = FindRow(scene.model.model->item(0, 0), "frag.bin");
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(RunOneItemCopy(window, row));
            ASSERT_EQ(Public::badFileList.size(), 1);
            const BadFileInfo single = Public::badFileList.last();
            EXPECT_EQ(single.fileName, "frag.bin");
            EXPECT_FALSE(single.copied);
            EXPECT_TRUE(OwnBytesOrZeros(fixture::ReadWholeFile(single.savePath + single.dirPath + single.writtenName),
                                        v.files.value("frag.bin")));
            Public::badFileList = firstList;
            Public::fileSavePath = save + "/";

            // A second pass while it still fails: still listed, nothing whole.
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            for (const QString& path : hit) {
                const BadFileInfo* r = RecordOf(path);
                ASSERT_NE(r, nullptr);
                EXPECT_FALSE(r->copied) << path.toStdString();
                EXPECT_TRUE(OwnBytesOrZeros(fixture::ReadWholeFile(r->savePath + r->dirPath + r->writtenName),
                                            v.files.value(path)));
            }
        }

        // Once the sector reads: each listed file whole, in its first copy's place.
        platform::fault::Clear();
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        for (const QString& path : hit) {
            const BadFileInfo* r = RecordOf(path);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->copied) << path.toStdString();
            EXPECT_EQ(fixture::ReadWholeFile(r->savePath + r->dirPath + r->writtenName), v.files.value(path))
                << path.toStdString();
        }
        for (auto it = v.files.constBegin(); it != v.files.constEnd(); ++it)
            if (!hit.contains(it.key()))
                EXPECT_EQ(fixture::ReadWholeFile(save + "/" + it.key()), it.value()) << it.key().toStdString();
        for (const BadFileInfo& r : Public::badFileList)
            EXPECT_TRUE(r.copied) << r.fileName.toStdString();
        EXPECT_EQ(window.selections, 0);
    }
}
