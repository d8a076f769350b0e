// The disk list: the gap rules over listed numbers, and the list the window
// builds from a real three-partition disk and two blank disks.
#include "DiskListWindow.h"
#include "core/AppPaths.h"
#include "ui/DiskTreeRows.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <gtest/gtest.h>

using disktree::ChildRow;
using disktree::RowKind;

namespace {

// Builds a partition record with only its start and size set, which is all the gap cases vary;
// every other field keeps its default.
PartitionInfo Part(qint64 start, qint64 size)
{
    PartitionInfo p;
    p.partitionStartSector = start;
    p.partitionSizeSec = size;
    return p;
}

// One expected child row: its kind, first sector and length in sectors, compared field by field
// with what ChildRows returns.
struct Expected {
    RowKind kind;
    qint64 start;
    qint64 size;
};

TEST(DiskTreeRows, GapRules)
{
    // The cases pin the threshold without naming its value: a blank disk of 2,000,000 sectors gets
    // no row and one of 3,000,000 gets a free row, so kMinShownGap lies between the two.
    const qint64 G = disktree::kMinShownGap;
    // Used as both start and size so that start + size overflows qint64; the expected rows hold no
    // free row made from such a wrapped sum.
    const qint64 big = std::numeric_limits<qint64>::max();
    struct Case {
        const char* name;
        qint64 total;
        QList<PartitionInfo> parts;
        QList<Expected> rows;
    } cases[] = {
        {"first at 2048: no gap row", 10000000, {Part(2048, 409600)},
         {{RowKind::Partition, 2048, 409600}, {RowKind::FreeSpace, 411648, 10000000 - 411648}}},
        {"first at 1 GiB + 1 sector", 3000000, {Part(G + 1, 100)},
         {{RowKind::FreeSpace, 0, G + 1}, {RowKind::Partition, G + 1, 100}}},
        {"first at exactly 1 GiB", 3000000, {Part(G, 100)}, {{RowKind::Partition, G, 100}}},
        {"first starts past the disk", 3000000, {Part(G + 5000000, 100)}, {{RowKind::Partition, G + 5000000, 100}}},
        {"gap of exactly 1 GiB", 2048 + 100 + G + 100, {Part(2048, 100), Part(2148 + G, 100)},
         {{RowKind::Partition, 2048, 100}, {RowKind::Partition, 2148 + G, 100}}},
        {"gap of 1 GiB + 1", 2048 + 100 + G + 101, {Part(2048, 100), Part(2149 + G, 100)},
         {{RowKind::Partition, 2048, 100}, {RowKind::FreeSpace, 2148, G + 1}, {RowKind::Partition, 2149 + G, 100}}},
        {"overlapping partitions", 4000000, {Part(2048, 3000000), Part(4096, 100)},
         {{RowKind::Partition, 2048, 3000000}, {RowKind::Partition, 4096, 100}}},
        {"no partitions, 3,000,000 sectors", 3000000, {}, {{RowKind::FreeSpace, 0, 3000000}}},
        {"no partitions, 2,000,000 sectors", 2000000, {}, {}},
        {"a partition past the disk end", 3000000, {Part(2048, 5000000)}, {{RowKind::Partition, 2048, 5000000}}},
        {"hostile sizes wrap without a row", 3000000, {Part(2048, big), Part(big, big)},
         {{RowKind::Partition, 2048, big}, {RowKind::Partition, big, big}}},
    };
    // The case name goes into every message, so a failure names the case and the row it stopped
    // at.
    for (const Case& c : cases) {
        // For the first case the partition ends at 2048 + 409600 = 411648. The 2048 sectors before
        // it are under the threshold, so they get no row. The 10000000 - 411648 = 9588352 sectors
        // after it are over the threshold, so a Partition row and then one trailing FreeSpace row
        // come back.
        const QList<ChildRow> rows = disktree::ChildRows(c.total, c.parts);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        // Rows are compared in order, so a free row must sit between the partitions it separates.
        // In "gap of 1 GiB + 1" it starts at 2148, the first partition's end, and is G + 1 long. A
        // gap of exactly G gives no row, so only a gap strictly above the threshold is listed.
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].kind, c.rows[i].kind) << c.name << " row " << i;
            EXPECT_EQ(rows[i].start, c.rows[i].start) << c.name << " row " << i;
            EXPECT_EQ(rows[i].size, c.rows[i].size) << c.name << " row " << i;
        }
    }
}

