// Totals of ticked files over hand-built result trees and records.
#include "recover/CalculFileSize.h"
#include "recover/FileTypeTree.h"

#include "support/ResultModel.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace testmodel;

namespace {

// Every partition list and total is reset before and after each test. The looping tests also call
// SetUp between cases, so no case inherits totals or lists from the one before.
class TotalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Public::DbrList_FAT32.clear();
        Public::DbrList_ExFat.clear();
        Public::DbrList_Ext3.clear();
        Public::DbrList_Ext4.clear();
        Public::DbrList_NTFS.clear();
        Public::showDelFile = 0;
        Public::MaxPath256 = true;
        // Partition filtering is switched off, so every partition row is counted.
        Public::filterPartition = 0;
        Public::filteredPartitionRows.clear();
        Public::ResetCopyTotals();
    }
    void TearDown() override { SetUp(); }

    static qint64 Bytes() { return Public::checkListFileInfo.fileTotalByte; }
    static qint32 Files() { return Public::checkListFileInfo.copyFileNum; }
    static qint32 Dirs() { return Public::checkListFileInfo.dirNum; }
};

// Builds one FAT32 or exFAT entry. Child lists hold indexes into the same fileInfoList, so the
// order of the entries defines the tree.
template <class Entry>
Entry MakeEntry(const QString& name, qint64 size, bool dir, bool deleted, QList<qint32> children = {})
{
    Entry e;
    e.fileName = name;
    // Cast to whatever type the entry uses for its size, so one helper serves both entry types.
    e.fileSize = static_cast<decltype(e.fileSize)>(size);
    e.isDir = dir ? 1 : 0;
    e.deleted = deleted ? 1 : 0;
    e.childFileIndexList = children;
    return e;
}

// root, DIR1 {b.bin 200, del.txt 50 (deleted), SUB {c.dat 1000}}, a.txt 100
DbrInfoFat32 SampleFat32()
{
    // Root 0 holds DIR1 (1) and a.txt (2); DIR1 holds b.bin (3), del.txt (4) and SUB (5); SUB
    // holds c.dat (6).
    DbrInfoFat32 p;
    p.fileInfoList = {
        MakeEntry<Fat32FileInfo>(QString(), 0, true, false, {1, 2}),
        MakeEntry<Fat32FileInfo>(QStringLiteral("DIR1"), 0, true, false, {3, 4, 5}),
        MakeEntry<Fat32FileInfo>(QStringLiteral("a.txt"), 100, false, false),
        MakeEntry<Fat32FileInfo>(QStringLiteral("b.bin"), 200, false, false),
        MakeEntry<Fat32FileInfo>(QStringLiteral("del.txt"), 50, false, true),
        MakeEntry<Fat32FileInfo>(QStringLiteral("SUB"), 0, true, false, {6}),
        MakeEntry<Fat32FileInfo>(QStringLiteral("c.dat"), 1000, false, false),
    };
    return p;
}

struct Fat32Case {
    const char* name;
    Qt::CheckState dir1;
    // Without loaded rows, DIR1 gets a placeholder, and its totals come from the entry list rather
    // than from rows.
    bool expandDir1;  // DIR1's rows loaded (b.bin ticked, del.txt ticked, SUB unticked)
    Qt::CheckState aTxt;
    int showDel;
    qint64 bytes;
    qint32 files;
    qint32 dirs;
};

}  // namespace

