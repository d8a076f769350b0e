// A copy stopped with 终止复制 leaves listed whatever it has not written
// whole, and the next pass writes what is left. The shape: TOP.TXT, and
// DIR1/ holding 24 small files, A.TXT (1.5 MiB: read in two blocks),
// SUB/B.TXT and SUB/DEEP/C.TXT, on exFAT (64 KiB clusters), FAT32 and ext4
// made by the real tools. DIR1's own directory sectors cannot be read during
// the scan (and, for a stopped pass, through the first copy too). Through
// the real main window: 另存为, or 全部复制 in the list, with one sector held
// slow by the platform layer; 终止复制 is pressed while that read waits, so
// the stop lands exactly: during DIR1's read, between two of its files,
// inside A.TXT, or after DIR1's own files and before its sub-folders. After
// the stop DIR1 is still listed, the step text says the copy was stopped and
// the counters say what is left; a pass with the sectors readable then
// brings every file back once, judged by name and SHA-256.
#include "CopyFixture.h"

#include "fs/ntfs/MftParser.h"
#include "platform/DiskTable.h"
#include "recover/CopyEnd.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "support/NtfsRecordSector.h"
#include "support/ScriptedDesktop.h"
#include "support/WindowScope.h"
#include "ui/BadTrackList.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace copytest;

