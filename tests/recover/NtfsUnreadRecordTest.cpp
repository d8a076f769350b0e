// NTFS files whose MFT record lies on a sector that cannot be read: during
// the scan, during the first copy, or both. Through the real fast scan and
// tree build, the first copy and two second passes (the first while the
// sector still fails, the second once it reads): the file is never dropped
// without a word, and once its record reads it comes out whole, once, under
// its own name in its own folder. Two fixtures: a volume made at test time
// by mkntfs and ntfscp (files in the root), and the committed ntfs4k volume
// (files in a folder and in a folder below it). A file read again goes where
// the copy puts it when the scan reads it: below a folder taken partly too
// (the user never saw it, so could not untick it), into the lost-path folder
// when its parent record is free, never below what the user unticked; and the
// entry of the records still unread counts copied only once each of them was
// written or rightly left out.
#include "CopyFixture.h"

#include "core/ResultRows.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/NtfsRow.h"
#include "recover/NtfsFileRead.h"
#include "recover/NtfsRecordsAgain.h"
#include "support/CopyScene.h"
#include "support/NtfsRecordSector.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

enum class Fixture { Made, Ntfs4k };
// When the record's sectors fail.
enum class Fault { FirstCopy, Scan, ScanAndFirstCopy };

struct Case {
    const char* name;
    Fixture fixture;
    const char* path;  // relative to the volume's root, "/" between folders
    Fault fault;
};

constexpr qint64 kMadeSectors = 32768;  // 16 MiB

struct Volume {
    QString disk;
    qint64 sectors = 0;
    QByteArray wantSha;
    qint64 wantSize = 0;
    qint32 record = -1;
    qint64 recordSector = -1;  // absolute on the disk
};

// The bytes of the made volume's files.
QByteArray MadeBytes(const QString& name)
{
    if (name == QLatin1String("big.bin"))
        return images::PatternBytes(300 * 1024 + 77, 5);
    return images::PatternBytes(300, 9);  // note.txt: held in its record
}

bool MakeVolume(const fixture::TempDir& dir, const Case& c, Volume& v)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    const QString path = QString::fromUtf8(c.path);
    if (c.fixture == Fixture::Made) {
        if (!fixture::MakeSparseImage(part, kMadeSectors * 512)
            || !fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                          QStringLiteral("-c"), QStringLiteral("4096"),
                                                          QStringLiteral("-p"), QString::number(images::kPartStart), part}))
            return false;
        for (const QString& name : {QStringLiteral("big.bin"), QStringLiteral("note.txt")}) {
            const QString src = dir.file(name);
            if (!fixture::WriteWholeFile(src, MadeBytes(name))
                || !fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), part, src, name}))
                return false;
        }
        v.sectors = kMadeSectors;
        v.wantSha = fixture::Sha256(MadeBytes(path));
        v.wantSize = MadeBytes(path).size();
        v.record = fixture::NtfsRecordNamed(part, path);
    } else {
        const fixture::ToolResult xz = fixture::Run(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
        if (xz.exitCode != 0 || !fixture::WriteWholeFile(part, xz.out))
            return false;
        v.sectors = xz.out.size() / 512;
        QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
        if (!json.open(QIODevice::ReadOnly))
            return false;
        for (const QJsonValue& e : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray())
            for (const QJsonValue& l : e.toObject().value("links").toArray())
                if (l.toObject().value("path").toString() == path) {
                    v.record = e.toObject().value("record").toInt();
                    v.wantSha = e.toObject().value("sha256").toString().toLatin1();
                    v.wantSize = e.toObject().value("size").toInt();
                }
    }
    if (v.record < 16)
        return false;
    const qint64 s = fixture::NtfsRecordSector(part, v.record);
    if (s < 0)
        return false;
    v.recordSector = images::kPartStart + s;
    v.disk = images::MakeDisk(dir, part, v.sectors, QStringLiteral("7"));
    return !v.disk.isEmpty();
}

std::string Sha(const QString& path) { return fixture::Sha256File(path).toStdString(); }

