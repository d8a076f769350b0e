// A FAT32 folder of 512-byte clusters (mkfs.fat -s 1 -S 512, mcopy) whose
// 60 files have long names of one to three slots, so that names straddle
// its clusters, with clusters of its chain unreadable: one after which only
// a short entry follows, one after which slot 1 and the short entry follow,
// one after which two slots and the short entry follow. The scan reads on
// past each hole; a file whose long name began in the hole goes by its 8.3
// name, never by the slots that are left. Once the cluster reads (the first
// copy, a second pass), the file comes out under its long name: the file
// written under the 8.3 name moves there. Through the fast scan, the full
// scan, a reopened record and the folder row copied alone; while the fault
// never clears, the 8.3 names stay and the folder stays listed. A file row
// copied alone is named by its folder read again at that copy, and while
// that fails it is listed until a second pass names it. Every file is
// checked by name and SHA-256 against what went in.
//
// A folder whose long name is ".", ".." or blanks (the slot patched after
// mtools) is written under its 8.3 name with its files.
#include "CopyFixture.h"

#include "fs/fat32/Fat32Row.h"
#include "recover/CopyEnd.h"
#include "support/CopyScene.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BadTrackList.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>

using namespace copytest;

namespace {

constexpr int kFiles = 60;

quint32 Le(const QByteArray& b, int at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The long name of file i: 37, 37, 22, 37 or 13 characters (three, three,
// two, three or one long-name slots), so that its entries fall across the
// cluster ends at every offset.
QString LongName(int i)
{
    static const int lengths[] = {37, 37, 22, 37, 13};
    const int length = lengths[i % 5];
    const QString head = QStringLiteral("file_%1").arg(i, 4, 10, QLatin1Char('0'));
    if (length == 13)
        return head + QStringLiteral(".txt");
    QString filler;
    for (int k = 0; filler.size() < length - head.size() - 5; ++k)
        filler.append(QChar('a' + k % 26));
    return head + QLatin1Char('_') + filler + QStringLiteral(".txt");
}

// What went in: names/<long name> -> bytes, and top.txt.
QMap<QString, QByteArray> Tree()
{
    QMap<QString, QByteArray> files{{"top.txt", images::PatternBytes(900, 1)}};
    for (int i = 0; i < kFiles; ++i)
        files.insert("names/" + LongName(i), images::PatternBytes(300 + 17 * i, 100 + i));
    return files;
}

// The 8.3 name of the short entry at byte entryPos of the disk, as it stands.
QString ShortNameAt(const QString& disk, qint64 entryPos)
{
    const QByteArray e = fixture::ReadFileRange(disk, entryPos, 32);
    const QString base = QString::fromLatin1(e.left(8)).trimmed();
    const QString ext = QString::fromLatin1(e.mid(8, 3)).trimmed();
    return ext.isEmpty() ? base : base + "." + ext;
}

// How a cluster of the folder's chain begins when the cluster before it fails.
enum class After { Clean, ShortOnly, SlotOne, TwoSlots };

struct Layout {
    QString disk;
    qint64 partSectors = kFatSectors;
    QMap<QString, QByteArray> files;
    QList<qint64> failing;          // the failing clusters' sectors (one sector each)
    QMap<qint64, QString> names;    // names/ entries by the disk byte of their short entry
    QSet<qint64> behind;            // the entries a failing cluster holds
    QMap<qint64, QString> shortOf;  // the entries that lose their long name: their 8.3 name
};

// The copy's surroundings.
struct Scene : CopyScene {
    Scene(const Layout& l, const QString& save) : CopyScene(l.disk, l.partSectors, save, FatVolumes) {}
};

// The folder names/ in the scan's list: its index, -1 when not there.
int NamesFolder(const DbrInfoFat32& p)
{
    for (int c : p.fileInfoList.value(0).childFileIndexList)
        if (c > 0 && c < p.fileInfoList.size() && p.fileInfoList[c].isDir && p.fileInfoList[c].fileName == "names")
            return c;
    return -1;
}

// Makes the disk, scans it healthy for where names/ lies, and picks a
// failing cluster of each kind that After names (no two side by side).
bool MakeLayout(const fixture::TempDir& dir, Layout& l)
{
    l.files = Tree();
    const QString src = dir.file("src");
    if (!images::WriteTree(src, l.files))
        return false;
    // The files of names/ copied one by one in their order, so their
    // entries lie in that order and the cluster ends fall as planned.
    const QString part = dir.file("part.img");
    QStringList inOrder{"-i", part};
    for (int i = 0; i < kFiles; ++i)
        inOrder << src + "/names/" + LongName(i);
    inOrder << "::/names/";
    if (!fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-S", "512", "-C", part, QString::number(l.partSectors / 2)})
        || !fixture::RunOk("mmd", {"-i", part, "::/names"}) || !fixture::RunOk("mcopy", inOrder)
        || !fixture::RunOk("mcopy", {"-i", part, src + "/top.txt", "::/"}))
        return false;
    l.disk = images::MakeDisk(dir, part, l.partSectors, "c");
    if (l.disk.isEmpty())
        return false;
    const QString save = dir.file("probe");
    QDir().mkpath(save);
    Scene healthy(l, save);
    if (!healthy.scan() || Public::DbrList_FAT32.size() != 1)
        return false;
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    EXPECT_EQ(p.secPerCluster, 1);
    const int names = NamesFolder(p);
    if (names < 0)
        return false;
    for (int c : p.fileInfoList[names].childFileIndexList)
        l.names.insert(p.fileInfoList[c].entryPos, p.fileInfoList[c].fileName);
    // The healthy walk names every file as it went in.
    QStringList want;
    for (int i = 0; i < kFiles; ++i)
        want << LongName(i);
    QStringList got = l.names.values();
    want.sort();
    got.sort();
    EXPECT_EQ(got, want);
    if (got != want)
        return false;

    // The folder's chain, from the first FAT.
    QFile disk(l.disk);
    if (!disk.open(QIODevice::ReadOnly))
        return false;
    QList<qint64> chain{p.fileInfoList[names].firstCluster};
    for (;;) {
        disk.seek(p.fatStartSec * 512 + chain.last() * 4);
        const quint32 next = Le(disk.read(4), 0, 4) & 0x0FFFFFFF;
        if (next < 2 || next >= 0x0FFFFFF8 || chain.size() > 200)
            break;
        chain << next;
    }
    EXPECT_GE(chain.size(), 12) << "names/ spans a dozen clusters";
    auto entry = [&](qint64 cluster, int k) {
        disk.seek(p.ClusterSector(cluster) * 512 + k * 32);
        return disk.read(32);
    };
    // One failing cluster of each kind: not the first (its "." and ".."
    // begin the folder), not the last (something must follow it).
    QMap<After, int> picked;
    for (int k = 1; k + 1 < chain.size(); ++k) {
        const QByteArray head = entry(chain[k + 1], 0);
        const QByteArray tail = entry(chain[k], 15);
        After kind = After::Clean;
        if (quint8(head[11]) == 0x0F && quint8(head[0]) == 0x01)
            kind = After::SlotOne;
        else if (quint8(head[11]) == 0x0F && !(quint8(head[0]) & 0x40))
            kind = After::TwoSlots;
        else if (quint8(head[11]) != 0x0F && quint8(tail[11]) == 0x0F)
            kind = After::ShortOnly;
        if (kind == After::Clean || picked.contains(kind))
            continue;
        bool nextToOne = false;
        for (int at : picked)
            nextToOne = nextToOne || qAbs(at - k) < 2;
        if (!nextToOne)
            picked.insert(kind, k);
    }
    EXPECT_EQ(picked.size(), 3) << "a hole of each kind";
    if (picked.size() != 3)
        return false;
    for (int k : picked) {
        const qint64 sector = p.ClusterSector(chain[k]);
        l.failing << sector;
        for (auto it = l.names.constBegin(); it != l.names.constEnd(); ++it)
            if (it.key() / 512 == sector)
                l.behind.insert(it.key());
        // The first short entry of the cluster after it loses its long name.
        const qint64 nextSector = p.ClusterSector(chain[k + 1]);
        for (auto it = l.names.constBegin(); it != l.names.constEnd(); ++it) {
            if (it.key() / 512 == nextSector) {
                l.shortOf.insert(it.key(), ShortNameAt(l.disk, it.key()));
                break;
            }
        }
    }
    EXPECT_EQ(l.shortOf.size(), 3);
    for (const QString& s : l.shortOf)
        EXPECT_TRUE(s.contains('~')) << s.toStdString() << ": an 8.3 name made for a long name";
    return l.shortOf.size() == 3 && !l.behind.isEmpty();
}

void Fail(const Layout& l)
{
    for (qint64 s : l.failing)
        platform::fault::AddUnreadableRange(0, quint64(s), 1);
}

// Every file below save: its path relative to save -> SHA-256.
QMap<QString, QByteArray> Written(const QString& save)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(save, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out.insert(QDir(save).relativeFilePath(f), fixture::Sha256File(f));
    }
    return out;
}

// What names/ should hold: every entry not behind a hole, each under its
// long name, or under its 8.3 name while its long name stays unread.
QMap<QString, QByteArray> Expected(const Layout& l, const QString& prefix, bool holesRead)
{
    QMap<QString, QByteArray> out;
    for (auto it = l.names.constBegin(); it != l.names.constEnd(); ++it) {
        if (!holesRead && l.behind.contains(it.key()))
            continue;
        const QString name = !holesRead && l.shortOf.contains(it.key()) ? l.shortOf.value(it.key()) : it.value();
        out.insert(prefix + name, fixture::Sha256(l.files.value("names/" + it.value())));
    }
    return out;
}

QList<BadFileInfo> FolderRecords()
{
    QList<BadFileInfo> out;
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder)
            out << r;
    return out;
}

// The scan's names/ entries by the disk byte of their short entry.
QMap<qint64, QString> ScannedNames()
{
    QMap<qint64, QString> out;
    for (const DbrInfoFat32& p : Public::DbrList_FAT32) {
        const int names = NamesFolder(p);
        if (names < 0)
            continue;
        for (int c : p.fileInfoList[names].childFileIndexList)
            out.insert(p.fileInfoList[c].entryPos, p.fileInfoList[c].fileName);
    }
    return out;
}

// The copy's counters as the copy page shows them: files copied/to copy and
// bytes copied/to copy, which tell one story with the bar drawn from them.
::testing::AssertionResult CountersAre(int copiedFiles, int files, qint64 copiedBytes, qint64 bytes)
{
    const CheckListFileInfo& t = Public::checkListFileInfo;
    if (t.copiedFileNum == copiedFiles && t.copyFileNum == files && t.copiedByte == copiedBytes
        && t.fileTotalByte == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << t.copiedFileNum.load() << "/" << t.copyFileNum.load() << " files, "
                                         << t.copiedByte.load() << "/" << t.fileTotalByte.load() << " bytes";
}

bool NamesMarked()
{
    for (const DbrInfoFat32& p : Public::DbrList_FAT32) {
        const int names = NamesFolder(p);
        if (names >= 0)
            return p.fileInfoList[names].contentsUnread != 0;
    }
    return false;
}

}  // namespace

TEST(FatLongNamesPastHole, AFileWhoseLongNameBeganInTheHoleGoesByItsShortNameUntilTheClusterReads)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    enum class Road { FastScan, FullScan, FolderRow, Reopened };
    enum class Clears { AtFirstCopy, AtSecondPass, Never };
    struct Case {
        const char* name;
        Road road;
        Clears clears;
    };
    const QList<Case> cases{
        {"fast scan, the clusters read at the first copy", Road::FastScan, Clears::AtFirstCopy},
        {"fast scan, the clusters read at the second pass", Road::FastScan, Clears::AtSecondPass},
        {"fast scan, the clusters never read", Road::FastScan, Clears::Never},
        {"full scan, the clusters read at the second pass", Road::FullScan, Clears::AtSecondPass},
        {"the folder row copied alone, the clusters read at the second pass", Road::FolderRow, Clears::AtSecondPass},
        {"the record reopened once the clusters read", Road::Reopened, Clears::AtFirstCopy},
    };
    fixture::TempDir dir;
    Layout l;
    ASSERT_TRUE(MakeLayout(dir, l));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString save = dir.file(QStringLiteral("save_%1").arg(&c - &cases[0]));
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(l, save);
        Fail(l);
        if (c.road == Road::FullScan) {
            ASSERT_TRUE(scene.fullScan(QFileInfo(l.disk).size() / 512));
            Public::tableWidget = &scene.copyTable;
        } else {
            ASSERT_TRUE(scene.scan());
        }
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);

        // The scan: every entry but those the holes hold; a file whose long
        // name began in a hole by its 8.3 name, never by what is left of it.
        QMap<qint64, QString> want;
        for (auto it = l.names.constBegin(); it != l.names.constEnd(); ++it)
            if (!l.behind.contains(it.key()))
                want.insert(it.key(), l.shortOf.value(it.key(), it.value()));
        EXPECT_EQ(ScannedNames(), want);
        EXPECT_TRUE(NamesMarked());

        if (c.road == Road::Reopened) {
            // Opened again once the clusters read, the record reads the tree
            // from the disk as it now reads: every long name.
            platform::fault::Clear();
            ASSERT_TRUE(ReopenedFromRecord(dir));
            testmodel::ResetCopyState(save + "/");
            testmodel::TickAllRows(scene.model.model.get());
            Public::tableWidget = &scene.copyTable;
            EXPECT_EQ(ScannedNames(), l.names);
            EXPECT_FALSE(NamesMarked());
        }

        platform::fault::Clear();
        if (c.clears != Clears::AtFirstCopy)
            Fail(l);
        testmodel::CopyWindow window;
        QString prefix = "names/";
        if (c.road == Road::FolderRow) {
            // Right-click, "复制选中的文件": its entries straight into the save folder.
            QStandardItem* row = FindRow(scene.model.model->item(0, 0), "names");
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(RunOneItemCopy(window, row));
            prefix.clear();
        } else {
            if (c.road == Road::FullScan)
                ClickTick(PartitionRow(scene.model.model.get(), "FAT32", 0));
            ASSERT_TRUE(RunCopy(window));
        }
        // The save folder's files below names/ (top.txt besides, unless the
        // folder row was copied alone).
        auto written = [&] {
            QMap<QString, QByteArray> w = Written(save);
            if (c.road != Road::FolderRow) {
                EXPECT_EQ(w.take("top.txt"), fixture::Sha256(l.files.value("top.txt")));
            }
            return w;
        };
        if (c.clears == Clears::AtFirstCopy) {
            EXPECT_EQ(WrittenDifference(written(), Expected(l, prefix, true)), "");
            EXPECT_TRUE(Public::badFileList.isEmpty());
            continue;
        }
        // While the clusters fail: the 8.3 names, the folder listed.
        EXPECT_EQ(WrittenDifference(written(), Expected(l, prefix, false)), "");
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_EQ(Public::badFileList.size(), 1);
        EXPECT_EQ(FolderRecords()[0].fileName, "names");
        EXPECT_FALSE(FolderRecords()[0].copied);
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        EXPECT_EQ(WrittenDifference(written(), Expected(l, prefix, false)), "") << "a pass while they fail changes nothing";
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_FALSE(FolderRecords()[0].copied);
        if (c.clears == Clears::Never)
            continue;
        platform::fault::Clear();
        {
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        }
        // Every file under its long name, none left under its 8.3 name.
        EXPECT_EQ(WrittenDifference(written(), Expected(l, prefix, true)), "");
        ASSERT_EQ(FolderRecords().size(), 1);
        EXPECT_TRUE(FolderRecords()[0].copied);
        EXPECT_EQ(window.selections, 0);
    }
}

