// The copy worker over a real ext4 disk image: files found by type copied
// byte for byte, unique names, the full-target pause, another file system as
// target, read errors and a dropped disk, and names that try to leave the
// save folder.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "platform/FileFaults.h"
#include "platform/SaveTarget.h"
#include "recover/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace copytest;
using testmodel::CopyWindow;

namespace {

// Top folder under the save path for files found by type; every expected path below is built as
// this folder, then category, type and the numbered file name.
const QString kTypes = QStringLiteral("按类型恢复的文件");

// Each test gets a fresh carved disk image and an empty save folder. The copy state lives in
// globals under Public, so it is reset both before and after each test, or one test's found files,
// counters or bad-file list would leak into the next.
class SaveFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // MakeCarveDisk fills carve.files with each placed file's start byte on the image and its
        // exact bytes; these are the oracle that every hash below compares against.
        ASSERT_TRUE(MakeCarveDisk(dir, carve));
        save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        // The save path ends in a separator because later code appends relative paths to it
        // directly; TearDown passes an empty string instead.
        ResetCopyState(save + "/");
        Public::fileTypeHash.clear();
    }
    void TearDown() override
    {
        Public::fileTypeHash.clear();
        ResetCopyState(QString());
        // Drops unreadable ranges, disk-gone flags and target faults, so a test that fails midway
        // leaves none of them for the next test.
        platform::fault::Clear();
    }
    // Describes a placed file as a found entry, optionally starting skip bytes later and shrinking
    // by the same amount: d.pdf with skip 100 starts at startByte+100 and covers bytes.mid(100).
    CarvedFileInfo Found(const QString& name, qint64 skip = 0) const
    {
        const PlacedFile& f = carve.files[name];
        CarvedFileInfo c;
        c.startByte = f.startByte + skip;
        c.byteSize = f.bytes.size() - skip;
        return c;
    }
    QByteArray Sha(const QString& rel) const { return fixture::Sha256File(save + "/" + rel); }

    fixture::TempDir dir;
    CarveDisk carve;
    QString save;
};

}  // namespace

