// The NTFS tree builder over a three-partition disk made by mkntfs and filled
// through ntfs-3g: fragment search, record linking, item rows, error rows,
// the lost-disk protocol and the stop request.
#include "core/GuiThread.h"
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/BuildBirTree.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/NtfsLinker.h"
#include "fs/ntfs/NtfsRecordNames.h"
#include "recover/ResultListing.h"
#include "RecordBuilder.h"
#include "platform/DiskTable.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

quint64 Le(const QByteArray& b, qint64 off, int len)
{
    quint64 v = 0;
    for (int i = len - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b.at(static_cast<int>(off + i)));
    return v;
}

// The disk image, its oracle and the partition records as a scan would find them.
struct TreeDisk {
    fixture::TempDir dir;
    QString path;
    QByteArray bytes;
    QJsonArray parts;

    bool load()
    {
        const QString base = QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs-tree/tree.img");
        const fixture::ToolResult xz = fixture::Run("xz", {"-dc", base + ".xz"});
        if (xz.exitCode != 0)
            return false;
        bytes = xz.out;
        path = dir.file("tree.img");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        QFile json(base + ".json");
        if (!json.open(QIODevice::ReadOnly))
            return false;
        parts = QJsonDocument::fromJson(json.readAll()).object().value("partitions").toArray();
        return parts.size() == 3;
    }

    // The partition as the fast scan records it: its MFT runs from record 0.
    NtfsPartitionInfo partition(int i) const
    {
        const qint64 start = parts[i].toObject().value("start").toInt();
        NtfsPartitionInfo p;
        p.diskNum = 0;
        p.partitionStartSector = start;
        p.secPerCluster = static_cast<quint8>(bytes.at(static_cast<int>(start * 512 + 0x0D)));
        p.partitionSizeSec = static_cast<qint64>(Le(bytes, start * 512 + 0x28, 8)) + 1;
        p.mftStartSec = start + static_cast<qint64>(Le(bytes, start * 512 + 0x30, 8)) * p.secPerCluster;
        MemorySectorReader rd(bytes);
        QByteArray rec = bytes.mid(static_cast<int>(p.mftStartSec * 512), 1024);
        MftRecordInfo mft;
        ntfs::MftGeometry g;
        g.partitionStartSector = start;
        g.secPerCluster = p.secPerCluster;
        ntfs::ParseRecordWithExtensions(rd, g, reinterpret_cast<quint8*>(rec.data()), rec.size(), mft);
        const QList<qint64> abs = ntfs::AbsoluteClusters(mft.dataRunList);
        qint64 first = 0;
        for (int k = 0; k < mft.dataRunList.size(); ++k) {
            const qint64 records = mft.dataRunList[k].clusterCount * p.secPerCluster / 2;
            MftFragment f;
            f.firstMftIndex = static_cast<qint32>(first);
            f.lastMftIndex = static_cast<qint32>(first + records - 1);
            f.firstSec = start + abs[k] * p.secPerCluster;
            f.lastSec = f.firstSec + 2 * (records - 1);
            p.mftFragmentList.append(f);
            first += records;
        }
        return p;
    }

    QString recordName(const NtfsPartitionInfo& p, qint32 r) const
    {
        const qint64 s = ntfs::RecordSectorFromFragments(p.mftFragmentList, r);
        QByteArray rec = bytes.mid(static_cast<int>(s * 512), 1024);
        MftRecordInfo info;
        ntfs::ParseRecord(reinterpret_cast<quint8*>(rec.data()), rec.size(), info);
        return info.fileName;
    }
};

// The result model, its view and the widget targets, published for one test.
class UiScope {
public:
    UiScope() : model(0, 12)
    {
        view.setModel(&model);
        Public::resultModel = &model;
        Public::treeView_DirFile = &view;
        Public::statusLabel = &status;
        Public::buildDirTreeProgressBar = &bar;
        Public::tableWidget_scan = &errors;
        errors.setColumnCount(3);
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::DbrList_NTFS.clear();
        Public::stopBuildTree = false;
        Public::diskDropped = false;
        Public::waitingWorker = 0;
        Public::ignoreDroppedTips = false;
        Public::showDelFile = 1;
        Public::showHideFile = 1;
    }
    ~UiScope()
    {
        QCoreApplication::processEvents();
        Public::resultModel = nullptr;
        Public::treeView_DirFile = nullptr;
        Public::statusLabel = nullptr;
        Public::buildDirTreeProgressBar = nullptr;
        Public::tableWidget_scan = nullptr;
        Public::mainWindow = nullptr;
        Public::DbrList_NTFS.clear();
        Public::mftFragmentList.clear();
        Public::tempDbrList.clear();
        Public::hiddenRowList.clear();
        Public::deletedRowList.clear();
        Public::stopBuildTree = false;
        Public::ResetCurNtfsPartition();
    }
    QStandardItemModel model;
    QTreeView view;
    QLabel status;
    QProgressBar bar;
    QTableWidget errors;
};

class DiskScope {
public:
    explicit DiskScope(const QString& path) : m_disks({path})
    {
        Public::scanObject.diskNum = 0;
        EXPECT_TRUE(Public::OpenDiskHandle(0));
    }
    ~DiskScope()
    {
        CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
    }

private:
    fixture::DiskTableScope m_disks;
};

// Runs fn on a worker thread while the GUI thread serves its queued calls.
void RunOnWorker(const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    QCoreApplication::processEvents();
}