TEST_F(TotalsTest, Fat32TickedSubsets)
{
    // Unexpanded DIR1 gives b.bin 200 + c.dat 1000 = 1200, 2 files, 2 folders (DIR1, SUB). Showing
    // deleted files adds del.txt: 1250 and 3 files. Adding a.txt gives 1300. The partly ticked
    // DIR1 counts only its ticked rows: b.bin gives 200, plus del.txt 50 when deleted files are
    // shown.
    const Fat32Case cases[] = {
        {"nothing ticked", Qt::Unchecked, false, Qt::Unchecked, 0, 0, 0, 0},
        {"one file", Qt::Unchecked, false, Qt::Checked, 0, 100, 1, 0},
        {"folder never expanded", Qt::Checked, false, Qt::Unchecked, 0, 1200, 2, 2},
        {"folder never expanded, deleted shown", Qt::Checked, false, Qt::Unchecked, 1, 1250, 3, 2},
        {"everything", Qt::Checked, false, Qt::Checked, 0, 1300, 3, 2},
        {"partly ticked folder", Qt::PartiallyChecked, true, Qt::Unchecked, 0, 200, 1, 1},
        {"partly ticked folder, deleted shown", Qt::PartiallyChecked, true, Qt::Unchecked, 1, 250, 2, 1},
    };
    for (const Fat32Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the shared lists and totals for each case, since one test body runs all the
        // cases.
        SetUp();
        Public::DbrList_FAT32 = {SampleFat32()};
        ResultModelScope scope;
        QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("F"), QStringLiteral("FAT32"), 0);
        QStandardItem* dir1 = AddChild(part, QStringLiteral("DIR1"), 1, true, c.dir1);
        if (c.expandDir1) {
            AddChild(dir1, QStringLiteral("b.bin"), 3, false, Qt::Checked);
            AddChild(dir1, QStringLiteral("del.txt"), 4, false, Qt::Checked);
            QStandardItem* sub = AddChild(dir1, QStringLiteral("SUB"), 5, true, Qt::Unchecked);
            AddPlaceholder(sub);
        } else {
            // The placeholder marks DIR1 as never expanded, so the calculation walks its entries
            // instead of its rows.
            AddPlaceholder(dir1);
        }
        AddChild(part, QStringLiteral("a.txt"), 2, false, c.aTxt);
        Public::showDelFile = c.showDel;

        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Bytes(), c.bytes);
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(Dirs(), c.dirs);
        // The size text has to be the same formatting of the same byte total.
        EXPECT_EQ(Public::checkListFileInfo.sizeText.get(), Public::FileSizeText(c.bytes));
    }
}

// The copy writes paths of any length: the totals count them whatever the
// path setting says.
TEST_F(TotalsTest, Fat32PathsPastTheLimitAreCountedAsTheCopyWritesThem)
{
    // Folder names of 253 and 254 characters bring the path (3 + name) to 256 and 257.
    for (int nameLength : {253, 254}) {
        for (bool limit : {true, false}) {
            SCOPED_TRACE(testing::Message() << nameLength << " limit " << limit);
            SetUp();
            Public::MaxPath256 = limit;
            const QString folder(nameLength, QLatin1Char('d'));
            DbrInfoFat32 p;
            p.fileInfoList = {
                MakeEntry<Fat32FileInfo>(QString(), 0, true, false, {1}),
                MakeEntry<Fat32FileInfo>(folder, 0, true, false, {2}),
                MakeEntry<Fat32FileInfo>(QStringLiteral("x.bin"), 77, false, false),
            };
            Public::DbrList_FAT32 = {p};
            // Each case is checked twice: once with the folder ticked through its entries, and
            // once with its rows loaded and the folder partly ticked.
            for (bool expanded : {false, true}) {
                SCOPED_TRACE(expanded ? "rows loaded, partly ticked" : "ticked, never expanded");
                Public::ResetCopyTotals();
                ResultModelScope scope;
                QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("F"), QStringLiteral("FAT32"), 0);
                QStandardItem* dir = AddChild(part, folder, 1, true,
                                              expanded ? Qt::PartiallyChecked : Qt::Checked);
                if (expanded) {
                    AddChild(dir, QStringLiteral("x.bin"), 2, false, Qt::Checked);
                    // y.bin uses the same index as x.bin but is unticked; only x.bin's 77 bytes
                    // are expected.
                    AddChild(dir, QStringLiteral("y.bin"), 2, false, Qt::Unchecked);
                } else {
                    AddPlaceholder(dir);
                }
                CalculFileSize calc;
                // Calls the counting step directly; the assertions read the same totals that run()
                // fills.
                calc.calculCheckedSize();
                // 77 bytes, 1 file and 1 folder at both name lengths, whether the 256-character
                // limit is on or off.
                EXPECT_EQ(Bytes(), 77);
                EXPECT_EQ(Files(), 1);
                EXPECT_EQ(Dirs(), 1);
            }
        }
    }
}

