// Two folders that name each other as parent (the committed ntfs4k volume,
// 资料 rewritten to name its own sub-folder 子目录): through the real fast
// scan and tree build, the first copy and two second passes, the files below
// them come out whole, once, under 找不到路径的文件/目录_1, also when the
// record of one of them cannot be read during the scan, the first copy or both.
#include "CopyFixture.h"

#include "fs/ntfs/MftParser.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"
#include "support/NtfsParentEdit.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Fault { None, Scan, FirstCopy, ScanAndFirstCopy };

constexpr qint32 kFolderA = 64;  // 资料
constexpr qint32 kFolderB = 65;  // 资料/子目录
const QString kGroup = QStringLiteral("找不到路径的文件/目录_1/");

struct Want {
    QString path;  // where the copy puts it, below the partition's folder
    QByteArray sha;
    qint64 size = 0;
    qint32 record = -1;
};

// The parents record `record` of the image names.
QList<qint32> ParentsOf(const QString& part, qint32 record)
{
    const qint64 s = fixture::NtfsRecordSector(part, record);
    if (s < 0)
        return {};
    QByteArray bytes = fixture::ReadFileRange(part, s * 512, 1024);
    MftRecordInfo info;
    ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info);
    return info.parentIndexList;
}

// The files below 资料, from the fixture's oracle, where they go once 资料 is lost.
QList<Want> FilesBelowA()
{
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return {};
    QList<Want> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        const QString path = e.value("links").toArray().at(0).toObject().value("path").toString();
        if (e.value("dir").toBool() || !path.startsWith(QStringLiteral("资料/")))
            continue;
        out.append({kGroup + path, e.value("sha256").toString().toLatin1(), e.value("size").toVariant().toLongLong(),
                    e.value("record").toInt()});
    }
    return out;
}

QStringList Files(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}

int Named(const QString& root, const QString& name)
{
    int n = 0;
    for (const QString& f : Files(root))
        n += f.section(QLatin1Char('/'), -1) == name;
    return n;
}

QString RootOut(const QString& save)
{
    const QStringList folders = QDir(save).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? save + QLatin1Char('/') + folders[0] : save;
}

struct Case {
    const char* name;
    const char* failing;  // the file whose record fails, below 资料
    Fault fault;
};

}  // namespace

TEST(NtfsParentLoopCopy, FilesBelowTwoFoldersNamingEachOtherComeOutUnderTheLostFolder)
{
    const QList<Want> files = FilesBelowA();
    ASSERT_EQ(files.size(), 3);
    const Case cases[] = {
        {"no fault", "", Fault::None},
        {"a file two folders down fails at the scan", "资料/子目录/深层文件.txt", Fault::Scan},
        {"a file in the first folder fails at the first copy", "资料/报告.bin", Fault::FirstCopy},
        {"a file two folders down fails at the scan and the first copy", "资料/子目录/深层文件.txt",
         Fault::ScanAndFirstCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
        ASSERT_EQ(xz.exitCode, 0);
        const QString part = dir.file(QStringLiteral("part.img"));
        ASSERT_TRUE(fixture::WriteWholeFile(part, xz.out));
        ASSERT_EQ(ParentsOf(part, kFolderB), QList<qint32>{kFolderA});
        ASSERT_TRUE(fixture::SetNtfsParent(part, kFolderA, kFolderB));
        ASSERT_EQ(ParentsOf(part, kFolderA), QList<qint32>{kFolderB}) << "the two folders must name each other";
        const qint64 sectors = xz.out.size() / 512;
        const QString disk = images::MakeDisk(dir, part, sectors, QStringLiteral("7"));
        ASSERT_FALSE(disk.isEmpty());

        Want failing;
        for (const Want& w : files)
            if (w.path == kGroup + QString::fromUtf8(c.failing))
                failing = w;
        qint64 failingSector = -1;
        if (c.fault != Fault::None) {
            ASSERT_GE(failing.record, 16);
            failingSector = images::kPartStart + fixture::NtfsRecordSector(part, failing.record);
            ASSERT_GT(failingSector, images::kPartStart);
        }

        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        CopyScene scene(disk, sectors, save, NtfsVolumes);
        if (c.fault == Fault::Scan || c.fault == Fault::ScanAndFirstCopy)
            platform::fault::AddUnreadableRange(0, quint64(failingSector), 2);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_EQ(p.lostDirList.size(), 1);
        EXPECT_EQ(p.lostDirList[0].childIndexList.first(), kFolderA);
        if (c.fault == Fault::Scan)
            platform::fault::Clear();
        if (c.fault == Fault::FirstCopy)
            platform::fault::AddUnreadableRange(0, quint64(failingSector), 2);

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const QString root = RootOut(save);
        if (c.fault == Fault::FirstCopy || c.fault == Fault::ScanAndFirstCopy) {
            // Listed, not written; whole once a second pass reads it.
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_FALSE(Public::badFileList[0].copied);
            EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + failing.path));
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            EXPECT_FALSE(Public::badFileList[0].copied);
            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            EXPECT_TRUE(Public::badFileList[0].copied);
        } else {
            EXPECT_TRUE(Public::badFileList.isEmpty());
        }
        for (const Want& w : files) {
            SCOPED_TRACE(w.path.toStdString());
            const QString out = root + QLatin1Char('/') + w.path;
            EXPECT_EQ(QFileInfo(out).size(), w.size);
            EXPECT_EQ(fixture::Sha256File(out).toStdString(), w.sha.toStdString());
            EXPECT_EQ(Named(save, w.path.section(QLatin1Char('/'), -1)), 1);
        }
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/资料")));
    }
}
