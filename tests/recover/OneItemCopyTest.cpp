// The copy of one chosen row over disks made by the real tools and found by
// the real fast scan: for every file system a file row, a folder row and the
// partition row land where they should, byte for byte; NTFS lost-path rows
// and hard links; files found by type under unique names in the save folder.
#include "CopyFixture.h"

#include "fs/ntfs/NtfsTypes.h"
#include "platform/DiskTable.h"
#include "recover/SaveFile.h"
#include "scan/ImageFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace copytest;
using testmodel::CopyWindow;

namespace {

// A row below parent whose column 0 shows text, at any depth.
QStandardItem* Row(QStandardItem* parent, const QString& text) { return FindRow(parent, text); }

class OneItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCopyState(QString());
        Public::fileTypeHash.clear();
    }
    void TearDown() override
    {
        Public::fileTypeHash.clear();
        ResetCopyState(QString());
        Public::showDelFile = 0;
        Public::showHideFile = 0;
    }

    // A fresh save folder for the next copy; its path with the separator.
    QString NewSave()
    {
        const QString save = dir.file(QStringLiteral("save%1").arg(++saves));
        EXPECT_TRUE(QDir().mkpath(save));
        ResetCopyStateKeepLists(save + QLatin1Char('/'));
        return save;
    }
    static void ResetCopyStateKeepLists(const QString& savePath)
    {
        Public::fileSavePath = savePath;
        Public::stopCopy = 0;
        Public::badFileList.clear();
        Public::ResetCopyTotals();
        Public::copyMutex.give();
    }
    // Copies the one row into a fresh save folder; the folder.
    QString CopyRow(QStandardItem* row)
    {
        const QString save = NewSave();
        EXPECT_TRUE(RunOneItemCopy(window, row));
        EXPECT_TRUE(Public::copyMutex.isOpen());
        EXPECT_FALSE(Public::copyRunning);
        return save;
    }
    // Scans the disk whose one partition starts at 2048 and has partSectors.
    void Scan(const QString& disk, qint64 partSectors, qint64 diskSectors)
    {
        scope = std::make_unique<images::DiskScope>(disk, partSectors);
        Public::scanObject.diskTotalSec = diskSectors;
        ASSERT_TRUE(ScanAndTickAll(model.model.get()));
        ASSERT_GE(model.model->rowCount(), 1);
    }
    // Scans a committed partition image (path under the fixture folder, .xz)
    // as the one partition, at 2048, of a disk of its own.
    void ScanFixturePartition(const char* path)
    {
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/") + QLatin1String(path)});
        ASSERT_EQ(xz.exitCode, 0);
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::WriteWholeFile(part, xz.out));
        const qint64 sectors = xz.out.size() / 512;
        const QString disk = images::MakeDisk(dir, part, sectors, QStringLiteral("7"));
        ASSERT_FALSE(disk.isEmpty());
        Scan(disk, sectors, sectors + 2 * images::kPartStart);
    }
    QStandardItem* Top() const { return model.model->item(0, 0); }

    fixture::TempDir dir;
    int saves = 0;
    CopyWindow window;
    testmodel::ResultModelScope model;
    std::unique_ptr<images::DiskScope> scope;
};

// The committed NTFS fixture as a disk of its own, with its oracle.
QString NtfsFixtureDisk(const fixture::TempDir& dir, const char* name, qint64& partSectors, QJsonArray& entries)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/%1.img.xz").arg(name)});
    if (xz.exitCode != 0)
        return {};
    const QString part = dir.file(QStringLiteral("part.img"));
    if (!fixture::WriteWholeFile(part, xz.out))
        return {};
    partSectors = xz.out.size() / 512;
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/%1.img.json").arg(name));
    if (!json.open(QIODevice::ReadOnly))
        return {};
    entries = QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray();
    return images::MakeDisk(dir, part, partSectors, QStringLiteral("7"));
}

QByteArray OracleSha(const QJsonArray& entries, const QString& path)
{
    for (const QJsonValue& v : entries)
        for (const QJsonValue& l : v.toObject().value("links").toArray())
            if (l.toObject().value("path").toString() == path)
                return v.toObject().value("sha256").toString().toLatin1();
    return {};
}

