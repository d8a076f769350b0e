// An NTFS volume whose $MFT lies in three runs, the middle one on sectors
// that fail: during the full scan only, through the first copy too, or not
// at all. Record 0's runs place the failing run as they place the others
// (the first and last bear them out), its records are counted unread, and
// the copy reads them again: every file comes out whole at its path; while
// they fail, they are listed and never counted copied. Made at test time by
// mkntfs and ntfscp; a writer of bytes then moves the $MFT's records past the
// first run to free clusters and gives record 0 (and its mirror) the runs.
#include "CopyFixture.h"

#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/RecordRuns.h"
#include "recover/NtfsRecordsAgain.h"
#include "support/CopyScene.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace copytest;

namespace {

constexpr qint64 kSectors = 32768;  // 16 MiB, 512-byte clusters
constexpr int kFiles = 60;
constexpr int kKeptRecords = 70;    // records 0-69 stay in the first run (files from 64 on)
constexpr int kMovedRecords = 16;   // records 70-85: the run that fails
constexpr qint64 kMiddleLcn = 26000;
constexpr qint64 kLastLcn = 29000;

QByteArray FileBytes(int i) { return images::PatternBytes(200 + (i * 397) % 3000, i); }

quint64 Le(const QByteArray& b, int at, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

void PutLe(QByteArray& b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// The record's sector tails back from its update sequence array, and out again.
bool Unfix(QByteArray& rec)
{
    const int usa = int(Le(rec, 4, 2));
    const int count = int(Le(rec, 6, 2));
    for (int i = 1; i < count; ++i) {
        if (rec.mid(i * 512 - 2, 2) != rec.mid(usa, 2))
            return false;
        rec.replace(i * 512 - 2, 2, rec.mid(usa + 2 * i, 2));
    }
    return true;
}

void Fix(QByteArray& rec)
{
    const int usa = int(Le(rec, 4, 2));
    const int count = int(Le(rec, 6, 2));
    for (int i = 1; i < count; ++i) {
        rec.replace(usa + 2 * i, 2, rec.mid(i * 512 - 2, 2));
        rec.replace(i * 512 - 2, 2, rec.mid(usa, 2));
    }
}

// Mapping pairs of (lcn, clusters) runs.
QByteArray RunList(const QList<QPair<qint64, qint64>>& runs)
{
    QByteArray out;
    qint64 previous = 0;
    for (const auto& run : runs) {
        QByteArray length, offset;
        for (qint64 v = run.second; v != 0; v >>= 8)
            length.append(char(v & 0xFF));
        qint64 delta = run.first - previous;
        // Signed, as short as it stays signed.
        for (int i = 0; i < 8; ++i) {
            offset.append(char(delta & 0xFF));
            const bool sign = (delta & 0x80) != 0;
            delta >>= 8;
            if ((delta == 0 && !sign) || (delta == -1 && sign))
                break;
        }
        out.append(char(offset.size() << 4 | length.size()));
        out += length + offset;
        previous = run.first;
    }
    return out + QByteArray(1, '\0');
}

// Record 0's unnamed $DATA: its offset in the record, or -1.
int DataAttribute(const QByteArray& rec)
{
    for (int at = int(Le(rec, 0x14, 2)); at + 16 <= rec.size();) {
        const quint64 type = Le(rec, at, 4);
        const int length = int(Le(rec, at + 4, 4));
        if (type == 0xFFFFFFFF || length <= 0)
            return -1;
        if (type == 0x80 && rec.at(at + 9) == 0)
            return at;
        at += length;
    }
    return -1;
}

// Splits the $MFT of the volume at `start` of disk into three runs: the
// first kKeptRecords records where they are, the next kMovedRecords at
// kMiddleLcn, the rest at kLastLcn; their old sectors zeroed. ntfscp may
// have grown the $MFT in more runs than one: they are read through them.
bool SplitMft(const QString& disk, qint64 start)
{
    QFile f(disk);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    auto read = [&](qint64 sector, qint64 count) {
        f.seek(sector * 512);
        return f.read(count * 512);
    };
    auto write = [&](qint64 sector, const QByteArray& bytes) {
        return f.seek(sector * 512) && f.write(bytes) == bytes.size();
    };
    const QByteArray boot = read(start, 1);
    if (boot.size() != 512 || boot.at(13) != 1)
        return false;
    const qint64 mftLcn = qint64(Le(boot, 0x30, 8));
    const qint64 mirrLcn = qint64(Le(boot, 0x38, 8));
    QByteArray rec = read(start + mftLcn, 2);
    if (!Unfix(rec))
        return false;
    const int data = DataAttribute(rec);
    if (data < 0)
        return false;
    MftRecordInfo info;
    QByteArray parsed = read(start + mftLcn, 2);
    ntfs::ParseRecord(reinterpret_cast<quint8*>(parsed.data()), parsed.size(), info);
    if (info.dataRunList.isEmpty() || info.dataRunList[0].lcn != mftLcn)
        return false;
    // The $MFT's bytes through its runs, and the runs' sectors to clear.
    QByteArray mft;
    QList<QPair<qint64, qint64>> had;  // absolute (lcn, clusters): each run's lcn is from the one before
    for (const DataRun& run : info.dataRunList) {
        const qint64 lcn = (had.isEmpty() ? 0 : had.last().first) + run.lcn;
        if (run.sparse || lcn <= 0)
            return false;
        had.append({lcn, run.clusterCount});
        mft += read(start + lcn, run.clusterCount);
    }
    const qint64 kept = 2 * kKeptRecords;
    const qint64 middle = 2 * kMovedRecords;
    const qint64 last = mft.size() / 512 - kept - middle;
    if (info.dataRunList[0].clusterCount < kept || last < 8)
        return false;
    const QByteArray moved1 = mft.mid(int(kept * 512), int(middle * 512));
    const QByteArray moved2 = mft.mid(int((kept + middle) * 512));
    for (const QByteArray& at : {read(start + kMiddleLcn, middle), read(start + kLastLcn, last)})
        if (at.count('\0') != at.size())
            return false;  // the clusters it moves records to hold something
    for (int i = 0; i < had.size(); ++i) {
        const qint64 from = i == 0 ? kept : 0;
        if (!write(start + had[i].first + from, QByteArray(int((had[i].second - from) * 512), '\0')))
            return false;
    }
    const QByteArray runs = RunList({{mftLcn, kept}, {kMiddleLcn, middle}, {kLastLcn, last}});
    // The runs grow the attribute: what follows it moves on.
    const int runsAt = int(Le(rec, data + 0x20, 2));
    const int oldLength = int(Le(rec, data + 4, 4));
    const int newLength = (runsAt + runs.size() + 7) / 8 * 8;
    const int used = int(Le(rec, 0x18, 4));
    if (used + newLength - oldLength > int(Le(rec, 0x1C, 4)))
        return false;
    const QByteArray tail = rec.mid(data + oldLength, used - data - oldLength);
    QByteArray attr = rec.mid(data, runsAt) + runs;
    attr.append(QByteArray(newLength - attr.size(), '\0'));
    PutLe(attr, 4, quint64(newLength), 4);
    rec.replace(data, used - data, attr + tail);
    rec.resize(1024);
    PutLe(rec, 0x18, quint64(used + newLength - oldLength), 4);
    Fix(rec);
    return write(start + kMiddleLcn, moved1) && write(start + kLastLcn, moved2) && write(start + mftLcn, rec)
        && write(start + mirrLcn, rec);
}

struct Volume {
    QString disk;
    QMap<QString, QString> files;  // name -> SHA-256
    QStringList inFailingRun;       // names whose records lie in the middle run
    qint64 failFirst = 0;           // its sectors on the disk
    qint64 failCount = 0;
};

// The volume made once; each case works on a copy of its disk.
bool MakeVolume(const fixture::TempDir& dir, Volume& v)
{
    const QString part = dir.file(QStringLiteral("part.img"));
    if (!fixture::MakeSparseImage(part, kSectors * 512)
        || !fixture::RunOk(QStringLiteral("mkntfs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"),
                                                      QStringLiteral("-c"), QStringLiteral("512"), QStringLiteral("-s"),
                                                      QStringLiteral("512"), QStringLiteral("-p"),
                                                      QString::number(images::kPartStart), part}))
        return false;
    for (int i = 1; i <= kFiles; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        const QString src = dir.file(name);
        if (!fixture::WriteWholeFile(src, FileBytes(i))
            || !fixture::RunOk(QStringLiteral("ntfscp"), {QStringLiteral("-q"), part, src, name}))
            return false;
        v.files.insert(name, QString::fromLatin1(fixture::Sha256(FileBytes(i))));
    }
    v.disk = images::MakeDisk(dir, part, kSectors, QStringLiteral("7"));
    if (v.disk.isEmpty() || !SplitMft(v.disk, images::kPartStart))
        return false;
    v.failFirst = images::kPartStart + kMiddleLcn;
    v.failCount = 2 * kMovedRecords;
    const QByteArray moved = fixture::ReadFileRange(v.disk, v.failFirst * 512, v.failCount * 512);
    for (int k = 0; k < kMovedRecords; ++k) {
        QByteArray rec = moved.mid(k * 1024, 1024);
        MftRecordInfo info;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(rec.data()), rec.size(), info);
        if (info.mftIndex == kKeptRecords + k && info.recordFlags == 1 && v.files.contains(info.fileName))
            v.inFailingRun << info.fileName;
    }
    return v.inFailingRun.size() >= 8;  // the run must hold files for the case to say something
}

// The scene of one full scan of the disk, the volume's row ticked whole.
struct Scene : CopyScene {
    Scene(const QString& disk, const QString& save)
        : CopyScene(disk, kSectors, save, NtfsVolumes), diskSectors(QFileInfo(disk).size() / 512)
    {
        Public::tableWidget_scan = &scanTable;
    }
    ~Scene() { Public::tableWidget_scan = nullptr; }