TEST_F(SaveFileTest, FilesFoundByTypeAreCopiedByteForByte)
{
    // Output names follow list order: a.jpg becomes jpg_1.jpg and b.jpg becomes jpg_2.jpg.
    Public::fileTypeHash["jpg"] = {Found("a.jpg"), Found("b.jpg")};
    Public::fileTypeHash["png"] = {Found("c.png")};
    // A start inside a sector (a hand-set list can hold one) and an empty file.
    CarvedFileInfo empty;
    // byteSize is left at its default; the test expects a zero-length pdf_2.pdf from this entry.
    empty.startByte = carve.files["a.jpg"].startByte;
    Public::fileTypeHash["pdf"] = {Found("d.pdf", 100), empty};
    // The zip row is never ticked, so this entry must not produce a 压缩包 folder.
    Public::fileTypeHash["zip"] = {Found("d.pdf")};
    DiskOpen disk(carve.disk);
    testmodel::ResultModelScope model;
    QStandardItem* branch = AddTypeBranch(model.model.get(), {{"图片", {"jpg", "png"}}, {"文档", {"pdf"}}, {"压缩包", {"zip"}}});
    // Only one file row of jpg ticked: the type is partly ticked and all its files go.
    FindRow(branch, "jpg_1.jpg")->setCheckState(Qt::Checked);
    FindRow(branch, "jpg")->setCheckState(Qt::PartiallyChecked);
    FindRow(branch, "png")->setCheckState(Qt::Checked);
    FindRow(branch, "pdf")->setCheckState(Qt::Checked);
    // Both categories that hold ticked types are partly ticked; 压缩包 keeps its default state.
    for (const char* name : {"图片", "文档"})
        FindRow(branch, name)->setCheckState(Qt::PartiallyChecked);
    branch->setCheckState(Qt::PartiallyChecked);
    CopyWindow window;
    ASSERT_TRUE(RunCopy(window));

    // The pdf entry began 100 bytes into the file, so its output must equal the file from offset
    // 100 on.
    const QByteArray tail = carve.files["d.pdf"].bytes.mid(100);
    EXPECT_EQ(Sha(kTypes + "/图片/jpg/jpg_1.jpg"), fixture::Sha256(carve.files["a.jpg"].bytes));
    EXPECT_EQ(Sha(kTypes + "/图片/jpg/jpg_2.jpg"), fixture::Sha256(carve.files["b.jpg"].bytes));
    EXPECT_EQ(Sha(kTypes + "/图片/png/png_1.png"), fixture::Sha256(carve.files["c.png"].bytes));
    EXPECT_EQ(Sha(kTypes + "/文档/pdf/pdf_1.pdf"), fixture::Sha256(tail));
    EXPECT_EQ(QFileInfo(save + "/" + kTypes + "/文档/pdf/pdf_2.pdf").size(), 0);
    EXPECT_FALSE(QFileInfo::exists(save + "/" + kTypes + "/压缩包"));  // not ticked
    // The empty file adds 0 bytes but still counts as a copied file, giving 5: a, b, c, the pdf
    // tail and the empty one.
    const qint64 bytes = carve.files["a.jpg"].bytes.size() + carve.files["b.jpg"].bytes.size()
        + carve.files["c.png"].bytes.size() + tail.size();
    EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 5);
    EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), bytes);
    EXPECT_TRUE(Public::badFileList.isEmpty());
    EXPECT_EQ(window.ends, 1);
    EXPECT_FALSE(Public::copyRunning);
    // After the run, no copy is marked as running and copyMutex is open again, as the next copy
    // requires.
    EXPECT_TRUE(Public::copyMutex.isOpen());

    // A second copy into the same folder keeps what is there and numbers the new ones.
    ResetCopyState(save + "/");
    // ResetCopyState clears the counters but keeps fileTypeHash and the ticks, so the same files
    // go again; jpg_1.jpg is taken, so the new copy lands as jpg_1(1).jpg and the old file still
    // matches.
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(Sha(kTypes + "/图片/jpg/jpg_1(1).jpg"), fixture::Sha256(carve.files["a.jpg"].bytes));
    EXPECT_EQ(Sha(kTypes + "/图片/jpg/jpg_1.jpg"), fixture::Sha256(carve.files["a.jpg"].bytes));
}

TEST_F(SaveFileTest, UniqueNamesCountUpAndKeepTheExtension)
{
    for (const char* name : {"a.txt", "a(1).txt", "README", "x.tar.gz", "k"})
        QFile(save + "/" + name).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(save + "/dir.d"));
    ASSERT_TRUE(QDir().mkpath(save + "/sub"));
    QFile(save + "/sub/in.txt").open(QIODevice::WriteOnly);
    const QString longBase(251, QLatin1Char('n'));  // 251 + ".bin" = 255 bytes
    QFile(save + "/" + longBase + ".bin").open(QIODevice::WriteOnly);
    SaveFile worker;
    struct Row {
        QString folder;
        QString name;
        QString expected;
    };
    // Expected rules: a(1).txt is also taken, so a.txt becomes a(2).txt. A name without a dot gets
    // _1. Only the last extension counts (x.tar(1).gz). A folder also takes a name. "sub\\"
    // resolves into save/sub, where a.txt is free. The 255-byte name loses 3 base characters to
    // make room for "(1)": 248 + 3 + 4 = 255.
    const Row rows[] = {
        {"", "new.txt", "new.txt"},       {"", "a.txt", "a(2).txt"},      {"", "README", "README_1"},
        {"", "x.tar.gz", "x.tar(1).gz"},  {"", "dir.d", "dir(1).d"},      {"", "k", "k_1"},
        {"sub\\", "in.txt", "in(1).txt"}, {"sub\\", "a.txt", "a.txt"},
        {"", longBase + ".bin", QString(248, QLatin1Char('n')) + "(1).bin"},
    };
    // The name in the failure message is cut to 20 characters so the 255-character row stays
    // readable.
    for (const Row& r : rows)
        EXPECT_EQ(worker.uniqueFileName(r.folder, r.name), r.expected) << r.name.left(20).toStdString();
}

