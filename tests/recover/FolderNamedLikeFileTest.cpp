// A folder whose name a file already holds in the output: the file "report"
// written first (deleted, or simply listed before it), then the folder
// "report" with its files. The folder takes a counter by the copies' one
// naming rule ("report_1"), and its files go there: through the first copy,
// a second pass (a file of the folder failing at the first copy, reading at
// the pass; and one that never reads, for which no pass makes a second
// counted folder), the rows copied one by one, and a reopened record. A file
// meeting a folder keeps its own rule. Nothing is written over. On NTFS
// (ntfs-3g fixture), FAT32 (mtools), exFAT (its writer) and ext4 (debugfs);
// every file checked by name and SHA-256 against what went in.
#include "CopyFixture.h"

#include "core/ResultRows.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/FolderPlaces.h"
#include "recover/UniqueName.h"
#include "support/CopyScene.h"
#include "support/ExFatWriter.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <gtest/gtest.h>

#include <functional>

using namespace copytest;

TEST(FolderNamedLikeFile, AFolderTakesTheCounterOnlyPastAFile)
{
    struct Row {
        const char* name;
        QHash<QString, NameHolder> held;
        QString expected;
    };
    const NameHolder file = NameHolder::File;
    const NameHolder folder = NameHolder::Folder;
    const Row rows[] = {
        {"report", {}, "report"},
        {"report", {{"report", folder}}, "report"},
        {"report", {{"report", file}}, "report_1"},
        {"report", {{"report", file}, {"report_1", folder}}, "report_1"},
        {"report", {{"report", file}, {"report_1", file}}, "report_2"},
        {"report", {{"report", file}, {"report_1", file}, {"report_2", folder}}, "report_2"},
        {"a.b", {{"a.b", file}}, "a(1).b"},
        {"x.tar.gz", {{"x.tar.gz", file}, {"x.tar(1).gz", file}}, "x.tar(2).gz"},
    };
    for (const Row& r : rows) {
        const auto holder = [&r](const QString& n) { return r.held.value(n, NameHolder::Nothing); };
        EXPECT_EQ(FolderName(r.name, holder), r.expected) << r.name << " " << r.held.size();
    }
}

TEST(FolderNamedLikeFile, EachLevelOfAPlaceIsPlacedOnItsOwn)
{
    fixture::TempDir dir;
    const QString save = dir.file("save") + "/";
    ASSERT_TRUE(QDir().mkpath(save + "a/report_1"));
    ASSERT_TRUE(QDir().mkpath(save + "b"));
    for (const char* f : {"a/report", "b/c", "b/c_1", "top"})
        ASSERT_TRUE(fixture::WriteWholeFile(save + f, "x"));
    struct Row {
        QString rel;
        QString place;
    };
    const Row rows[] = {
        {"", ""},
        {"a\\", "a\\"},
        {"a\\report\\", "a\\report_1\\"},
        {"a\\report\\deeper\\", "a\\report_1\\deeper\\"},
        {"b\\c\\d\\", "b\\c_2\\d\\"},
        {"top\\", "top_1\\"},
        {"new\\top\\", "new\\top\\"},
    };
    FolderPlaces places;
    for (int pass = 0; pass < 2; ++pass)  // the second time from what was remembered
        for (const Row& r : rows)
            EXPECT_EQ(places.placeOf(save, r.rel), r.place) << r.rel.toStdString();
    EXPECT_EQ(places.pathOf(save, "a\\report\\inner.txt"), save + "a\\report_1\\inner.txt");
    EXPECT_EQ(places.pathOf(save, "a\\report"), save + "a\\report");
    // The files are where they were: nothing was made or moved.
    EXPECT_TRUE(QFileInfo(save + "a/report").isFile());
    EXPECT_FALSE(QFileInfo::exists(save + "b/c_2"));
}