    // The volume at the partition's start: its index, or -1.
    int placed() const
    {
        for (int i = 0; i < Public::DbrList_NTFS.size(); ++i)
            if (Public::DbrList_NTFS[i].partitionStartSector == images::kPartStart)
                return i;
        return -1;
    }

    // Only that volume's row ticked, whole; its metadata folder left out.
    bool tickVolume(int index)
    {
        QStandardItemModel* m = model.model.get();
        Public::treeUpdateEnabled = false;
        bool found = false;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QStandardItem* kind = m->item(r, 8);
            const QStandardItem* at = m->item(r, 9);
            const bool it = kind && at && kind->text() == QLatin1String("NTFS") && at->text().toInt() == index;
            found = found || it;
            QList<QStandardItem*> stack{m->item(r, 0)};
            while (!stack.isEmpty()) {
                QStandardItem* row = stack.takeLast();
                if (!row)
                    continue;
                const bool meta = row->text() == QStringLiteral("元文件");
                if (row->isCheckable())
                    row->setCheckState(it && !meta ? Qt::Checked : Qt::Unchecked);
                for (int c = 0; c < row->rowCount(); ++c)
                    stack.append(row->child(c, 0));
            }
            if (it)
                m->item(r, 0)->setCheckState(Qt::PartiallyChecked);
        }
        Public::treeUpdateEnabled = true;
        return found;
    }