// Path -> SHA-256 (hex) of the files an exFAT fixture's oracle lists as live,
// or as deleted.
QMap<QString, QByteArray> ExFatOracleFiles(const QString& name, bool deleted)
{
    QMap<QString, QByteArray> out;
    QFile f(QStringLiteral(RECOVER_FIXTURE_DIR "/exfat/%1.oracle.tsv").arg(name));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QStringList c = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (c.size() >= 6 && c[0] == QLatin1String("F") && c[4] == QLatin1String(deleted ? "1" : "0"))
            out.insert(c[1], c[5].toLatin1());
    }
    return out;
}

}  // namespace

// FAT32, ext4 and ext3 partitions made from one tree: the same three row
// kinds, each checked against what went in.
TEST_F(OneItemTest, ListedFileSystemsCopyTheirFileFolderAndPartitionRows)
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("top.bin"), images::PatternBytes(5000, 1));
    files.insert(QStringLiteral("夹/内.txt"), images::PatternBytes(1000, 2));
    files.insert(QStringLiteral("夹/子/深.bin"), images::PatternBytes(3 * 1048576 + 10, 3));
    constexpr qint64 kSectors = 131072;
    for (const char* fs : {"fat32", "ext4", "ext3"}) {
        SCOPED_TRACE(fs);
        fixture::TempDir images;
        const QString src = images.file(QStringLiteral("src"));
        ASSERT_TRUE(images::WriteTree(src, files));
        const QString disk = images::MakeFilledDisk(images, QLatin1String(fs), src, kSectors);
        ASSERT_FALSE(disk.isEmpty());
        model.model->setRowCount(0);
        images::ClearLists();
        Scan(disk, kSectors, kSectors + 2 * images::kPartStart);
        const QString fsText = model.model->item(0, 8)->text();
        ASSERT_EQ(fsText, QString::fromLatin1(fs).replace("fat32", "FAT32").replace("ext", "Ext"));

        struct Case {
            QStandardItem* row;
            QMap<QString, QString> want;  // output path -> source path
            QStringList absent;
        };
        const Case cases[] = {
            // A file row: the file straight into the save folder.
            {Row(Top(), "top.bin"), {{"top.bin", "top.bin"}}, {"夹"}},
            // A folder row: its entries straight into the save folder, no folder of its own.
            {Row(Top(), "夹"), {{"内.txt", "夹/内.txt"}, {"子/深.bin", "夹/子/深.bin"}}, {"夹", "top.bin"}},
            // The partition row: its ticked rows, the whole tree.
            {Top(), {{"top.bin", "top.bin"}, {"夹/内.txt", "夹/内.txt"}, {"夹/子/深.bin", "夹/子/深.bin"}}, {}},
        };
        for (const Case& c : cases) {
            ASSERT_NE(c.row, nullptr);
            SCOPED_TRACE(c.row->text().toStdString());
            const QString save = CopyRow(c.row);
            for (auto it = c.want.begin(); it != c.want.end(); ++it) {
                SCOPED_TRACE(it.key().toStdString());
                EXPECT_EQ(fixture::Sha256File(save + QLatin1Char('/') + it.key()), fixture::Sha256(files[it.value()]));
            }
            for (const QString& a : c.absent)
                EXPECT_FALSE(QFileInfo::exists(save + QLatin1Char('/') + a));
            EXPECT_TRUE(Public::badFileList.isEmpty());
        }
        // The copy page shows the one file, whatever else is ticked.
        CopyRow(Row(Top(), "top.bin"));
        EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), 1);
        EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), 5000);
        EXPECT_EQ(Public::checkListFileInfo.curFileName.get(), QStringLiteral("top.bin"));
        EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), 5000);
        // Its data failing, the row comes out in part: listed, and the page
        // counts neither the file nor its bytes copied.
        const qint64 data = images::SectorHolding(disk, files["top.bin"].left(512));
        ASSERT_GE(data, 0);
        platform::fault::AddUnreadableRange(0, quint64(data), 1);
        CopyRow(Row(Top(), "top.bin"));
        platform::fault::Clear();
        EXPECT_EQ(Public::badFileList.size(), 1);
        EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), 1);
        EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), 5000);
        EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 0);
        EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), 0);
        scope.reset();
    }
    EXPECT_EQ(window.ends, 3 * 5);
}

