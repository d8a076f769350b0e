// The totals of the copy of one chosen row: what that copy writes (the row
// and what is ticked under it), not every ticked file of the result tree, so
// a copy that came out whole ends with its counters equal (n/n files, x/x
// bytes). Real disks made by the tools (FAT32, ext4, ext3) and the committed
// NTFS and exFAT fixtures, scanned with everything ticked; the oracle is
// what went in, and what the copy wrote.
#include "CopyFixture.h"

#include "recover/CalculFileSize.h"
#include "scan/ImageFixtures.h"
#include "support/CopyScene.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

using namespace copytest;

namespace {

// Files and bytes.
struct Count {
    int files = 0;
    qint64 bytes = 0;
    bool operator==(const Count& o) const { return files == o.files && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Count& c) { return os << c.files << " files, " << c.bytes << " bytes"; }

// Every file written below root.
Count WrittenCount(const QString& root)
{
    Count c;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ++c.files;
        c.bytes += QFileInfo(it.next()).size();
    }
    return c;
}

// The files of tree below prefix ("" for all), without those below any of left.
Count TreeCount(const QMap<QString, QByteArray>& tree, const QString& prefix, const QStringList& left = {})
{
    Count c;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        bool out = false;
        for (const QString& l : left)
            out = out || it.key().startsWith(l);
        if (out)
            continue;
        ++c.files;
        c.bytes += it.value().size();
    }
    return c;
}

// The copy page's totals and what it counted copied.
Count Totals()
{
    return {Public::checkListFileInfo.copyFileNum.load(), Public::checkListFileInfo.fileTotalByte.load()};
}
Count Copied()
{
    return {Public::checkListFileInfo.copiedFileNum.load(), Public::checkListFileInfo.copiedByte.load()};
}

struct Scene {
    fixture::TempDir dir;
    std::unique_ptr<CopyScene> scene;
    testmodel::CopyWindow window;
    int saves = 0;

    bool scan(const QString& disk, qint64 partSectors, VolumeCount volumes)
    {
        scene = std::make_unique<CopyScene>(disk, partSectors, dir.file("save0"), volumes);
        return scene->scan();
    }
    QStandardItem* top() const { return scene->model.model->item(0, 0); }
    // The one row copied into a fresh save folder; that folder.
    QString copy(QStandardItem* row)
    {
        const QString save = dir.file(QStringLiteral("save%1").arg(++saves));
        EXPECT_TRUE(QDir().mkpath(save));
        testmodel::ResetCopyState(save + QLatin1Char('/'));
        EXPECT_TRUE(RunOneItemCopy(window, row));
        return save;
    }
};

// A partition row with a folder left unticked below it, the ticks above it following.
void Untick(QStandardItem* row)
{
    Public::treeUpdateEnabled = false;
    Public::SetCheckStateRecursive(row, false);
    QList<QStandardItem*> stack{row};
    while (!stack.isEmpty()) {
        QStandardItem* item = stack.takeLast();
        item->setCheckState(Qt::Unchecked);
        for (int r = 0; r < item->rowCount(); ++r)
            if (item->child(r, 0))
                stack.append(item->child(r, 0));
    }
    for (QStandardItem* up = row->parent(); up; up = up->parent())
        up->setCheckState(Qt::PartiallyChecked);
    Public::treeUpdateEnabled = true;
}