// Every file below root, relative, "/" between folders.
QStringList Files(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// How many files below root are named name.
int Named(const QString& root, const QString& name)
{
    int n = 0;
    for (const QString& f : Files(root))
        n += f.section(QLatin1Char('/'), -1) == name;
    return n;
}

// The copy's surroundings for one disk, as the second-pass tests set them.
struct Scene : CopyScene {
    Scene(const Volume& v, const QString& save) : CopyScene(v.disk, v.sectors, save, NtfsVolumes) {}
};

// Where the volume's root went: the one folder the copy made below save.
QString RootOut(const QString& save)
{
    const QStringList folders = QDir(save).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? save + QLatin1Char('/') + folders[0] : save;
}

}  // namespace

namespace {

// The copy page's counters after a copy: never more copied than to copy,
// files or bytes; equal when everything came out, fewer copied when a file
// the totals counted failed. On the made volume only: ntfs4k's file of nine
// links is written under more of its names than the totals count.
void ExpectCounters(Fixture fixture, bool everything, bool countedFailed, const char* when)
{
    if (fixture != Fixture::Made)
        return;
    const CheckListFileInfo& t = Public::checkListFileInfo;
    EXPECT_LE(t.copiedFileNum.load(), t.copyFileNum.load()) << when;
    EXPECT_LE(t.copiedByte.load(), t.fileTotalByte.load()) << when;
    if (everything) {
        EXPECT_EQ(t.copiedFileNum.load(), t.copyFileNum.load()) << when;
        EXPECT_EQ(t.copiedByte.load(), t.fileTotalByte.load()) << when;
    } else if (countedFailed) {
        EXPECT_LT(t.copiedFileNum.load(), t.copyFileNum.load()) << when << ": what failed is not counted copied";
    }
}

}  // namespace

TEST(NtfsUnreadRecord, AFileOnAnUnreadableRecordIsListedAndComesBackWholeOnceItReads)
{
    const QList<Case> cases{
        {"made, root file, record fails at the copy", Fixture::Made, "big.bin", Fault::FirstCopy},
        {"made, file held in its record, fails at the copy", Fixture::Made, "note.txt", Fault::FirstCopy},
        {"ntfs4k, file in a folder, fails at the copy", Fixture::Ntfs4k, "资料/报告.bin", Fault::FirstCopy},
        {"made, root file, record fails at the scan", Fixture::Made, "big.bin", Fault::Scan},
        {"ntfs4k, file in a folder, fails at the scan", Fixture::Ntfs4k, "资料/报告.bin", Fault::Scan},
        {"made, root file, fails at the scan and the copy", Fixture::Made, "big.bin", Fault::ScanAndFirstCopy},
        {"ntfs4k, held in its record, fails at the scan and the copy", Fixture::Ntfs4k, "资料/小文件.txt",
         Fault::ScanAndFirstCopy},
        {"ntfs4k, two folders down, fails at the scan and the copy", Fixture::Ntfs4k, "资料/子目录/深层文件.txt",
         Fault::ScanAndFirstCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, c, v));
        ASSERT_FALSE(v.wantSha.isEmpty());
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(v, save);
        const QString rel = QString::fromUtf8(c.path);
        const QString name = rel.section(QLatin1Char('/'), -1);

        if (c.fault != Fault::FirstCopy)
            platform::fault::AddUnreadableRange(0, quint64(v.recordSector), 2);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_GT(p.fileNodeList.size(), v.record);
        if (c.fault == Fault::FirstCopy) {
            ASSERT_EQ(p.fileNodeList.at(v.record).flags, 1) << "the scan read the record";
            EXPECT_TRUE(p.unreadRecords.isEmpty());
            platform::fault::AddUnreadableRange(0, quint64(v.recordSector), 2);
        } else {
            ASSERT_EQ(p.fileNodeList.at(v.record).flags, 255) << "the scan must not have read the record";
            EXPECT_TRUE(ntfs::RecordRunsContain(p.unreadRecords, v.record));
            EXPECT_EQ(ntfs::RecordRunsCount(p.unreadRecords), 1);
        }
        if (c.fault == Fault::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        ExpectCounters(c.fixture, c.fault == Fault::Scan, c.fault == Fault::FirstCopy, "the first copy");
        const QString root = RootOut(save);
        const QString out = root + QLatin1Char('/') + rel;
        if (c.fault == Fault::Scan) {
            // Read again by the copy that takes its folder: whole, in its place, nothing listed.
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(Sha(out), v.wantSha.toStdString());
            EXPECT_EQ(Named(save, name), 1);
            continue;
        }
        // Listed, never counted whole, and no file pretends to be it.
        ASSERT_EQ(Public::badFileList.size(), 1) << "the file must be listed, not dropped";
        EXPECT_FALSE(Public::badFileList[0].copied);
        EXPECT_FALSE(QFileInfo::exists(out));

        // A second pass while the record still fails: still listed, nothing written.
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ExpectCounters(c.fixture, false, true, "a second pass while it fails");
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_FALSE(Public::badFileList[0].copied);
        EXPECT_FALSE(QFileInfo::exists(out));

        // Once the record reads: whole, in its own folder, under its own name, once.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ExpectCounters(c.fixture, true, false, "the second pass once it reads");
        ASSERT_GE(Public::badFileList.size(), 1);
        EXPECT_TRUE(Public::badFileList[0].copied);
        EXPECT_EQ(QFileInfo(out).size(), v.wantSize);
        EXPECT_EQ(Sha(out), v.wantSha.toStdString());
        EXPECT_EQ(Named(save, name), 1);
        EXPECT_EQ(window.selections, 0);
    }
}

