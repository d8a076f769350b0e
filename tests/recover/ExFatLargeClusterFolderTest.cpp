// An exFAT volume of 128 KiB clusters (mkfs.exfat -c 128K) whose folder many/
// holds 400 files with 250-character names: 19 entries a set, about 240 KiB
// of entries on two directory clusters that do not follow each other, read
// 64 KiB at a time. One 64 KiB piece of the folder, or the FAT sector naming
// its second cluster, cannot be read during the scan, and the first copy.
// Whatever can still be read comes out at the first copy (a set cut by the
// piece is left for later, never copied under a cut name), the folder is
// listed, and a second pass once it reads brings the rest: names and
// SHA-256 against what went in, each file written once.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

constexpr qint64 kVolumeBytes = 64LL * 1024 * 1024;
constexpr qint64 kVolumeSectors = kVolumeBytes / 512;
constexpr int kFiles = 400;
constexpr qint64 kFirstDirCluster = 480;   // many/'s two clusters, with one between
constexpr qint64 kSecondDirCluster = 482;
constexpr int kEntriesPerPiece = 65536 / 32;

// Entries [first, end) of many/, counted along its chain.
struct Range {
    int first = 0;
    int end = 0;
};

// What lies on the cluster between many/'s two clusters.
enum class Between { Free, Text };

struct Built {
    QString disk;
    QMap<QString, QString> files;       // path -> SHA-256 (hex)
    QMap<QString, Range> sets;          // many/'s files -> their entries
    qint64 clusterSector0 = 0;          // sector of cluster 0 on the disk
    qint64 sectorsPerCluster = 0;
    qint64 fatSector = 0;               // the FAT sector of many/'s first cluster, on the disk
};

QString LongName(int i)
{
    QString name = QStringLiteral("%1-").arg(i, 4, 10, QLatin1Char('0'));
    while (name.size() < 250)
        name.append(QChar('a' + (name.size() * 7 + i) % 26));
    return name;
}

bool Build(const fixture::TempDir& dir, Between between, Built& b)
{
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, kVolumeBytes, "128K") || w.clusterBytes() != 128 * 1024 || w.clusterCount() < 490)
        return false;
    auto add = [&](int parent, const QString& path, const QByteArray& bytes, qint64 at = -1) {
        b.files.insert(path, QString::fromLatin1(fixture::Sha256(bytes)));
        return w.addFile(parent, path.section('/', -1), bytes, at);
    };
    if (!add(0, "top.txt", images::PatternBytes(1500, 1)))
        return false;
    const int many = w.addFolder(0, "many", {kFirstDirCluster, kSecondDirCluster});
    if (many < 0)
        return false;
    if (between == Between::Text) {
        // Plain text parses as no directory entry at all.
        QByteArray text;
        while (text.size() < 128 * 1024)
            text += "a line of plain text in the cluster between the folder's two\n";
        text.truncate(128 * 1024);
        if (!add(0, "between.txt", text, kFirstDirCluster + 1))
            return false;
    }
    for (int i = 0; i < kFiles; ++i) {
        const QString path = "many/" + LongName(i);
        if (!add(many, path, images::PatternBytes(100 + (i * 37) % 900, 100 + i)))
            return false;
        b.sets.insert(path, {w.lastSetEntry(), w.lastSetEntry() + w.lastSetEntries()});
    }
    // The fixture relies on entries past the first 64 KiB of each cluster,
    // and on sets that straddle a piece's end.
    const int entries = b.sets.value("many/" + LongName(kFiles - 1)).end;
    if (entries <= 3 * kEntriesPerPiece || entries > 4 * kEntriesPerPiece || w.lastSetEntries() != 19)
        return false;
    if (!w.save() || !w.fsckClean())
        return false;
    b.sectorsPerCluster = w.clusterBytes() / 512;
    b.clusterSector0 = images::kPartStart + w.clusterSector(0);
    b.fatSector = images::kPartStart + w.fatSector(kFirstDirCluster);
    b.disk = images::MakeDisk(dir, part, kVolumeSectors, "7");
    return !b.disk.isEmpty();
}