TEST(ChosenRowTotals, AListedRowTotalsWhatItsCopyWrites)
{
    const QMap<QString, QByteArray> tree{
        {"top.bin", images::PatternBytes(5000, 1)},
        {"夹/内.txt", images::PatternBytes(1000, 2)},
        {"夹/子/深.bin", images::PatternBytes(300 * 1024 + 10, 3)},
        {"其他/别的.bin", images::PatternBytes(70000, 4)},
    };
    constexpr qint64 kSectors = 131072;
    for (const char* fs : {"fat32", "ext4", "ext3"}) {
        SCOPED_TRACE(fs);
        Scene s;
        const QString src = s.dir.file("src");
        ASSERT_TRUE(images::WriteTree(src, tree));
        const QString disk = images::MakeFilledDisk(s.dir, QLatin1String(fs), src, kSectors);
        ASSERT_FALSE(disk.isEmpty());
        ASSERT_TRUE(s.scan(disk, kSectors, QLatin1String(fs) == QLatin1String("fat32") ? FatVolumes : ExtVolumes));

        struct Case {
            const char* what;
            QString row;       // empty: the partition row
            QString untick;    // a row left unticked first, or empty
            Count want;
        };
        const Case cases[] = {
            {"a folder row", "夹", "", TreeCount(tree, "夹/")},
            {"a file row", "top.bin", "", TreeCount(tree, "top.bin")},
            {"the partition row", "", "", TreeCount(tree, "")},
            {"the partition row, a folder unticked", "", "其他", TreeCount(tree, "", {"其他/"})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (!c.untick.isEmpty()) {
                QStandardItem* u = FindRow(s.top(), c.untick);
                ASSERT_NE(u, nullptr);
                Untick(u);
            }
            QStandardItem* row = c.row.isEmpty() ? s.top() : FindRow(s.top(), c.row);
            ASSERT_NE(row, nullptr);
            const QString save = s.copy(row);
            EXPECT_TRUE(Public::badFileList.isEmpty());
            EXPECT_EQ(WrittenCount(save), c.want) << "what went in below the row came out";
            EXPECT_EQ(Totals(), c.want) << "the totals are the row's, not the whole ticked tree's";
            EXPECT_EQ(Copied(), Totals()) << "a whole copy ends at n/n and x/x";
            EXPECT_EQ(Public::checkListFileInfo.sizeText.get(), Public::FileSizeText(c.want.bytes));
        }
    }
}

// The NTFS rows of the committed fixture (a folder, the partition) and the
// exFAT fixture's folder: the totals are what the copy writes.
TEST(ChosenRowTotals, NtfsAndExFatRowsTotalWhatTheirCopyWrites)
{
    struct Case {
        const char* fixture;
        VolumeCount volumes;
        QString row;  // empty: the partition row
    };
    const Case cases[] = {
        {"ntfs/ntfs4k.img.xz", NtfsVolumes, QStringLiteral("资料")},
        {"ntfs/ntfs4k.img.xz", NtfsVolumes, QString()},
        {"exfat/exfat4k.img.xz", FatVolumes, QStringLiteral("中文目录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.row.toStdString());
        Scene s;
        const fixture::ToolResult xz =
            fixture::Run("xz", {"-dc", QStringLiteral(RECOVER_FIXTURE_DIR "/") + QLatin1String(c.fixture)});
        ASSERT_EQ(xz.exitCode, 0);
        const QString part = s.dir.file("part.img");
        ASSERT_TRUE(fixture::WriteWholeFile(part, xz.out));
        const qint64 sectors = xz.out.size() / 512;
        const QString disk = images::MakeDisk(s.dir, part, sectors, "7");
        ASSERT_FALSE(disk.isEmpty());
        ASSERT_TRUE(s.scan(disk, sectors, c.volumes));
        QStandardItem* row = c.row.isEmpty() ? s.top() : FindRow(s.top(), c.row);
        ASSERT_NE(row, nullptr);
        // The whole ticked tree holds more than the row.
        CalculFileSize whole;
        Public::ResetCopyTotals();
        whole.calculCheckedSize();
        const Count ticked = Totals();

        const QString save = s.copy(row);
        EXPECT_TRUE(Public::badFileList.isEmpty());
        const Count written = WrittenCount(save);
        ASSERT_GT(written.files, 0);
        EXPECT_EQ(Totals(), written);
        EXPECT_EQ(Copied(), written);
        if (!c.row.isEmpty())
            EXPECT_LT(written.files, ticked.files);
    }
}

}  // namespace