namespace {

// The disk byte of the long-name slot in the root's cluster whose text
// begins with text; -1 when none does.
qint64 SlotOf(const QString& disk, const DbrInfoFat32& p, const QString& text)
{
    const qint64 at = p.ClusterSector(p.rootCluster) * 512;
    const QByteArray root = fixture::ReadFileRange(disk, at, 512);
    static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int e = 0; e + 32 <= root.size(); e += 32) {
        if (quint8(root[e + 11]) != 0x0F)
            continue;
        QString s;
        for (int o : offs)
            s.append(QChar(ushort(Le(root, e + o, 2))));
        if (s.startsWith(text))
            return at + e;
    }
    return -1;
}

// The slot's 13 units replaced by name, ended by 0 and 0xFFFF fill.
QByteArray SlotNamed(QByteArray slot, const QString& name)
{
    static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        const ushort u = i < name.size() ? name[i].unicode() : i == name.size() ? 0 : 0xFFFF;
        slot[offs[i]] = char(u & 0xFF);
        slot[offs[i] + 1] = char(u >> 8);
    }
    return slot;
}

}  // namespace

// Three folders whose one long-name slot is patched to ".", ".." and three
// blanks (its checksum still that of the 8.3 entry): each comes out under
// its 8.3 name with its files, by the fast scan, by the full scan, and when
// the root fails during the scan and is read again by the copy.
TEST(FatLongNamesPastHole, AFolderWhoseLongNameIsDotsOrBlanksComesOutUnderItsShortName)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    const QStringList folders{"Dot Folder", "Dots Folder", "Blank Folder"};
    const QStringList patched{".", "..", "   "};
    QMap<QString, QByteArray> files{{"top.txt", images::PatternBytes(700, 1)}};
    for (int f = 0; f < folders.size(); ++f) {
        files.insert(folders[f] + "/inner file one.txt", images::PatternBytes(1000 + f, 10 + f));
        files.insert(folders[f] + "/B.TXT", images::PatternBytes(2000 + f, 20 + f));
    }
    fixture::TempDir dir;
    const QString src = dir.file("src");
    ASSERT_TRUE(images::WriteTree(src, files));
    Layout l;
    l.disk = images::MakeFilledDisk(dir, "fat32", src, l.partSectors, {"-s", "1", "-S", "512"});
    ASSERT_FALSE(l.disk.isEmpty());
    // Where the root lies, and each folder's 8.3 name; then the slots patched.
    QMap<QString, QString> shortNames;  // long name as it went in -> 8.3 name
    qint64 rootSector = -1;
    {
        const QString probe = dir.file("probe");
        QDir().mkpath(probe);
        Scene healthy(l, probe);
        ASSERT_TRUE(healthy.scan());
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        rootSector = p.ClusterSector(p.rootCluster);
        for (int c : p.fileInfoList[0].childFileIndexList) {
            const Fat32FileInfo& e = p.fileInfoList[c];
            if (folders.contains(e.fileName))
                shortNames.insert(e.fileName, ShortNameAt(l.disk, e.entryPos));
        }
        ASSERT_EQ(shortNames.size(), folders.size());
        for (int f = 0; f < folders.size(); ++f) {
            const qint64 slot = SlotOf(l.disk, p, folders[f]);
            ASSERT_GT(slot, 0) << folders[f].toStdString();
            const QByteArray bytes = fixture::ReadFileRange(l.disk, slot, 32);
            ASSERT_EQ(quint8(bytes[0]), 0x41) << "one slot, marked last";
            ASSERT_TRUE(fixture::PatchFile(l.disk, slot, SlotNamed(bytes, patched[f])));
        }
    }
    QMap<QString, QByteArray> want{{"top.txt", fixture::Sha256(files.value("top.txt"))}};
    for (const QString& folder : folders)
        for (const QString& name : {QStringLiteral("inner file one.txt"), QStringLiteral("B.TXT")})
            want.insert(shortNames.value(folder) + "/" + name, fixture::Sha256(files.value(folder + "/" + name)));

    enum class Road { FastScan, FullScan, RootFailsAtScan };
    const QList<QPair<const char*, Road>> roads{
        {"fast scan", Road::FastScan}, {"full scan", Road::FullScan}, {"root failing at the scan", Road::RootFailsAtScan}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.first);
        const QString save = dir.file(QStringLiteral("save_%1").arg(int(road.second)));
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(l, save);
        if (road.second == Road::RootFailsAtScan)
            platform::fault::AddUnreadableRange(0, quint64(rootSector), 1);
        if (road.second == Road::FullScan) {
            ASSERT_TRUE(scene.fullScan(QFileInfo(l.disk).size() / 512));
            Public::tableWidget = &scene.copyTable;
            ClickTick(PartitionRow(scene.model.model.get(), "FAT32", 0));
        } else {
            ASSERT_TRUE(scene.scan());
        }
        ASSERT_EQ(Public::DbrList_FAT32.size(), 1);
        if (road.second != Road::RootFailsAtScan) {
            // Listed under their 8.3 names, each with its two files.
            const DbrInfoFat32& p = Public::DbrList_FAT32[0];
            QStringList listed;
            for (int c : p.fileInfoList[0].childFileIndexList)
                if (p.fileInfoList[c].isDir) {
                    listed << p.fileInfoList[c].fileName;
                    EXPECT_EQ(p.fileInfoList[c].childFileIndexList.size(), 2) << p.fileInfoList[c].fileName.toStdString();
                }
            listed.sort();
            QStringList wantListed = shortNames.values();
            wantListed.sort();
            EXPECT_EQ(listed, wantListed);
        }
        platform::fault::Clear();
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        EXPECT_EQ(WrittenDifference(Written(save), want), "");
        EXPECT_TRUE(Public::badFileList.isEmpty());
    }
}