namespace {

// A 2 MiB tmpfs that fills for real, or, where nothing can be mounted, the
// platform's faults: a tiny free space and writes that fail after 1 MiB.
struct FullTarget {
    QString path;
    bool mounted = false;
    explicit FullTarget(const QString& where) : path(where)
    {
        QDir().mkpath(path);
        // Mounting is tried only as root; otherwise, or when the mount fails, the constructor
        // falls back to the platform faults below.
        mounted = ::geteuid() == 0
            && fixture::Run("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", path}).exitCode == 0;
        if (!mounted) {
            platform::fault::SetFreeSpace(path.toStdString(), 0);
            // 1 << 20 is 1 MiB; the 3 MiB file written later fails past that point, like the tmpfs
            // does past 2 MiB.
            platform::fault::FailWritesAfter(path.toStdString(), 1 << 20);
        }
    }
    ~FullTarget()
    {
        // Unmounts only what this object mounted; fault-based targets are undone by fault::Clear.
        if (mounted)
            fixture::Run("umount", {path});
    }
};

}  // namespace

TEST_F(SaveFileTest, AFullTargetPausesUntilANewPathIsGiven)
{
    // 3 MiB from the start of the disk, then the png: neither fits in 2 MiB after the first.
    CarvedFileInfo big;
    big.startByte = 0;
    // 3 << 20 = 3 MiB, read raw from disk offset 0, more than either full target takes.
    big.byteSize = 3 << 20;
    Public::fileTypeHash["zip"] = {big, Found("c.png")};
    DiskOpen disk(carve.disk);
    testmodel::ResultModelScope model;
    TickType(AddTypeBranch(model.model.get(), {{"压缩包", {"zip"}}}), "压缩包", "zip");

    FullTarget full(dir.file("full"));
    const QString second = dir.file("second");
    ASSERT_TRUE(QDir().mkpath(second));
    ResetCopyState(full.path + "/");
    CopyWindow window;
    // The window answers the worker's full-target question with this path. The test expects the
    // worker to adopt it as fileSavePath and write both files there from the start of each.
    window.newSavePath = second + "/";
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(window.unlocks, 1);
    EXPECT_EQ(Public::fileSavePath, second + "/");
    const QString zipFolder = kTypes + "/压缩包/zip/";
    EXPECT_EQ(fixture::Sha256File(second + "/" + zipFolder + "zip_1.zip"),
              fixture::Sha256(fixture::ReadFileRange(carve.disk, 0, 3 << 20)));
    EXPECT_EQ(fixture::Sha256File(second + "/" + zipFolder + "zip_2.zip"),
              fixture::Sha256(carve.files["c.png"].bytes));
    // The part that did not fit is not left behind as if it were the file.
    EXPECT_FALSE(QFileInfo::exists(full.path + "/" + zipFolder + "zip_1.zip"));
    EXPECT_TRUE(Public::badFileList.isEmpty());
    EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 2);
    // Only what landed in the second folder is counted: 3 MiB plus the png, nothing for the
    // partial write.
    EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), (3 << 20) + carve.files["c.png"].bytes.size());

    // Cancelling the question ends the copy as the stop button does: nothing is counted.
    platform::fault::Clear();
    // fault::Clear above removed the first target's faults, so without root this constructor sets
    // fresh ones on full2 only.
    FullTarget again(dir.file("full2"));
    ResetCopyState(again.path + "/");
    // An empty answer plays the user cancelling the question.
    window.newSavePath.clear();
    ASSERT_TRUE(RunCopy(window));
    // unlocks is counted across both runs on the same window, hence 2.
    EXPECT_EQ(window.unlocks, 2);
    EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(again.path + "/" + zipFolder + "zip_1.zip"));
}