TEST(NtfsRecordRuns, RecordNumbersKeptAsBoundedRuns)
{
    struct Step {
        qint32 first;
        qint32 count;
    };
    struct RunsCase {
        const char* name;
        QList<Step> adds;
        int maxRuns;
        QVector<ntfs::RecordRun> want;
    };
    const QList<RunsCase> cases{
        {"one record", {{70, 1}}, 8, {{70, 1}}},
        {"neighbours join", {{70, 1}, {71, 1}, {69, 1}}, 8, {{69, 3}}},
        {"apart, any order", {{90, 2}, {70, 1}, {80, 1}}, 8, {{70, 1}, {80, 1}, {90, 2}}},
        {"a run that bridges two", {{70, 1}, {80, 1}, {71, 9}}, 8, {{70, 11}}},
        {"overlaps count once", {{70, 10}, {75, 10}}, 8, {{70, 15}}},
        {"nothing for empty or negative", {{-3, 2}, {70, 0}}, 8, {}},
        {"past the bound the closest pair joins", {{10, 1}, {20, 1}, {23, 1}, {40, 1}}, 3, {{10, 1}, {20, 4}, {40, 1}}},
    };
    for (const RunsCase& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<ntfs::RecordRun> runs;
        for (const Step& s : c.adds)
            ntfs::AddRecordRun(runs, s.first, s.count, c.maxRuns);
        EXPECT_EQ(runs, c.want);
        qint64 count = 0;
        for (const ntfs::RecordRun& r : c.want) {
            count += r.count;
            EXPECT_TRUE(ntfs::RecordRunsContain(runs, r.first));
            EXPECT_TRUE(ntfs::RecordRunsContain(runs, qint32(r.end() - 1)));
            EXPECT_FALSE(ntfs::RecordRunsContain(runs, qint32(r.end())));
        }
        EXPECT_EQ(ntfs::RecordRunsCount(runs), count);
    }
    // Bounded however many records fail, and never fewer named than failed.
    QVector<ntfs::RecordRun> runs;
    for (qint32 r = 0; r < 100000; r += 3)
        ntfs::AddRecordRun(runs, r, 1);
    EXPECT_LE(runs.size(), ntfs::kMaxRecordRuns);
    for (qint32 r = 0; r < 100000; r += 3)
        ASSERT_TRUE(ntfs::RecordRunsContain(runs, r));
}