TEST_F(TotalsTest, ExFatAndExtDeletedEntries)
{
    // D carries a size of 4096, yet as a folder its size never reaches the byte total.
    DbrInfoExFat ex;
    ex.fileInfoList = {
        MakeEntry<ExFatFileInfo>(QString(), 0, true, false, {1}),
        MakeEntry<ExFatFileInfo>(QStringLiteral("D"), 4096, true, false, {2, 3}),
        MakeEntry<ExFatFileInfo>(QStringLiteral("big.bin"), qint64(5) << 32, false, false),
        MakeEntry<ExFatFileInfo>(QStringLiteral("gone.bin"), 10, false, true),
    };
    DbrInfoExt ext;
    ExtFileInfo root, dir, live, gone;
    // fileType 2 marks a folder and 1 a file in this tree.
    root.fileType = 2;
    root.childFileIndexList = {1};
    dir.fileName = QString(300, QLatin1Char('e'));  // no path limit on Ext
    dir.fileType = 2;
    dir.childFileIndexList = {2, 3};
    live.fileName = QStringLiteral("live");
    live.fileSize = 33;
    live.fileType = 1;
    gone.fileName = QStringLiteral("gone");
    gone.fileSize = 44;
    gone.fileType = 1;
    gone.deleted = 1;
    ext.fileInfoList = {root, dir, live, gone};

    struct Case { const char* fs; int showDel; qint64 bytes; qint32 files; };
    // Ext adds live's 33 bytes, and 33 + 44 = 77 once deleted files are shown; exFAT adds
    // gone.bin's 10 bytes the same way.
    const Case cases[] = {
        {"ExFat", 0, qint64(5) << 32, 1}, {"ExFat", 1, (qint64(5) << 32) + 10, 2},
        {"Ext4", 0, 33, 1}, {"Ext4", 1, 77, 2}, {"Ext3", 0, 33, 1}, {"Ext3", 1, 77, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " showDel " << c.showDel);
        SetUp();
        Public::DbrList_ExFat = {ex};
        Public::DbrList_Ext4 = {ext};
        // An empty first entry, so Ext3 rows have to use index 1 and find the populated partition
        // at its real position.
        Public::DbrList_Ext3 = {DbrInfoExt(), ext};
        Public::showDelFile = c.showDel;
        ResultModelScope scope;
        // Only Ext3 uses index 1; the exFAT and Ext4 lists hold their tree at index 0.
        const int index = QLatin1String(c.fs) == QLatin1String("Ext3") ? 1 : 0;
        QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("P"), QLatin1String(c.fs), index);
        QStandardItem* dirRow = AddChild(part, QStringLiteral("D"), 1, true, Qt::Checked);
        AddPlaceholder(dirRow);
        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Bytes(), c.bytes);
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(Dirs(), 1);
    }
}