TEST_F(SaveFileTest, TheSaveFolderMayBeAnotherFileSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const QString other = dir.file("other");
    ASSERT_TRUE(QDir().mkpath(other));
    if (fixture::Run("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", other}).exitCode != 0)
        GTEST_SKIP() << "no tmpfs here";
    // Unmounts when the scope ends, also when an ASSERT returns early, so the tmpfs never outlives
    // the test.
    struct Unmount {
        QString path;
        ~Unmount() { fixture::Run("umount", {path}); }
    } unmount{other};
    Public::fileTypeHash["jpg"] = {Found("b.jpg")};
    DiskOpen disk(carve.disk);
    // The tmpfs does not lie on disk 0, so the target counts as another file system.
    EXPECT_FALSE(platform::PathLiesOnDisk(other.toStdString(), 0));
    testmodel::ResultModelScope model;
    TickType(AddTypeBranch(model.model.get(), {{"图片", {"jpg"}}}), "图片", "jpg");
    // The save path is given ending in a backslash; the check below reads through '/' and expects
    // the file inside other.
    ResetCopyState(other + "\\");
    CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(fixture::Sha256File(other + "/" + kTypes + "/图片/jpg/jpg_1.jpg"),
              fixture::Sha256(carve.files["b.jpg"].bytes));
}

TEST_F(SaveFileTest, UnreadableSectorsAndADroppedDisk)
{
    Public::fileTypeHash["jpg"] = {Found("a.jpg"), Found("b.jpg")};
    DiskOpen disk(carve.disk);
    testmodel::ResultModelScope model;
    QStandardItem* branch = AddTypeBranch(model.model.get(), {{"图片", {"jpg"}}});
    FindRow(branch, "jpg")->setCheckState(Qt::Checked);
    branch->setCheckState(Qt::PartiallyChecked);
    FindRow(branch, "图片")->setCheckState(Qt::PartiallyChecked);

    // One unreadable sector inside a.jpg: only its 512 bytes are lost, and the file is listed.
    const qint64 badSector = carve.files["a.jpg"].startByte / 512 + 1;
    platform::fault::AddUnreadableRange(0, quint64(badSector), 1);
    CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    QByteArray expected = carve.files["a.jpg"].bytes;
    const int at = int(badSector * 512 - carve.files["a.jpg"].startByte);
    // The bad sector may hold the file's last bytes, so only up to the file's end is lost;
    // ASSERT_GT checks the sector really lies inside the file.
    const int lost = qMin(512, expected.size() - at);
    ASSERT_GT(lost, 0);
    // The lost bytes are expected as zeros, with the file kept at its full size.
    expected.replace(at, lost, QByteArray(lost, '\0'));
    QFile out(save + "/" + kTypes + "/图片/jpg/jpg_1.jpg");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray got = out.readAll();
    ASSERT_EQ(got.size(), expected.size());
    // Finds the first differing byte, so a failure reports a position instead of a bare hash
    // mismatch.
    int firstDiff = -1;
    for (int i = 0; i < got.size() && firstDiff < 0; ++i)
        if (got[i] != expected[i])
            firstDiff = i;
    EXPECT_EQ(firstDiff, -1) << "sector at " << at;
    EXPECT_EQ(fixture::Sha256File(save + "/" + kTypes + "/图片/jpg/jpg_2.jpg"), fixture::Sha256(carve.files["b.jpg"].bytes));
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::badFileList[0].fileName, QStringLiteral("jpg_1.jpg"));
    EXPECT_EQ(Public::badFileList[0].writtenName, QStringLiteral("jpg_1.jpg"));
    // The listed folder uses backslashes, unlike the paths on the save disk.
    EXPECT_EQ(Public::badFileList[0].dirPath, kTypes + "\\图片\\jpg\\");
    EXPECT_EQ(Public::badFileList[0].fileSize, carve.files["a.jpg"].bytes.size());
    ASSERT_EQ(Public::badFileList[0].runs.size(), 1);
    // One run for the whole file, starting at the file's first byte on the disk.
    EXPECT_EQ(Public::badFileList[0].runs[0].byteOffset, carve.files["a.jpg"].startByte);
    EXPECT_EQ(window.selections, 0);  // a bad sector is not a lost disk

    // The disk goes away before the copy: the worker waits at its gate until
    // the window brings it back, then reads the same block again.
    platform::fault::Clear();
    ResetCopyState(dir.file("again") + "/");
    QDir().mkpath(dir.file("again"));
    platform::fault::SetDiskGone(0, true);
    // The callback checks the worker's dropped-disk state, then brings disk 0 back and reopens its
    // handle so the waiting worker can read again.
    window.onDiskLost = [] {
        EXPECT_TRUE(Public::diskDropped);
        EXPECT_EQ(Public::waitingWorker.load(), 3);
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
    };
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(window.selections, 1);
    EXPECT_EQ(fixture::Sha256File(dir.file("again") + "/" + kTypes + "/图片/jpg/jpg_1.jpg"),
              fixture::Sha256(carve.files["a.jpg"].bytes));
    EXPECT_TRUE(Public::badFileList.isEmpty());

    // With the re-selection switched off the copy goes on: the files are listed.
    ResetCopyState(dir.file("third") + "/");
    QDir().mkpath(dir.file("third"));
    // With the question switched off, the gone disk gives no selection (still 1 from before) and
    // both jpg files end up in badFileList.
    Public::ignoreDroppedTips = true;
    platform::fault::SetDiskGone(0, true);
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(window.selections, 1);
    EXPECT_EQ(Public::badFileList.size(), 2);
    // Disk 0 is brought back for later tests; TearDown's fault::Clear runs too.
    platform::fault::SetDiskGone(0, false);
}