namespace {

// The ntfs4k oracle: path -> {record, SHA-256, size}.
struct Known {
    qint32 record = -1;
    std::string sha;
    qint64 size = 0;
};
QMap<QString, Known> Ntfs4kFiles()
{
    QMap<QString, Known> out;
    QFile json(QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.json"));
    if (!json.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue& e : QJsonDocument::fromJson(json.readAll()).object().value("entries").toArray())
        for (const QJsonValue& l : e.toObject().value("links").toArray())
            out.insert(l.toObject().value("path").toString(),
                       {e.toObject().value("record").toInt(), e.toObject().value("sha256").toString().toStdString(),
                        qint64(e.toObject().value("size").toDouble())});
    return out;
}

// The row below parent at that "/"-joined path, or null.
QStandardItem* RowAt(QStandardItem* parent, const QString& path)
{
    for (const QString& name : path.split(QLatin1Char('/'))) {
        QStandardItem* next = nullptr;
        for (int r = 0; parent && r < parent->rowCount() && !next; ++r)
            if (parent->child(r, 0) && parent->child(r, 0)->text() == name)
                next = parent->child(r, 0);
        parent = next;
    }
    return parent;
}

// Opens a folder row as the window does: one row per record the build linked
// below it, made from its record read from the disk, ticked as the folder is.
void OpenFolderRow(QStandardItem* folder, const NtfsPartitionInfo& part, const QString& disk)
{
    const qint32 record = folder->parent()->child(folder->row(), 4)->text().toInt();
    ASSERT_TRUE(record >= 0 && record < part.fileNodeList.size());
    QFile f(disk);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    MemorySectorReader reader(f.readAll());
    folder->removeRows(0, folder->rowCount());
    rows::RowIcons icons;
    for (qint32 c : part.fileNodeList.at(record).childIndexList) {
        MftRecordInfo info;
        QByteArray bytes;
        if (ReadNtfsRecord(reader, part, c, info, bytes) != NtfsRecordStatus::Read)
            continue;
        QList<QStandardItem*> row = ntfs::EntryRow(part, info, icons);
        if (folder->checkState() == Qt::Checked)
            row[0]->setCheckState(Qt::Checked);
        folder->appendRow(row);
    }
}

// Unticks the row at path below the partition row, the rows above it
// turning partly ticked as the tree turns them.
void Untick(QStandardItem* top, const QString& path)
{
    Public::treeUpdateEnabled = false;
    QStandardItem* row = RowAt(top, path);
    ASSERT_NE(row, nullptr) << path.toStdString();
    row->setCheckState(Qt::Unchecked);
    for (QStandardItem* up = row->parent(); up; up = up->parent())
        up->setCheckState(Qt::PartiallyChecked);
    Public::treeUpdateEnabled = true;
}

}  // namespace

TEST(NtfsUnreadRecord, AFolderTakenPartlyTakesTheFilesTheScanNeverListedButNotWhatWasUnticked)
{
    struct TickCase {
        const char* name;
        const char* failing;  // the file whose record fails
        Fault fault;
        const char* open;     // the folder row opened to untick below it; "" for none
        const char* untick;
        QStringList written;  // whole at their paths
        QStringList absent;
    };
    const QList<TickCase> cases{
        {"folder partly ticked, record fails at the scan", "资料/报告.bin", Fault::Scan, "资料", "资料/小文件.txt",
         {"资料/报告.bin", "资料/子目录/深层文件.txt"}, {"资料/小文件.txt"}},
        {"folder partly ticked, record fails at the scan and the first copy", "资料/报告.bin",
         Fault::ScanAndFirstCopy, "资料", "资料/小文件.txt", {"资料/报告.bin", "资料/子目录/深层文件.txt"},
         {"资料/小文件.txt"}},
        {"the volume partly ticked, a root file's record fails at the scan", "稀疏文件.bin", Fault::Scan, "",
         "碎片", {"稀疏文件.bin", "资料/报告.bin"}, {"碎片/碎片文件.bin"}},
        {"below an unticked folder it stays out, and the entry still counts copied", "资料/子目录/深层文件.txt",
         Fault::ScanAndFirstCopy, "资料", "资料/子目录", {"资料/报告.bin", "资料/小文件.txt"},
         {"资料/子目录/深层文件.txt"}},
    };
    const QMap<QString, Known> known = Ntfs4kFiles();
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, {c.name, Fixture::Ntfs4k, c.failing, c.fault}, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(v, save);
        platform::fault::AddUnreadableRange(0, quint64(v.recordSector), 2);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        ASSERT_EQ(p.fileNodeList.at(v.record).flags, 255) << "the scan must not have read the record";
        QStandardItem* top = scene.model.model->item(0, 0);
        ASSERT_NE(top, nullptr);
        if (*c.open) {
            QStandardItem* folder = RowAt(top, QString::fromUtf8(c.open));
            ASSERT_NE(folder, nullptr);
            OpenFolderRow(folder, p, v.disk);
            ASSERT_EQ(RowAt(top, QString::fromUtf8(c.failing)), nullptr) << "the tree cannot show the file";
        }
        Untick(top, QString::fromUtf8(c.untick));
        if (c.fault == Fault::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const QString root = RootOut(save);
        const QString failing = root + QLatin1Char('/') + QString::fromUtf8(c.failing);
        if (c.fault == Fault::ScanAndFirstCopy) {
            // Listed while it fails, never counted copied meanwhile.
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_EQ(Public::badFileList[0].fileName, UnreadNtfsRecordsName(1));
            EXPECT_FALSE(Public::badFileList[0].copied);
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_FALSE(Public::badFileList[0].copied);
            EXPECT_FALSE(QFileInfo::exists(failing));
            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(Public::badFileList.size(), 1) << "nothing failed once the record read";
            EXPECT_TRUE(Public::badFileList[0].copied);
        } else {
            EXPECT_TRUE(Public::badFileList.isEmpty());
        }
        for (const QString& rel : c.written) {
            SCOPED_TRACE(rel.toStdString());
            ASSERT_TRUE(known.contains(rel));
            EXPECT_EQ(QFileInfo(root + QLatin1Char('/') + rel).size(), known[rel].size);
            EXPECT_EQ(Sha(root + QLatin1Char('/') + rel), known[rel].sha);
            EXPECT_EQ(Named(save, rel.section(QLatin1Char('/'), -1)), 1);
        }
        for (const QString& rel : c.absent) {
            SCOPED_TRACE(rel.toStdString());
            EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + rel));
            EXPECT_EQ(Named(save, rel.section(QLatin1Char('/'), -1)), 0);
        }
    }
}