namespace {

const QString kName = QStringLiteral("report");
// A file of the name the user had in the save folder before the copy.
const QByteArray kUsersOwn = QByteArrayLiteral("the user's own file\n");

// The bytes of the NTFS fixture's files (tests/fixtures/ntfs-namesake/make.sh).
QByteArray FixturePattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int k = 0; k < size; ++k)
        b[k] = char((k * 31 + seed * 7) % 251);
    return b;
}

struct Built {
    QString disk;
    QString part;
    qint64 partSectors = 0;
    VolumeCount volumes = nullptr;
    QString fs;                          // column 8 of the partition row
    QString name;                        // the file's and the folder's name
    QByteArray fileBytes;                // the file's
    QMap<QString, QByteArray> inFolder;  // the folder's files by name
    QMap<QString, QByteArray> beside;    // the other files beside them
    QString failing;                     // the folder's file a pass brings back
};

// The disk sector where a file's bytes lie in one run; -1 when they are
// not found there once.
qint64 DiskSectorOf(const Built& b, const QByteArray& bytes)
{
    const QByteArray image = fixture::ReadWholeFile(b.part);
    const int at = image.indexOf(bytes);
    if (at < 0 || at % 512 != 0 || image.indexOf(bytes, at + 1) >= 0)
        return -1;
    return images::kPartStart + at / 512;
}

// Every data sector of the folder's failing file made unreadable.
bool FailFolderFile(const Built& b)
{
    const QByteArray bytes = b.inFolder.value(b.failing);
    const qint64 s = DiskSectorOf(b, bytes);
    if (s < 0)
        return false;
    platform::fault::AddUnreadableRange(0, quint64(s), quint64((bytes.size() + 511) / 512));
    return true;
}