// The exFAT rows: a file, a folder and the partition row, each live file
// byte for byte against the fixture's oracle; the copy page shows the one
// file's name and size from its exFAT entry.
TEST_F(OneItemTest, ExFatFileFolderAndPartitionRows)
{
    ASSERT_NO_FATAL_FAILURE(ScanFixturePartition("exfat/exfat4k.img.xz"));
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    ASSERT_EQ(model.model->item(0, 8)->text(), QStringLiteral("ExFat"));

    const QMap<QString, QByteArray> live = ExFatOracleFiles(QStringLiteral("exfat4k"), false);
    ASSERT_GT(live.size(), 100);
    QStringList deleted;  // under names no live file has
    for (const QString& path : ExFatOracleFiles(QStringLiteral("exfat4k"), true).keys())
        if (!live.contains(path))
            deleted.append(path);
    ASSERT_FALSE(deleted.isEmpty());
    const QString dirName = QStringLiteral("中文目录");
    QMap<QString, QByteArray> inDir;  // relative to the folder
    for (auto it = live.begin(); it != live.end(); ++it)
        if (it.key().startsWith(dirName + QLatin1Char('/')))
            inDir.insert(it.key().mid(dirName.size() + 1), it.value());
    ASSERT_FALSE(inDir.isEmpty());

    struct Case {
        QStandardItem* row;
        QMap<QString, QByteArray> want;  // output path -> SHA-256
        QStringList absent;
    };
    const QString file = QStringLiteral("中文文件名.txt");
    const Case cases[] = {
        {Row(Top(), file), {{file, live.value(file)}}, {dirName}},
        {Row(Top(), dirName), inDir, {dirName, file}},
        {Top(), live, {}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.row, nullptr);
        SCOPED_TRACE(c.row->text().toStdString());
        const QString save = CopyRow(c.row);
        for (auto it = c.want.begin(); it != c.want.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_EQ(fixture::Sha256File(save + QLatin1Char('/') + it.key()), it.value());
        }
        for (const QString& a : c.absent)
            EXPECT_FALSE(QFileInfo::exists(save + QLatin1Char('/') + a));
        EXPECT_TRUE(Public::badFileList.isEmpty());
    }

    // The partition with deleted files shown, then hidden: they are copied
    // only while they are shown.
    for (const int shown : {1, 0}) {
        Public::showDelFile = shown;
        const QString save = CopyRow(Top());
        for (const QString& d : deleted)
            EXPECT_EQ(QFileInfo::exists(save + QLatin1Char('/') + d), shown == 1) << d.toStdString();
        EXPECT_EQ(fixture::Sha256File(save + QLatin1Char('/') + file), live.value(file));
    }
    Public::showDelFile = 1;

    CopyRow(Row(Top(), file));
    EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), 1);
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), 3000);  // as the oracle lists it
    EXPECT_EQ(Public::checkListFileInfo.curFileName.get(), file);
    EXPECT_EQ(window.ends, 6);
}