namespace {

const QByteArray& FreeParentBytes()
{
    static const QByteArray bytes = images::PatternBytes(5000, 3);
    return bytes;
}

// A made volume whose f.txt names a free record as its parent, as a
// deleted folder whose record was used again leaves its file. v.record is
// f.txt's record.
bool MakeFreeParentVolume(const fixture::TempDir& dir, Volume& v, qint32& freeParent)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    if (!fixture::MakeSparseImage(part, kMadeSectors * 512)
        || !fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                      QStringLiteral("-c"), QStringLiteral("4096"), QStringLiteral("-p"),
                                                      QString::number(images::kPartStart), part}))
        return false;
    const QString src = dir.file(QStringLiteral("f.txt"));
    if (!fixture::WriteWholeFile(src, FreeParentBytes())
        || !fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), part, src, QStringLiteral("f.txt")}))
        return false;
    v.record = fixture::NtfsRecordNamed(part, QStringLiteral("f.txt"));
    if (v.record < 24)
        return false;
    // The first record between the system's and f.txt's that is not in use.
    freeParent = -1;
    for (qint32 r = 24; r < v.record && freeParent < 0; ++r) {
        QByteArray bytes = fixture::ReadFileRange(part, fixture::NtfsRecordSector(part, r) * 512, 1024);
        MftRecordInfo info;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info);
        if (info.mftIndex != r || (info.recordFlags & 1) == 0)
            freeParent = r;
    }
    if (freeParent < 0)
        return false;
    // Every $FILE_NAME of f.txt names it; each reference lies in the record's
    // first sector, clear of its update-sequence tail.
    const qint64 at = fixture::NtfsRecordSector(part, v.record) * 512;
    QByteArray rec = fixture::ReadFileRange(part, at, 1024);
    int patched = 0;
    for (int a = quint8(rec[0x14]) | quint8(rec[0x15]) << 8; a + 24 <= 1024;) {
        const quint32 type = quint32(quint8(rec[a])) | quint32(quint8(rec[a + 1])) << 8
                             | quint32(quint8(rec[a + 2])) << 16 | quint32(quint8(rec[a + 3])) << 24;
        const int length = quint8(rec[a + 4]) | quint8(rec[a + 5]) << 8;
        if (type == 0xFFFFFFFF || length <= 0)
            break;
        if (type == 0x30) {
            const int value = a + (quint8(rec[a + 0x14]) | quint8(rec[a + 0x15]) << 8);
            if (value + 6 > 510)
                return false;
            for (int i = 0; i < 6; ++i)
                rec[value + i] = char((qint64(freeParent) >> (8 * i)) & 0xFF);
            ++patched;
        }
        a += length;
    }
    QFile out(part);
    if (patched == 0 || !out.open(QIODevice::ReadWrite) || !out.seek(at) || out.write(rec) != rec.size())
        return false;
    out.close();
    MftRecordInfo check;
    QByteArray bytes = fixture::ReadFileRange(part, at, 1024);
    ntfs::ParseRecord(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), check);
    if (check.parentIndexList != QList<qint32>{freeParent})
        return false;
    v.sectors = kMadeSectors;
    v.wantSha = fixture::Sha256(FreeParentBytes());
    v.wantSize = FreeParentBytes().size();
    v.recordSector = images::kPartStart + fixture::NtfsRecordSector(part, v.record);
    v.disk = images::MakeDisk(dir, part, v.sectors, QStringLiteral("7"));
    return !v.disk.isEmpty();
}

}  // namespace