namespace {

// Nodes 0..19: 5 root, 10..18 records, 19 the lost node.

NtfsPartitionInfo SampleNtfs()
{
    NtfsPartitionInfo p;
    p.fsType = QStringLiteral("NTFS");
    p.fileNodeList.clear();
    for (int i = 0; i < 20; ++i)
        p.fileNodeList.append(NtfsFileNode());
    // Sets a record's flags, size, name length and children. nameLength is what the 256-character
    // path check measures.
    auto set = [&](int i, quint8 flags, qint64 size, quint16 nameLength, QList<qint32> children = {}) {
        p.fileNodeList[i].flags = flags;
        p.fileNodeList[i].fileSize = size;
        p.fileNodeList[i].nameLength = nameLength;
        p.fileNodeList[i].childIndexList = children;
    };
    set(5, 3, 0, 1, {16, 17, 18});
    set(10, 1, 5, 4);
    set(11, 0, 7, 4);             // deleted file
    set(12, 2, 0, 4, {13});       // deleted folder
    set(13, 1, 9, 4);
    set(14, 1, 11, 4);            // lost child
    set(16, 1, 10, 252);          // 3 + 252 + 1 = 256
    set(17, 0, 20, 253);          // 257, and deleted
    set(18, 3, 0, 3, {10, 11, 12});
    set(19, 2, -1, 1);
    // The lost folder's own index, 400, lies outside the 20 records; only its child list, record
    // 14, is read.
    NtfsLostDir lost;
    lost.mftIndex = 400;
    lost.childIndexList = {14};
    p.lostDirList = {lost};
    return p;
}

}  // namespace

TEST_F(TotalsTest, NtfsRowsRecordsAndLongPaths)
{
    struct Case {
        const char* name;
        bool tick16, tick17, tick18, expand18, tickLost;
        int showDel;
        bool limit;
        qint64 bytes;
        qint32 files;
        qint32 dirs;
    };
    // Ticked d18 counts f10 (5) and one folder. With deleted files shown it adds f11 (7) and
    // folder 12 with f13 (9): 21 bytes, 3 files, 2 folders. The lost folder counts f14: 11 bytes.
    const Case cases[] = {
        {"file at 256 counted", true, false, false, false, false, 0, true, 10, 1, 0},
        {"file at 257 counted, as the copy writes it", false, true, false, false, false, 0, true, 20, 1, 0},
        {"file at 257 counted, no limit", false, true, false, false, false, 0, false, 20, 1, 0},
        {"ticked folder from records", false, false, true, false, false, 0, true, 5, 1, 1},
        {"ticked folder, deleted shown", false, false, true, false, false, 1, true, 21, 3, 2},
        {"ticked folder without rows passed over", false, false, true, true, false, 0, true, 0, 0, 0},
        {"lost-path folder", false, false, false, false, true, 0, true, 11, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Public::DbrList_NTFS = {SampleNtfs()};
        Public::showDelFile = c.showDel;
        Public::MaxPath256 = c.limit;
        ResultModelScope scope;
        QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("N"), QStringLiteral("NTFS"), 0);
        AddChild(part, QStringLiteral("f16"), 16, false, c.tick16 ? Qt::Checked : Qt::Unchecked);
        AddChild(part, QStringLiteral("f17"), 17, false, c.tick17 ? Qt::Checked : Qt::Unchecked);
        QStandardItem* d18 = AddChild(part, QStringLiteral("d18"), 18, true, c.tick18 ? Qt::Checked : Qt::Unchecked);
        // No placeholder means d18 shows no rows at all, so nothing is counted below it.
        if (!c.expand18)
            AddPlaceholder(d18);  // "expand18" here means: an empty folder, no rows at all
        QStandardItem* lost = AddChild(part, QStringLiteral("找不到路径的文件"), 19, true,
                                       c.tickLost ? Qt::Checked : Qt::Unchecked);
        AddPlaceholder(lost);
        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Bytes(), c.bytes);
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(Dirs(), c.dirs);
    }
}