// NTFS: the committed ntfs-3g volume.
bool MakeNtfs(const fixture::TempDir& dir, Built& b)
{
    const fixture::ToolResult xz =
        fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-namesake/namesake.img.xz")});
    b.part = dir.file("part.img");
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(b.part, xz.out))
        return false;
    b.partSectors = xz.out.size() / 512;
    b.fs = "NTFS";
    b.name = kName;
    b.fileBytes = FixturePattern(6000, 2);
    b.inFolder = {{"inner.txt", FixturePattern(9000, 3)}, {"small.txt", "inner\n"}};
    b.beside = {{"top.txt", FixturePattern(3000, 1)}};
    b.failing = "inner.txt";
    b.volumes = NtfsVolumes;
    b.disk = images::MakeDisk(dir, b.part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

// Byte offset of the UTF-16LE text in bytes; -1 when absent or not unique.
qint64 FindUtf16(const QByteArray& bytes, const QString& text)
{
    const QByteArray needle(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const qint64 at = bytes.indexOf(needle);
    return at >= 0 && bytes.indexOf(needle, int(at) + 1) < 0 ? at : -1;
}

// FAT32 of 512-byte clusters (mkfs.fat, mtools): the file "Report 2026"
// written, the folder "Report 2027" made with its files, the file deleted
// (mdel), then the folder's long name edited to the file's.
bool MakeFat32(const fixture::TempDir& dir, Built& b)
{
    b.fs = "FAT32";
    b.name = "Report 2026";
    b.fileBytes = images::PatternBytes(6000, 61);
    b.inFolder = {{"inner.txt", images::PatternBytes(9000, 62)}, {"small.txt", images::PatternBytes(300, 63)}};
    b.beside = {{"top.txt", images::PatternBytes(3000, 60)}};
    b.failing = "inner.txt";
    const QString src = dir.file("src");
    if (!images::WriteTree(src, {{"top.txt", b.beside["top.txt"]},
                                 {"file", b.fileBytes},
                                 {"inner.txt", b.inFolder["inner.txt"]},
                                 {"small.txt", b.inFolder["small.txt"]}}))
        return false;
    b.part = dir.file("part.img");
    b.partSectors = kFatSectors;
    const QString p = b.part;
    if (!fixture::RunOk("mkfs.fat", {"-F", "32", "-s", "1", "-C", p, QString::number(b.partSectors / 2)})
        || !fixture::RunOk("mcopy", {"-i", p, src + "/top.txt", "::/top.txt"})
        || !fixture::RunOk("mcopy", {"-i", p, src + "/file", "::/Report 2026"})
        || !fixture::RunOk("mmd", {"-i", p, "::/Report 2027"})
        || !fixture::RunOk("mcopy", {"-i", p, src + "/inner.txt", src + "/small.txt", "::/Report 2027/"})
        || !fixture::RunOk("mdel", {"-i", p, "::/Report 2026"}))
        return false;
    QByteArray image = fixture::ReadWholeFile(p);
    const qint64 at = FindUtf16(image, "2027");
    if (at < 0) {
        ADD_FAILURE() << "the folder's long name is not where the fixture expects it";
        return false;
    }
    image[int(at) + 6] = '6';
    if (!fixture::WriteWholeFile(p, image))
        return false;
    b.volumes = FatVolumes;
    b.disk = images::MakeDisk(dir, p, b.partSectors, "c");
    return !b.disk.isEmpty();
}

// exFAT of 4 KiB clusters (its writer): the file "report" and the folder
// "report" as two live sets of one folder, the file's first.
bool MakeExFat(const fixture::TempDir& dir, Built& b)
{
    constexpr qint64 kBytes = 32LL * 1024 * 1024;
    b.fs = "ExFat";
    b.name = kName;
    b.fileBytes = images::PatternBytes(6000, 71);
    b.inFolder = {{"inner.txt", images::PatternBytes(9000, 72)}, {"small.txt", images::PatternBytes(300, 73)}};
    b.beside = {{"top.txt", images::PatternBytes(3000, 70)}};
    b.failing = "inner.txt";
    b.part = dir.file("part.img");
    exfatfix::Writer w;
    if (!w.format(b.part, kBytes, "4K") || !w.addFile(0, "top.txt", b.beside["top.txt"])
        || !w.addFile(0, kName, b.fileBytes))
        return false;
    const int folder = w.addFolder(0, kName, {300});
    if (folder < 0 || !w.addFile(folder, "inner.txt", b.inFolder["inner.txt"])
        || !w.addFile(folder, "small.txt", b.inFolder["small.txt"]) || !w.save())
        return false;
    b.partSectors = kBytes / 512;
    b.volumes = FatVolumes;
    b.disk = images::MakeDisk(dir, b.part, b.partSectors, "7");
    return !b.disk.isEmpty();
}

// ext4 (4 KiB blocks, no checksums; debugfs): the file "reporx" written, the
// folder "report" made with its files, the file removed (its entry left in
// the slack of the one before it), then its name edited to "report".
bool MakeExt4(const fixture::TempDir& dir, Built& b)
{
    b.fs = "Ext4";
    b.name = kName;
    b.fileBytes = images::PatternBytes(6000, 81);
    b.inFolder = {{"inner.txt", images::PatternBytes(9000, 82)}, {"small.txt", images::PatternBytes(300, 83)}};
    b.beside = {{"top.txt", images::PatternBytes(3000, 80)}};
    b.failing = "inner.txt";
    const QString src = dir.file("src");
    if (!images::WriteTree(src, {{"top.txt", b.beside["top.txt"]},
                                 {"file", b.fileBytes},
                                 {"inner.txt", b.inFolder["inner.txt"]},
                                 {"small.txt", b.inFolder["small.txt"]}}))
        return false;
    b.part = dir.file("part.img");
    b.partSectors = kPartSectors;
    if (!fixture::MakeSparseImage(b.part, b.partSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", "ext4", "-b", "4096", "-O", "^metadata_csum,^dir_index", b.part}))
        return false;
    const QString script = "write " + src + "/top.txt top.txt\n" + "write " + src + "/file reporx\n"
        + "mkdir report\n" + "write " + src + "/inner.txt report/inner.txt\n" + "write " + src
        + "/small.txt report/small.txt\n" + "rm reporx\n";
    if (!fixture::RunOk("debugfs", {"-w", "-f", "-", b.part}, {}, script.toUtf8()))
        return false;
    const QString blocks = QString::fromUtf8(fixture::Run("debugfs", {"-R", "blocks /", b.part}).out).trimmed();
    if (blocks.isEmpty() || blocks.contains(' '))
        return false;
    const qint64 rootByte = blocks.toLongLong() * 4096;
    QByteArray image = fixture::ReadWholeFile(b.part);
    const int at = image.mid(int(rootByte), 4096).indexOf(QByteArray("reporx"));
    if (at < 0) {
        ADD_FAILURE() << "the removed entry's name is not in the root's block";
        return false;
    }
    image[int(rootByte) + at + 5] = 't';
    if (!fixture::WriteWholeFile(b.part, image))
        return false;
    b.volumes = ExtVolumes;
    b.disk = images::MakeDisk(dir, b.part, b.partSectors, "83");
    return !b.disk.isEmpty();
}

// What the copy must write below prefix: the file under its name, the
// folder's files in folder (the counted folder, or the folder's own name).
QMap<QString, QString> Expected(const Built& b, const QString& prefix, const QString& folder, bool withBeside = true,
                                bool withFile = true)
{
    QMap<QString, QString> out;
    if (withBeside)
        for (auto it = b.beside.constBegin(); it != b.beside.constEnd(); ++it)
            out.insert(prefix + it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    if (withFile)
        out.insert(prefix + b.name, QString::fromLatin1(fixture::Sha256(b.fileBytes)));
    if (!folder.isEmpty())
        for (auto it = b.inFolder.constBegin(); it != b.inFolder.constEnd(); ++it)
            out.insert(prefix + folder + "/" + it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

// Every file below root by its path relative to root.
QMap<QString, QString> WrittenIn(const QString& root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out.insert(QDir(root).relativeFilePath(f), QString::fromLatin1(fixture::Sha256File(f)));
    }
    return out;
}

// The written files the scan's volume folder holds (the partition's files
// lie below the folder holding top.txt), relative to it.
QMap<QString, QString> Written(const QString& save) { return WrittenBelow(save, QStringLiteral("top.txt")); }

// The rows of the file and of the folder named name below the partition row.
struct Rows {
    QStandardItem* file = nullptr;
    QStandardItem* folder = nullptr;
};
Rows RowsNamed(QStandardItem* parent, const QString& name)
{
    Rows out;
    QList<QStandardItem*> stack{parent};
    while (!stack.isEmpty()) {
        QStandardItem* p = stack.takeLast();
        for (int r = 0; r < p->rowCount(); ++r) {
            QStandardItem* c = p->child(r, 0);
            if (!c)
                continue;
            if (c->text() == name)
                (rows::IsFolderRow(c) ? out.folder : out.file) = c;
            stack.append(c);
        }
    }
    return out;
}

const BadFileInfo* Listed(const QString& name)
{
    for (const BadFileInfo& r : Public::badFileList)
        if (!r.folder && r.fileName == name)
            return &r;
    return nullptr;
}

using Maker = std::function<bool(const fixture::TempDir&, Built&)>;

struct Fs {
    const char* name;
    Maker make;
};

QList<Fs> Systems()
{
    return {{"NTFS", MakeNtfs}, {"FAT32", MakeFat32}, {"exFAT", MakeExFat}, {"ext4", MakeExt4}};
}

// What the whole volume's copy must write: the file under fileName, the
// folder's files in folderName, the other files, and the user's own file of
// the name when the save folder held one.
QMap<QString, QString> VolumeTree(const Built& b, const QString& fileName, const QString& folderName, bool userFile)
{
    QMap<QString, QString> out = Expected(b, "", folderName, true, false);
    out.insert(fileName, QString::fromLatin1(fixture::Sha256(b.fileBytes)));
    if (userFile)
        out.insert(b.name, QString::fromLatin1(fixture::Sha256(kUsersOwn)));
    return out;
}

}  // namespace

// The whole volume ticked. Where the file comes first (NTFS, FAT32 and
// exFAT list it before the folder), it keeps its name and the folder takes
// the counter; where the folder comes first (Ext lists a removed entry after
// the live ones), the file takes it. A file of the name the save folder held
// before moves both on. The folder's files go where the folder went: by the
// first copy, a reopened record, and a second pass for the folder's file
// failing at the first copy (and never reading, when no pass makes a
// second counted folder).
TEST(FolderNamedLikeFile, TheFolderOfAFilesNameGoesToItsCountedNameOnEveryPass)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy") || !fixture::HaveTool("debugfs")
        || !fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.fat, mtools, debugfs and mkfs.exfat are needed";
    enum class Road { FirstCopy, Reopened, PassReads, PassNeverReads };
    struct Case {
        const char* name;
        Road road;
        bool userFile;  // the save folder holds a file of the name from before
    };
    const QList<Case> cases{{"first copy", Road::FirstCopy, false},
                            {"first copy, a file of the name in the save folder", Road::FirstCopy, true},
                            {"reopened record", Road::Reopened, false},
                            {"the folder's file read at the second pass", Road::PassReads, false},
                            {"the folder's file read at the second pass, a file of the name saved before", Road::PassReads, true},
                            {"the folder's file never read", Road::PassNeverReads, true}};
    for (const Fs& fs : Systems()) {
        fixture::TempDir dir;
        Built b;
        ASSERT_TRUE(fs.make(dir, b)) << fs.name;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fs.name) + ", " + c.name);
            const QString save = dir.file(QStringLiteral("save_%1").arg(&c - &cases[0]));
            ASSERT_TRUE(QDir().mkpath(save));
            if (c.userFile) {
                ASSERT_TRUE(fixture::WriteWholeFile(save + "/" + b.name, kUsersOwn));
            }
            CopyScene scene(b.disk, b.partSectors, save, b.volumes);
            ASSERT_TRUE(scene.scan());
            // What the scan holds: the file and the folder of one name, in one folder.
            const Rows named = RowsNamed(scene.model.model->item(0, 0), b.name);
            ASSERT_NE(named.file, nullptr);
            ASSERT_NE(named.folder, nullptr);
            ASSERT_EQ(named.file->parent(), named.folder->parent());
            const bool fileFirst = named.file->row() < named.folder->row();
            EXPECT_EQ(fileFirst, b.fs != QLatin1String("Ext4"));
            // The names the two take, in the order the copy meets them.
            const int taken = c.userFile ? 1 : 0;
            const QString first = taken ? NumberedName(b.name, taken) : b.name;
            const QString second = NumberedName(b.name, taken + 1);
            const QString fileName = fileFirst ? first : second;
            const QString folderName = fileFirst ? second : first;
            if (c.road == Road::Reopened) {
                ASSERT_TRUE(ReopenedFromRecord(dir));
                testmodel::ResetCopyState(save + "/");
                testmodel::TickAllRows(scene.model.model.get(), ntfs::MetaNodeName());
                Public::treeUpdateEnabled = false;
                scene.model.model->item(0, 0)->setCheckState(Qt::PartiallyChecked);
                Public::treeUpdateEnabled = true;
                Public::tableWidget = &scene.copyTable;
            }
            const bool fails = c.road == Road::PassReads || c.road == Road::PassNeverReads;
            if (fails) {
                ASSERT_TRUE(FailFolderFile(b));
            }
            testmodel::CopyWindow window;
            ASSERT_TRUE(RunCopy(window));
            const QMap<QString, QString> whole = VolumeTree(b, fileName, folderName, c.userFile);
            if (!fails) {
                EXPECT_EQ(WrittenDifference(Written(save), whole), "");
                EXPECT_TRUE(Public::badFileList.isEmpty());
                continue;
            }
            // The failing file is listed in the folder's place, written there
            // as far as it read; everything else is whole.
            const QString failing = folderName + "/" + b.failing;
            QMap<QString, QString> want = whole;
            want.remove(failing);
            QMap<QString, QString> written = Written(save);
            EXPECT_TRUE(written.remove(failing));
            EXPECT_EQ(WrittenDifference(written, want), "");
            const BadFileInfo* listed = Listed(b.failing);
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(FolderPlaces().placeOf(listed->savePath, listed->dirPath), folderName + "\\");
            const QString another = save + "/" + NumberedName(b.name, taken + 2);
            if (c.road == Road::PassNeverReads) {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
                // Still listed, and no second counted folder: the pass wrote where the copy did.
                ASSERT_NE(Listed(b.failing), nullptr);
                EXPECT_FALSE(Listed(b.failing)->copied);
                EXPECT_FALSE(QFileInfo::exists(another));
                written = Written(save);
                EXPECT_TRUE(written.remove(failing));
                EXPECT_EQ(WrittenDifference(written, want), "");
                continue;
            }
            platform::fault::Clear();
            {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
            EXPECT_EQ(WrittenDifference(Written(save), whole), "");
            ASSERT_NE(Listed(b.failing), nullptr);
            EXPECT_TRUE(Listed(b.failing)->copied);
            EXPECT_FALSE(QFileInfo::exists(another));
        }
    }
}

// The rows copied one by one ("复制选中的文件") into one save folder. An NTFS
// folder row makes its folder: after its name's file row, it meets the
// file and takes the counter; its file failing is listed there, and a
// second pass writes it there. The other way round the folder keeps its
// name and the file takes the counter. A FAT32, exFAT or Ext folder row puts
// its entries straight into the save folder, beside the file.
TEST(FolderNamedLikeFile, AFolderRowCopiedAfterItsNamesFileRowTakesTheCounter)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy") || !fixture::HaveTool("debugfs")
        || !fixture::HaveTool("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.fat, mtools, debugfs and mkfs.exfat are needed";
    for (const Fs& fs : Systems()) {
        fixture::TempDir dir;
        Built b;
        ASSERT_TRUE(fs.make(dir, b)) << fs.name;
        const bool ownFolder = b.fs == QLatin1String("NTFS");
        for (const bool fileFirst : {true, false}) {
            SCOPED_TRACE(std::string(fs.name) + (fileFirst ? ", the file row first" : ", the folder row first"));
            const QString save = dir.file(fileFirst ? "save_file_first" : "save_folder_first");
            ASSERT_TRUE(QDir().mkpath(save));
            CopyScene scene(b.disk, b.partSectors, save, b.volumes);
            ASSERT_TRUE(scene.scan());
            const Rows named = RowsNamed(scene.model.model->item(0, 0), b.name);
            ASSERT_NE(named.file, nullptr);
            ASSERT_NE(named.folder, nullptr);
            testmodel::CopyWindow window;
            if (fileFirst) {
                ASSERT_TRUE(RunOneItemCopy(window, named.file));
                ASSERT_TRUE(FailFolderFile(b));
                testmodel::ResetCopyState(save + "/");
                Public::tableWidget = &scene.copyTable;
                ASSERT_TRUE(RunOneItemCopy(window, named.folder));
                // The folder's entries go into the counted folder; the failing one is listed there.
                const QString folder = ownFolder ? NumberedName(b.name, 1) : QString();
                const QString place = folder.isEmpty() ? QString() : folder + "/";
                QMap<QString, QString> want = Expected(b, "", folder, false);
                if (!ownFolder)
                    for (auto it = b.inFolder.constBegin(); it != b.inFolder.constEnd(); ++it)
                        want.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
                const QMap<QString, QString> whole = want;
                want.remove(place + b.failing);
                QMap<QString, QString> written = WrittenIn(save);
                EXPECT_TRUE(written.remove(place + b.failing));
                EXPECT_EQ(WrittenDifference(written, want), "");
                ASSERT_NE(Listed(b.failing), nullptr);
                EXPECT_EQ(FolderPlaces().placeOf(Listed(b.failing)->savePath, Listed(b.failing)->dirPath),
                          QString(place).replace('/', '\\'));
                platform::fault::Clear();
                {
                    BadTrackList list;
                    ASSERT_TRUE(testmodel::RunSecondPass(list, window));
                }
                EXPECT_EQ(WrittenDifference(WrittenIn(save), whole), "");
                ASSERT_NE(Listed(b.failing), nullptr);
                EXPECT_TRUE(Listed(b.failing)->copied);
            } else {
                ASSERT_TRUE(RunOneItemCopy(window, named.folder));
                ASSERT_TRUE(RunOneItemCopy(window, named.file));
                // A file meeting a folder: its own counter, the folder as it was.
                QMap<QString, QString> want;
                for (auto it = b.inFolder.constBegin(); it != b.inFolder.constEnd(); ++it)
                    want.insert((ownFolder ? b.name + "/" : QString()) + it.key(),
                                QString::fromLatin1(fixture::Sha256(it.value())));
                want.insert(ownFolder ? NumberedName(b.name, 1) : b.name, QString::fromLatin1(fixture::Sha256(b.fileBytes)));
                EXPECT_EQ(WrittenDifference(WrittenIn(save), want), "");
                EXPECT_TRUE(Public::badFileList.isEmpty());
            }
        }
    }
}

// A FAT32 root the scan could not read, read again by the copy: the folders
// it holds are made before its files, so the folder comes first; a file of
// the name the save folder held before moves it to its counter, and the
// file goes past both. Read at the first copy, or only at the second pass
// (one pass while it still fails making nothing, no second counted folder).
TEST(FolderNamedLikeFile, AFolderReadAgainGoesPastAFileOfItsName)
{
    if (!fixture::HaveTool("mkfs.fat") || !fixture::HaveTool("mcopy"))
        GTEST_SKIP() << "mkfs.fat and mtools are needed";
    fixture::TempDir dir;
    Built b;
    ASSERT_TRUE(MakeFat32(dir, b));
    qint64 rootSector = -1;
    {
        const QString probe = dir.file("probe");
        ASSERT_TRUE(QDir().mkpath(probe));
        CopyScene healthy(b.disk, b.partSectors, probe, b.volumes);
        ASSERT_TRUE(healthy.scan());
        const DbrInfoFat32& p = Public::DbrList_FAT32[0];
        ASSERT_EQ(p.secPerCluster, 1);
        rootSector = p.ClusterSector(p.rootCluster);  // on the disk
    }
    const QString folder = NumberedName(b.name, 1);
    QMap<QString, QString> whole = VolumeTree(b, NumberedName(b.name, 2), folder, true);
    for (const bool atPass : {false, true}) {
        SCOPED_TRACE(atPass ? "read at the second pass" : "read at the first copy");
        const QString save = dir.file(atPass ? "save_pass" : "save_copy");
        ASSERT_TRUE(QDir().mkpath(save));
        ASSERT_TRUE(fixture::WriteWholeFile(save + "/" + b.name, kUsersOwn));
        CopyScene scene(b.disk, b.partSectors, save, b.volumes);
        platform::fault::AddUnreadableRange(0, quint64(rootSector), 1);
        ASSERT_TRUE(scene.scan());
        ASSERT_TRUE(ShowsUnreadRoot(PartitionRow(scene.model.model.get(), "FAT32", 0)));
        if (!atPass)
            platform::fault::Clear();
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (atPass) {
            EXPECT_EQ(WrittenIn(save).keys(), QStringList{b.name}) << "only the user's own file";
            {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
            EXPECT_EQ(WrittenIn(save).keys(), QStringList{b.name}) << "a pass while the root fails makes nothing";
            platform::fault::Clear();
            {
                BadTrackList list;
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            }
        }
        EXPECT_EQ(WrittenDifference(WrittenIn(save), whole), "");
        EXPECT_FALSE(QFileInfo::exists(save + "/" + NumberedName(b.name, 3)));
    }
}