namespace {

enum class Fs { ExFat, Fat32, Ext4, Ntfs };
// The copy that is stopped: the first copy (另存为, or 复制选中的文件 on the
// volume's row), or a pass over the list once the first copy has listed DIR1.
enum class Road { FirstCopy, ChosenRow, Pass };
enum class StopAt { FolderRead, BetweenFiles, InsideFile, AfterOwnFiles };

constexpr int kOwnFiles = 24;

QString OwnName(int i) { return QStringLiteral("OWN%1.TXT").arg(i, 2, 10, QLatin1Char('0')); }

QMap<QString, QByteArray> Files()
{
    QMap<QString, QByteArray> files{{"TOP.TXT", images::PatternBytes(1500, 1)},
                                    {"DIR1/A.TXT", images::PatternBytes(1536 * 1024 + 300, 2)},
                                    {"DIR1/SUB/B.TXT", images::PatternBytes(5000, 3)},
                                    {"DIR1/SUB/DEEP/C.TXT", images::PatternBytes(7000, 4)}};
    for (int i = 0; i < kOwnFiles; ++i)
        files.insert("DIR1/" + OwnName(i), images::PatternBytes(300 + 97 * i, 10 + i));
    return files;
}

// An entry of DIR1's directory as it is stored, enough of it to be found
// nowhere else: FAT32 by its 8.3 name (upper case, so no long-name
// entries), exFAT by its name entry (UTF-16), ext by name length, kind and
// name.
QByteArray StoredName(Fs fs, const QString& name, bool folder)
{
    if (fs == Fs::ExFat)
        return QByteArray("\xC1\x00", 2) + QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
    if (fs == Fs::Ext4)
        return QByteArray(1, char(name.size())) + char(folder ? 2 : 1) + name.toLatin1();
    const QString base = name.section('.', 0, 0);
    const QString ext = name.contains('.') ? name.section('.', 1) : QString();
    return (base.leftJustified(8, ' ') + ext.leftJustified(3, ' ')).toLatin1();
}

// The volume made by the tools, on a disk with one partition.
struct Volume {
    QString disk;
    qint64 partSectors = 0;
    QByteArray image;  // the whole disk, to find sectors in
};

bool MakeExFat(const fixture::TempDir& dir, Volume& v)
{
    const qint64 bytes = 64LL * 1024 * 1024;
    exfatfix::Writer w;
    if (!w.format(dir.file("part.img"), bytes, "64K") || w.clusterBytes() != 64 * 1024)
        return false;
    const QMap<QString, QByteArray> files = Files();
    if (!w.addFile(0, "TOP.TXT", files.value("TOP.TXT")))
        return false;
    const int dir1 = w.addFolder(0, "DIR1", {100});
    const int sub = w.addFolder(dir1, "SUB", {101});
    const int deep = w.addFolder(sub, "DEEP", {102});
    if (dir1 < 0 || sub < 0 || deep < 0)
        return false;
    for (int i = 0; i < kOwnFiles; ++i)
        if (!w.addFile(dir1, OwnName(i), files.value("DIR1/" + OwnName(i))))
            return false;
    if (!w.addFile(dir1, "A.TXT", files.value("DIR1/A.TXT")) || !w.addFile(sub, "B.TXT", files.value("DIR1/SUB/B.TXT"))
        || !w.addFile(deep, "C.TXT", files.value("DIR1/SUB/DEEP/C.TXT")) || !w.save() || !w.fsckClean())
        return false;
    v.partSectors = bytes / 512;
    v.disk = images::MakeDisk(dir, dir.file("part.img"), v.partSectors, "7");
    return !v.disk.isEmpty();
}

bool MakeVolume(const fixture::TempDir& dir, Fs fs, Volume& v)
{
    const QString src = dir.file("src");
    if (fs == Fs::ExFat) {
        if (!MakeExFat(dir, v))
            return false;
    } else {
        if (!images::WriteTree(src, Files()))
            return false;
        v.partSectors = fs == Fs::Fat32 ? kFatSectors : 32768;
        v.disk = images::MakeFilledDisk(dir, fs == Fs::Fat32 ? "fat32" : "ext4", src, v.partSectors);
        if (v.disk.isEmpty())
            return false;
    }
    v.image = fixture::ReadWholeFile(v.disk);
    return !v.image.isEmpty();
}

// Where DIR1's directory and its files lie, found by their bytes.
struct Places {
    QList<qint64> folderSectors;   // every sector holding one of DIR1's entries, sorted
    QStringList ownInOrder;        // DIR1's own files as its directory lists them
};

bool FindPlaces(Fs fs, const Volume& v, Places& p)
{
    QStringList own{"A.TXT"};
    for (int i = 0; i < kOwnFiles; ++i)
        own << OwnName(i);
    QMap<qint64, QString> byPlace;
    QSet<qint64> sectors;
    for (const QString& name : own + QStringList{"SUB"}) {
        const QByteArray stored = StoredName(fs, name, name == "SUB");
        const qint64 at = v.image.indexOf(stored);
        if (at < 0 || v.image.indexOf(stored, at + 1) >= 0) {
            ADD_FAILURE() << name.toStdString() << " is not stored once";
            return false;
        }
        sectors.insert(at / 512);
        if (name != "SUB")
            byPlace.insert(at, name);
    }
    p.folderSectors = sectors.values();
    std::sort(p.folderSectors.begin(), p.folderSectors.end());
    p.ownInOrder = byPlace.values();
    return true;
}

// The disk sector holding byte `at` of the file at path (a file's data lies
// sector-aligned on every volume); -1 when not found once.
qint64 SectorOf(const Volume& v, const QString& path, qint64 at)
{
    const QByteArray bytes = Files().value(path);
    const qint64 start = at / 512 * 512;
    // The file's last sector may be filled only in part.
    const QByteArray sector = bytes.mid(int(start), 512);
    if (sector.size() < 64)
        return -1;
    const qint64 found = v.image.indexOf(sector);
    return found >= 0 && found % 512 == 0 ? found / 512 : -1;
}

struct Scene : WindowScope {
    fixture::TempDir dir;
    Volume volume;

    BadTrackList* list() { return window->badTrackList(); }

    // Scanned in the window while the sectors fail.
    bool start(Fs fs, const QList<qint64>& failing)
    {
        disk = std::make_unique<images::DiskScope>(volume.disk, volume.partSectors);
        Public::scanObject.diskTotalSec = volume.partSectors + 2 * images::kPartStart;
        for (qint64 s : failing)
            platform::fault::AddUnreadableRange(0, quint64(s), 1);
        if (!Scan(Public::resultModel))
            return false;
        const int volumes = fs == Fs::ExFat   ? Public::DbrList_ExFat.size()
                            : fs == Fs::Fat32 ? Public::DbrList_FAT32.size()
                            : fs == Fs::Ntfs  ? Public::DbrList_NTFS.size()
                                              : Public::DbrList_Ext4.size();
        if (volumes != 1)
            return false;
        window->BuildFileTypeTree();
        return true;
    }