// A record of several names sits in the child list of each folder that
// names it; the copy writes it under each name below the ticked folder, so
// the totals count it as often (folders still once each).
TEST_F(TotalsTest, NtfsFilesCountUnderEveryNameTheCopyWrites)
{
    struct Case {
        const char* what;
        QList<qint32> d18, d12;  // child lists of folder 18 and of folder 12 below it
        qint64 bytes;
        qint32 files;
        qint32 dirs;
    };
    // The second case shows the expected 5 bytes of f10 counted once more when it is listed under
    // folder 12 as well; the third shows a double listing in the same folder counting twice.
    const Case cases[] = {
        {"one name each", {10, 12}, {13}, 5 + 9, 2, 2},
        {"f10 in both folders", {10, 12}, {13, 10}, 5 + 9 + 5, 3, 2},
        {"f10 twice in one folder", {10, 10, 12}, {13}, 5 + 5 + 9, 3, 2},
        {"a folder listed twice is entered once", {10, 12, 12}, {13}, 5 + 9, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        NtfsPartitionInfo n = SampleNtfs();
        // Folder 12 becomes a live folder, so its children count without deleted files being
        // shown.
        n.fileNodeList[12].flags = 3;  // a folder in use
        n.fileNodeList[18].childIndexList = c.d18;
        n.fileNodeList[12].childIndexList = c.d12;
        Public::DbrList_NTFS = {n};
        ResultModelScope scope;
        QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("N"), QStringLiteral("NTFS"), 0);
        // Only d18 is ticked, with a placeholder, so all the counting comes from the child lists
        // set above.
        AddPlaceholder(AddChild(part, QStringLiteral("d18"), 18, true, Qt::Checked));
        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Bytes(), c.bytes);
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(Dirs(), c.dirs);
    }
}

TEST_F(TotalsTest, NtfsPartlyTickedFolderAddsNoFolder)
{
    Public::DbrList_NTFS = {SampleNtfs()};
    ResultModelScope scope;
    QStandardItem* part = AddPartition(scope.model.get(), QStringLiteral("N"), QStringLiteral("NTFS"), 0);
    QStandardItem* d18 = AddChild(part, QStringLiteral("d18"), 18, true, Qt::PartiallyChecked);
    AddChild(d18, QStringLiteral("f10"), 10, false, Qt::Checked);
    AddChild(d18, QStringLiteral("f11"), 11, false, Qt::Unchecked);
    CalculFileSize calc;
    calc.run();
    // Only f10's row is ticked; f11's unticked row adds nothing, and a partly ticked folder is not
    // counted as a folder.
    EXPECT_EQ(Bytes(), 5);
    EXPECT_EQ(Files(), 1);
    EXPECT_EQ(Dirs(), 0);
}

TEST_F(TotalsTest, DamagedChildListsNeitherLoopNorOverflow)
{
    // A folder that lists itself, its parent and indexes outside the list.
    DbrInfoFat32 p;
    p.fileInfoList = {
        MakeEntry<Fat32FileInfo>(QString(), 0, true, false, {1}),
        MakeEntry<Fat32FileInfo>(QStringLiteral("L"), 0, true, false, {1, 0, 2, -5, 999}),
        MakeEntry<Fat32FileInfo>(QStringLiteral("f"), 3, false, false),
    };
    Public::DbrList_FAT32 = {p};
    NtfsPartitionInfo n = SampleNtfs();
    // Lists itself, root 5, f10, a negative index and 4000, which lies past the 20 records.
    n.fileNodeList[18].childIndexList = {18, 5, 10, -1, 4000};
    Public::DbrList_NTFS = {n};
    ResultModelScope scope;
    QStandardItem* fat = AddPartition(scope.model.get(), QStringLiteral("F"), QStringLiteral("FAT32"), 0);
    AddPlaceholder(AddChild(fat, QStringLiteral("L"), 1, true, Qt::Checked));
    // Index 77 lies past the three FAT32 entries. The row adds nothing, and the pass does not fail
    // on it.
    AddChild(fat, QStringLiteral("bad"), 77, false, Qt::Checked);  // index outside the list
    QStandardItem* ntfs = AddPartition(scope.model.get(), QStringLiteral("N"), QStringLiteral("NTFS"), 0);
    AddPlaceholder(AddChild(ntfs, QStringLiteral("d18"), 18, true, Qt::Checked));
    CalculFileSize calc;
    calc.run();
    // FAT32: f once, the root entered once. NTFS: f10 and the root 5 entered
    // once, and f16 below the root; 18 was visited already.
    EXPECT_EQ(Bytes(), 3 + 5 + 10);
    // FAT32 f, NTFS f10 and f16: three files.
    EXPECT_EQ(Files(), 3);
    EXPECT_EQ(Dirs(), 2 + 2);
}