TEST(NtfsUnreadRecord, AFileWhoseParentRecordIsFreeGoesToTheLostPathFolderAsWithoutAFault)
{
    enum class When { Never, Scan, ScanAndFirstCopy };
    const QList<QPair<const char*, When>> cases{
        {"no fault: where the copy puts it", When::Never},
        {"its record fails at the scan", When::Scan},
        {"its record fails at the scan and the first copy", When::ScanAndFirstCopy},
    };
    const QString want = ntfs::LostNodeName() + QStringLiteral("/目录_1/f.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        fixture::TempDir dir;
        Volume v;
        qint32 freeParent = -1;
        ASSERT_TRUE(MakeFreeParentVolume(dir, v, freeParent));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(v, save);
        if (c.second != When::Never)
            platform::fault::AddUnreadableRange(0, quint64(v.recordSector), 2);
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        if (c.second == When::Never) {
            ASSERT_EQ(p.lostDirList.size(), 1);
            EXPECT_EQ(p.lostDirList[0].mftIndex, freeParent);
        } else {
            ASSERT_EQ(p.fileNodeList.at(v.record).flags, 255) << "the scan must not have read the record";
            EXPECT_TRUE(p.lostDirList.isEmpty());
        }
        if (c.second == When::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const QString out = save + QLatin1Char('/') + want;
        if (c.second == When::ScanAndFirstCopy) {
            ASSERT_EQ(Public::badFileList.size(), 1) << "the record must be listed, not dropped";
            EXPECT_FALSE(Public::badFileList[0].copied);
            BadTrackList list;
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_FALSE(Public::badFileList[0].copied) << "counted copied while its record fails";
            EXPECT_EQ(Named(save, "f.txt"), 0);
            platform::fault::Clear();
            ASSERT_TRUE(testmodel::RunSecondPass(list, window));
            ASSERT_EQ(Public::badFileList.size(), 1);
            EXPECT_TRUE(Public::badFileList[0].copied);
        } else {
            EXPECT_TRUE(Public::badFileList.isEmpty());
        }
        EXPECT_EQ(QFileInfo(out).size(), v.wantSize);
        EXPECT_EQ(Sha(out), v.wantSha.toStdString());
        EXPECT_EQ(Named(save, "f.txt"), 1);
    }
}

namespace {

// Every file below save with its SHA-256 ("path sha"), paths relative to save.
QStringList Written(const QString& save)
{
    QStringList out;
    for (const QString& f : Files(save))
        out << f + QLatin1Char(' ') + QString::fromStdString(Sha(save + QLatin1Char('/') + f));
    return out;
}

}  // namespace

TEST(NtfsUnreadRecord, AFolderWhoseRecordFailedAtTheScanComesOutUnderItsOwnNameOnceACopyReadsIt)
{
    enum class When { Never, Scan, ScanAndFirstCopy };
    struct FolderCase {
        const char* name;
        QStringList failing;  // folders whose records fail
        When when;
    };
    const QList<FolderCase> cases{
        {"nothing fails", {}, When::Never},
        {"a first-level folder fails at the scan", {"资料"}, When::Scan},
        {"a folder below it fails at the scan", {"资料/子目录"}, When::Scan},
        {"both fail at the scan", {"资料", "资料/子目录"}, When::Scan},
        {"a first-level folder fails at the scan and the first copy", {"资料"}, When::ScanAndFirstCopy},
        {"a folder below it fails at the scan and the first copy", {"资料/子目录"}, When::ScanAndFirstCopy},
    };
    const QMap<QString, Known> known = Ntfs4kFiles();
    QStringList healthy;  // what the copy writes of the healthy volume
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        Volume v;
        ASSERT_TRUE(MakeVolume(dir, {c.name, Fixture::Ntfs4k, "资料/报告.bin", Fault::Scan}, v));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(v, save);
        QList<qint64> sectors;
        for (const QString& folder : c.failing) {
            ASSERT_TRUE(known.contains(folder));
            const qint64 s = fixture::NtfsRecordSector(dir.file(QStringLiteral("part.img")), known[folder].record);
            ASSERT_GE(s, 0);
            sectors << images::kPartStart + s;
        }
        const auto fail = [&] {
            for (qint64 s : sectors)
                platform::fault::AddUnreadableRange(0, quint64(s), 2);
        };
        fail();
        ASSERT_TRUE(scene.scan());
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(0);
        EXPECT_EQ(ntfs::RecordRunsCount(p.unreadRecords), c.failing.size());
        if (c.when == When::Scan)
            platform::fault::Clear();

        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (c.when == When::Never) {
            healthy = Written(save);
            ASSERT_FALSE(healthy.isEmpty());
            for (const QString& f : healthy)
                ASSERT_FALSE(f.contains(QStringLiteral("目录_"))) << "the fixture has no lost folder of its own";
            continue;
        }
        ASSERT_FALSE(healthy.isEmpty());
        if (c.when == When::Scan) {
            // The record read by the copy: every file where the healthy volume puts it, no stand-in.
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(Written(save), healthy);
            EXPECT_EQ(QDir(RootOut(save)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(ntfs::LostNodeName()),
                      QStringList());
            continue;
        }
        // Still failing: its files come out below a stand-in folder, none
        // dropped, and the record is listed, never counted copied.
        const auto byName = [](const QStringList& files) {
            QStringList out;
            for (const QString& f : files)
                out << f.section(QLatin1Char('/'), -1);
            out.sort();
            return out;
        };
        EXPECT_EQ(byName(Written(save)), byName(healthy));
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_FALSE(Public::badFileList[0].copied);
        EXPECT_NE(Written(save), healthy);
        // A second pass while it fails: nothing moves.
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_EQ(byName(Written(save)), byName(healthy));
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_FALSE(Public::badFileList[0].copied);
        // Once it reads: its files at their own place, the stand-in gone, the record copied.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ASSERT_EQ(Public::badFileList.size(), 1);
        EXPECT_TRUE(Public::badFileList[0].copied);
        EXPECT_EQ(Written(save), healthy);
        EXPECT_EQ(QDir(RootOut(save)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(ntfs::LostNodeName()),
                  QStringList());
    }
}