// Every (folder path, record, deleted) the nodes reach, for records the
// oracle knows; metadata under "元文件", lost groups under "找不到路径的文件/<parent>".
QSet<QString> TreeOf(const TreeDisk& disk, const NtfsPartitionInfo& p, const QSet<qint32>& known)
{
    QSet<QString> out;
    const qint32 last = p.fileNodeList.size() - 3;
    QSet<qint32> seen;
    struct Todo { qint32 node; QString path; };
    QList<Todo> todo{{ntfs::kRootRecord, QString()}, {ntfs::MetaNodeIndex(last), QStringLiteral("元文件")},
                     {ntfs::LostNodeIndex(last), QStringLiteral("找不到路径的文件")}};
    for (const NtfsLostDir& g : p.lostDirList)
        for (qint32 c : g.childIndexList)
            if (known.contains(c))
                out.insert(QStringLiteral("找不到路径的文件/%1|%2|%3").arg(g.mftIndex).arg(c).arg(
                    (p.fileNodeList[c].flags & 1) ? 0 : 1));
    for (int i = 0; i < todo.size(); ++i) {
        const Todo t = todo[i];
        for (qint32 c : p.fileNodeList[t.node].childIndexList) {
            const quint8 f = p.fileNodeList[c].flags;
            if (known.contains(c))
                out.insert(QStringLiteral("%1|%2|%3").arg(t.path).arg(c).arg((f & 1) ? 0 : 1));
            if ((f & 2) && !seen.contains(c)) {
                seen.insert(c);
                const QString name = disk.recordName(p, c);
                todo.append({c, t.path.isEmpty() ? name : t.path + "/" + name});
            }
        }
    }
    return out;
}

QSet<QString> ExpectedTree(const QJsonObject& part, QSet<qint32>* known)
{
    QSet<QString> out;
    const qint64 lostParent = part.value("lostParent").toInt(-1);
    for (const QJsonValue& v : part.value("entries").toArray()) {
        const QJsonObject e = v.toObject();
        const qint32 r = e.value("record").toInt();
        const int deleted = e.value("deleted").toBool() ? 1 : 0;
        known->insert(r);
        for (const QJsonValue& lv : e.value("links").toArray()) {
            const QJsonObject l = lv.toObject();
            QString dir = l.value("path").toString().section('/', 0, -2);
            const QString top = l.value("path").toString().section('/', 0, 0);
            if (top.startsWith(QLatin1String("system"), Qt::CaseInsensitive))
                dir = dir.isEmpty() ? QStringLiteral("元文件") : QStringLiteral("元文件/") + dir;
            if (l.value("parent").toInt() == lostParent && deleted)
                dir = QStringLiteral("找不到路径的文件/%1").arg(lostParent);
            out.insert(QStringLiteral("%1|%2|%3").arg(dir).arg(r).arg(deleted));
        }
    }
    return out;
}

TEST(NtfsBuildTree, NodesOfEveryPartitionMatchTheOracle)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    for (int i = 0; i < 3; ++i)
        Public::DbrList_NTFS.append(disk.partition(i));
    ASSERT_GT(Public::DbrList_NTFS[0].mftFragmentList.last().lastMftIndex, 2048)
        << "the MFT spans more than two batches";

    BuildBirTree builder;
    EXPECT_EQ(builder.CountMftRecords(), Public::DbrList_NTFS[0].mftFragmentList.last().lastMftIndex +
                                             Public::DbrList_NTFS[1].mftFragmentList.last().lastMftIndex +
                                             Public::DbrList_NTFS[2].mftFragmentList.last().lastMftIndex);
    RunOnWorker([&] { builder.buildDirTree(); });
    EXPECT_LE(Public::buildProgress.load(), 99998);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
        ASSERT_EQ(p.fileNodeList.size(), p.mftFragmentList.last().lastMftIndex + 3);
        QSet<qint32> known;
        const QSet<QString> want = ExpectedTree(disk.parts[i].toObject(), &known);
        const QSet<QString> got = TreeOf(disk, p, known);
        for (const QString& s : want - got)
            ADD_FAILURE() << "missing " << s.toStdString();
        for (const QString& s : got - want)
            ADD_FAILURE() << "unexpected " << s.toStdString();
    }
    // The lost parent is a lost group of its own; the metadata files are under the meta node.
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    ASSERT_EQ(p.lostDirList.size(), 1);
    EXPECT_EQ(p.lostDirList[0].mftIndex, disk.parts[0].toObject().value("lostParent").toInt());
    const qint32 last = p.fileNodeList.size() - 3;
    const QList<qint32> meta = p.fileNodeList[ntfs::MetaNodeIndex(last)].childIndexList;
    for (qint32 r : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11})
        EXPECT_TRUE(meta.contains(r)) << r;
    EXPECT_EQ(p.fileNodeList[ntfs::kRootRecord].flags, 3);
    EXPECT_EQ(p.fileNodeList[ntfs::kRootRecord].fileSize, -1) << "the root record is never parsed";
}