// The NTFS rows: a file, a folder, the partition row.
TEST_F(OneItemTest, NtfsFileFolderAndPartitionRows)
{
    qint64 sectors = 0;
    QJsonArray oracle;
    const QString disk = NtfsFixtureDisk(dir, "ntfs4k", sectors, oracle);
    ASSERT_FALSE(disk.isEmpty());
    Scan(disk, sectors, sectors + 2 * images::kPartStart);
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);

    QString save = CopyRow(Row(Top(), "稀疏文件.bin"));
    EXPECT_EQ(fixture::Sha256File(save + "/稀疏文件.bin"), OracleSha(oracle, "稀疏文件.bin"));
    EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), 1);
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), 1056768);
    EXPECT_EQ(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"稀疏文件.bin"});

    // A folder row gets a folder of its own under the save folder.
    save = CopyRow(Row(Top(), "资料"));
    for (const char* rel : {"资料/小文件.txt", "资料/报告.bin", "资料/子目录/深层文件.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(fixture::Sha256File(save + "/" + QString::fromUtf8(rel)), OracleSha(oracle, QString::fromUtf8(rel)));
    }
    EXPECT_EQ(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"资料"});

    save = CopyRow(Top());
    for (const char* rel : {"资料/报告.bin", "碎片/碎片文件.bin", "压缩/文本.txt", "隐藏文件.txt", "删除目录/删除文件.bin"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(fixture::Sha256File(save + "/" + QString::fromUtf8(rel)), OracleSha(oracle, QString::fromUtf8(rel)));
    }
    EXPECT_FALSE(QFileInfo::exists(save + "/" + ntfs::MetaNodeName()));  // not ticked
    EXPECT_TRUE(Public::badFileList.isEmpty());

    // A row that names no record copies nothing and still ends.
    QStandardItem* file = Row(Top(), "隐藏文件.txt");
    ASSERT_NE(file, nullptr);
    file->parent()->child(file->row(), 4)->setText(QStringLiteral("99999999"));
    save = CopyRow(file);
    EXPECT_TRUE(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(window.ends, 4);
}

// A file of many names whose resident $DATA lies in an extension record:
// its row copies the bytes that went in, not the base record's bytes.
TEST_F(OneItemTest, NtfsResidentDataInAnExtensionRecord)
{
    ASSERT_NO_FATAL_FAILURE(ScanFixturePartition("ntfs-resident-ext/residentext.img.xz"));
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);

    QStandardItem* row = nullptr;
    for (int i = 1; i <= 100 && !row; ++i)
        row = Row(Top(), QStringLiteral("%1.txt").arg(i));
    ASSERT_NE(row, nullptr);
    const QString name = row->text();
    const QString save = CopyRow(row);
    EXPECT_EQ(fixture::Sha256File(save + "/" + name), fixture::Sha256(QByteArray("123\n")));
    EXPECT_TRUE(Public::badFileList.isEmpty());
}

// The tree fixture: the lost-path node, one lost folder, and hard links,
// which carry the name of the record's last $FILE_NAME in every folder.
TEST_F(OneItemTest, NtfsLostPathRowsAndHardLinks)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    const QString disk = dir.file(QStringLiteral("tree.img"));
    ASSERT_TRUE(fixture::WriteWholeFile(disk, xz.out));
    // Its first partition: 131,072 sectors at 2048.
    Scan(disk, 131072, xz.out.size() / 512);
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);

    // The Sleuth Kit lists the $FILE_NAME attributes in record order: the last names the file.
    const fixture::ToolResult istat =
        fixture::Run(QStringLiteral("istat"), {QStringLiteral("-o"), QStringLiteral("2048"), disk, QStringLiteral("77")});
    ASSERT_EQ(istat.exitCode, 0);
    const QStringList names = QString::fromUtf8(istat.out).split('\n').filter(QRegularExpression("^Name: "));
    ASSERT_EQ(names.size(), 2);
    const QString last = names.last().mid(6).trimmed();
    ASSERT_EQ(last, QStringLiteral("别名.txt"));
    for (const char* folder : {"链接甲", "链接乙"}) {
        const QString save = CopyRow(Row(Top(), QString::fromUtf8(folder)));
        QFile linked(save + "/" + QString::fromUtf8(folder) + "/" + last);
        ASSERT_TRUE(linked.open(QIODevice::ReadOnly)) << folder;
        EXPECT_EQ(linked.readAll(), QByteArray("linked\n"));
        EXPECT_EQ(QDir(save + "/" + QString::fromUtf8(folder)).entryList(QDir::Files), QStringList{last});
    }

    QStandardItem* lostNode = Row(Top(), ntfs::LostNodeName());
    ASSERT_NE(lostNode, nullptr);
    QString save = CopyRow(lostNode);
    const QString lostRoot = save + "/" + ntfs::LostNodeName() + "/目录_1/";
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"孤儿一.txt", "orphan one\n"}, {"孤儿二.txt", "orphan two\n"}}) {
        QFile f(lostRoot + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), QByteArray(text));
    }

    // The row the lost node shows for its first lost folder once expanded:
    // column 4 holds the missing parent's record number.
    const QList<NtfsLostDir>& lostDirs = Public::DbrList_NTFS.at(0).lostDirList;
    ASSERT_EQ(lostDirs.size(), 1);
    ASSERT_EQ(lostDirs[0].mftIndex, 2186);
    QStandardItem* lostFolder = testmodel::AddChild(lostNode, QStringLiteral("目录_1"), lostDirs[0].mftIndex, true,
                                                    Qt::Checked);
    save = CopyRow(lostFolder);
    QFile orphan(save + "/目录_1/孤儿一.txt");
    ASSERT_TRUE(orphan.open(QIODevice::ReadOnly));
    EXPECT_EQ(orphan.readAll(), QByteArray("orphan one\n"));
    EXPECT_EQ(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"目录_1"});
}

