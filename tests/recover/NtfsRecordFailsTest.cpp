// NTFS records that the scan read but a copy cannot read again: a file or a
// folder chosen alone ("复制选中的文件"), and files and folders below a
// folder ticked whole that the tree never opened. Through the real fast scan
// and tree build of the committed ntfs4k volume, the first copy and two
// second passes (the first while the sectors still fail, the second once
// they read): each is listed under the name the scan read while it fails, and
// every file comes out whole, once, at its own path, with nothing under a
// name made from a record number.
#include "CopyFixture.h"

#include "fs/ntfs/NtfsRecordNames.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

// The volume's oracle: path ("/" between folders) -> SHA-256 of each live file.
QMap<QString, QByteArray> LiveFiles()
{
    QMap<QString, QByteArray> out;
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        if (e.value("dir").toBool() || e.value("deleted").toBool())
            continue;
        for (const QJsonValue& l : e.value("links").toArray())
            out.insert(l.toObject().value("path").toString(), e.value("sha256").toString().toLatin1());
    }
    return out;
}

// The record the oracle gives for path; -1 when it names none.
qint32 OracleRecord(const QString& path)
{
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return -1;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray())
        for (const QJsonValue& l : v.toObject().value("links").toArray())
            if (l.toObject().value("path").toString() == path)
                return v.toObject().value("record").toInt();
    return -1;
}

struct Volume {
    QString disk;
    qint64 sectors = 0;
    QString part;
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
    return !v.disk.isEmpty();
}

// Makes the records of these oracle paths unreadable on disk 0.
bool FailRecords(const Volume& v, const QStringList& paths)
{
    for (const QString& path : paths) {
        const qint32 record = OracleRecord(path);
        const qint64 s = record < 16 ? -1 : fixture::NtfsRecordSector(v.part, record);
        if (s < 0)
            return false;
        platform::fault::AddUnreadableRange(0, quint64(images::kPartStart + s), 2);
    }
    return true;
}

// Where a listed record says its file or folder is, "/" between folders.
QString ListedPath(const BadFileInfo& b)
{
    const QString name = b.folder ? (b.writtenName.isEmpty() ? b.fileName : b.writtenName) : b.fileName;
    return QDir::cleanPath(QString(b.savePath + b.dirPath + name).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The listed records not yet copied whole, by where they are, relative to
// base, folders ending with "/".
QStringList ListedNotCopied(const QString& base)
{
    QStringList out;
    for (const BadFileInfo& b : Public::badFileList)
        if (!b.copied)
            out << QDir(base).relativeFilePath(ListedPath(b)) + (b.folder ? "/" : "");
    out.sort();
    return out;
}

// The oracle files at or below the volume path `path`, whole at `out` +
// their path less `parent` (the folder path holding it, "" or ending with
// "/"); and no other file at or below that place.
void ExpectWholeBelow(const QString& out, const QString& path, const QString& parent,
                      const QMap<QString, QByteArray>& live)
{
    QStringList want;
    for (auto it = live.begin(); it != live.end(); ++it) {
        if (it.key() != path && !it.key().startsWith(path + QLatin1Char('/')))
            continue;
        const QString rel = it.key().mid(parent.size());
        want << rel;
        EXPECT_EQ(fixture::Sha256File(out + QLatin1Char('/') + rel), it.value()) << rel.toStdString();
    }
    ASSERT_FALSE(want.isEmpty());
    const QString place = path.mid(parent.size());
    QStringList files;
    for (const QString& p : Listing(out))
        if (!p.endsWith(QLatin1Char('/')) && (p == place || p.startsWith(place + QLatin1Char('/'))))
            files << p;
    want.sort();
    EXPECT_EQ(files, want);
}

// The chosen row below the scanned tree: first-level rows are the scan's own;
// a deeper one is added under its folder row as the folder's expansion shows
// it (its name, its record number).
QStandardItem* ChosenRow(QStandardItem* top, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    QStandardItem* row = FindRow(top, parts[0]);
    for (int i = 1; i < parts.size() && row; ++i) {
        const QString sub = parts.mid(0, i + 1).join(QLatin1Char('/'));
        const bool folder = !LiveFiles().contains(sub);
        row = testmodel::AddChild(row, parts[i], OracleRecord(sub), folder, Qt::Checked);
    }
    return row;
}

}  // namespace

// One row copied alone whose record (or whose folder's record) fails in the
// first copy and the first second pass: listed by the row's name while it
// fails, and whole at its place once it reads.
TEST(NtfsRecordFails, AChosenRowIsListedByItsNameAndComesBackWhole)
{
    struct Case {
        const char* name;
        const char* row;          // the chosen row's path in the volume
        QStringList failing;      // volume paths whose records fail
        QStringList listed;       // what is listed while they fail, relative to the save folder
    };
    const QList<Case> cases{
        {"a file whose data lies outside its record", "资料/报告.bin", {"资料/报告.bin"}, {"报告.bin"}},
        {"a file held in its record", "资料/小文件.txt", {"资料/小文件.txt"}, {"小文件.txt"}},
        {"a folder", "资料/子目录", {"资料/子目录"}, {"子目录/"}},
        {"a first-level folder and the folder below it", "资料", {"资料", "资料/子目录"}, {"资料/", "资料/子目录/"}},
    };
    const QMap<QString, QByteArray> live = LiveFiles();
    ASSERT_GT(live.size(), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);
        ASSERT_TRUE(scene.scan());
        ASSERT_TRUE(Public::DbrList_NTFS.at(0).unreadRecords.isEmpty());
        QStandardItem* row = ChosenRow(scene.model.model->item(0, 0), QString::fromUtf8(c.row));
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(FailRecords(v, c.failing));

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunOneItemCopy(window, row));
        EXPECT_EQ(ListedNotCopied(save), c.listed) << "listed by the row's name while it fails";

        // The record still fails: still listed, nothing new.
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(ListedNotCopied(save), c.listed);
        if (c.listed.size() == 1 && !c.listed[0].endsWith(QLatin1Char('/'))) {
            EXPECT_FALSE(QFileInfo::exists(save + QLatin1Char('/') + c.listed[0]));
        }

        // Once it reads: every file whole at its place, once; nothing left listed.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(ListedNotCopied(save), QStringList());
        const QString rowPath = QString::fromUtf8(c.row);
        const QString rowName = rowPath.section(QLatin1Char('/'), -1);
        ExpectWholeBelow(save, rowPath, rowPath.left(rowPath.size() - rowName.size()), live);
        // The row alone: nothing else in the save folder.
        EXPECT_EQ(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{rowName});
        for (const QString& p : Listing(save))
            EXPECT_FALSE(p.contains(QStringLiteral("MFT记录"))) << p.toStdString();
        EXPECT_EQ(window.selections, 0);
    }
}