TEST(NtfsBuildTree, RowsOfThePartitionsForBothSettings)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    for (int show : {0, 1}) {
        SCOPED_TRACE(show);
        UiScope ui;
        Public::showDelFile = show;
        Public::showHideFile = show;
        DiskScope scope(disk.path);
        for (int i = 0; i < 3; ++i)
            Public::DbrList_NTFS.append(disk.partition(i));
        BuildBirTree builder;
        RunOnWorker([&] {
            builder.buildDirTree();
            builder.showDirTree();
        });
        ASSERT_EQ(ui.model.rowCount(), 3);
        EXPECT_EQ(ui.model.item(0, 0)->text(), QStringLiteral("同名卷"));
        EXPECT_NE(ui.model.item(1, 0)->text(), QStringLiteral("同名卷"));
        EXPECT_TRUE(ui.model.item(1, 0)->text().startsWith(QStringLiteral("同名卷")));
        EXPECT_EQ(ui.model.item(2, 0)->text(), QStringLiteral("Ntfs分区")) << "a label of blanks";

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
            const qint32 last = p.fileNodeList.size() - 3;
            QStandardItem* top = ui.model.item(i, 0);
            EXPECT_TRUE(top->isCheckable());
            EXPECT_EQ(ui.model.item(i, 3)->data(Qt::EditRole).toLongLong(), p.partitionStartSector);
            EXPECT_EQ(ui.model.item(i, 8)->text(), QStringLiteral("NTFS"));
            EXPECT_EQ(ui.model.item(i, 9)->text(), QString::number(i));
            EXPECT_EQ(top->foreground().color(), Public::partitionUncheckedColor);

            // "元文件" first, the root entries, "找不到路径的文件" last when there are groups.
            ASSERT_GE(top->rowCount(), 2);
            EXPECT_EQ(top->child(0, 0)->text(), QStringLiteral("元文件"));
            EXPECT_EQ(top->child(0, 4)->text(), QString::number(last + 1));
            EXPECT_EQ(top->child(0, 0)->rowCount(), 1);
            EXPECT_EQ(ui.view.isRowHidden(0, top->index()), show == 0);
            const int rootRows = p.fileNodeList[ntfs::kRootRecord].childIndexList.size();
            const bool lost = !p.lostDirList.isEmpty();
            ASSERT_EQ(top->rowCount(), 1 + rootRows + (lost ? 1 : 0));
            if (lost) {
                const int r = top->rowCount() - 1;
                EXPECT_EQ(top->child(r, 0)->text(), QStringLiteral("找不到路径的文件"));
                EXPECT_EQ(top->child(r, 4)->text(), QString::number(last + 2));
                EXPECT_EQ(top->child(r, 0)->foreground().color(), Public::deletedColor);
                EXPECT_EQ(ui.view.isRowHidden(r, top->index()), show == 0);
            }
            for (int r = 1; r <= rootRows; ++r) {
                QStandardItem* item = top->child(r, 0);
                const qint32 rec = top->child(r, 4)->text().toInt();
                SCOPED_TRACE(item->text().toStdString());
                EXPECT_EQ(rec, p.fileNodeList[ntfs::kRootRecord].childIndexList[r - 1]);
                const NtfsFileNode& node = p.fileNodeList[rec];
                const bool folder = node.flags & 2;
                EXPECT_EQ(item->rowCount(), folder && !node.childIndexList.isEmpty() ? 1 : 0);
                EXPECT_EQ(top->child(r, 1)->data(Qt::EditRole).type() == QVariant::LongLong, !folder);
                if (!folder) {
                    EXPECT_EQ(item->icon().cacheKey(), Public::FileTypeIcon(item->text()).cacheKey())
                        << "a file shows the icon of its type";
                    EXPECT_EQ(top->child(r, 1)->data(Qt::EditRole).toLongLong(), node.fileSize);
                    // Small files are resident: their data lies in their record.
                    EXPECT_EQ(top->child(r, 3)->text(), top->child(r, 5)->text());
                }
                EXPECT_EQ(top->child(r, 5)->text().toLongLong(),
                          ntfs::RecordSectorFromFragments(p.mftFragmentList, rec));
                EXPECT_FALSE(top->child(r, 10)->text().isEmpty());
                EXPECT_FALSE(top->child(r, 11)->text().isEmpty());
                EXPECT_TRUE(top->child(r, 7)->text().isEmpty());
            }
        }
        // The hidden meta folders and the lost folder are listed only when hidden.
        EXPECT_EQ(Public::hiddenRowList.size(), show == 0 ? 3 : 0);
        EXPECT_EQ(Public::deletedRowList.size(), show == 0 ? 1 : 0);
        EXPECT_EQ(ui.errors.rowCount(), 0);
    }
}

TEST(NtfsBuildTree, UnreadableSectorLosesOnlyTheRecordsOnIt)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    const MftFragment f = disk.partition(0).mftFragmentList.first();
    ASSERT_GT(f.lastMftIndex, 2048 + 100);
    // Sectors in the second batch of the first run: one record, then two neighbours.
    struct Case {
        const char* what;
        QList<QPair<qint64, qint64>> bad;  // (sector offset from the batch start, count)
        QList<qint32> lost;                // record numbers
        QString sectors;                   // the error row's sector column
    };
    const qint64 batch = f.firstSec + 4096;
    // The nodes as the build makes them without a fault.
    QVector<NtfsFileNode> clean;
    {
        UiScope ui;
        DiskScope scope(disk.path);
        Public::DbrList_NTFS.append(disk.partition(0));
        BuildBirTree builder;
        RunOnWorker([&] { builder.buildDirTree(); });
        clean = Public::DbrList_NTFS[0].fileNodeList;
    }
    const Case cases[] = {
        {"one sector", {{11, 1}}, {2048 + 5}, QStringLiteral("%1-%2").arg(batch + 10).arg(batch + 11)},
        {"two records apart and two together", {{0, 1}, {41, 3}}, {2048, 2048 + 20, 2048 + 21},
         QStringLiteral("%1-%2, %3-%4").arg(batch).arg(batch + 1).arg(batch + 40).arg(batch + 43)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiScope ui;
        DiskScope scope(disk.path);
        Public::DbrList_NTFS.append(disk.partition(0));
        for (const auto& b : c.bad)
            platform::fault::AddUnreadableRange(0, static_cast<quint64>(batch + b.first), static_cast<quint64>(b.second));
        BuildBirTree builder;
        RunOnWorker([&] { builder.buildDirTree(); });
        platform::fault::Clear();
        ASSERT_EQ(ui.errors.rowCount(), 1) << "one row for the batch";
        EXPECT_EQ(ui.errors.item(0, 0)->text(), QStringLiteral("23"));
        EXPECT_EQ(ui.errors.item(0, 1)->text(), c.sectors);
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
        // Every record of the batch but the lost ones is read as it is without the fault.
        int read = 0;
        for (qint32 r = 2048; r < qMin(4096, f.lastMftIndex + 1); ++r) {
            if (c.lost.contains(r)) {
                EXPECT_EQ(p.fileNodeList[r].flags, 255) << r;
                continue;
            }
            EXPECT_EQ(p.fileNodeList[r].flags, clean[r].flags) << r;
            read += clean[r].flags != 255;
        }
        EXPECT_GT(read, 100) << "the batch holds records in use";
        EXPECT_FALSE(p.fileNodeList[ntfs::kRootRecord].childIndexList.isEmpty());
    }
}

