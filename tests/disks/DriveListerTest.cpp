/*
 * Lists a real temporary directory tree through DriveLister into a twelve-column result model and
 * checks the rows it builds. Each test maps a letter or passes a path, and publishes its local
 * model on Public::resultModel for the listing calls. It clears that pointer before inspecting
 * rows, so the global never outlives the model. SystemScope empties the letter map around each
 * test.
 */
#include "DiskTestUtil.h"
#include "support/Fixture.h"

#include "core/DriveLister.h"

#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE returns only from this void helper, so a failed open skips the write while the
// calling test goes on.
void WriteFile(const QString& path, int bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

}  // namespace

TEST(DriveLister, ListsAMappedDriveWithTotalsAndGuardsLinks)
{
    fixture::TempDir tmp;
    disktest::SystemScope system;
    const QString root = tmp.file("mnt");
    QDir().mkpath(root + "/sub/deeper");
    QDir().mkpath(root + "/empty");
    WriteFile(root + "/a.txt", 100);
    WriteFile(root + "/.hidden", 20);
    WriteFile(root + "/sub/b.jpg", 300);
    WriteFile(root + "/sub/deeper/c.bin", 4000);
    ASSERT_TRUE(QFile::link(root, root + "/sub/loop"));  // a link back to the drive root
    platform::VolumeMapEntry e;
    e.letter = 'P';
    e.mountPoint = root.toStdString();
    // Letter P now resolves to root, so ShowDriveDirTree("P") lists that directory.
    platform::SetVolumeMap({e});

    QStandardItemModel model(0, 12);
    Public::resultModel = &model;
    DriveLister lister;
    lister.ShowDriveDirTree("P");
    lister.ShowDriveDirTree("P");  // a second listing adds a second row
    Public::resultModel = nullptr;

    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0, 0)->text(), "P:/");
    EXPECT_EQ(model.item(0, 8)->text(), "Bitlocker");
    // 4420 is 100 + 20 + 300 + 4000, each of the four files counted once; nothing is added through
    // the loop link.
    EXPECT_EQ(model.item(0, 1)->data(Qt::EditRole).toLongLong(), 4420);
    EXPECT_EQ(model.item(1, 1)->data(Qt::EditRole).toLongLong(), 4420);
    QStandardItem* drive = model.item(0, 0);
    ASSERT_EQ(drive->rowCount(), 4);
    // Folders first, then by name; hidden entries too.
    EXPECT_EQ(drive->child(0)->text(), "empty");
    EXPECT_EQ(drive->child(1)->text(), "sub");
    EXPECT_EQ(drive->child(2)->text(), ".hidden");
    EXPECT_EQ(drive->child(3)->text(), "a.txt");
    EXPECT_EQ(drive->child(0)->rowCount(), 0);
    EXPECT_EQ(drive->child(3, 1)->data(Qt::EditRole).toLongLong(), 100);
    // UserRole carries the entry's full path on disk.
    EXPECT_EQ(drive->child(3)->data(Qt::UserRole).toString(), root + "/a.txt");
    EXPECT_TRUE(drive->child(3)->isCheckable());
    EXPECT_EQ(drive->child(3)->icon().cacheKey(), Public::FileTypeIcon("a.txt").cacheKey())
        << "a file shows the icon of its type";
    EXPECT_FALSE(drive->child(1, 11)->text().isEmpty()) << "folder times are filled";
    QStandardItem* sub = drive->child(1);
    ASSERT_EQ(sub->rowCount(), 3);  // deeper, loop (shown, not followed), b.jpg
    EXPECT_EQ(sub->child(1)->text(), "loop");
    // The link gets no children, which keeps the listing from walking back into the root without
    // end.
    EXPECT_EQ(sub->child(1)->rowCount(), 0);
}

TEST(DriveLister, LongTextIsThePathAndUnmappedLetterListsNothing)
{
    fixture::TempDir tmp;
    disktest::SystemScope system;
    WriteFile(tmp.file("one.txt"), 7);
    QStandardItemModel model(0, 12);
    Public::resultModel = &model;
    DriveLister lister;
    // A longer argument is taken as a path and shown unchanged as the row text, while Q has no
    // mapping and yields a childless Q:/ row with total 0.
    lister.ShowDriveDirTree(tmp.path());
    lister.ShowDriveDirTree("Q");
    Public::resultModel = nullptr;
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0, 0)->text(), tmp.path());
    EXPECT_EQ(model.item(0, 1)->data(Qt::EditRole).toLongLong(), 7);
    EXPECT_EQ(model.item(1, 0)->text(), "Q:/");
    EXPECT_EQ(model.item(1, 0)->rowCount(), 0);
    EXPECT_EQ(model.item(1, 1)->data(Qt::EditRole).toLongLong(), 0);
}