TEST_F(TotalsTest, TypeBranchUsesColumnOne)
{
    ResultModelScope scope;
    QStandardItem* type = AddPartition(scope.model.get(), QStringLiteral("按类型恢复的文件"), Public::fileTypeTag, 0);
    // In the type branch the row's index is not an entry lookup; the size is read from the row's
    // column 1.
    QStandardItem* jpg = AddChild(type, QStringLiteral("jpg"), 0, true, Qt::PartiallyChecked);
    QList<QStandardItem*> a = MakeRow(QStringLiteral("jpg_0.jpg"), 0, false, Qt::Checked);
    // The size is stored in the EditRole of column 1, which the calculation reads for this branch.
    a[1]->setData(QVariant::fromValue<qint64>(1234), Qt::EditRole);
    jpg->appendRow(a);
    QList<QStandardItem*> b = MakeRow(QStringLiteral("jpg_1.jpg"), 1, false, Qt::Unchecked);
    b[1]->setData(QVariant::fromValue<qint64>(99), Qt::EditRole);
    jpg->appendRow(b);
    CalculFileSize calc;
    calc.run();
    EXPECT_EQ(Bytes(), 1234);
    EXPECT_EQ(Files(), 1);
    EXPECT_EQ(Dirs(), 1);
}

TEST_F(TotalsTest, PartitionTotalsAndEndOfScanOnWorker)
{
    Public::DbrList_FAT32 = {SampleFat32()};
    Public::DbrList_Ext4 = {DbrInfoExt()};
    Public::DbrList_NTFS = {SampleNtfs()};
    Public::showDelFile = 1;
    ResultModelScope scope;
    QStandardItemModel* model = scope.model.get();
    QStandardItem* fat = AddPartition(model, QStringLiteral("F"), QStringLiteral("FAT32"), 0);
    AddPlaceholder(AddChild(fat, QStringLiteral("DIR1"), 1, true, Qt::Unchecked));
    AddChild(fat, QStringLiteral("a.txt"), 2, false, Qt::Unchecked);
    QStandardItem* badNtfs = AddPartition(model, QStringLiteral("N"), QStringLiteral("NTFS"), 7);
    // A preset total in column 1. Since the row's partition index 7 is outside the NTFS list, the
    // value must survive untouched.
    model->item(1, 1)->setData(QVariant::fromValue<qint64>(555), Qt::EditRole);
    AddChild(badNtfs, QStringLiteral("x"), 16, false, Qt::Unchecked);
    QStandardItem* badExFat = AddPartition(model, QStringLiteral("E"), QStringLiteral("ExFat"), 3);
    model->item(2, 1)->setData(QVariant::fromValue<qint64>(666), Qt::EditRole);
    AddChild(badExFat, QStringLiteral("y"), 0, false, Qt::Unchecked);
    // A Bitlocker row with no children; its total comes out as 0.
    AddPartition(model, QStringLiteral("B"), QStringLiteral("Bitlocker"), 0);
    QStandardItem* ntfs = AddPartition(model, QStringLiteral("N2"), QStringLiteral("NTFS"), 0);
    AddChild(ntfs, QStringLiteral("f16"), 16, false, Qt::Unchecked);
    AddPlaceholder(AddChild(ntfs, QStringLiteral("d18"), 18, true, Qt::Unchecked));

    // Every check change while the pass runs must find propagation switched off.
    int changes = 0;
    int changesWithPropagation = 0;
    QObject::connect(model, &QStandardItemModel::itemChanged, [&](QStandardItem*) {
        ++changes;
        if (Public::treeUpdateEnabled)
            ++changesWithPropagation;
    });
    Public::treeUpdateEnabled = true;
    EndReceiver receiver;
    CalculFileSize calc;
    // Runs on a worker thread, as in the program. The loop below pumps this thread's events so the
    // worker's queued model updates are applied.
    QThread* worker = QThread::create([&] { calc.showPartitionFileSize(); });
    worker->start();
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    QCoreApplication::processEvents();

    EXPECT_EQ(receiver.ends, 1);
    // Deleted files are shown, so 100 + 200 + 50 + 1000.
    EXPECT_EQ(Column1(model, 0), 1350);  // a.txt, b.bin, del.txt, c.dat
    EXPECT_EQ(Column1(model, 1), 555);   // index outside the NTFS list: untouched
    EXPECT_EQ(Column1(model, 2), 666);   // index outside the exFAT list: untouched
    EXPECT_EQ(Column1(model, 3), 0);     // Bitlocker
    // f16 10, f10 5, f11 7 and f13 9.
    EXPECT_EQ(Column1(model, 4), 10 + 5 + 7 + 9);
    EXPECT_GT(changes, 0);
    // Every check change made during the pass arrived while propagation was off, so none of them
    // started a walk.
    EXPECT_EQ(changesWithPropagation, 0);
    EXPECT_TRUE(Public::treeUpdateEnabled);
    // The tick totals are zero again after the pass, and every row of the two levels checked below
    // is unticked.
    EXPECT_EQ(Public::checkListFileInfo.fileTotalByte, 0);
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* row = model->item(r, 0);
        EXPECT_EQ(row->checkState(), Qt::Unchecked);
        for (int c = 0; c < row->rowCount(); ++c)
            if (row->child(c, 0))
                EXPECT_EQ(row->child(c, 0)->checkState(), Qt::Unchecked);
    }
}

