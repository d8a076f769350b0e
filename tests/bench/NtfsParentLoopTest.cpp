// `recovery_bench tree --list`, `scan --list` and `copy` over the committed
// NTFS fixture with one record's $FILE_NAME parent rewritten (fix-ups kept)
// so that its folder never reaches the root: two folders naming each other,
// a folder naming itself, a file naming a file. What the root no longer
// reaches is listed and copied under 找不到路径的文件/目录_1, byte for byte;
// everything else stays where it was.
#include "BenchProcess.h"
#include "scan/ImageFixtures.h"
#include "support/Fixture.h"
#include "support/NtfsParentEdit.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <gtest/gtest.h>

#ifdef RECOVERY_BENCH_EXE
namespace {

const QString kLostGroup = QStringLiteral("找不到路径的文件/目录_1");

QString FixtureDisk(const fixture::TempDir& dir, const QString& name, qint32 record, qint32 parent)
{
    const fixture::ToolResult xz = fixture::Run(
        QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    const QString part = dir.file(name + QStringLiteral(".part"));
    if (xz.exitCode != 0 || !fixture::WriteWholeFile(part, xz.out))
        return {};
    if (record >= 0 && !fixture::SetNtfsParent(part, record, parent))
        return {};
    const QString disk = images::MakeDisk(dir, part, xz.out.size() / 512, QStringLiteral("7"));
    return disk.isEmpty() ? QString() : disk;
}

// Partition 0's listed entries: path -> the columns after it (size, deleted, hidden).
QMap<QString, QString> Listed(const QString& command, const QString& disk)
{
    const benchproc::Output run = benchproc::Run(
        {command, disk, QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("120")}, 180000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QMap<QString, QString> out;
    for (const QString& line : run.out.split(QLatin1Char('\n'))) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() != 6 || c[0] != QLatin1String("0"))
            continue;
        EXPECT_FALSE(out.contains(c[2])) << "listed twice: " << c[2].toStdString();
        out.insert(c[2], c.mid(3).join(QLatin1Char('\t')));
    }
    return out;
}

// Where a path of the volume goes once `moved` (a path) hangs in the lost group.
QString Moved(const QString& path, const QString& moved)
{
    if (path != moved && !path.startsWith(moved + QLatin1Char('/')))
        return path;
    return kLostGroup + QLatin1Char('/') + path.mid(moved.lastIndexOf(QLatin1Char('/')) + 1);
}

// What one listing has and the other has not, "+" for got, "-" for want.
std::string Differences(const QMap<QString, QString>& got, const QMap<QString, QString>& want)
{
    QStringList out;
    for (auto it = got.begin(); it != got.end(); ++it)
        if (want.value(it.key(), QStringLiteral("none")) != it.value())
            out << QStringLiteral("+ ") + it.key() + QLatin1Char('\t') + it.value();
    for (auto it = want.begin(); it != want.end(); ++it)
        if (got.value(it.key(), QStringLiteral("none")) != it.value())
            out << QStringLiteral("- ") + it.key() + QLatin1Char('\t') + it.value();
    return out.join(QLatin1Char('\n')).toStdString();
}

struct LoopCase {
    const char* name;
    qint32 record;  // whose $FILE_NAME parent is rewritten
    qint32 parent;
    const char* moved;  // its path in the fixture
};

}  // namespace

TEST(NtfsParentLoop, WhatTheRootNeverReachesIsListedAndCopiedUnderTheLostFolder)
{
    QFile oracleFile(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    ASSERT_TRUE(oracleFile.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(oracleFile.readAll()).object().value("entries").toArray();
    fixture::TempDir dir;
    const QString whole = FixtureDisk(dir, QStringLiteral("whole"), -1, -1);
    ASSERT_FALSE(whole.isEmpty());
    const QMap<QString, QString> wholeTree = Listed(QStringLiteral("tree"), whole);
    const QMap<QString, QString> wholeScan = Listed(QStringLiteral("scan"), whole);
    ASSERT_GT(wholeTree.size(), 20);
    ASSERT_FALSE(wholeTree.contains(kLostGroup)) << "the fixture has no lost group of its own";

    // Records 64 资料 (holding 65 子目录) and 70 碎片 are folders, 67 and 83 files.
    const LoopCase cases[] = {
        {"two folders naming each other", 64, 65, "资料"},
        {"a folder naming itself", 70, 70, "碎片"},
        {"a file naming a file read later", 67, 83, "资料/报告.bin"},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString moved = QString::fromUtf8(c.moved);
        ASSERT_TRUE(wholeTree.contains(moved));
        const QString disk = FixtureDisk(dir, QString::number(c.record), c.record, c.parent);
        ASSERT_FALSE(disk.isEmpty());

        for (const QString& command : {QStringLiteral("tree"), QStringLiteral("scan")}) {
            SCOPED_TRACE(command.toStdString());
            QMap<QString, QString> want;
            const QMap<QString, QString>& before = command == QLatin1String("tree") ? wholeTree : wholeScan;
            for (auto it = before.begin(); it != before.end(); ++it)
                want.insert(Moved(it.key(), moved), it.value());
            const QMap<QString, QString> got = Listed(command, disk);
            // The lost folder and its group are folders of their own.
            for (const QString& folder : {QStringLiteral("找不到路径的文件"), kLostGroup}) {
                if (got.contains(folder))
                    want.insert(folder, got.value(folder));
            }
            EXPECT_TRUE(got.contains(kLostGroup + QLatin1Char('/') + moved.section(QLatin1Char('/'), -1)));
            EXPECT_EQ(Differences(got, want), std::string());
        }

        const QString out = dir.file(QStringLiteral("out") + QString::number(c.record));
        const benchproc::Output copy = benchproc::Copy(disk, out);
        ASSERT_TRUE(copy.finished);
        EXPECT_EQ(copy.exitCode, 0) << copy.out.toStdString();
        int inGroup = 0;
        for (const QJsonValue& v : entries) {
            const QJsonObject e = v.toObject();
            const QJsonArray links = e.value("links").toArray();
            if (links.size() != 1)
                continue;  // hard links: named after the record's last name
            const QString path = Moved(links[0].toObject().value("path").toString(), moved);
            const QString written = out + QLatin1Char('/') + path;
            SCOPED_TRACE(path.toStdString());
            inGroup += path.startsWith(kLostGroup);
            if (e.value("dir").toBool()) {
                EXPECT_TRUE(QFileInfo(written).isDir());
                continue;
            }
            ASSERT_TRUE(QFileInfo(written).isFile());
            EXPECT_EQ(QFileInfo(written).size(), e.value("size").toVariant().toLongLong());
            EXPECT_EQ(fixture::Sha256File(written), e.value("sha256").toString().toLatin1());
        }
        EXPECT_GE(inGroup, 1);
    }
}

#endif