    // 另存为 into save; true once it ended.
    bool firstCopy(const QString& save)
    {
        const int sounds = desk.sounds.size();
        desk.choices.enqueue(0);
        desk.paths.enqueue(save);
        button("pushButton_SaveFile")->click();
        return serveUntil([&] { return desk.sounds.size() > sounds; });
    }
    // 全部复制 in the list; true once the pass ended.
    bool pass()
    {
        list()->findChild<QPushButton*>("pushButton_All")->click();
        return serveUntil([&] { return list()->worker() == nullptr; });
    }
    // Every sector readable, `held` slow: the copy of road (a pass over what
    // a first copy listed, or a first copy into save) is stopped with 终止复制
    // while its read waits there; true once it has ended.
    bool stoppedCopy(Road road, const QString& save, qint64 held)
    {
        platform::fault::Clear();
        platform::fault::HoldReadsAt(0, quint64(held), 1);
        const int sounds = desk.sounds.size();
        if (road == Road::Pass) {
            list()->findChild<QPushButton*>("pushButton_All")->click();
        } else {
            desk.choices.enqueue(0);
            desk.paths.enqueue(save);
            if (road == Road::ChosenRow) {
                window->findChild<QTreeView*>("treeView_DirFile")->setCurrentIndex(Public::resultModel->index(0, 0));
                window->SaveOneFile();
            } else {
                button("pushButton_SaveFile")->click();
            }
        }
        if (!serveUntil([] { return platform::fault::HeldReads() > 0; })) {
            ADD_FAILURE() << "the copy never reached the held sector";
            return false;
        }
        desk.choices.enqueue(0);
        button("pushButton_stopCopy")->click();
        platform::fault::ReleaseHeldReads();
        if (Public::stopCopy == 0)
            return false;
        if (road == Road::Pass)
            return serveUntil([&] { return list()->worker() == nullptr; });
        return serveUntil([&] { return desk.sounds.size() > sounds; });
    }
};

// The listed folder DIR1 that no copy has brought back yet.
bool Dir1Listed()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.folder && r.fileName == "DIR1" && !r.copied)
            return true;
    return false;
}

// How many of the files below prefix lie whole on the save folder now.
int WholeBelow(const QMap<QString, QString>& written, const QMap<QString, QString>& want, const QString& prefix)
{
    int n = 0;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it)
        if (it.key().startsWith(prefix) && written.value(it.key()) == it.value())
            ++n;
    return n;
}

struct Case {
    const char* name;
    Fs fs;
    Road road;
    StopAt stop;
};

class StoppedCopy : public ::testing::TestWithParam<Case> {};

