// The times of what a second pass writes: the same the first copy gives.
// NTFS files and folders get the times of their records, to the 100 ns
// (Linux sets no creation time: modification and access times), also when
// the second copy is written beside the first and takes its place, when it
// comes from a record read again or from the entry of records the scan could
// not read, and for a folder whose own record reads only now (where the
// first copy made it, or moved there from its stand-in); the folders a
// pass writes in keep the times the first copy gave them. FAT32, exFAT, Ext4
// and files found by type keep the copy's own times at both. Through the
// real fast scan, the first copy with a fault on a file's sectors, and the
// "全部复制" of the list once they read; the oracle is what went in.
#include "CopyFixture.h"

#include "fs/ntfs/MftParser.h"
#include "platform/DiskTable.h"
#include "recover/OutputTimes.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"
#include "support/CopyWindow.h"
#include "support/ExFatWriter.h"
#include "support/NtfsRecordSector.h"
#include "ui/BadTrackList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace copytest;

namespace {

constexpr qint64 kUnixEpochAsFileTime = 116444736000000000LL;

// A file's or folder's modification and access times, in ns since 1970.
struct Stamp {
    bool ok = false;
    qint64 modify = 0;
    qint64 access = 0;
};

Stamp StampOf(const QString& path)
{
    struct stat st {};
    Stamp s;
    if (::stat(path.toUtf8().constData(), &st) != 0)
        return s;
    s.ok = true;
    s.modify = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.access = qint64(st.st_atim.tv_sec) * 1000000000LL + st.st_atim.tv_nsec;
    return s;
}

qint64 NsOf(quint64 fileTime) { return (qint64(fileTime) - kUnixEpochAsFileTime) * 100; }

qint64 NowNs() { return QDateTime::currentMSecsSinceEpoch() * 1000000LL; }

// The times a copy gives a file of a file system without times of its
// own: its own, while it runs (a second either side for the clock's grain).
::testing::AssertionResult StampedWhileRunning(const QString& path, qint64 from, qint64 to)
{
    const Stamp s = StampOf(path);
    if (!s.ok)
        return ::testing::AssertionFailure() << path.toStdString() << " is not there";
    if (s.modify < from - 1000000000LL || s.modify > to + 1000000000LL)
        return ::testing::AssertionFailure() << path.toStdString() << " modified at " << s.modify
                                             << " ns, the copy ran from " << from << " to " << to;
    return ::testing::AssertionSuccess();
}

// ---- FAT32, exFAT, Ext4 and files found by type ---------------------------------

// A tree whose files were last written in 2011: a copy that gave them their
// disk's times would show it.
using Tree = QMap<QString, QByteArray>;
const QDateTime kOldTime = QDateTime(QDate(2011, 5, 6), QTime(7, 8, 10), Qt::UTC);
const QString kFailing = QStringLiteral("big.bin");

Tree FlatTree()
{
    return {{"top.txt", images::PatternBytes(1500, 21)},
            {kFailing, images::PatternBytes(300 * 1024 + 17, 22)},
            {"note.txt", images::PatternBytes(7000, 23)}};
}

bool WriteOldTree(const QString& src, const Tree& files)
{
    if (!images::WriteTree(src, files))
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QFile f(src + QLatin1Char('/') + it.key());
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(kOldTime, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

struct Flat {
    QString image;
    qint64 partSectors = 0;
};

bool MakeFat32(const fixture::TempDir& dir, Flat& d)
{
    const QString src = dir.file("src");
    const QString part = dir.file("part.img");
    d.partSectors = kFatSectors;
    if (!WriteOldTree(src, FlatTree())
        || !fixture::RunOk("mkfs.fat", {"-F", "32", "-C", part, QString::number(d.partSectors / 2)}))
        return false;
    // -m: the files keep their 2011 times on the volume.
    QStringList args{"-i", part, "-m"};
    for (const QString& name : FlatTree().keys())
        args << src + QLatin1Char('/') + name;
    args << "::/";
    if (!fixture::RunOk("mcopy", args))
        return false;
    d.image = images::MakeDisk(dir, part, d.partSectors, "c");
    return !d.image.isEmpty();
}

bool MakeExt4(const fixture::TempDir& dir, Flat& d)
{
    const QString src = dir.file("src");
    d.partSectors = kPartSectors;
    if (!WriteOldTree(src, FlatTree()))
        return false;
    d.image = images::MakeFilledDisk(dir, "ext4", src, d.partSectors);
    return !d.image.isEmpty();
}

bool MakeExFat(const fixture::TempDir& dir, Flat& d)
{
    const Tree files = FlatTree();
    d.partSectors = kPartSectors;
    const QString part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(part, d.partSectors * 512, "4K"))
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        if (!w.addFile(0, it.key(), it.value()))
            return false;
    if (!w.save())
        return false;
    d.image = images::MakeDisk(dir, part, d.partSectors, "7");
    return !d.image.isEmpty();
}

// The file below save named name (one only); empty when there is none or more.
QString OnlyFileNamed(const QString& save, const QString& name)
{
    QStringList found;
    for (const QString& p : Listing(save))
        if (p.section(QLatin1Char('/'), -1) == name)
            found << save + QLatin1Char('/') + p;
    return found.size() == 1 ? found[0] : QString();
}

TEST(SecondPassTimes, FilesOfFileSystemsWithoutTimesKeepTheCopysOwnAsAtTheFirstCopy)
{
    struct Case {
        const char* fs;
        std::function<bool(const fixture::TempDir&, Flat&)> make;
        const char* tool;
        VolumeCount volumes;
    };
    const Case cases[] = {{"FAT32", MakeFat32, "mkfs.fat", FatVolumes},
                          {"exFAT", MakeExFat, "mkfs.exfat", FatVolumes},
                          {"Ext4", MakeExt4, "mke2fs", ExtVolumes}};
    const Tree tree = FlatTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        if (!fixture::HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is needed";
            continue;
        }
        fixture::TempDir dir;
        Flat d;
        ASSERT_TRUE(c.make(dir, d));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(d.image, d.partSectors, save, c.volumes);
        ASSERT_TRUE(scene.scan());
        const qint64 sector = images::SectorHolding(d.image, tree.value(kFailing).mid(64 * 1024, 512));
        ASSERT_GT(sector, 0);
        platform::fault::AddUnreadableRange(0, quint64(sector), 1);

        testmodel::CopyWindow window;
        const qint64 firstFrom = NowNs();
        ASSERT_TRUE(RunCopy(window));
        const qint64 firstTo = NowNs();
        ASSERT_EQ(Public::badFileList.size(), 1);
        const QString top = OnlyFileNamed(save, "top.txt");
        ASSERT_FALSE(top.isEmpty());
        EXPECT_TRUE(StampedWhileRunning(top, firstFrom, firstTo)) << "what the first copy gives";

        platform::fault::Clear();
        BadTrackList list;
        const qint64 passFrom = NowNs();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        const qint64 passTo = NowNs();
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_TRUE(Public::badFileList[0].copied);
        const QString big = OnlyFileNamed(save, kFailing);
        ASSERT_FALSE(big.isEmpty()) << "the second copy took the first one's place";
        EXPECT_TRUE(StampedWhileRunning(big, passFrom, passTo));
        EXPECT_EQ(fixture::Sha256File(big), fixture::Sha256(tree.value(kFailing)));
    }
}

TEST(SecondPassTimes, AFileFoundByTypeKeepsTheCopysOwnTimesAsAtTheFirstCopy)
{
    fixture::TempDir dir;
    CarveDisk carve;
    ASSERT_TRUE(MakeCarveDisk(dir, carve));
    const QString save = dir.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    ResetCopyState(save + "/");
    const PlacedFile& a = carve.files["a.jpg"];
    CarvedFileInfo found;
    found.startByte = a.startByte;
    found.byteSize = a.bytes.size();
    Public::fileTypeHash.clear();
    Public::fileTypeHash["jpg"] = {found};
    {
        DiskOpen disk(carve.disk);
        testmodel::ResultModelScope model;
        TickType(AddTypeBranch(model.model.get(), {{"图片", {"jpg"}}}), "图片", "jpg");
        platform::fault::AddUnreadableRange(0, quint64(a.startByte / 512 + 1), 1);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        ASSERT_EQ(Public::badFileList.size(), 1);

        platform::fault::Clear();
        BadTrackList list;
        const qint64 from = NowNs();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        const qint64 to = NowNs();
        EXPECT_TRUE(Public::badFileList[0].copied);
        const QString out = save + QStringLiteral("/按类型恢复的文件/图片/jpg/jpg_1.jpg");
        EXPECT_TRUE(StampedWhileRunning(out, from, to));
        EXPECT_EQ(fixture::Sha256File(out), fixture::Sha256(a.bytes));
    }
    Public::fileTypeHash.clear();
    ResetCopyState(QString());
    platform::fault::Clear();
}

// ---- NTFS --------------------------------------------------------------------------

// The committed ntfs4k volume and its oracle (times as ntfs-3g gave them).
struct Volume {
    QString disk;
    QString part;
    qint64 sectors = 0;
    QJsonArray oracle;
};

bool MakeVolume(const fixture::TempDir& dir, Volume& v)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    v.part = dir.file(QStringLiteral("part.img"));
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(v.part, xz.out))
        return false;
    v.sectors = xz.out.size() / 512;
    v.disk = images::MakeDisk(dir, v.part, v.sectors, QStringLiteral("7"));
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (v.disk.isEmpty() || !json.open(QIODevice::ReadOnly))
        return false;
    v.oracle = QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray();
    return !v.oracle.isEmpty();
}