bool Touches(const Range& r, const QList<Range>& lost)
{
    for (const Range& l : lost)
        if (r.first < l.end && r.end > l.first)
            return true;
    return false;
}

// What should be written: every file but those of many/ whose set touches lost.
QMap<QString, QString> Expected(const Built& b, const QList<Range>& lost)
{
    QMap<QString, QString> out;
    for (auto it = b.files.constBegin(); it != b.files.constEnd(); ++it)
        if (!b.sets.contains(it.key()) || !Touches(b.sets.value(it.key()), lost))
            out.insert(it.key(), it.value());
    return out;
}

// Every file written below root: path relative to the folder holding
// top.txt (the partition's folder) -> SHA-256.
QMap<QString, QString> Written(const QString& root)
{
    return copytest::WrittenBelow(root, QStringLiteral("top.txt"));
}

// What written lacks or has too many of, against want, in a few words; empty
// when they agree (a file written twice shows as one too many).
std::string Difference(const QMap<QString, QString>& written, const QMap<QString, QString>& want)
{
    QStringList missing, extra, wrong;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        if (!written.contains(it.key()))
            missing << it.key().left(12);
        else if (written.value(it.key()) != it.value())
            wrong << it.key().left(12);
    }
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        if (!want.contains(it.key()))
            extra << it.key().left(40);
    if (missing.isEmpty() && extra.isEmpty() && wrong.isEmpty())
        return {};
    return QStringLiteral("%1 missing (%2), %3 not wanted (%4), %5 with other bytes (%6)")
        .arg(missing.size()).arg(missing.mid(0, 4).join(", "))
        .arg(extra.size()).arg(extra.mid(0, 4).join(", "))
        .arg(wrong.size()).arg(wrong.mid(0, 4).join(", "))
        .toStdString();
}

const BadFileInfo* ListedFolder()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == QLatin1String("many"))
            return &r;
    return nullptr;
}

const ExFatFileInfo* ScannedMany()
{
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        for (int c : p.fileInfoList.value(0).childFileIndexList)
            if (c > 0 && c < p.fileInfoList.size() && p.fileInfoList[c].fileName == QLatin1String("many"))
                return &p.fileInfoList[c];
    return nullptr;
}

struct Scene : CopyScene {
    Scene(const QString& disk, const QString& save) : CopyScene(disk, kVolumeSectors, save, FatVolumes)
    {
        Public::tableWidget_scan = &scanTable;
    }
    ~Scene() { Public::tableWidget_scan = nullptr; }
    int scanRowsAt(qint64 sector) const
    {
        int n = 0;
        for (int r = 0; r < scanTable.rowCount(); ++r) {
            const QTableWidgetItem* cell = scanTable.item(r, 1);
            n += cell && cell->text().toLongLong() == sector ? 1 : 0;
        }
        return n;
    }
    QTableWidget scanTable{0, 3};
};


}  // namespace