TEST_P(StoppedCopy, LeavesListedWhatItDidNotWriteAndTheNextPassWritesIt)
{
    const Case c = GetParam();
    SCOPED_TRACE(c.name);
    const char* tool = c.fs == Fs::ExFat ? "mkfs.exfat" : c.fs == Fs::Fat32 ? "mkfs.fat" : "mke2fs";
    if (!fixture::HaveTool(tool) || (c.fs == Fs::Fat32 && !fixture::HaveTool("mcopy")))
        GTEST_SKIP() << tool << " is needed";
    Scene s;
    ASSERT_TRUE(MakeVolume(s.dir, c.fs, s.volume));
    Places places;
    ASSERT_TRUE(FindPlaces(c.fs, s.volume, places));
    ASSERT_EQ(places.ownInOrder.size(), kOwnFiles + 1);

    qint64 held = -1;
    switch (c.stop) {
    case StopAt::FolderRead:
        held = places.folderSectors.first();
        break;
    case StopAt::BetweenFiles:
        held = SectorOf(s.volume, "DIR1/" + places.ownInOrder.at(kOwnFiles / 2), 0);
        break;
    case StopAt::InsideFile:
        held = SectorOf(s.volume, "DIR1/A.TXT", 0);
        break;
    case StopAt::AfterOwnFiles: {
        const QString last = "DIR1/" + places.ownInOrder.last();
        held = SectorOf(s.volume, last, Files().value(last).size() - 1);
        break;
    }
    }
    ASSERT_GE(held, 0);

    ASSERT_TRUE(s.start(c.fs, places.folderSectors));
    const QString save = s.dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    const QMap<QString, QString> want = Sha256Each(Files());
    const QString stopped = QStringLiteral("文件复制已终止，请检查下已经复制出来的文件。");

    if (c.road == Road::Pass) {
        // The first copy cannot read DIR1 either: it lists it.
        ASSERT_TRUE(s.firstCopy(save));
        ASSERT_TRUE(Dir1Listed());
        EXPECT_EQ(Public::label_Tips->text(), copyend::FirstCopyText(false, 1));
    }
    // Otherwise DIR1 failed only at the scan: the first copy reads it again.
    ASSERT_TRUE(s.stoppedCopy(c.road, save, held)) << "the stopped copy did not end";

    // What the stop left: DIR1 listed, the text of a stop, counters short of their totals.
    const QMap<QString, QString> afterStop = WrittenBelow(save, "TOP.TXT");
    EXPECT_TRUE(Dir1Listed());
    EXPECT_GT(copyend::LeftNotCopied(Public::badFileList), 0);
    EXPECT_EQ(Public::label_Tips->text(), stopped);
    const CheckListFileInfo& t = Public::checkListFileInfo;
    EXPECT_EQ(s.label("label_FileProgress")->text(),
              QStringLiteral("%1/%2").arg(t.copiedFileNum.load()).arg(t.copyFileNum.load()));
    const int wholeInDir1 = WholeBelow(afterStop, want, "DIR1/");
    EXPECT_LT(wholeInDir1, kOwnFiles + 3) << "the stop left nothing to do";
    if (c.road == Road::Pass) {
        // The pass counts what it wrote whole, and what it read of DIR1 as left with DIR1 itself.
        EXPECT_EQ(t.copiedFileNum.load(), wholeInDir1);
        if (c.stop != StopAt::FolderRead)
            EXPECT_EQ(t.copyFileNum.load(), 1 + kOwnFiles + 3);
    } else {
        EXPECT_EQ(t.copiedFileNum.load(), WholeBelow(afterStop, want, QString()));
    }
    EXPECT_GT(t.copyFileNum.load(), t.copiedFileNum.load());
    // Nothing written with other bytes but A.TXT cut off inside.
    for (auto it = afterStop.constBegin(); it != afterStop.constEnd(); ++it)
        if (want.contains(it.key()) && it.value() != want.value(it.key()))
            EXPECT_TRUE(c.stop == StopAt::InsideFile && it.key() == "DIR1/A.TXT") << it.key().toStdString();

    // The next pass, everything readable, writes what is left: each file once, whole.
    ASSERT_TRUE(s.list()->isVisible()) << "the list shows what is left";
    ASSERT_TRUE(s.pass()) << "the last pass did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
    EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 0);
    EXPECT_EQ(t.copiedFileNum.load(), t.copyFileNum.load());
    EXPECT_EQ(s.label("label_FileProgress")->text(),
              QStringLiteral("%1/%2").arg(t.copiedFileNum.load()).arg(t.copyFileNum.load()));
    EXPECT_EQ(WrittenDifference(WrittenBelow(save, "TOP.TXT"), want), "");
}

