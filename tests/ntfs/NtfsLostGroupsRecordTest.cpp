// Lost-path groups of an NTFS volume that come back from a full scan
// record: a record whose lost-folder lines name one MFT record under
// 100,000 parents reopens with the scan's groups and at most one group more,
// never with a row for a group that holds no record.
#include "core/Public.h"
#include "record/RecordFormat.h"
#include "record/SaveOrOpenRecord.h"
#include "support/Fixture.h"
#include "support/ResultModel.h"
#include "support/ResultWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kTreeStart = 2048;
constexpr qint64 kTreeSectors = 131072;
constexpr qint64 kTreeDiskSectors = 141312 + 8192 + 2048;
constexpr int kFlood = 100000;

QString Unpacked(const fixture::TempDir& dir, const QString& name)
{
    const fixture::ToolResult xz = fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/") + name + ".xz"});
    EXPECT_EQ(xz.exitCode, 0);
    const QString path = dir.file(name.section('/', -1));
    EXPECT_TRUE(fixture::WriteWholeFile(path, xz.out));
    return path;
}

// One lost group as the window shows it once opened.
struct GroupRows {
    QString text;
    QString parent;  // column 4: the number of the lost parent
    QStringList names;
    bool operator==(const GroupRows& o) const { return text == o.text && parent == o.parent && names == o.names; }
};

std::ostream& operator<<(std::ostream& out, const GroupRows& g)
{
    return out << g.text.toStdString() << " (" << g.parent.toStdString() << "): "
               << g.names.join(QLatin1Char(',')).toStdString();
}

// Opens the lost-path folder of the NTFS partition row and each of its
// groups as the user does, and returns what they list.
QList<GroupRows> OpenedGroups(testwin::ResultWindow& win)
{
    QList<GroupRows> out;
    QStandardItem* lost = win.child(win.partition(QStringLiteral("NTFS")), QStringLiteral("找不到路径的文件"));
    EXPECT_TRUE(lost);
    if (!lost)
        return out;
    win.view->expand(lost->index());
    for (int k = 0; k < lost->rowCount(); ++k) {
        QStandardItem* group = lost->child(k, 0);
        win.view->expand(group->index());
        GroupRows g{group->text(), win.cell(group, 4), {}};
        for (int r = 0; r < group->rowCount(); ++r)
            g.names << group->child(r, 0)->text();
        out << g;
    }
    return out;
}

// The record with `lines` set in right after its last lost-folder line.
QByteArray WithLines(const QByteArray& record, const QStringList& lines)
{
    const QByteArray tag = record::ToRecordBytes(QStringLiteral("【F-NTFS-lost】|"));
    QList<QByteArray> all = record.split('\n');
    all.removeLast();  // after the last line feed
    int last = -1;
    for (int i = 0; i < all.size(); ++i)
        if (all[i].startsWith(tag))
            last = i;
    EXPECT_GE(last, 0) << "the scan made no lost group";
    QList<QByteArray> added;
    for (const QString& line : lines)
        added << record::ToRecordBytes(line);
    QList<QByteArray> out = all.mid(0, last + 1) + added + all.mid(last + 1);
    QByteArray joined;
    for (const QByteArray& line : out)
        joined += line + '\n';
    return joined;
}

// Opens a full record in the window, as between two jobs: the results go
// first. The job's end goes to a stand-in, as the scan's does.
record::RecordContent Reopen(const QString& path)
{
    const ScanObject target = Public::scanObject;
    Public::ClearScanResults();
    Public::scanObject = target;
    EXPECT_EQ(Public::resultModel->rowCount(), 0);
    QObject* window = Public::mainWindow;
    Public::ResetTreeBuildStop();
    record::RecordContent content;
    {
        testmodel::EndReceiver end;
        SaveOrOpenRecord* open = new SaveOrOpenRecord(path, QStringLiteral("open"), 1);
        open->start();
        QElapsedTimer timer;
        timer.start();
        while (!open->isFinished() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(open->wait(60000));
        content = open->lastContent();
        delete open;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(end.ends, 1);
    }
    Public::mainWindow = window;
    return content;
}

}  // namespace

