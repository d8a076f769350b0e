// An NTFS folder and the folder below it whose MFT records both fail at the
// scan and at the first copy: the first copy writes the files of each below
// a stand-in of its own ("找不到路径的文件/目录_N") and lists the records;
// once they read, a second pass moves each stand-in to its folder's own
// place, the folder first, whichever of the two reads first and whatever
// order a hash hands them over in (every case runs under several hash
// seeds). A fault that never clears leaves the records listed and the files
// whole under the stand-ins. Through the real fast scan, the first copy and
// two second passes over the committed ntfs4k volume (资料 holds files and
// the folder 子目录, which holds a file); the oracle is the fixture's own
// list of what went in: every file by path and SHA-256.
#include "CopyFixture.h"

#include "core/SafeName.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/NtfsRecordsAgain.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

const QString kFolder = QStringLiteral("资料");
const QString kSub = QStringLiteral("资料/子目录");

// What went into ntfs4k: each file's path -> SHA-256 (every name of it),
// each folder's path -> its record.
struct Oracle {
    QMap<QString, QString> files;
    QMap<QString, qint32> folders;
};

Oracle Ntfs4k()
{
    Oracle out;
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        for (const QJsonValue& l : e.value("links").toArray()) {
            const QString path = l.toObject().value("path").toString();
            if (e.value("dir").toBool()) {
                out.folders.insert(path, e.value("record").toInt());
                continue;
            }
            // Written under its safe name (a name past 255 bytes is cut).
            QStringList parts = path.split(QLatin1Char('/'));
            for (QString& part : parts)
                part = safeComponent(part);
            out.files.insert(parts.join(QLatin1Char('/')), e.value("sha256").toString());
        }
    }
    return out;
}

// Every file below root: its path relative to root ("/" between folders) -> SHA-256.
QMap<QString, QString> Written(const QString& root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out.insert(QDir(root).relativeFilePath(f), QString::fromLatin1(fixture::Sha256File(f)));
    }
    return out;
}

// want with the files below each of moved's folders below that folder's stand-in instead.
QMap<QString, QString> BelowStandIns(const QMap<QString, QString>& want, const QMap<QString, QString>& moved)
{
    QMap<QString, QString> out;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        QString path = it.key();
        // The deepest folder holding it: a sub-folder with a stand-in of its own is not in its parent's.
        QString holder;
        for (auto m = moved.constBegin(); m != moved.constEnd(); ++m)
            if (path.startsWith(m.key() + QLatin1Char('/')) && m.key().size() > holder.size())
                holder = m.key();
        if (!holder.isEmpty()) {
            path = moved.value(holder) + QLatin1Char('/') + path.mid(holder.size() + 1);
        }
        out.insert(path, it.value());
    }
    return out;
}

// The stand-in the first copy names the lost group of parent by: its place in the scan's groups.
QString StandIn(const NtfsPartitionInfo& p, qint32 parent)
{
    for (int n = 0; n < p.lostDirList.size(); ++n)
        if (p.lostDirList[n].mftIndex == parent)
            return ntfs::LostNodeName() + QStringLiteral("/目录_%1").arg(n + 1);
    return QString();
}

// Sets the global hash seed for the hashes made while it lives.
class HashSeed {
public:
    explicit HashSeed(int seed) : m_before(qGlobalQHashSeed()) { qSetGlobalQHashSeed(seed); }
    ~HashSeed() { qSetGlobalQHashSeed(m_before); }
    HashSeed(const HashSeed&) = delete;
    HashSeed& operator=(const HashSeed&) = delete;

private:
    int m_before;
};

}  // namespace

namespace {

// The committed ntfs4k volume on a disk in a folder of its own, and an empty save folder.
struct Ntfs4kDisk {
    fixture::TempDir dir;
    QString part = dir.file(QStringLiteral("part.img"));
    QString save = dir.file(QStringLiteral("save"));
    QString disk;
    qint64 sectors = 0;

    bool make()
    {
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
        if (xz.exitCode != 0 || !fixture::WriteWholeFile(part, xz.out) || !QDir().mkpath(save))
            return false;
        sectors = xz.out.size() / 512;
        disk = images::MakeDisk(dir, part, sectors, QStringLiteral("7"));
        return !disk.isEmpty();
    }
};

}  // namespace