// The row of a file the scan named by its 8.3 name, copied alone (right
// click, "复制选中的文件"): its folder is read again now, so once the cluster
// reads the file comes out under its long name; while it fails, under the
// 8.3 name the row shows, and the file is listed (not counted copied) for
// its name: a second pass while the cluster fails leaves it so, one once it
// reads moves the file to its long name and counts the entry copied.
TEST(FatLongNamesPastHole, AFileRowCopiedAloneTakesItsLongNameOnceItsFolderReads)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    fixture::TempDir dir;
    Layout l;
    ASSERT_TRUE(MakeLayout(dir, l));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    Scene scene(l, save);
    Fail(l);
    ASSERT_TRUE(scene.scan());
    int copies = 0;
    for (auto it = l.shortOf.constBegin(); it != l.shortOf.constEnd(); ++it) {
        const QString longName = l.names.value(it.key());
        const QByteArray sha = fixture::Sha256(l.files.value("names/" + longName));
        SCOPED_TRACE(longName.toStdString());
        // Its row, as the folder's expansion makes it below the folder's row.
        QStandardItem* folderRow = FindRow(scene.model.model->item(0, 0), "names");
        ASSERT_NE(folderRow, nullptr);
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        int index = -1;
        for (int c : p.fileInfoList[NamesFolder(p)].childFileIndexList)
            if (p.fileInfoList[c].entryPos == it.key())
                index = c;
        ASSERT_GT(index, 0);
        ASSERT_EQ(p.fileInfoList[index].fileName, it.value());
        rows::RowIcons icons;
        folderRow->appendRow(fat32::EntryRow(p, index, icons));
        QStandardItem* row = folderRow->child(folderRow->rowCount() - 1, 0);
        ASSERT_EQ(row->text(), it.value());
        for (bool fails : {true, false}) {
            platform::fault::Clear();
            if (fails)
                Fail(l);
            const QString into = dir.file(QStringLiteral("alone_%1").arg(++copies));
            ASSERT_TRUE(QDir().mkpath(into));
            testmodel::ResetCopyState(into + "/");
            Public::tableWidget = &scene.copyTable;
            testmodel::CopyWindow window;
            ASSERT_TRUE(RunOneItemCopy(window, row));
            const QMap<QString, QByteArray> want{{fails ? it.value() : longName, sha}};
            EXPECT_EQ(WrittenDifference(Written(into), want), "") << (fails ? "while it fails" : "once it reads");
            const qint64 size = l.files.value("names/" + longName).size();
            if (!fails) {
                EXPECT_TRUE(Public::badFileList.isEmpty());
                EXPECT_TRUE(CountersAre(1, 1, size, size));
                continue;
            }
            // Owed its name, it is not copied: neither its file nor its bytes count.
            EXPECT_TRUE(CountersAre(0, 1, 0, size)) << "the first copy";
            // Listed by the name its row shows, its bytes whole, not copied.
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_EQ(Public::badFileList[0].fileName, it.value());
            EXPECT_FALSE(Public::badFileList[0].folder);
            EXPECT_FALSE(Public::badFileList[0].copied);
            EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 1);
            {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
            EXPECT_EQ(WrittenDifference(Written(into), want), "") << "a pass while it fails changes nothing";
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_FALSE(Public::badFileList[0].copied);
            EXPECT_TRUE(CountersAre(0, 1, 0, size)) << "a pass while it fails";
            platform::fault::Clear();
            {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
            // Under its long name, nothing left under the 8.3 name.
            EXPECT_EQ(WrittenDifference(Written(into), {{longName, sha}}), "") << "once it reads at a second pass";
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_TRUE(Public::badFileList[0].copied);
            EXPECT_EQ(Public::badFileList[0].fileName, longName);
            EXPECT_TRUE(CountersAre(1, 1, size, size)) << "the pass that names it";
            EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 0);
        }
    }
}