TEST(NtfsLostGroupsRecord, OneRecordNamedUnderManyLostParentsGivesNoEmptyGroups)
{
    fixture::TempDir dir;
    const QString image = Unpacked(dir, QStringLiteral("ntfs-tree/tree.img"));
    testwin::ResultWindow win({image});
    ASSERT_TRUE(win.ScanVolume(kTreeStart, kTreeSectors, kTreeDiskSectors));
    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    const NtfsPartitionInfo scanned = Public::DbrList_NTFS[0];
    const qint32 nodes = scanned.fileNodeList.size();
    ASSERT_FALSE(scanned.lostDirList.isEmpty()) << "the fixture's deleted files under a reused folder record";
    const QList<GroupRows> direct = OpenedGroups(win);
    ASSERT_EQ(direct.size(), scanned.lostDirList.size());
    for (const GroupRows& g : direct)
        ASSERT_FALSE(g.names.isEmpty()) << g;

    // A live file of "新文件", placed in its folder by the scan.
    qint32 placedFile = -1;
    QString placedName;
    QFile oracle(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img.json"));
    ASSERT_TRUE(oracle.open(QIODevice::ReadOnly));
    const QJsonArray entries =
        QJsonDocument::fromJson(oracle.readAll()).object().value("partitions").toArray()[0].toObject().value("entries").toArray();
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const QJsonArray links = e.value("links").toArray();
        if (placedFile < 0 && !e.value("deleted").toBool() && !e.value("dir").toBool() && links.size() == 1
            && links[0].toObject().value("path").toString().startsWith(QStringLiteral("新文件/"))) {
            placedFile = e.value("record").toInt();
            placedName = links[0].toObject().value("name").toString();
        }
    }
    ASSERT_GT(placedFile, 0);

    const QString saved = dir.file(QStringLiteral("结果.Scan"));
    SaveOrOpenRecord(saved, QStringLiteral("save"), 1).run();
    const QByteArray record = fixture::ReadWholeFile(saved);
    ASSERT_FALSE(record.isEmpty());

    // Parents no record of the volume has, each naming one record.
    auto flood = [&](qint32 child) {
        QStringList lines;
        for (int k = 0; k < kFlood; ++k)
            lines << QStringLiteral("【F-NTFS-lost】|%1|%2").arg(nodes + 1000 + k).arg(child);
        return lines;
    };
    const qint32 alreadyLost = scanned.lostDirList[0].childIndexList[0];
    struct Case {
        const char* name;
        QStringList lines;
        QList<GroupRows> groups;  // after the scan's own
        int skipped;
    };
    const Case cases[] = {
        {"a record of a lost group named under 100000 more parents", flood(alreadyLost), {}, kFlood},
        {"a placed file named under 100000 lost parents, and a parent naming none",
         flood(placedFile) << QStringLiteral("【F-NTFS-lost】|%1|").arg(nodes + 500),
         {{QStringLiteral("目录_%1").arg(direct.size() + 1), QString::number(nodes + 1000), {placedName}}},
         kFlood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString edited = dir.file(QStringLiteral("改过.Scan"));
        ASSERT_TRUE(fixture::WriteWholeFile(edited, WithLines(record, c.lines)));
        const record::RecordContent content = Reopen(edited);
        ASSERT_TRUE(content.ok()) << content.fatal.toStdString();
        EXPECT_EQ(content.errorCount, 0);
        EXPECT_EQ(content.diagnosticCount, c.skipped);
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
        EXPECT_EQ(p.fileNodeList.size(), nodes);
        EXPECT_EQ(p.lostDirList.size(), direct.size() + c.groups.size());
        // The tree: the scan's groups with their files, and the group the
        // lines add, each with its records; no row for a group with none.
        const QList<GroupRows> reopened = OpenedGroups(win);
        EXPECT_EQ(reopened, direct + c.groups);
    }
}