    qint64 diskSectors = 0;
    QTableWidget scanTable{0, 3};
};

// The entries of records still unread.
QList<BadFileInfo> UnreadEntries()
{
    QList<BadFileInfo> out;
    for (const BadFileInfo& b : Public::badFileList)
        if (b.folder && b.fileName.startsWith(QStringLiteral("读不出的MFT记录")))
            out << b;
    return out;
}

}  // namespace

TEST(NtfsMftRunFails, ARunOfTheMftThatFailsInTheFullScanIsKeptAndItsFilesComeBackWhole)
{
    if (!fixture::HaveTool("mkntfs") || !fixture::HaveTool("ntfscp"))
        GTEST_SKIP() << "mkntfs and ntfscp are needed";
    enum class When { Never, Scan, ScanAndFirstCopy };
    const QList<QPair<const char*, When>> cases{
        {"nothing fails", When::Never},
        {"the middle run fails during the scan", When::Scan},
        {"the middle run fails through the first copy", When::ScanAndFirstCopy},
    };
    fixture::TempDir made;
    Volume v;
    ASSERT_TRUE(MakeVolume(made, v));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        fixture::TempDir dir;
        const QString disk = dir.file(QStringLiteral("disk.img"));
        ASSERT_TRUE(QFile::copy(v.disk, disk));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(disk, save);
        const bool fails = c.second != When::Never;
        if (fails)
            platform::fault::AddUnreadableRange(0, quint64(v.failFirst), quint64(v.failCount));
        ASSERT_TRUE(scene.fullScan(scene.diskSectors));
        const int index = scene.placed();
        ASSERT_GE(index, 0) << "the volume is placed at its start";
        const NtfsPartitionInfo& p = Public::DbrList_NTFS.at(index);
        // Record 0's three runs, the failing one where it says.
        ASSERT_EQ(p.mftFragmentList.size(), 3);
        EXPECT_EQ(p.mftFragmentList[1].firstMftIndex, kKeptRecords);
        EXPECT_EQ(p.mftFragmentList[1].firstSec, v.failFirst);
        EXPECT_EQ(ntfs::RecordRunsCount(p.unreadRecords), fails ? kMovedRecords : 0);

        if (c.second == When::Scan)
            platform::fault::Clear();
        ASSERT_TRUE(scene.tickVolume(index));
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        if (c.second != When::ScanAndFirstCopy) {
            EXPECT_EQ(WrittenDifference(WrittenBelow(save, QStringLiteral("f1.txt")), v.files), "");
            EXPECT_TRUE(Public::badFileList.isEmpty()) << "nothing is lost, so nothing is listed";
            continue;
        }
        // The records that fail are listed, their files not written, the rest whole.
        QMap<QString, QString> first = v.files;
        for (const QString& name : v.inFailingRun)
            first.remove(name);
        EXPECT_EQ(WrittenDifference(WrittenBelow(save, QStringLiteral("f1.txt")), first), "");
        ASSERT_EQ(UnreadEntries().size(), 1);
        EXPECT_FALSE(UnreadEntries()[0].copied);

        // Still failing: still listed, never counted copied.
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ASSERT_EQ(UnreadEntries().size(), 1);
        EXPECT_FALSE(UnreadEntries()[0].copied);
        EXPECT_EQ(WrittenDifference(WrittenBelow(save, QStringLiteral("f1.txt")), first), "");

        // Once they read: every file whole, each once, and the entry copied.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        EXPECT_EQ(WrittenDifference(WrittenBelow(save, QStringLiteral("f1.txt")), v.files), "");
        ASSERT_EQ(UnreadEntries().size(), 1);
        EXPECT_TRUE(UnreadEntries()[0].copied);
    }
}