// The same file row copied alone in the main window while its long name
// still fails: the copy page tells one story. The file is written whole
// under its 8.3 name and listed for its name, so the page shows 0/1 files,
// none of its bytes copied and an empty bar, and says one entry is left; a
// second pass while the cluster fails shows the same; the pass once it reads
// ends at 1/1 files, its bytes copied and the bar full.
TEST(FatLongNamesPastHole, AFileRowCopiedAloneWhoseNameFailsShowsOneStoryOnTheCopyPage)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    fixture::TempDir dir;
    Layout l;
    ASSERT_TRUE(MakeLayout(dir, l));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    const qint64 entry = l.shortOf.firstKey();
    const QString shortName = l.shortOf.first();
    const QString longName = l.names.value(entry);
    const QByteArray bytes = l.files.value("names/" + longName);

    testmodel::PublishedTargets published;
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    desk.startJobsForReal = true;
    const qint32 deletedBefore = Public::showDelFile;
    Public::showDelFile = 0;
    std::unique_ptr<MainWindow> window(new MainWindow);
    MainWindow& w = *window;
    struct Cleanup {
        std::unique_ptr<MainWindow>& window;
        qint32 deletedBefore;
        ~Cleanup()
        {
            window.reset();
            Public::showDelFile = deletedBefore;
            Public::ResetTreeBuildStop();
            testmodel::ResetCopyState(QString());
            platform::fault::Clear();
            images::ClearLists();
            Public::scanObject = ScanObject();
            Public::scanObject.diskNum = -1;
        }
    } cleanup{window, deletedBefore};
    images::DiskScope scope(l.disk, l.partSectors);
    Public::scanObject.diskTotalSec = l.partSectors + 2 * images::kPartStart;
    Fail(l);
    ASSERT_TRUE(Scan(Public::resultModel));
    ASSERT_EQ(Public::DbrList_FAT32.size(), 1);

    // Its row below the folder's, as the folder's expansion makes it.
    QStandardItem* folderRow = FindRow(Public::resultModel->item(0, 0), "names");
    ASSERT_NE(folderRow, nullptr);
    const DbrInfoFat32& p = Public::DbrList_FAT32[0];
    int index = -1;
    for (int c : p.fileInfoList[NamesFolder(p)].childFileIndexList)
        if (p.fileInfoList[c].entryPos == entry)
            index = c;
    ASSERT_GT(index, 0);
    rows::RowIcons icons;
    folderRow->appendRow(fat32::EntryRow(p, index, icons));
    QStandardItem* row = folderRow->child(folderRow->rowCount() - 1, 0);
    ASSERT_EQ(row->text(), shortName);

    auto* files = w.findChild<QLabel*>("label_FileProgress");
    auto* sizes = w.findChild<QLabel*>("label_copyFileSize");
    auto* bar = w.findChild<QProgressBar*>("progressBar_CopyFileTatalPro");
    auto* tips = w.findChild<QLabel*>("label_Tips");
    ASSERT_TRUE(files && sizes && bar && tips);
    const qint64 size = bytes.size();
    // The page as the user reads it: files, bytes and the bar.
    auto expectPage = [&](bool done, const char* when) {
        EXPECT_EQ(files->text(), done ? QStringLiteral("1/1") : QStringLiteral("0/1")) << when;
        EXPECT_EQ(sizes->text(), QStringLiteral("%1/%2").arg(Public::FileSizeText(done ? size : 0),
                                                             Public::FileSizeText(size)))
            << when;
        EXPECT_EQ(bar->maximum(), size) << when;
        EXPECT_EQ(bar->value(), done ? size : 0) << when;
    };

    w.findChild<QTreeView*>("treeView_DirFile")->setCurrentIndex(row->index());
    desk.choices.enqueue(0);
    desk.paths.enqueue(save);
    const int sounds = desk.sounds.size();
    w.SaveOneFile();
    QElapsedTimer t;
    t.start();
    while (desk.sounds.size() == sounds && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    ASSERT_GT(desk.sounds.size(), sounds) << "the copy did not end";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(WrittenDifference(Written(save), {{shortName, fixture::Sha256(bytes)}}), "");
    EXPECT_EQ(tips->text(), QStringLiteral("文件复制结束，有1项没有完整复制出来，请在坏道文件列表中再复制。"));
    expectPage(false, "the copy of the row");

    BadTrackList* list = w.badTrackList();
    ASSERT_NE(list, nullptr);
    for (bool fails : {true, false}) {
        if (!fails)
            platform::fault::Clear();
        list->show();
        list->refreshBadFileTable();
        list->findChild<QPushButton*>("pushButton_All")->click();
        ASSERT_TRUE(testmodel::WaitForSecondPass(*list)) << "the second pass did not end";
        if (fails) {
            EXPECT_EQ(tips->text(), QStringLiteral("坏道上的文件还有1项没有复制出来，本次数据保存在原来的路径。"));
            expectPage(false, "a pass while the cluster fails");
            continue;
        }
        EXPECT_EQ(tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
        expectPage(true, "the pass once it reads");
    }
    EXPECT_EQ(WrittenDifference(Written(save), {{longName, fixture::Sha256(bytes)}}), "");
}