TEST(NtfsNestedStandIn, BothFoldersGoBackToTheirPlacesWhateverTheOrder)
{
    const Oracle oracle = Ntfs4k();
    ASSERT_TRUE(oracle.folders.contains(kFolder) && oracle.folders.contains(kSub));
    ASSERT_TRUE(oracle.files.contains(kFolder + QStringLiteral("/报告.bin")));
    ASSERT_TRUE(oracle.files.contains(kSub + QStringLiteral("/深层文件.txt")));

    // The volume copied whole without a fault: every file that went in, by
    // path and SHA-256, but for the file of nine links, which the copy
    // writes under the name its record holds in each of its folders (and
    // besides them the deleted fillers the fixture's maker left).
    QMap<QString, QString> healthy;
    {
        Ntfs4kDisk v;
        ASSERT_TRUE(v.make());
        CopyScene scene(v.disk, v.sectors, v.save, NtfsVolumes);
        ASSERT_TRUE(scene.scan());
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        EXPECT_TRUE(Public::badFileList.isEmpty());
        // The one volume's entries go straight into the save folder.
        healthy = Written(v.save);
        const QString links = QStringLiteral("链接/");
        QMap<QString, QString> want;
        for (auto it = oracle.files.constBegin(); it != oracle.files.constEnd(); ++it)
            if (!it.key().startsWith(links))
                want.insert(it.key(), it.value());
        QMap<QString, QString> got;
        for (auto it = healthy.constBegin(); it != healthy.constEnd(); ++it)
            if (want.contains(it.key()))
                got.insert(it.key(), it.value());
        ASSERT_EQ(WrittenDifference(got, want), "");
    }

    // Which records still fail at each of two second passes.
    struct Case {
        const char* name;
        QStringList firstPass;
        QStringList secondPass;
    };
    const QList<Case> cases{
        {"both read at one pass", {kFolder, kSub}, {}},
        {"the folder reads a pass before the one below it", {kSub}, {}},
        {"the folder below reads a pass before its parent", {kFolder}, {}},
        {"the fault never clears", {kFolder, kSub}, {kFolder, kSub}},
    };
    for (const int seed : {0, 1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", hash seed " + std::to_string(seed));
            const HashSeed hashSeed(seed);
            Ntfs4kDisk v;
            ASSERT_TRUE(v.make());
            QMap<QString, qint64> sectorOf;  // folder -> its record's first sector on the disk
            for (const QString& folder : {kFolder, kSub}) {
                const qint64 s = fixture::NtfsRecordSector(v.part, oracle.folders.value(folder));
                ASSERT_GE(s, 0);
                sectorOf.insert(folder, images::kPartStart + s);
            }
            const auto failOnly = [&](const QStringList& folders) {
                platform::fault::Clear();
                for (const QString& f : folders)
                    platform::fault::AddUnreadableRange(0, quint64(sectorOf.value(f)), 2);
            };
            CopyScene scene(v.disk, v.sectors, v.save, NtfsVolumes);

            failOnly({kFolder, kSub});
            ASSERT_TRUE(scene.scan());
            const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
            for (const QString& folder : {kFolder, kSub}) {
                ASSERT_EQ(p.fileNodeList.at(oracle.folders.value(folder)).flags, 255)
                    << "the scan read " << folder.toStdString();
                ASSERT_TRUE(ntfs::RecordRunsContain(p.unreadRecords, oracle.folders.value(folder)));
            }
            const QMap<QString, QString> standIns{{kFolder, StandIn(p, oracle.folders.value(kFolder))},
                                                  {kSub, StandIn(p, oracle.folders.value(kSub))}};
            ASSERT_FALSE(standIns.value(kFolder).isEmpty()) << "the folder's files form a lost group";
            ASSERT_FALSE(standIns.value(kSub).isEmpty()) << "the sub-folder's files form a lost group";
            ASSERT_NE(standIns.value(kFolder), standIns.value(kSub));

            // The first copy: every file whole, those of the two folders under their stand-ins.
            testmodel::CopyWindow window;
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(WrittenDifference(Written(v.save), BelowStandIns(healthy, standIns)), "")
                << "after the first copy";
            ASSERT_EQ(Public::badFileList.size(), 1) << "the records are listed, not dropped";
            EXPECT_EQ(Public::badFileList[0].fileName, UnreadNtfsRecordsName(2));
            EXPECT_FALSE(Public::badFileList[0].copied);

            BadTrackList list;
            const QList<QStringList> passes{c.firstPass, c.secondPass};
            for (int pass = 0; pass < passes.size(); ++pass) {
                SCOPED_TRACE("second pass " + std::to_string(pass + 1));
                failOnly(passes[pass]);
                ASSERT_TRUE(testmodel::RunSecondPass(list, window));
                // A folder is in its place once its record and the records
                // above it read; until then its files stay whole under its stand-in.
                QMap<QString, QString> stillStandingIn;
                for (const QString& folder : {kFolder, kSub}) {
                    bool chainFails = false;
                    for (const QString& f : passes[pass])
                        chainFails = chainFails || folder == f || folder.startsWith(f + QLatin1Char('/'));
                    if (chainFails)
                        stillStandingIn.insert(folder, standIns.value(folder));
                }
                EXPECT_EQ(WrittenDifference(Written(v.save), BelowStandIns(healthy, stillStandingIn)), "");
                ASSERT_EQ(Public::badFileList.size(), 1);
                EXPECT_EQ(Public::badFileList[0].copied, passes[pass].isEmpty())
                    << "listed exactly while a record fails";
                EXPECT_EQ(QDir(v.save).exists(ntfs::LostNodeName()), !stillStandingIn.isEmpty())
                    << "the lost-path folder goes with its last stand-in";
            }
            EXPECT_EQ(window.selections, 0);
        }
    }
}