const Case kCases[] = {
    {"exfat_pass_folder_read", Fs::ExFat, Road::Pass, StopAt::FolderRead},
    {"exfat_pass_between_files", Fs::ExFat, Road::Pass, StopAt::BetweenFiles},
    {"exfat_pass_inside_file", Fs::ExFat, Road::Pass, StopAt::InsideFile},
    {"exfat_pass_after_own_files", Fs::ExFat, Road::Pass, StopAt::AfterOwnFiles},
    {"exfat_first_folder_read", Fs::ExFat, Road::FirstCopy, StopAt::FolderRead},
    {"exfat_first_between_files", Fs::ExFat, Road::FirstCopy, StopAt::BetweenFiles},
    {"exfat_first_after_own_files", Fs::ExFat, Road::FirstCopy, StopAt::AfterOwnFiles},
    {"exfat_chosen_row_after_own_files", Fs::ExFat, Road::ChosenRow, StopAt::AfterOwnFiles},
    {"fat32_pass_folder_read", Fs::Fat32, Road::Pass, StopAt::FolderRead},
    {"fat32_pass_between_files", Fs::Fat32, Road::Pass, StopAt::BetweenFiles},
    {"fat32_pass_inside_file", Fs::Fat32, Road::Pass, StopAt::InsideFile},
    {"fat32_pass_after_own_files", Fs::Fat32, Road::Pass, StopAt::AfterOwnFiles},
    {"fat32_first_folder_read", Fs::Fat32, Road::FirstCopy, StopAt::FolderRead},
    {"fat32_first_after_own_files", Fs::Fat32, Road::FirstCopy, StopAt::AfterOwnFiles},
    {"fat32_chosen_row_between_files", Fs::Fat32, Road::ChosenRow, StopAt::BetweenFiles},
    {"ext4_pass_folder_read", Fs::Ext4, Road::Pass, StopAt::FolderRead},
    {"ext4_pass_between_files", Fs::Ext4, Road::Pass, StopAt::BetweenFiles},
    {"ext4_pass_inside_file", Fs::Ext4, Road::Pass, StopAt::InsideFile},
    {"ext4_pass_after_own_files", Fs::Ext4, Road::Pass, StopAt::AfterOwnFiles},
    {"ext4_first_folder_read", Fs::Ext4, Road::FirstCopy, StopAt::FolderRead},
    {"ext4_first_after_own_files", Fs::Ext4, Road::FirstCopy, StopAt::AfterOwnFiles},
    {"ext4_chosen_row_folder_read", Fs::Ext4, Road::ChosenRow, StopAt::FolderRead},
};