QJsonObject Entry(const Volume& v, const QString& path)
{
    for (const QJsonValue& e : v.oracle)
        for (const QJsonValue& l : e.toObject().value("links").toArray())
            if (l.toObject().value("path").toString() == path)
                return e.toObject();
    return {};
}

// What went in for path: modification and access times, ns since 1970.
Stamp Want(const Volume& v, const QString& path)
{
    const QJsonArray t = Entry(v, path).value("times").toArray();
    Stamp s;
    if (t.size() < 3)
        return s;
    s.ok = true;
    s.modify = NsOf(t.at(1).toString().toULongLong());
    s.access = NsOf(t.at(2).toString().toULongLong());
    return s;
}

// The disk sector of byte `at` of a non-resident file, through its record.
qint64 DataSector(const Volume& v, const QString& path, qint64 at)
{
    const qint32 record = Entry(v, path).value("record").toInt();
    const qint64 s = fixture::NtfsRecordSector(v.part, record);
    if (s < 0)
        return -1;
    QByteArray bytes = fixture::ReadFileRange(v.part, s * 512, 1024);
    MftRecordInfo info;
    ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info);
    if (info.dataRunList.isEmpty() || info.dataRunList.first().clusterCount * 4096 <= at)
        return -1;
    return images::kPartStart + info.dataRunList.first().lcn * 8 + at / 512;
}