// Every line of a partition's listing with its times, sorted.
QStringList ListingLines(int partition)
{
    QStringList lines;
    listing::ListNtfs(partition, true, [&](const listing::Entry& e) {
        lines.append(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                         .arg(e.path())
                         .arg(e.size)
                         .arg(int(e.deleted))
                         .arg(int(e.hidden))
                         .arg(e.times));
    }, true);
    lines.sort();
    return lines;
}

// What the builder keeps of the records while it reads them lists exactly as
// the records read again from the disk: names (also non-ASCII), sizes, flags
// and times, in all three partitions; a record it did not keep is read alone.
TEST(NtfsBuildTree, KeptRecordNamesListAsTheRecordsReadAgain)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    for (int i = 0; i < 3; ++i)
        Public::DbrList_NTFS.append(disk.partition(i));
    BuildBirTree builder;
    ntfs::SetKeptRecordNames(ntfs::KeptNames::NamesAndTimes);
    RunOnWorker([&] { builder.buildDirTree(); });
    ntfs::SetKeptRecordNames(ntfs::KeptNames::None);
    bool nonAscii = false;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
        ASSERT_TRUE(p.keptNames);
        const qint32 records = p.fileNodeList.size() - 2;
        ASSERT_EQ(p.keptNames->records(), records);
        EXPECT_FALSE(p.keptNames->has(ntfs::kRootRecord)) << "the root record is never parsed";
        EXPECT_TRUE(p.keptNames->has(0));
        const std::shared_ptr<const ntfs::RecordNames> kept = p.keptNames;
        const QStringList fromKept = ListingLines(i);
        ASSERT_GE(fromKept.size(), 10);
        nonAscii = nonAscii || std::any_of(fromKept.begin(), fromKept.end(), [](const QString& l) {
            return std::any_of(l.begin(), l.end(), [](QChar c) { return c.unicode() >= 0x80; });
        });
        // The records read again, through this partition's fragments.
        Public::curNtfsPartition = p;
        p.keptNames.reset();
        EXPECT_EQ(fromKept, ListingLines(i));
        // Every third record left out: those are read alone.
        auto part = std::make_shared<ntfs::RecordNames>(records, true);
        MemorySectorReader reader(disk.bytes);
        ntfs::MftGeometry g;
        g.partitionStartSector = p.partitionStartSector;
        g.secPerCluster = p.secPerCluster;
        g.fragments = p.mftFragmentList;
        for (qint32 r = 0; r < records; r += 1) {
            const qint64 s = ntfs::RecordSectorFromFragments(p.mftFragmentList, r);
            if (r % 3 == 0 || s < 0)
                continue;
            QByteArray rec = disk.bytes.mid(static_cast<int>(s * 512), ntfs::kRecordSize);
            MftRecordInfo info;
            ntfs::ParseRecordWithExtensions(reader, g, reinterpret_cast<quint8*>(rec.data()), rec.size(), info);
            EXPECT_TRUE(part->keep(r, info));
            EXPECT_FALSE(part->keep(r, MftRecordInfo())) << "the first one kept stays";
        }
        p.keptNames = part;
        EXPECT_EQ(fromKept, ListingLines(i));
        // Names kept without times do not serve a listing with times.
        p.keptNames = std::make_shared<ntfs::RecordNames>(records, false);
        EXPECT_EQ(fromKept, ListingLines(i));
        p.keptNames = kept;
    }
    EXPECT_TRUE(nonAscii) << "the disk holds non-ASCII names";

    // Not asked: nothing is kept.
    UiScope again;
    Public::DbrList_NTFS.append(disk.partition(0));
    RunOnWorker([&] { builder.buildDirTree(); });
    EXPECT_FALSE(Public::DbrList_NTFS[0].keptNames);
}

// Stands in for the main window: when the builder announces a lost disk, the
// disk comes back and the tree gate opens.
class FakeMainWindow : public QObject {
    Q_OBJECT
public slots:
    void ShowSelectionDisk()
    {
        ++calls;
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
        Public::buildTreeMutex.give();
    }

public:
    int calls = 0;
};

TEST(NtfsBuildTree, LostDiskWaitsOnTheGateAndReadsTheBatchAgain)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    FakeMainWindow window;
    Public::mainWindow = &window;
    Public::DbrList_NTFS.append(disk.partition(0));
    platform::fault::SetDiskGone(0, true);
    BuildBirTree builder;
    RunOnWorker([&] { builder.buildDirTree(); });
    EXPECT_EQ(window.calls, 1);
    EXPECT_TRUE(Public::diskDropped.load());
    EXPECT_EQ(Public::waitingWorker.load(), 2);
    EXPECT_TRUE(Public::buildTreeMutex.isOpen());
    ASSERT_GE(ui.errors.rowCount(), 1);
    EXPECT_EQ(ui.errors.item(ui.errors.rowCount() - 1, 0)->text(), QStringLiteral("21"));
    // Nothing was lost: the batch was read again once the disk was back.
    QSet<qint32> known;
    const QSet<QString> want = ExpectedTree(disk.parts[0].toObject(), &known);
    EXPECT_EQ(TreeOf(disk, Public::DbrList_NTFS[0], known), want);
    platform::fault::Clear();
}

TEST(NtfsBuildTree, StopRequestEndsBeforeTheNextBatch)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    Public::DbrList_NTFS.append(disk.partition(0));
    Public::RequestTreeBuildStop();
    BuildBirTree builder;
    builder.buildDirTree();
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
    EXPECT_TRUE(p.fileNodeList[ntfs::kRootRecord].childIndexList.isEmpty());
    EXPECT_EQ(platform::fault::ReadCount(0), 0u);
    Public::stopBuildTree = false;
}