TEST_F(SaveFileTest, ReadErrorsAreJudgedByTheReadsOwnCode)
{
    SaveFile worker;
    CopyWindow window;
    struct Row {
        int result;
        DWORD code;
    };
    // Codes that are not a lost disk never wait, whatever a file call left behind.
    for (const Row& r : {Row{1, 0}, Row{1, 997}, Row{1, 42}, Row{1, 9999}, Row{1, 23}, Row{1, 112}}) {
        // The last error is set to another code before each call; the worker must judge only by
        // read.error.
        SetLastError(ERROR_FILE_NOT_FOUND);
        SectorReadResult read;
        read.result = r.result;
        read.error = r.code;
        EXPECT_FALSE(worker.reportReadError(read)) << r.code;
    }
    EXPECT_FALSE(Public::diskDropped);
    Public::ignoreDroppedTips = true;
    SectorReadResult gone;
    // ERROR_NOT_READY with ignoreDroppedTips set: the call returns false and no disk selection is
    // asked.
    gone.error = ERROR_NOT_READY;
    EXPECT_FALSE(worker.reportReadError(gone));
    EXPECT_EQ(window.selections, 0);
}

TEST_F(SaveFileTest, NamesFromTheDiskNeverLeaveTheSaveFolder)
{
    // Type names holding "..", both slash kinds and an empty name, each with the png as its one
    // file.
    for (const QString& type : {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"), QString(),
                                QStringLiteral("../../up")})
        Public::fileTypeHash[type] = {Found("c.png")};
    // Two partition rows: the tree of each goes under a root folder named
    // after the row, a ".." label included.
    Public::DbrList_FAT32.append(DbrInfoFat32());
    DiskOpen disk(carve.disk);
    testmodel::ResultModelScope model;
    QStandardItem* fat = testmodel::AddPartition(model.model.get(), "..", "FAT32", 0);
    fat->setCheckState(Qt::Checked);
    QStandardItem* bad = testmodel::AddPartition(model.model.get(), "bad", "FAT32", 7);
    bad->setCheckState(Qt::Checked);
    QStandardItem* locked = testmodel::AddPartition(model.model.get(), "locked", "Bitlocker", 0);
    locked->setCheckState(Qt::Checked);
    QStandardItem* branch = AddTypeBranch(model.model.get(),
                                          {{"x", {"..", "a/b", "a\\b", "", "../../up"}}});
    branch->setCheckState(Qt::Checked);
    FindRow(branch, "x")->setCheckState(Qt::Checked);
    for (const char* type : {"..", "a/b", "a\\b", "../../up"})
        FindRow(branch, type)->setCheckState(Qt::Checked);

    // The test folder's entries are captured before the run; the same list afterwards shows
    // nothing was written beside save.
    const QStringList parentBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), parentBefore);
    const QString x = kTypes + "/x/";
    // "/" and "\\" in folder names both become "_", so "a/b" and "a\\b" share a_b and the second
    // file is numbered a_b_1(1).a_b. A ".." folder becomes "_". The empty type, whose row is not
    // ticked, leaves no entry.
    const QStringList expected = {
        "_/",  // the ".." row's root folder; "bad" names no partition and "locked" copies nothing
        kTypes + "/", x, x + "_/", x + "_/.._1...", x + "a_b/", x + "a_b/a_b_1.a_b", x + "a_b/a_b_1(1).a_b",
        x + ".._.._up/", x + ".._.._up/.._.._up_1..._.._up",
    };
    // Sorted so the comparison does not depend on the order the entries are written above.
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(Listing(save), sortedExpected);
    const QByteArray png = fixture::Sha256(carve.files["c.png"].bytes);
    EXPECT_EQ(fixture::Sha256File(save + "/" + x + "_/.._1..."), png);
    EXPECT_EQ(fixture::Sha256File(save + "/" + x + "a_b/a_b_1(1).a_b"), png);
}