// Makes the records of these volume paths unreadable on disk 0.
bool FailRecords(const Volume& v, const QStringList& paths)
{
    for (const QString& path : paths) {
        const qint64 s = fixture::NtfsRecordSector(v.part, Entry(v, path).value("record").toInt());
        if (s < 0)
            return false;
        platform::fault::AddUnreadableRange(0, quint64(images::kPartStart + s), 2);
    }
    return true;
}

::testing::AssertionResult HasTimes(const QString& path, const Stamp& want, bool access = true)
{
    const Stamp got = StampOf(path);
    if (!got.ok || !want.ok)
        return ::testing::AssertionFailure() << path.toStdString() << (got.ok ? " has no oracle" : " is not there");
    if (got.modify != want.modify || (access && got.access != want.access))
        return ::testing::AssertionFailure() << path.toStdString() << ": modified " << got.modify << " accessed "
                                             << got.access << ", went in " << want.modify << " / " << want.access;
    return ::testing::AssertionSuccess();
}

enum class Fault {
    Data,               // sectors of the file's data, at the first copy
    DataFewerAtSecond,  // two of them at the first copy, one still at the first second pass
    Record,             // the file's record, at the first copy
    RecordScanAndCopy,  // the file's record, at the scan and the first copy: the unread records' entry
    FolderRecord,       // the record of the folder holding the file, at the first copy
    FolderRecordScanAndCopy  // that record at the scan and the first copy: its files below a stand-in
};