TEST(NtfsBuildTree, PartitionOfUnknownSizeGetsNoMoreNodesThanTheDiskHolds)
{
    // A partition known only by its MFT fragments: a corrupt record number
    // far past the disk's end must not size the node array.
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    NtfsPartitionInfo p = disk.partition(0);
    p.partitionSizeSec = 0;
    MftFragment bogus = p.mftFragmentList.last();
    bogus.firstMftIndex = bogus.lastMftIndex + 1;
    bogus.lastMftIndex = 50000000;
    p.mftFragmentList.append(bogus);
    Public::DbrList_NTFS.append(p);
    const qint64 diskSectors = disk.bytes.size() / 512;
    const qint64 savedTotal = Public::scanObject.diskTotalSec;
    Public::scanObject.diskTotalSec = diskSectors;
    BuildBirTree builder;
    RunOnWorker([&] { builder.buildDirTree(); });
    Public::scanObject.diskTotalSec = savedTotal;
    const NtfsPartitionInfo& built = Public::DbrList_NTFS[0];
    EXPECT_LE(built.fileNodeList.size(), (diskSectors - p.partitionStartSector) / 2 + 3);
    EXPECT_FALSE(built.fileNodeList[ntfs::kRootRecord].childIndexList.isEmpty())
        << "the real records are still linked";
}

// ---- Fragment search over the real MFT of partition 1, split by hand ----------

// The found runs below are split by hand where the real $MFT is one run;
// record 0's own runs would place them whole. So that the search over found
// runs is what these cases test, record 0's first run is cut to one cluster
// in the bytes read: its runs then agree with no found run past record 3.
QByteArray WithRecordZeroRunCut(QByteArray bytes, qint64 recordZeroSec)
{
    char* rec = bytes.data() + recordZeroSec * 512;
    auto le16 = [&](int at) { return int(quint8(rec[at])) | int(quint8(rec[at + 1])) << 8; };
    auto le32 = [&](int at) { return quint32(le16(at)) | quint32(le16(at + 2)) << 16; };
    for (int at = le16(0x14); at + 0x48 < 1024 && le32(at) != 0xFFFFFFFF && le32(at + 4) > 0; at += le32(at + 4)) {
        if (le32(at) != 0x80 || rec[at + 8] == 0)
            continue;
        const int run = at + le16(at + 0x20);
        const int lengthBytes = quint8(rec[run]) & 0x0F;
        for (int b = 0; b < lengthBytes; ++b)
            rec[run + 1 + b] = char(b == 0 ? 1 : 0);
        return bytes;
    }
    return QByteArray();
}

struct SearchCase {
    const char* name;
    QList<QList<int>> runs;       // {first, last, withSamples} in record numbers
    int partitions;
    QList<QList<int>> joined;     // the runs of the first partition
    bool refute = false;
};