TEST(ExFatLargeClusterFolder, WhatReadsOfAFolderIsCopiedAndTheRestComesBackOnceItReads)
{
    // What fails: a 64 KiB piece of many/ (by its place along the chain), or
    // the FAT sector naming its second cluster.
    enum class Fault { Piece, FatSector };
    struct Case {
        const char* name;
        Fault fault;
        int piece;                 // Piece: 0-1 on the first cluster, 2-3 on the second
        Between between;
        bool throughFirstCopy;
        QList<Range> scanLost;     // entries the scan cannot list
        QList<Range> copyLost;     // entries the first copy cannot read
    };
    const Range all{0, 4 * kEntriesPerPiece};
    const Range secondCluster{2 * kEntriesPerPiece, 4 * kEntriesPerPiece};
    auto piece = [](int p) { return Range{p * kEntriesPerPiece, (p + 1) * kEntriesPerPiece}; };
    const QList<Case> cases{
        {"first piece, scan only", Fault::Piece, 0, Between::Free, false, {all}, {}},
        {"first piece, scan and first copy", Fault::Piece, 0, Between::Free, true, {all}, {piece(0)}},
        {"second piece, scan and first copy", Fault::Piece, 1, Between::Free, true, {piece(1)}, {piece(1)}},
        {"first piece of the second cluster, scan and first copy", Fault::Piece, 2, Between::Free, true,
         {secondCluster}, {piece(2)}},
        {"FAT sector, free cluster between, scan only", Fault::FatSector, 0, Between::Free, false, {secondCluster}, {}},
        {"FAT sector, free cluster between, scan and first copy", Fault::FatSector, 0, Between::Free, true,
         {secondCluster}, {secondCluster}},
        {"FAT sector, text between, scan and first copy", Fault::FatSector, 0, Between::Text, true,
         {secondCluster}, {secondCluster}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Built b;
        ASSERT_TRUE(Build(dir, c.between, b));
        qint64 first = b.fatSector;
        qint64 count = 1;
        if (c.fault == Fault::Piece) {
            const qint64 cluster = c.piece < 2 ? kFirstDirCluster : kSecondDirCluster;
            first = b.clusterSector0 + cluster * b.sectorsPerCluster + (c.piece % 2) * 128;
            count = 128;
        }
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(b.disk, save);
        platform::fault::AddUnreadableRange(0, quint64(first), quint64(count));
        ASSERT_TRUE(scene.scan());

        // The scan lists every set that reads whole, marks the folder, and
        // names a FAT sector that did not read.
        const ExFatFileInfo* many = ScannedMany();
        ASSERT_NE(many, nullptr);
        EXPECT_EQ(many->contentsUnread, 1);
        EXPECT_EQ(many->childFileIndexList.size(), Expected(b, c.scanLost).size() - (b.files.size() - kFiles));
        if (c.fault == Fault::FatSector) {
            EXPECT_EQ(scene.scanRowsAt(first), 1) << "the FAT sector gets an error row";
        }

        testmodel::CopyWindow window;
        if (!c.throughFirstCopy) {
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Difference(Written(save), Expected(b, {})), "");
            EXPECT_TRUE(Public::badFileList.isEmpty());
            continue;
        }
        ASSERT_TRUE(RunCopy(window));
        EXPECT_EQ(Difference(Written(save), Expected(b, c.copyLost)), "");
        ASSERT_NE(ListedFolder(), nullptr) << "a folder not read whole must be listed";
        EXPECT_FALSE(ListedFolder()->copied);

        // Once it reads: the rest, each file once.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        ASSERT_NE(ListedFolder(), nullptr);
        EXPECT_TRUE(ListedFolder()->copied);
        EXPECT_EQ(Difference(Written(save), Expected(b, {})), "");
        EXPECT_EQ(window.selections, 0);
    }
}

// The same volume read whole: nothing is marked, no FAT sector named, and
// every file comes out once.
TEST(ExFatLargeClusterFolder, AHealthyVolumeMarksNothing)
{
    fixture::TempDir dir;
    Built b;
    ASSERT_TRUE(Build(dir, Between::Text, b));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    Scene scene(b.disk, save);
    ASSERT_TRUE(scene.scan());
    for (const DbrInfoExFat& p : Public::DbrList_ExFat)
        for (const ExFatFileInfo& e : p.fileInfoList)
            EXPECT_EQ(e.contentsUnread, 0) << e.fileName.toStdString();
    EXPECT_EQ(scene.scanTable.rowCount(), 0);
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(Difference(Written(save), Expected(b, {})), "");
    EXPECT_TRUE(Public::badFileList.isEmpty());
}