TEST(SecondPassTimes, NtfsFilesAndFoldersGetTheTimesOfTheirRecordsAsAtTheFirstCopy)
{
    struct Case {
        const char* what;
        const char* file;   // the file the fault is about, its volume path
        Fault fault;
    };
    const Case cases[] = {
        {"data fails, the second copy takes the first one's place", "资料/报告.bin", Fault::Data},
        {"a better second copy still missing a sector takes the place", "资料/报告.bin", Fault::DataFewerAtSecond},
        {"the file's record fails at the copy", "资料/报告.bin", Fault::Record},
        {"a record held in its record fails at the copy", "资料/小文件.txt", Fault::Record},
        {"the record fails at the scan: the unread records' entry", "资料/报告.bin", Fault::RecordScanAndCopy},
        {"two folders down, in the unread records' entry", "资料/子目录/深层文件.txt", Fault::RecordScanAndCopy},
        {"its folder's record fails at the copy", "资料/子目录/深层文件.txt", Fault::FolderRecord},
        {"its folder's record fails at the scan: moved from its stand-in", "资料/子目录/深层文件.txt",
         Fault::FolderRecordScanAndCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);
        const QString file = QString::fromUtf8(c.file);
        const QString folder = file.section(QLatin1Char('/'), 0, -2);
        if (c.fault == Fault::RecordScanAndCopy) {
            ASSERT_TRUE(FailRecords(v, {file}));
        } else if (c.fault == Fault::FolderRecordScanAndCopy) {
            ASSERT_TRUE(FailRecords(v, {folder}));
        }
        ASSERT_TRUE(scene.scan());
        const qint64 data = DataSector(v, file, 16 * 1024);
        const qint64 moreData = DataSector(v, file, 36 * 1024);
        switch (c.fault) {
        case Fault::Data:
        case Fault::DataFewerAtSecond:
            ASSERT_GT(data, 0);
            platform::fault::AddUnreadableRange(0, quint64(data), 1);
            if (c.fault == Fault::DataFewerAtSecond) {
                ASSERT_GT(moreData, 0);
                platform::fault::AddUnreadableRange(0, quint64(moreData), 1);
            }
            break;
        case Fault::Record:
            ASSERT_TRUE(FailRecords(v, {file}));
            break;
        case Fault::RecordScanAndCopy:
        case Fault::FolderRecordScanAndCopy:
            ASSERT_FALSE(Public::DbrList_NTFS.at(0).unreadRecords.isEmpty());
            break;
        case Fault::FolderRecord:
            ASSERT_TRUE(FailRecords(v, {folder}));
            break;
        }

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        ASSERT_EQ(Public::badFileList.size(), 1);
        const QString out = save + QLatin1Char('/') + file;
        // The folders the first copy stamped, and a file beside the failing one.
        EXPECT_TRUE(HasTimes(save + QStringLiteral("/资料"), Want(v, QStringLiteral("资料"))));
        if (c.fault == Fault::FolderRecord) {
            EXPECT_FALSE(HasTimes(save + QStringLiteral("/资料/子目录"), Want(v, QStringLiteral("资料/子目录")), false))
                << "its record did not read: no times yet";
        } else if (c.fault == Fault::FolderRecordScanAndCopy) {
            EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/资料/子目录"))) << "its files lie below a stand-in";
        } else {
            EXPECT_TRUE(HasTimes(save + QStringLiteral("/资料/子目录"), Want(v, QStringLiteral("资料/子目录"))));
        }
        if (file != QStringLiteral("资料/小文件.txt")) {
            EXPECT_TRUE(HasTimes(save + QStringLiteral("/资料/小文件.txt"), Want(v, QStringLiteral("资料/小文件.txt"))));
        }

        BadTrackList list;
        if (c.fault == Fault::DataFewerAtSecond) {
            // One sector still fails: the second copy is better, not whole,
            // and takes the first one's place with the record's times.
            platform::fault::Clear();
            platform::fault::AddUnreadableRange(0, quint64(data), 1);
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            EXPECT_FALSE(Public::badFileList[0].copied);
            EXPECT_EQ(Public::badFileList[0].unreadBytes, 512);
            EXPECT_TRUE(HasTimes(out, Want(v, file)));
            EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/资料/报告(1).bin")));
        }
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_TRUE(Public::badFileList[0].copied);
        // Times first: reading a file may change its access time.
        EXPECT_TRUE(HasTimes(out, Want(v, file)));
        EXPECT_TRUE(HasTimes(save + QStringLiteral("/资料"), Want(v, QStringLiteral("资料"))))
            << "the folder the pass wrote in keeps the first copy's times";
        EXPECT_TRUE(HasTimes(save + QStringLiteral("/资料/子目录"), Want(v, QStringLiteral("资料/子目录"))))
            << "a folder written in keeps its times, and one whose record reads now gets them";
        EXPECT_EQ(fixture::Sha256File(out), Entry(v, file).value("sha256").toString().toLatin1());
        // One file of that name: the second copy took the first one's place.
        EXPECT_EQ(OnlyFileNamed(save, file.section(QLatin1Char('/'), -1)), out);
        EXPECT_EQ(window.selections, 0);
    }
}