// Everything ticked, the tree never opened below the first level: a folder
// or file whose record fails only in the copy keeps the name the scan read,
// is listed while it fails, and what lies below it comes out at its own path.
TEST(NtfsRecordFails, EverythingTickedKeepsTheNamesTheScanRead)
{
    struct Case {
        const char* name;
        QStringList failing;  // volume paths whose records fail
        QStringList listed;   // relative to the volume's root in the save folder
    };
    const QList<Case> cases{
        {"a folder inside a folder ticked whole", {"资料/子目录"}, {"资料/子目录/"}},
        {"a first-level folder and the folder below it", {"资料", "资料/子目录"}, {"资料/", "资料/子目录/"}},
        {"two files, one held in its record", {"资料/小文件.txt", "资料/报告.bin"}, {"资料/小文件.txt", "资料/报告.bin"}},
    };
    const QMap<QString, QByteArray> live = LiveFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(v.disk, v.sectors, save, NtfsVolumes);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_TRUE(p.unreadRecords.isEmpty());
        ASSERT_TRUE(FailRecords(v, c.failing));

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        // One partition ticked: its root's entries go straight into the save folder.
        const QString root = save;
        ASSERT_TRUE(QFileInfo(root + QStringLiteral("/资料")).isDir());
        EXPECT_EQ(ListedNotCopied(root), c.listed) << "listed by the names the scan read while they fail";
        for (const QString& f : Listing(save))
            EXPECT_FALSE(f.contains(QStringLiteral("MFT记录"))) << f.toStdString();

        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(ListedNotCopied(root), c.listed);

        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(window));
        EXPECT_EQ(ListedNotCopied(root), QStringList());
        // The folder as it went in, at its own path; the rest of the volume too.
        ExpectWholeBelow(root, QStringLiteral("资料"), QString(), live);
        for (const QString& other : {QStringLiteral("碎片"), QStringLiteral("压缩"), QStringLiteral("稀疏文件.bin")})
            ExpectWholeBelow(root, other, QString(), live);
        for (const QString& f : Listing(save))
            EXPECT_FALSE(f.contains(QStringLiteral("MFT记录"))) << f.toStdString();
        EXPECT_EQ(window.selections, 0);
    }
}