INSTANTIATE_TEST_SUITE_P(EveryStopPoint, StoppedCopy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// NTFS: the records of F00.TXT .. F09.TXT (in the root, by mkntfs and
// ntfscp) cannot be read during the scan (and, for a stopped pass, through
// the first copy): they are read again as one listed entry. The stop lands
// while F04's record is read by the pass, or while its data is read (the
// first copy writes $MFT before it reads the records again, so it reads
// F04's record there first).
constexpr int kNtfsFiles = 10;

QMap<QString, QByteArray> NtfsFiles()
{
    QMap<QString, QByteArray> files{{"TOP.TXT", images::PatternBytes(3000, 1)}};
    for (int i = 0; i < kNtfsFiles; ++i)
        files.insert(QStringLiteral("F%1.TXT").arg(i, 2, 10, QLatin1Char('0')), images::PatternBytes(2000 + 100 * i, 20 + i));
    return files;
}

// The files written below save but the volume's metadata files ("元文件/"),
// which the copy of a ticked NTFS volume writes too.
QMap<QString, QString> UserFilesBelow(const QString& save)
{
    QMap<QString, QString> out = WrittenBelow(save, "TOP.TXT");
    for (auto it = out.begin(); it != out.end();)
        it = it.key().startsWith(QStringLiteral("元文件/")) ? out.erase(it) : std::next(it);
    return out;
}

struct NtfsCase {
    const char* name;
    Road road;
    StopAt stop;  // FolderRead: while F04's record is read
};

class StoppedNtfsCopy : public ::testing::TestWithParam<NtfsCase> {};

TEST_P(StoppedNtfsCopy, LeavesTheRecordsListedAndTheNextPassWritesThem)
{
    const NtfsCase c = GetParam();
    SCOPED_TRACE(c.name);
    if (!fixture::HaveTool("mkntfs") || !fixture::HaveTool("ntfscp"))
        GTEST_SKIP() << "mkntfs and ntfscp are needed";
    Scene s;
    const QString part = s.dir.file("part.img");
    const qint64 sectors = 32768;
    ASSERT_TRUE(fixture::MakeSparseImage(part, sectors * 512));
    ASSERT_TRUE(fixture::RunOk("mkntfs", {"-q", "-F", "-f", "-c", "4096", "-p", QString::number(images::kPartStart), part}));
    const QMap<QString, QByteArray> files = NtfsFiles();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        ASSERT_TRUE(fixture::WriteWholeFile(s.dir.file(it.key()), it.value()));
        ASSERT_TRUE(fixture::RunOk("ntfscp", {"-q", part, s.dir.file(it.key()), it.key()}));
    }
    QList<qint64> failing;
    qint64 held = -1;
    for (int i = 0; i < kNtfsFiles; ++i) {
        const QString name = QStringLiteral("F%1.TXT").arg(i, 2, 10, QLatin1Char('0'));
        const qint32 r = fixture::NtfsRecordNamed(part, name);
        ASSERT_GE(r, 16) << name.toStdString();
        const qint64 at = images::kPartStart + fixture::NtfsRecordSector(part, r);
        failing << at << at + 1;
        if (i == 4 && c.stop == StopAt::FolderRead)
            held = at;
    }
    s.volume.partSectors = sectors;
    s.volume.disk = images::MakeDisk(s.dir, part, sectors, "7");
    ASSERT_FALSE(s.volume.disk.isEmpty());
    s.volume.image = fixture::ReadWholeFile(s.volume.disk);
    if (c.stop != StopAt::FolderRead) {
        const qint64 found = s.volume.image.indexOf(files.value("F04.TXT").left(512));
        ASSERT_TRUE(found > 0 && found % 512 == 0);
        held = found / 512;
    }
    ASSERT_TRUE(s.start(Fs::Ntfs, failing));
    const QString save = s.dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    const QMap<QString, QString> want = Sha256Each(files);

    if (c.road == Road::Pass) {
        ASSERT_TRUE(s.firstCopy(save));
        ASSERT_GT(copyend::LeftNotCopied(Public::badFileList), 0);
    }
    ASSERT_TRUE(s.stoppedCopy(c.road, save, held)) << "the stopped copy did not end";
    const QMap<QString, QString> afterStop = UserFilesBelow(save);
    EXPECT_NE(WrittenDifference(afterStop, want), "") << "the stop left nothing to do";
    EXPECT_GT(copyend::LeftNotCopied(Public::badFileList), 0);
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("文件复制已终止，请检查下已经复制出来的文件。"));
    const CheckListFileInfo& t = Public::checkListFileInfo;
    EXPECT_GT(t.copyFileNum.load(), t.copiedFileNum.load());

    ASSERT_TRUE(s.list()->isVisible()) << "the list shows what is left";
    ASSERT_TRUE(s.pass()) << "the last pass did not end";
    EXPECT_EQ(Public::label_Tips->text(), QStringLiteral("坏道上的文件复制完成，本次数据保存在原来的路径。"));
    EXPECT_EQ(copyend::LeftNotCopied(Public::badFileList), 0);
    EXPECT_EQ(t.copiedFileNum.load(), t.copyFileNum.load());
    EXPECT_EQ(WrittenDifference(UserFilesBelow(save), want), "");
}

const NtfsCase kNtfsCases[] = {
    {"ntfs_pass_record_read", Road::Pass, StopAt::FolderRead},
    {"ntfs_pass_between_files", Road::Pass, StopAt::BetweenFiles},
    {"ntfs_first_between_files", Road::FirstCopy, StopAt::BetweenFiles},
};

INSTANTIATE_TEST_SUITE_P(EveryStopPoint, StoppedNtfsCopy, ::testing::ValuesIn(kNtfsCases),
                         [](const ::testing::TestParamInfo<NtfsCase>& info) { return std::string(info.param.name); });

}  // namespace