// The pieces over a folder of the test's own: the folders a write may
// change, and times kept, given and set back.
TEST(SecondPassTimes, FolderTimesAreKeptGivenAndSetBack)
{
    const QStringList way = FoldersOnTheWay(QStringLiteral("/s/"), QStringLiteral("a\\b\\c\\"));
    EXPECT_EQ(way, (QStringList{"/s/a", "/s/a\\b", "/s/a\\b\\c"}));
    EXPECT_EQ(FoldersOnTheWay(QStringLiteral("/s/"), QString()), QStringList());
    EXPECT_EQ(FoldersOnTheWay(QStringLiteral("/s"), QStringLiteral("x\\")), QStringList{"/s\\x"});

    fixture::TempDir dir;
    const QString save = dir.file("save") + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(save + "a/b"));
    ASSERT_TRUE(QDir().mkpath(save + "c"));
    // 2020-02-02 02:02:02.1234567 UTC and 2019-01-01 UTC.
    FileTimes old;
    old.modify = (1580608922ULL + 11644473600ULL) * 10000000ULL + 1234567ULL;
    old.access = (1546300800ULL + 11644473600ULL) * 10000000ULL;
    FolderTimesOwed first;
    first.give(save + "a", old);
    first.give(save + "a\\b\\", old);
    first.settle();
    EXPECT_TRUE(first.isEmpty());
    const Stamp was{true, NsOf(old.modify), NsOf(old.access)};
    ASSERT_TRUE(HasTimes(save + "a", was));
    ASSERT_TRUE(HasTimes(save + "a/b", was));

    // Kept before the pass writes in them, set back after; a folder made by
    // the pass keeps its own times, and one given times takes them.
    FolderTimesOwed owed;
    owed.keep(save, QStringLiteral("a\\b\\"));
    owed.keep(save, QStringLiteral("a\\new\\"));
    ASSERT_TRUE(fixture::WriteWholeFile(save + "a/b/x.bin", "x"));
    ASSERT_TRUE(QDir().mkpath(save + "a/new"));
    FileTimes given = old;
    given.modify += 10000000ULL;
    owed.give(save + "c\\", given);
    owed.settle();
    EXPECT_TRUE(HasTimes(save + "a", was));
    EXPECT_TRUE(HasTimes(save + "a/b", was));
    EXPECT_TRUE(HasTimes(save + "c", Stamp{true, NsOf(given.modify), NsOf(given.access)}));
    EXPECT_GT(StampOf(save + "a/new").modify, was.modify);
    // Zero times give nothing.
    FolderTimesOwed none;
    none.give(save + "c", FileTimes());
    EXPECT_TRUE(none.isEmpty());
}

}  // namespace