// Reads the display text of the first five columns of the index's row under the same parent, so
// disk rows and partition rows are compared the same way.
QStringList Cells(QStandardItemModel* model, const QModelIndex& index)
{
    QStringList cells;
    for (int c = 0; c < 5; ++c)
        cells << model->index(index.row(), c, index.parent()).data().toString();
    return cells;
}

// Reads the foreground colour of the cell at the given column of the index's row; it goes through
// itemFromIndex, so that cell must hold an item.
QColor Foreground(QStandardItemModel* model, const QModelIndex& index, int column)
{
    return model->itemFromIndex(model->index(index.row(), column, index.parent()))->foreground().color();
}

TEST(DiskList, RealDisksWithPartitionsGapsAndLetters)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    const QString mount = f.dir.file(QStringLiteral("mntE"));
    ASSERT_TRUE(QDir().mkpath(mount));
    platform::VolumeMapEntry e;
    e.letter = 'E';
    e.disk = 0;
    e.startOffset = disklist::kFatStart * 512;
    e.length = disklist::kFatSectors * 512;
    e.mountPoint = mount.toStdString();
    // Maps letter E to the FAT32 partition by its byte range on disk 0 (its sector start and count
    // times 512), so that partition's row can carry the letter; the map is set before open() so
    // the first listing sees it.
    platform::SetVolumeMap({e});
    f.open();

    QStandardItemModel* model = f.listModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->parent(), f.list()) << "the view owns its disk model";
    const QStringList headers = {"设备名称", "设备大小", "盘序", "分区起始扇区号", "大小扇区数"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // Only the name and size columns show; the disk number, start sector and sector count stay in
    // the model, hidden.
    for (int c = 2; c <= 4; ++c)
        EXPECT_TRUE(f.list()->isColumnHidden(c)) << c;
    EXPECT_EQ(f.list()->iconSize(), QSize(50, 50));
    EXPECT_EQ(f.list()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Three disks are listed: the partitioned image and two blank ones, matching the global disk
    // list entry for entry.
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(Public::diskInfoList.size(), 3);
    const QModelIndex disk0 = model->index(0, 0);
    // The disk row's cells: the label with the disk's model, its size text, disk number 0, an
    // empty start cell and the total sector count.
    EXPECT_EQ(Cells(model, disk0),
              (QStringList{QStringLiteral("磁盘0: %1").arg(Public::diskInfoList[0].diskModel),
                           Public::diskInfoList[0].sizeText, "0", "", QString::number(Public::diskInfoList[0].totalSec)}));
    // Column 3 is left out: it is the empty start cell of a disk row.
    for (int c : {0, 1, 2, 4})
        EXPECT_EQ(Foreground(model, disk0, c), QColor(255, 0, 0)) << c;
    EXPECT_TRUE(f.list()->isExpanded(disk0));

        using disklist::kFatSectors;
    using disklist::kFatStart;
    using disklist::kNtfsSectors;
    using disklist::kNtfsStart;
    using disklist::kRawSectors;
    using disklist::kRawStart;
    // Sectors between the end of the FAT32 partition and the start of the NTFS one; the expected
    // list has a free row there, so this gap exceeds kMinShownGap.
    const qint64 gap = kNtfsStart - (kFatStart + kFatSectors);
    // The listed size comes from the disk's geometry, a little over the image's.
    const qint64 total0 = Public::diskInfoList[0].totalSec;
    ASSERT_GE(total0, disklist::kDiskSectors);
    // The space after the last partition up to the listed total, which the expected list shows as
    // the final free row.
    const qint64 tail = total0 - (kRawStart + kRawSectors);
    const QList<QStringList> children = {
        {"DATA(E:)", Public::SectorsToSizeText(kFatSectors), "", QString::number(kFatStart), QString::number(kFatSectors)},
        {"空闲空间", Public::SectorsToSizeText(gap), "", QString::number(kFatStart + kFatSectors), QString::number(gap)},
        {"Work", Public::SectorsToSizeText(kNtfsSectors), "", QString::number(kNtfsStart), QString::number(kNtfsSectors)},
        // The gap before it is exactly 1 GiB: no row.
        {"未命名_1", Public::SectorsToSizeText(kRawSectors), "", QString::number(kRawStart), QString::number(kRawSectors)},
        {"空闲空间", Public::SectorsToSizeText(tail), "", QString::number(kRawStart + kRawSectors), QString::number(tail)},
    };
    // Five children in disk order: each partition, a free row for the gap after DATA(E:), and the
    // free tail.
    ASSERT_EQ(model->rowCount(disk0), children.size());
    for (int i = 0; i < children.size(); ++i) {
        const QModelIndex child = model->index(i, 0, disk0);
        EXPECT_EQ(Cells(model, child), children[i]) << i;
        // Free rows are told apart by their name. They must be a fixed green and partitions black,
        // checked on every column except the empty disk-number one.
        const bool free = children[i][0] == QStringLiteral("空闲空间");
        for (int c : {0, 1, 3, 4})
            EXPECT_EQ(Foreground(model, child, c), free ? QColor(25, 198, 76) : QColor(Qt::black)) << i << " " << c;
    }

    // A blank disk over 1 GiB is one free row; one under it has none.
    const QModelIndex disk1 = model->index(1, 0);
    // Disk 1's one child spans the whole disk from sector 0.
    ASSERT_EQ(model->rowCount(disk1), 1);
    const qint64 total1 = Public::diskInfoList[1].totalSec;
    EXPECT_EQ(Cells(model, model->index(0, 0, disk1)),
              (QStringList{"空闲空间", Public::SectorsToSizeText(quint64(total1)), "", "0", QString::number(total1)}));
    // Disk 2 is no larger than the threshold, so even its whole span makes no free row.
    EXPECT_LE(Public::diskInfoList[2].totalSec, disktree::kMinShownGap);
    EXPECT_EQ(model->rowCount(model->index(2, 0)), 0);

    // The refresh button lists the disks again: the letter is gone, the old
    // model too; the columns keep their widths, whatever the view's width now.
    QPointer<QStandardItemModel> old(model);
    platform::ClearVolumeMap();
    // The view is widened and events are processed before the widths are read, so a refresh that
    // sized columns from the new width would show as a change.
    f.w->resize(f.w->width() + 300, f.w->height());
    QCoreApplication::processEvents();
    const int width0 = f.list()->columnWidth(0);
    const int width1 = f.list()->columnWidth(1);
    f.get<QPushButton>("pushButton_Refresh")->click();
    // Flushes deferred deletions, so a model released with deleteLater is gone before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "a replaced disk model is deleted";
    // With the volume map cleared, the FAT32 row lists by its label alone.
    ASSERT_TRUE(f.row("DATA").isValid());
    EXPECT_FALSE(f.row("DATA(E:)").isValid());
    EXPECT_EQ(f.list()->columnWidth(0), width0);
    EXPECT_EQ(f.list()->columnWidth(1), width1);

    // The re-selection window asks for a fresh list by name, queued.
    platform::SetVolumeMap({e});
    // The call is queued by name, so it only runs in processEvents below; invokeMethod returns
    // false if no invokable member of that name takes a bool.
    ASSERT_TRUE(QMetaObject::invokeMethod(f.w.get(), "PartitionInforToTree", Qt::QueuedConnection, Q_ARG(bool, true)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.row("DATA(E:)").isValid());
}

TEST(DiskList, ListedRecordRulesVirtualNameUnnamedAndNoModelSpecialCase)
{
    disklist::ListWindow f;
    ASSERT_TRUE(f.ready());
    f.open();
    {
        // The settings object sits in its own block so it is destroyed, writing the value out,
        // before ReadConfig reads the file.
        QSettings settings(paths::ConfigFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("config/VirtualDiskName"), QStringLiteral("我的虚拟盘"));
    }
    f.w->ReadConfig();

    // Builds a disk record whose size text comes from the same formatter the window uses, so the
    // size column can be compared exactly.
    auto disk = [](int n, const QString& model, qint64 sectors) {
        DiskInfo d;
        d.diskNum = n;
        d.diskModel = model;
        d.totalSec = sectors;
        d.sizeText = Public::SectorsToSizeText(quint64(sectors));
        return d;
    };
    // Disk 2's partition has no label and a letter text with no letter in it.
    PartitionInfo bare = Part(2048, 409600);
    bare.diskNum = 2;
    bare.driveLetter = QStringLiteral("(:)");
    PartitionInfo ssd = Part(2048, 1000000);
    ssd.diskNum = 3;
    ssd.volumeLabel = QStringLiteral("系统");
    ssd.driveLetter = QStringLiteral("(C:)");
    // Disk 0's model ends in four blanks and disk 1's does not; only the first is replaced by the
    // configured name. Disk 3's model starts with a bracket.
    Public::diskInfoList = {disk(0, QStringLiteral("Msft     Virtual Disk    "), 1000000),
                            disk(1, QStringLiteral("Msft     Virtual Disk"), 1000000), disk(2, QStringLiteral("Plain"), 500000),
                            disk(3, QStringLiteral("( WD Blue SN570 1TB SSD"), 1953525168)};
    Public::partitionInfoList = {bare, ssd};
    // Called directly with false, after the global lists were replaced, so the tree is built from
    // the records just placed there.
    f.w->PartitionInforToTree(false);

    QStandardItemModel* model = f.listModel();
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("磁盘0: 我的虚拟盘"));
    EXPECT_EQ(Public::diskInfoList[0].diskModel, QStringLiteral("我的虚拟盘")) << "the name stays in the list";
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("磁盘1: Msft     Virtual Disk"))
        << "without its four trailing blanks the model is not replaced";
    const QModelIndex plain = model->index(2, 0);
    // The partition ends at 411648 and the disk at 500000; the 88352-sector tail is under the
    // threshold, so the partition is the only child.
    ASSERT_EQ(model->rowCount(plain), 1);
    EXPECT_EQ(model->index(0, 0, plain).data().toString(), QStringLiteral("未命名"));
    // Building the tree rewrites the listed record itself: the letter text without a letter is
    // cleared and the empty label becomes the unnamed text.
    EXPECT_EQ(Public::partitionInfoList[0].driveLetter, QString());
    EXPECT_EQ(Public::partitionInfoList[0].volumeLabel, QStringLiteral("未命名"));
    // No disk model is special: the real partitions and size show.
    const QModelIndex ssdRow = model->index(3, 0);
    EXPECT_EQ(model->index(3, 1).data().toString(), Public::SectorsToSizeText(1953525168));
    // The partition ends at 1002048 of 1953525168 sectors, so the tail is far above the threshold
    // and a free row follows it.
    ASSERT_EQ(model->rowCount(ssdRow), 2);
    EXPECT_EQ(model->index(0, 0, ssdRow).data().toString(), QStringLiteral("系统(C:)"));
    EXPECT_EQ(model->index(1, 0, ssdRow).data().toString(), QStringLiteral("空闲空间"));
}

}  // namespace