// Files found by type: the node, a type folder and one file, the file
// straight into the save folder under a name nothing there has yet.
TEST_F(OneItemTest, FilesFoundByTypeRows)
{
    CarveDisk carve;
    ASSERT_TRUE(MakeCarveDisk(dir, carve));
    auto found = [&](const char* name) {
        CarvedFileInfo c;
        c.startByte = carve.files[name].startByte;
        c.byteSize = carve.files[name].bytes.size();
        return c;
    };
    Public::fileTypeHash["jpg"] = {found("a.jpg"), found("b.jpg")};
    Public::fileTypeHash["png"] = {found("c.png")};
    DiskOpen open(carve.disk);
    QStandardItem* branch = AddTypeBranch(model.model.get(), {{"图片", {"jpg", "png"}}});
    TickType(branch, "图片", "jpg");
    const QByteArray a = fixture::Sha256(carve.files["a.jpg"].bytes);
    const QByteArray b = fixture::Sha256(carve.files["b.jpg"].bytes);

    // jpg_2.jpg is the second file of the list.
    QString save = CopyRow(Row(branch, "jpg_2.jpg"));
    EXPECT_EQ(fixture::Sha256File(save + "/jpg_2.jpg"), b);
    EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), 1);
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), carve.files["b.jpg"].bytes.size());
    // Copied again into the same folder: what is there stays, the new one is numbered.
    ResetCopyStateKeepLists(save + "/");
    ASSERT_TRUE(RunOneItemCopy(window, Row(branch, "jpg_2.jpg")));
    EXPECT_EQ(fixture::Sha256File(save + "/jpg_2.jpg"), b);
    EXPECT_EQ(fixture::Sha256File(save + "/jpg_2(1).jpg"), b);

    save = CopyRow(Row(branch, "jpg"));
    EXPECT_EQ(fixture::Sha256File(save + "/jpg/jpg_1.jpg"), a);
    EXPECT_EQ(fixture::Sha256File(save + "/jpg/jpg_2.jpg"), b);

    save = CopyRow(branch);
    EXPECT_EQ(fixture::Sha256File(save + "/按类型恢复的文件/图片/jpg/jpg_2.jpg"), b);
    EXPECT_FALSE(QFileInfo::exists(save + "/按类型恢复的文件/图片/png"));  // not ticked

    // A name without a number, or a number past the list, copies nothing and still ends.
    for (const char* name : {"无编号.jpg", "jpg_9.jpg"}) {
        QList<QStandardItem*> row = testmodel::MakeRow(QString::fromUtf8(name), -1, false, Qt::Checked);
        Row(branch, "jpg")->appendRow(row);
        save = CopyRow(row[0]);
        EXPECT_TRUE(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << name;
    }
    EXPECT_TRUE(Public::badFileList.isEmpty());
    EXPECT_EQ(window.ends, 6);
}