TEST(NtfsFragmentSearch, JoinsTheRunsOfOneMft)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    const NtfsPartitionInfo truth = disk.partition(0);
    ASSERT_EQ(truth.mftFragmentList.size(), 1) << "the fixture's MFT is one run";
    const MftFragment whole = truth.mftFragmentList.first();
    const int last = whole.lastMftIndex;
    const qint64 lcnBase = (whole.firstSec - truth.partitionStartSector) / truth.secPerCluster;
    const QByteArray cut = WithRecordZeroRunCut(disk.bytes, whole.firstSec);
    ASSERT_FALSE(cut.isEmpty());
    const SearchCase cases[] = {
        {"one run", {{0, last, 1}}, 1, {{0, last}}},
        {"split and adjacent", {{0, 30, 1}, {31, last, 1}}, 1, {{0, 30}, {31, last}}},
        {"a gap needs samples", {{0, 30, 1}, {35, 38, 0}, {40, last, 1}}, 1, {{0, 30}, {40, last}}},
        {"adjacent without samples", {{0, 30, 1}, {31, last, 0}}, 1, {{0, 30}, {31, last}}},
        {"no run long enough", {{0, 20, 1}, {21, 40, 1}}, 0, {}},
        {"samples refute every size", {{0, last, 1}}, 0, {}, true},
        {"a run that ends before it begins", {{0, last, 1}, {500, 400, 1}}, 1, {{0, last}}},
        // No boot sector and record 0's runs cut: record 0 found apart from
        // the run that starts at record 1 names the $MFT's first cluster,
        // and the samples tell the cluster size; without samples, nothing.
        {"record 0 apart from the run of record 1 on", {{0, 0, 0}, {1, last, 1}}, 1, {{0, 0}, {1, last}}},
        {"record 0 apart, no samples", {{0, 0, 0}, {1, last, 0}}, 0, {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        UiScope ui;
        MemorySectorReader reader(cut);
        Public::mftFragmentList.clear();
        for (const QList<int>& r : c.runs) {
            MftFragment f;
            f.firstMftIndex = r[0];
            f.lastMftIndex = r[1];
            f.firstSec = whole.firstSec + 2LL * r[0];
            f.lastSec = whole.firstSec + 2LL * r[1];
            if (r[2]) {
                // Samples whose data lies where the true geometry puts it.
                MftSampleFile s;
                s.mftIndex = r[0];
                s.suffix = QStringLiteral("txt");
                s.dataLcn = lcnBase + r[0];
                f.sampleList = {s, s};
            }
            Public::mftFragmentList.append(f);
        }
        BuildBirTree builder;
        builder.setReader(&reader);
        // The samples match only where the true start and cluster size put their data.
        QSet<qint64> dataSectors;
        for (const MftFragment& f : Public::mftFragmentList)
            for (const MftSampleFile& smp : f.sampleList)
                dataSectors.insert(truth.partitionStartSector + smp.dataLcn * truth.secPerCluster);
        const bool refute = c.refute;
        builder.setSignatureCheck([dataSectors, refute](qint64 sector, const QString&) {
            return !refute && dataSectors.contains(sector);
        });
        builder.FindMftFragments();
        ASSERT_EQ(Public::DbrList_NTFS.size(), c.partitions);
        if (c.partitions == 0)
            continue;
        const NtfsPartitionInfo& p = Public::DbrList_NTFS[0];
        EXPECT_EQ(p.partitionStartSector, truth.partitionStartSector);
        EXPECT_EQ(p.secPerCluster, truth.secPerCluster);
        EXPECT_EQ(p.mftStartSec, whole.firstSec);
        QList<QList<int>> joined;
        for (const MftFragment& f : p.mftFragmentList)
            joined.append({f.firstMftIndex, f.lastMftIndex});
        EXPECT_EQ(joined, c.joined);
    }
}

// The fragment search over runs with no sample ever matching, the true
// volume's boot sector found beside them when bootSector.
void SearchWithoutSamples(SectorReader& reader, const QList<MftFragment>& runs, const NtfsPartitionInfo& truth,
                          bool bootSector)
{
    Public::mftFragmentList = runs;
    if (bootSector) {
        NtfsPartitionInfo boot;
        boot.partitionStartSector = truth.partitionStartSector;
        boot.secPerCluster = truth.secPerCluster;
        boot.mftStartSec = truth.mftFragmentList.first().firstSec;
        Public::tempDbrList = {boot};
    }
    BuildBirTree builder;
    builder.setReader(&reader);
    builder.setSignatureCheck([](qint64, const QString&) { return false; });
    builder.FindMftFragments();
}

// Starts taken from a boot sector, none where nothing bears one out, the
// nearer of two adjacent runs, and two start runs over the same records
// giving one partition.
TEST(NtfsFragmentSearch, StartsWithoutSamplesAndCompetingRuns)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    const NtfsPartitionInfo truth = disk.partition(0);
    const MftFragment whole = truth.mftFragmentList.first();
    const int last = whole.lastMftIndex;
    const QByteArray cut = WithRecordZeroRunCut(disk.bytes, whole.firstSec);
    ASSERT_FALSE(cut.isEmpty());
    auto run = [&](int first, int lastRec, qint64 shift = 0) {
        MftFragment f;
        f.firstMftIndex = first;
        f.lastMftIndex = lastRec;
        f.firstSec = whole.firstSec + 2LL * first + shift;
        f.lastSec = f.firstSec + 2LL * (lastRec - first);
        return f;
    };
    struct Case {
        const char* name;
        QList<MftFragment> runs;
        bool bootSector;
        QList<qint64> starts;              // per partition made
        QList<QList<int>> joined;          // runs of the first partition
    };
    const Case cases[] = {
        // Record 0's runs are cut to its first cluster: nothing bears out a start.
        {"no samples, no boot sector: no volume at a guessed start", {run(0, last)}, false, {}, {}},
        {"no samples: the boot sector's start", {run(0, last)}, true, {truth.partitionStartSector}, {{0, last}}},
        {"the nearer of two adjacent runs", {run(0, 30), run(31, 60, 100000), run(31, last)}, true,
         {truth.partitionStartSector}, {{0, 30}, {31, last}}},
        // Their records past record 0 lie on the same sectors: one volume.
        {"two start runs over the same records, one partition", {run(0, last), run(2, last)}, true,
         {truth.partitionStartSector}, {{0, last}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiScope ui;
        MemorySectorReader reader(cut);
        SearchWithoutSamples(reader, c.runs, truth, c.bootSector);
        ASSERT_EQ(Public::DbrList_NTFS.size(), c.starts.size());
        for (int i = 0; i < c.starts.size(); ++i) {
            EXPECT_EQ(Public::DbrList_NTFS[i].partitionStartSector, c.starts[i]);
            EXPECT_EQ(Public::DbrList_NTFS[i].secPerCluster, 8);
            EXPECT_EQ(Public::DbrList_NTFS[i].diskNum, Public::scanObject.diskNum);
        }
        if (c.starts.isEmpty())
            continue;
        QList<QList<int>> joined;
        for (const MftFragment& f : Public::DbrList_NTFS[0].mftFragmentList)
            joined.append({f.firstMftIndex, f.lastMftIndex});
        EXPECT_EQ(joined, c.joined);
    }
}

// The item tree reads each root entry again: an unreadable record still gives
// a row (empty name, record -1) and one error row; a lost disk is waited for.
TEST(NtfsBuildTree, ItemTreeErrorRuleAndLostDisk)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    UiScope ui;
    DiskScope scope(disk.path);
    FakeMainWindow window;
    Public::mainWindow = &window;
    Public::DbrList_NTFS.append(disk.partition(1));
    BuildBirTree builder;
    RunOnWorker([&] { builder.buildDirTree(); });
    const NtfsPartitionInfo p = Public::DbrList_NTFS[0];
    const QList<qint32> root = p.fileNodeList[ntfs::kRootRecord].childIndexList;
    ASSERT_FALSE(root.isEmpty());
    const qint64 sector = ntfs::RecordSectorFromFragments(p.mftFragmentList, root.last());
    platform::fault::AddUnreadableRange(0, static_cast<quint64>(sector), 2);
    RunOnWorker([&] { builder.showDirTree(); });
    ASSERT_EQ(ui.model.rowCount(), 1);
    QStandardItem* top = ui.model.item(0, 0);
    const int r = root.size();  // the last root entry, after "元文件"
    EXPECT_TRUE(top->child(r, 0)->text().isEmpty());
    EXPECT_EQ(top->child(r, 4)->text(), QStringLiteral("-1"));
    ASSERT_EQ(ui.errors.rowCount(), 1);
    EXPECT_EQ(ui.errors.item(0, 1)->text(), QString::number(sector));
    EXPECT_EQ(window.calls, 0);

    // Now the disk is gone while the rows are made: the builder waits for it.
    platform::fault::Clear();
    platform::fault::SetDiskGone(0, true);
    RunOnWorker([&] { builder.showDirTree(); });
    EXPECT_EQ(window.calls, 1);
    ASSERT_EQ(ui.model.rowCount(), 2);
    EXPECT_EQ(ui.model.item(1, 0)->text(), ui.model.item(0, 0)->text() + QStringLiteral("_2"));
    EXPECT_FALSE(ui.model.item(1, 0)->child(r, 0)->text().isEmpty()) << "read again once the disk was back";
    EXPECT_TRUE(Public::buildTreeMutex.isOpen());
    platform::fault::Clear();
}

// Hidden and deleted root entries of the record fixture, for both settings.
TEST(NtfsBuildTree, HiddenAndDeletedRootEntries)
{
    const fixture::ToolResult xz =
        fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/ntfs/ntfs4k.img.xz")});
    ASSERT_EQ(xz.exitCode, 0);
    TreeDisk disk;  // only for its helpers
    disk.bytes = xz.out;
    disk.path = disk.dir.file("ntfs4k.img");
    {
        QFile f(disk.path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(disk.bytes);
    }
    disk.parts = QJsonArray{QJsonObject{{"start", 0}}};
    for (int show : {0, 1}) {
        SCOPED_TRACE(show);
        UiScope ui;
        Public::showDelFile = show;
        Public::showHideFile = show;
        DiskScope scope(disk.path);
        Public::DbrList_NTFS.append(disk.partition(0));
        BuildBirTree builder;
        RunOnWorker([&] {
            builder.buildDirTree();
            builder.showDirTree();
        });
        ASSERT_EQ(ui.model.rowCount(), 1);
        EXPECT_EQ(ui.model.item(0, 0)->text(), QStringLiteral("测试卷"));
        QStandardItem* top = ui.model.item(0, 0);
        QHash<QString, int> rows;
        for (int r = 0; r < top->rowCount(); ++r)
            rows.insert(top->child(r, 0)->text(), r);
        ASSERT_TRUE(rows.contains(QStringLiteral("隐藏文件.txt")));
        ASSERT_TRUE(rows.contains(QStringLiteral("已删除.bin")));
        ASSERT_TRUE(rows.contains(QStringLiteral("删除目录")));
        ASSERT_TRUE(rows.contains(QStringLiteral("资料")));
        const int hidden = rows.value(QStringLiteral("隐藏文件.txt"));
        const int deletedFile = rows.value(QStringLiteral("已删除.bin"));
        const int deletedDir = rows.value(QStringLiteral("删除目录"));
        const int liveDir = rows.value(QStringLiteral("资料"));
        EXPECT_EQ(top->child(hidden, 0)->foreground().color(), Public::hiddenColor);
        EXPECT_EQ(top->child(deletedFile, 0)->foreground().color(), Public::deletedColor);
        EXPECT_EQ(top->child(deletedDir, 0)->foreground().color(), Public::deletedColor);
        EXPECT_EQ(top->child(deletedDir, 0)->rowCount(), 1) << "a deleted folder with entries";
        EXPECT_TRUE(top->child(deletedDir, 0)->isUserTristate());
        EXPECT_EQ(top->child(liveDir, 0)->rowCount(), 1);
        EXPECT_EQ(top->child(deletedFile, 1)->data(Qt::EditRole).toLongLong(), 12345);
        for (int r : {hidden, deletedFile, deletedDir})
            EXPECT_EQ(ui.view.isRowHidden(r, top->index()), show == 0) << r;
        EXPECT_FALSE(ui.view.isRowHidden(liveDir, top->index()));
        EXPECT_EQ(top->child(hidden, 0)->data(Qt::CheckStateRole).isValid(), show != 0);
        // Hidden: the meta folder and the hidden file; deleted: the two deleted entries.
        EXPECT_EQ(Public::hiddenRowList.size(), show == 0 ? 2 : 0);
        // The fillers the script deleted leave lost groups behind.
        const bool lost = !Public::DbrList_NTFS[0].lostDirList.isEmpty();
        const int lostRow = rows.value(QStringLiteral("找不到路径的文件"), -1);
        EXPECT_EQ(lostRow >= 0, lost);
        // Deleted root entries: the script's, and the folder of the fillers.
        QSet<QString> deletedNames;
        for (const HiddenRowRef& ref : Public::deletedRowList)
            deletedNames.insert(ref.index.data().toString());
        QSet<QString> want{QStringLiteral("已删除.bin"), QStringLiteral("删除目录"), QStringLiteral("填充")};
        if (lost)
            want.insert(QStringLiteral("找不到路径的文件"));
        EXPECT_EQ(deletedNames, show == 0 ? want : QSet<QString>());
    }
}

// The record count of a long build stops short of the value that stops the
// FAT32 and exFAT builders.
TEST(NtfsBuildTree, ProgressNeverReachesTheStopValue)
{
    UiScope ui;
    MemorySectorReader empty{QByteArray()};
    NtfsPartitionInfo p;
    p.partitionStartSector = 0;
    p.secPerCluster = 8;
    MftFragment f;
    f.lastMftIndex = 120000;
    f.lastSec = 240000;
    p.mftFragmentList = {f};
    Public::DbrList_NTFS = {p};
    BuildBirTree builder;
    builder.setReader(&empty);
    builder.buildDirTree();
    EXPECT_EQ(Public::buildProgress.load(), 99998);
    EXPECT_EQ(Public::buildTreeProgress.load(), 120000);
    EXPECT_FALSE(Public::TreeBuildStopRequested());
    EXPECT_EQ(Public::DbrList_NTFS[0].fileNodeList.size(), 120003);
}

// Record 0 of the run being placed is read with that run's own geometry: its
// $DATA lives in an extension record named by a resident attribute list, and
// the partition built before it maps that record elsewhere. Hand-made bytes:
// a real mkntfs $MFT never needs an attribute list this small.
TEST(NtfsFragmentSearch, RecordZeroIsReadWithTheGeometryOfItsOwnRun)
{
    constexpr qint64 kStart = 2048;     // the true partition start
    constexpr qint64 kMftLcn = 64;      // cluster of the MFT, 8 sectors each
    constexpr qint64 kMftSec = kStart + 8 * kMftLcn;
    constexpr qint64 kSampleLcn = 100;
    QByteArray image(4096 * 512, '\0');
    const QByteArray list = RecordBuilder::ListEntry(0x10, 0) + RecordBuilder::ListEntry(0x30, 0) +
                            RecordBuilder::ListEntry(0x80, 16);
    image.replace(kMftSec * 512, 1024,
                  RecordBuilder(0, 1).standardInformation(1, 1, 1, 0x6).residentAttributeList(list)
                      .fileName(5, "$MFT").bytes());
    // Extension record 16 (base reference 0): 4 clusters from cluster 64.
    image.replace(kMftSec * 512 + 16 * 1024, 1024,
                  RecordBuilder(16, 1, 1ULL << 48).nonResidentData(QByteArray::fromHex("110440"), 0x4000).bytes());

    struct Case { const char* name; qint64 previousMftSec; };
    // The previous partition's MFT: elsewhere on the disk, or right here.
    const Case cases[] = {{"previous partition elsewhere", 100}, {"no previous partition", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiScope ui;
        MemorySectorReader reader(image);
        if (c.previousMftSec >= 0) {
            NtfsPartitionInfo previous;
            previous.partitionStartSector = 0;
            previous.secPerCluster = 8;
            MftFragment f;
            f.firstMftIndex = 0;
            f.lastMftIndex = 30;
            f.firstSec = c.previousMftSec;
            f.lastSec = c.previousMftSec + 60;
            previous.mftFragmentList = {f};
            Public::curNtfsPartition = previous;
        }
        MftFragment run;
        run.firstMftIndex = 0;
        run.lastMftIndex = 30;
        run.firstSec = kMftSec;
        run.lastSec = kMftSec + 60;
        MftSampleFile sample;
        sample.mftIndex = 40;
        sample.suffix = QStringLiteral("txt");
        sample.dataLcn = kSampleLcn;
        run.sampleList = {sample, sample};
        Public::mftFragmentList = {run};
        BuildBirTree builder;
        builder.setReader(&reader);
        builder.setSignatureCheck([](qint64 sector, const QString&) { return sector == kStart + 8 * kSampleLcn; });
        builder.FindMftFragments();
        ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
        EXPECT_EQ(Public::DbrList_NTFS[0].partitionStartSector, kStart);
        EXPECT_EQ(Public::DbrList_NTFS[0].secPerCluster, 8);
    }
}

// Copies of records 0-3 left past the disk's volumes: the search asks of
// each copy's record 0 whether it starts a volume, whether a run goes on
// from it, and where its mirror lies, several times over. It reads each from
// the disk once (the asking used to cost nine reads a copy, most of the
// time of a disk holding tens of thousands of copies), yet a record whose
// read failed is read again when asked again.
TEST(NtfsFragmentSearch, EachCopysRecordsAreReadOnce)
{
    TreeDisk disk;
    ASSERT_TRUE(disk.load());
    const NtfsPartitionInfo truth = disk.partition(0);
    const MftFragment whole = truth.mftFragmentList.first();
    constexpr int kCopies = 16;
    QByteArray image = disk.bytes;
    const qint64 copiesAt = image.size() / 512;
    const QByteArray quad = image.mid(static_cast<int>(whole.firstSec * 512), 8 * 512);
    QList<MftFragment> runs = {whole};
    for (int k = 0; k < kCopies; ++k) {
        image.append(quad);
        runs.append(MftFragment{0, copiesAt + 8 * k, 3, copiesAt + 8 * k + 6, {}});
    }
    const qint64 failing = copiesAt + 8 * (kCopies - 1);  // the last copy's record 0

    class CountingReader : public SectorReader {
    public:
        explicit CountingReader(QByteArray bytes) : m_inner(std::move(bytes)) {}
        SectorReadResult read(qint64 lba, void* buffer, int bytes) override
        {
            // Records read alone or several in one read.
            if (bytes <= 4096)
                for (int at = 0; at + 1024 <= bytes; at += 1024)
                    ++recordReads[lba + at / 512];
            return m_inner.read(lba, buffer, bytes);
        }
        qint64 sectorCount() override { return m_inner.sectorCount(); }
        MemorySectorReader m_inner;
        QHash<qint64, int> recordReads;
    };
    UiScope ui;
    CountingReader reader(image);
    reader.m_inner.addUnreadable(failing, 2);
    SearchWithoutSamples(reader, runs, truth, true);

    ASSERT_EQ(Public::DbrList_NTFS.size(), 1);
    EXPECT_EQ(Public::DbrList_NTFS[0].partitionStartSector, truth.partitionStartSector);
    EXPECT_EQ(Public::DbrList_NTFS[0].secPerCluster, truth.secPerCluster);
    for (int k = 0; k + 1 < kCopies; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reader.recordReads.value(copiesAt + 8 * k), 1);
        EXPECT_LE(reader.recordReads.value(copiesAt + 8 * k + 2), 1);
    }
    EXPECT_GT(reader.recordReads.value(failing), 1);
    QCoreApplication::processEvents();
    EXPECT_GT(ui.errors.rowCount(), 0);
}

TEST(NtfsFragmentSearch, SignatureScoreTable)
{
    struct Case { const char* matches; int result; };
    // One character per sample: 'y' matches, 'n' does not.
    const Case cases[] = {{"", 1}, {"y", 3}, {"n", 0}, {"yy", 3}, {"nn", 0}, {"yn", 0},
                          {"ny", 0}, {"yny", 1}, {"nyn", -1}, {"ynyy", 3}, {"nynn", 0}};
    for (const Case& c : cases) {
        QList<MftSampleFile> samples;
        const QByteArray m(c.matches);
        for (int i = 0; i < m.size(); ++i) {
            MftSampleFile s;
            s.dataLcn = i;
            s.suffix = m.at(i) == 'y' ? QStringLiteral("yes") : QStringLiteral("no");
            samples.append(s);
        }
        NtfsPartitionInfo p;
        p.partitionStartSector = 100;
        p.secPerCluster = 8;
        QList<qint64> asked;
        BuildBirTree builder;
        builder.setSignatureCheck([&](qint64 sector, const QString& suffix) {
            asked.append(sector);
            return suffix == QLatin1String("yes");
        });
        EXPECT_EQ(builder.CheckRunSignature(p, samples), c.result) << c.matches;
        for (int i = 0; i < asked.size(); ++i)
            EXPECT_EQ(asked[i], 100 + 8 * i);
    }
}

}  // namespace

#include "BuildTreeTest.moc"