TEST_F(SaveFileTest, AStopEndsTheCopyBeforeTheNextFile)
{
    Public::fileTypeHash["jpg"] = {Found("a.jpg")};
    DiskOpen disk(carve.disk);
    testmodel::ResultModelScope model;
    TickType(AddTypeBranch(model.model.get(), {{"图片", {"jpg"}}}), "图片", "jpg");
    // The stop is raised before the run: no file is written or counted, and the mutex is still
    // open afterwards.
    Public::stopCopy = 1;
    CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(save + "/" + kTypes + "/图片/jpg/jpg_1.jpg"));
    EXPECT_TRUE(Public::copyMutex.isOpen());
}

TEST_F(SaveFileTest, FolderTimesAreSetAfterTheirContent)
{
    DiskOpen disk(carve.disk);
    SaveFile worker;
    FileTimes times;
    // 2020-02-02 02:02:02 UTC.
    times.modify = (1580608922ULL + 11644473600ULL) * 10000000ULL;
    times.access = times.modify;
    ASSERT_TRUE(worker.createDirNtfs("d", times));
    ASSERT_TRUE(worker.createDirNtfs("d\\e", times));
    CopyItem item;
    item.relFolder = "d\\e\\";
    item.name = "in.png";
    item.size = carve.files["c.png"].bytes.size();
    // One data run holding the whole png at its place on the disk.
    item.runs = {CopyRun::Data(carve.files["c.png"].startByte, item.size)};
    item.times = times;
    ASSERT_TRUE(worker.copyFile(item));
    // Run after the file is written: writing in.png would change d/e's modification time if the
    // folder times were set first.
    worker.applyFolderTimes();
    for (const char* rel : {"d", "d/e", "d/e/in.png"})
        EXPECT_EQ(QFileInfo(save + "/" + rel).lastModified().toUTC().toSecsSinceEpoch(), 1580608922) << rel;
    EXPECT_EQ(Sha("d/e/in.png"), fixture::Sha256(carve.files["c.png"].bytes));
    // An existing folder is not made again, and its times are left alone.
    EXPECT_FALSE(worker.createDirFat32("d"));
}