// A model with no rows still gives exactly one end signal.
TEST_F(TotalsTest, EmptyTreeStillEndsOnce)
{
    ResultModelScope scope;
    EndReceiver receiver;
    CalculFileSize calc;
    calc.showPartitionFileSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.ends, 1);
}

TEST_F(TotalsTest, SettingsOverrideEveryTotal)
{
    fixture::TempDir dir;
    QFile ini(dir.file(QStringLiteral("config.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Values written in the [config] section override both the per-partition totals and the totals
    // of ticked files.
    ini.write("[config]\nfileTotalByte=1000\nfileNum=5\n");
    ini.close();
    const QString previous = QDir::currentPath();
    // The calculation looks for config.ini in the working directory, so the directory is switched
    // to the temporary one and restored after the block.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        Public::DbrList_FAT32 = {SampleFat32()};
        ResultModelScope scope;
        AddPartition(scope.model.get(), QStringLiteral("F"), QStringLiteral("FAT32"), 0);
        AddPartition(scope.model.get(), QStringLiteral("B"), QStringLiteral("Bitlocker"), 0);
        EndReceiver receiver;
        CalculFileSize calc;
        calc.showPartitionFileSize();
        EXPECT_EQ(Column1(scope.model.get(), 0), 1000);
        // The Bitlocker row, which would otherwise be 0, shows the configured total too.
        EXPECT_EQ(Column1(scope.model.get(), 1), 1000);
        calc.run();
        EXPECT_EQ(Bytes(), 1000);
        EXPECT_EQ(Files(), 5);
        QCoreApplication::processEvents();
    }
    QDir::setCurrent(previous);
}

// The branch as the end of a scan builds it, every row ticked as the save
// button ticks it: the empty marker rows of its categories and types are no
// files, so the count is that of the files found.
TEST_F(TotalsTest, TypeBranchMarkerRowsAreNoFiles)
{
    struct Case {
        const char* what;
        QHash<QString, QList<CarvedFileInfo>> found;
        qint32 files;
        qint64 bytes;
        // Folders expected: the four category rows plus one for each type found.
        qint32 dirs;  // the four categories and each type
    };
    const Case cases[] = {
        {"nothing found", {}, 0, 0, 4},
        {"two jpg files", {{QStringLiteral("jpg"), {{QStringLiteral("jpg"), 0, 100}, {QStringLiteral("jpg"), 4096, 200}}}}, 2, 300, 5},
    };
    for (const Case& c : cases) {
        ResultModelScope scope;
        typetree::AppendBranch(*scope.model, c.found);
        // The ticks are set directly, with no window connected, so no propagation runs; every row
        // is ticked as the save button would tick it.
        QList<QStandardItem*> pending{scope.model->item(0, 0)};
        while (!pending.isEmpty()) {
            QStandardItem* item = pending.takeLast();
            item->setCheckState(Qt::Checked);
            for (int r = 0; r < item->rowCount(); ++r)
                if (item->child(r, 0))
                    pending.append(item->child(r, 0));
        }
        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Files(), c.files) << c.what;
        EXPECT_EQ(Bytes(), c.bytes) << c.what;
        EXPECT_EQ(Dirs(), c.dirs) << c.what;
    }
}

// A ticked type is copied whole, beyond the 500 rows the branch shows and
// whatever rows of it are ticked: the totals count what the copy writes.
TEST_F(TotalsTest, TypeBranchCountsEveryFileTheCopyWrites)
{
    QList<CarvedFileInfo> many;
    qint64 manyBytes = 0;
    // kShownFiles + 10 files with sizes 100 + i, more than the branch shows as rows.
    for (int i = 0; i < typetree::kShownFiles + 10; ++i) {
        many.append({QStringLiteral("jpg"), qint64(i) * 4096, 100 + i});
        manyBytes += 100 + i;
    }
    struct Case {
        const char* what;
        bool wholeBranch;  // else one file row of the type only
        qint32 files;
        qint64 bytes;
    };
    const Case cases[] = {
        {"every row ticked", true, qint32(many.size()), manyBytes},
        {"one file row ticked", false, qint32(many.size()), manyBytes},
    };
    for (const Case& c : cases) {
        Public::ResetCopyTotals();
        Public::fileTypeHash.clear();
        Public::fileTypeHash.insert(QStringLiteral("jpg"), many);
        ResultModelScope scope;
        typetree::AppendBranch(*scope.model, Public::fileTypeHash);
        QStandardItem* branch = scope.model->item(0, 0);
        if (c.wholeBranch) {
            QList<QStandardItem*> pending{branch};
            while (!pending.isEmpty()) {
                QStandardItem* item = pending.takeLast();
                item->setCheckState(Qt::Checked);
                for (int r = 0; r < item->rowCount(); ++r)
                    if (item->child(r, 0))
                        pending.append(item->child(r, 0));
            }
        } else {
            QStandardItem* pictures = nullptr;
            for (int r = 0; r < branch->rowCount(); ++r)
                if (branch->child(r, 0)->text() == QStringLiteral("图片"))
                    pictures = branch->child(r, 0);
            ASSERT_NE(pictures, nullptr);
            // Under the pictures category, jpg is expected to be the second row; the assertion
            // below checks it.
            QStandardItem* jpg = pictures->child(1, 0);
            ASSERT_EQ(jpg->text(), QStringLiteral("jpg"));
            // Ticks one file row, then marks the type, category and branch partly ticked, as a
            // view click would leave them.
            jpg->child(7, 0)->setCheckState(Qt::Checked);
            for (QStandardItem* folder : {jpg, pictures, branch})
                folder->setCheckState(Qt::PartiallyChecked);
        }
        CalculFileSize calc;
        calc.run();
        EXPECT_EQ(Files(), c.files) << c.what;
        EXPECT_EQ(Bytes(), c.bytes) << c.what;
        // Ticking the whole branch counts its four categories and the jpg type; the single ticked
        // row gives only the 2 expected folders.
        EXPECT_EQ(Dirs(), c.wholeBranch ? 5 : 2) << c.what;
    }
    Public::fileTypeHash.clear();
}
