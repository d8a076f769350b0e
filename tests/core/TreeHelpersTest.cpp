/*
 * Tests the tree and copy helpers on Public against small hand-built item models and widgets. Each
 * model test publishes its own twelve-column QStandardItemModel through ModelScope and fills it
 * with rows from Row. The helpers then read that model through the shared Public::resultModel
 * pointer. Other tests set Public's shared widget pointers, copy totals or disk handle, and clear
 * them again at the end so later tests start from null or zero. The signature test writes a disk
 * image, registers it as disk 0 and opens a handle before CheckFileSignature can read any sector.
 */
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QWidget>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Publishes a fresh result model for one test and withdraws it after.
class ModelScope {
public:
    // The model starts with no rows and twelve columns, the width Row fills by default.
    ModelScope() : model(0, 12)
    {
        // Saving the old pointer lets consecutive or nested scopes put back whatever was published
        // before, null included.
        m_previous = Public::resultModel;
        Public::resultModel = &model;
    }
    // The destructor body runs before the member model is destroyed, so the global pointer is
    // switched back while the model still exists.
    ~ModelScope() { Public::resultModel = m_previous; }
    QStandardItemModel model;

private:
    QStandardItemModel* m_previous;
};

// Builds one row of new items: column 0 holds the given text and columns 1 to columns-1 hold c1,
// c2 and so on, so a twelve-column row ends with c11. Once the row is passed to appendRow, the
// model or parent item owns the items.
QList<QStandardItem*> Row(const QString& text, int columns = 12)
{
    QList<QStandardItem*> row;
    row << new QStandardItem(text);
    for (int c = 1; c < columns; ++c)
        row << new QStandardItem(QStringLiteral("c%1").arg(c));
    return row;
}

}  // namespace

TEST(TreeHelpers, TopLevelItemFindsColumnZeroOfThePartitionRow)
{
    ModelScope scope;
    scope.model.appendRow(Row("NTFS"));
    const QList<QStandardItem*> part = Row("FAT32");
    scope.model.appendRow(part);
    const QList<QStandardItem*> dir = Row("dir");
    part[0]->appendRow(dir);
    const QList<QStandardItem*> file = Row("file.txt");
    dir[0]->appendRow(file);
    // file[3] sits two levels below the partition row and in column 3, yet the helper is expected
    // to climb to the top-level row and return its column 0 item.
    EXPECT_EQ(Public::TopLevelItem(file[3]), part[0]);
    EXPECT_EQ(Public::TopLevelItem(file[0]), part[0]);
    EXPECT_EQ(Public::TopLevelItem(dir[0]), part[0]);
    EXPECT_EQ(Public::TopLevelItem(part[5]), part[0]) << "a top-level item in another column";
    EXPECT_EQ(Public::TopLevelItem(part[0]), part[0]);
    // Null input gives null back, and an item in no model counts as its own top-level item.
    EXPECT_EQ(Public::TopLevelItem(nullptr), nullptr);
    QStandardItem loose("x");
    EXPECT_EQ(Public::TopLevelItem(&loose), &loose);
}

TEST(TreeHelpers, IsUnderTypeRecoveryFolderTestsAncestorsOnly)
{
    ModelScope scope;
    // The top row carries the exact folder name the helper looks for, and a second copy of the
    // name is placed below the NTFS row to show that depth does not matter.
    const QList<QStandardItem*> typeRoot = Row("按类型恢复的文件");
    scope.model.appendRow(typeRoot);
    const QList<QStandardItem*> jpg = Row("jpg");
    typeRoot[0]->appendRow(jpg);
    const QList<QStandardItem*> photo = Row("jpg_1.jpg");
    jpg[0]->appendRow(photo);
    const QList<QStandardItem*> other = Row("NTFS");
    scope.model.appendRow(other);
    const QList<QStandardItem*> nested = Row("按类型恢复的文件");  // a folder of that name deep inside
    other[0]->appendRow(nested);
    const QList<QStandardItem*> inNested = Row("a.txt");
    nested[0]->appendRow(inNested);
    const QList<QStandardItem*> plain = Row("b.txt");
    other[0]->appendRow(plain);

    EXPECT_TRUE(Public::IsUnderTypeRecoveryFolder(photo[0]));
    // Any column of a row below the folder counts, as photo[2] shows.
    EXPECT_TRUE(Public::IsUnderTypeRecoveryFolder(photo[2]));
    EXPECT_TRUE(Public::IsUnderTypeRecoveryFolder(jpg[0]));
    EXPECT_FALSE(Public::IsUnderTypeRecoveryFolder(typeRoot[0])) << "the item itself is not tested";
    // The nested folder is not top-level, yet a.txt below it still counts, so any ancestor with
    // that text qualifies.
    EXPECT_TRUE(Public::IsUnderTypeRecoveryFolder(inNested[0]));
    EXPECT_FALSE(Public::IsUnderTypeRecoveryFolder(plain[0]));
    EXPECT_FALSE(Public::IsUnderTypeRecoveryFolder(nullptr));
    // Compared case-sensitively and whole.
    typeRoot[0]->setText("按类型恢复的文件 ");
    // With a trailing blank on the top folder, photo has no matching ancestor left.
    EXPECT_FALSE(Public::IsUnderTypeRecoveryFolder(photo[0]));
}

TEST(TreeHelpers, SanitizeFileName)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a?b:c/d\\e*f<g>h|i", "a_bcdefghi"},
        {"say \"hi\".txt", "say \"hi\".txt"},
        {"C:", "C"},
        {"??", "__"},
        {"", ""},
        {"照片.jpg", "照片.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Public::SanitizeFileName(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(TreeHelpers, IsValidFileName)
{
    // cut drops the extension before the check, so "ok.a?b" cut is valid because the ? lies in the
    // dropped part, while "a?b.txt" stays invalid.
    const struct {
        const char* name;
        bool cut;
        bool valid;
    } cases[] = {
        {"report", false, true},
        {"console", false, false},
        {"Console.txt", true, false},
        {"report.con", true, true},   // the extension is cut away first
        {"report.con", false, false},
        {"com1", false, false},
        {"com0", false, true},
        {"lpt9.doc", true, false},
        {"nul", false, false},
        {"a\"b", false, false},
        {"a|b", false, false},
        {"", false, false},
        {"", true, false},
        {"noext", true, true},        // cut to the empty text, which holds nothing forbidden
        {"a?b.txt", true, false},
        {"ok.a?b", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Public::IsValidFileName(QString::fromUtf8(c.name), c.cut), c.valid)
            << c.name << " cut=" << c.cut;
}

TEST(TreeHelpers, UniqueTopLevelName)
{
    ModelScope scope;
    // With an empty model the name comes back unchanged.
    EXPECT_EQ(Public::UniqueTopLevelName("NTFS").toStdString(), "NTFS");
    scope.model.appendRow(Row("NTFS"));
    scope.model.appendRow(Row("A"));
    scope.model.appendRow(Row("NTFS_4"));
    // With three rows, the expected names fit a suffix of _ plus one more than the row count (4
    // here), added again while the result is taken: NTFS becomes NTFS_4, which the third row
    // holds, and then NTFS_4_4.
    EXPECT_EQ(Public::UniqueTopLevelName("NTFS").toStdString(), "NTFS_4_4");
    EXPECT_EQ(Public::UniqueTopLevelName("A").toStdString(), "A_4");
    EXPECT_EQ(Public::UniqueTopLevelName("FAT32").toStdString(), "FAT32");
    // With no published model there is nothing to clash with, and ModelScope still restores its
    // saved pointer on exit.
    Public::resultModel = nullptr;
    EXPECT_EQ(Public::UniqueTopLevelName("NTFS").toStdString(), "NTFS");
}

// A name is never given twice, whatever the rows hold, and the rows are
// followed as they come, go and change their text.
TEST(TreeHelpers, UniqueTopLevelNameFollowsTheRows)
{
    ModelScope scope;
    scope.model.appendRow(Row("A_3"));
    scope.model.appendRow(Row("A"));
    // Two rows give the suffix _3, and A_3 is taken, so A_3_3 follows.
    EXPECT_EQ(Public::UniqueTopLevelName("A").toStdString(), "A_3_3");
    scope.model.removeRow(0);
    // After row 0 goes, one row remains, so the suffix drops to _2.
    EXPECT_EQ(Public::UniqueTopLevelName("A").toStdString(), "A_2");
    scope.model.item(0, 0)->setText("B");
    // Renaming the last A row frees the plain name again.
    EXPECT_EQ(Public::UniqueTopLevelName("A").toStdString(), "A");
    // Rows under a partition row are not top-level names.
    scope.model.item(0, 0)->appendRow(Row("C"));
    EXPECT_EQ(Public::UniqueTopLevelName("C").toStdString(), "C");
    // Many rows of one name, as a disk full of superblock copies gives: all distinct.
    QSet<QString> names;
    // Each name is appended as a row before the next call, so every call must account for all
    // earlier results while the suffix changes with the growing row count.
    for (int i = 0; i < 3000; ++i) {
        const QString name = Public::UniqueTopLevelName(QStringLiteral("Ext4分区"));
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
        names.insert(name);
        scope.model.appendRow(Row(name));
    }
    // clear also removes the columns set up by ModelScope, and with no top-level rows the plain
    // name comes back.
    scope.model.clear();
    EXPECT_EQ(Public::UniqueTopLevelName("B").toStdString(), "B");
}

TEST(TreeHelpers, SetCheckStateRecursiveReachesDirectChildrenOnly)
{
    ModelScope scope;
    const QList<QStandardItem*> part = Row("FAT32");
    scope.model.appendRow(part);
    const QList<QStandardItem*> a = Row("a");
    const QList<QStandardItem*> b = Row("b");
    part[0]->appendRow(a);
    part[0]->appendRow(b);
    const QList<QStandardItem*> grand = Row("g");
    a[0]->appendRow(grand);

    // Checking part sets part, a and b, but leaves g, one level further down, with no check state
    // at all.
    Public::SetCheckStateRecursive(part[0], true);
    EXPECT_EQ(part[0]->checkState(), Qt::Checked);
    EXPECT_EQ(a[0]->checkState(), Qt::Checked);
    EXPECT_EQ(b[0]->checkState(), Qt::Checked);
    EXPECT_FALSE(grand[0]->data(Qt::CheckStateRole).isValid()) << "grandchildren are not touched";
    EXPECT_FALSE(a[1]->data(Qt::CheckStateRole).isValid()) << "only column 0 of each child row";
    // Unchecking follows the same path, so b returns to Qt::Unchecked.
    Public::SetCheckStateRecursive(part[0], false);
    EXPECT_EQ(part[0]->checkState(), Qt::Unchecked);
    EXPECT_EQ(b[0]->checkState(), Qt::Unchecked);
    // A null item carries no expectation; the call only has to return.
    Public::SetCheckStateRecursive(nullptr, true);
}

TEST(TreeHelpers, CheckFileSignature)
{
    // One sector per signature, read back through the disk.
    const QList<QByteArray> sectors = {
        QByteArray("\xFF\xD8\xFF\xE0", 4),              // 0 jpg
        QByteArray("BM"),                                // 1
        QByteArray("\x00\x00\x01\x00", 4),              // 2 ico
        QByteArray("\x89PNG", 4),                        // 3
        QByteArray("Rar!"),                              // 4
        QByteArray("PK\x03\x04", 4),                     // 5
        QByteArray("\xD0\xCF\x11\xE0", 4),              // 6 ole
        QByteArray("GIF89a"),                            // 7
        QByteArray("RSTR"),                              // 8
        QByteArray("\x00\x00\x01\x00\x02\x00", 6),      // 9 upcase
        QByteArray("\x00\x00\x00\x18" "ftypmp42", 12),  // 10
        QByteArray("RIFF\x10\x00\x00\x00" "AVI ", 12),  // 11
        QByteArray(),                                    // 12 zeros
    };
    fixture::TempDir dir;
    const QString image = dir.file("sig.img");
    QByteArray bytes;
    // s is a copy, so padding it leaves the list intact, and 512 minus its size zero bytes make
    // each entry exactly one sector, at the index shown in its comment.
    for (QByteArray s : sectors) {
        s.append(QByteArray(512 - s.size(), '\0'));
        bytes += s;
    }
    {
        // The file closes at the end of this block, so all bytes are written before the disk table
        // opens the image.
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The image is registered as disk 0, diskNum points the scan at it, and OpenDiskHandle opens
    // the handle CheckFileSignature reads through.
    fixture::DiskTableScope disks({image});
    Public::scanObject.diskNum = 0;
    ASSERT_TRUE(Public::OpenDiskHandle(0));

    // Suffixes match regardless of case (Jpg, PNG) and jpg2 still matches, while JPEG does not.
    // One sector can serve several suffixes: the zip sector passes the Office suffixes, doc
    // included, and the ftyp sector passes mp4 and avi. The ico sector fails UpCase even though
    // the UpCase sector starts with the same four bytes and passes ico.
    const struct {
        qint64 sector;
        const char* suffix;
        bool match;
    } cases[] = {
        {0, "Jpg", true},     {0, "JPEG", false},  {0, "jpg2", true},  {1, "bmp", true},
        {0, "bmp", false},    {2, "ico", true},    {9, "ico", true},   {3, "PNG", true},
        {4, "rar", true},     {5, "zip", true},    {5, "xlsx", true},  {5, "docx", true},
        {5, "pptx", true},    {5, "xlsm", true},   {6, "xls", true},   {6, "doc", true},
        {6, "ppt", true},     {5, "doc", true},    {6, "docx", false}, {7, "gif", true},
        {8, "LogFile", true}, {9, "UpCase", true}, {2, "UpCase", false}, {10, "mp4", true},
        {10, "avi", true},    {11, "avi", true},   {11, "mp4", false}, {12, "jpg", false},
        {0, "txt", false},    {0, "", false},      {12, "UpCase", false},
    };
    // CheckFileSignature is called on an instance, while the disk handle it reads through is a
    // static member of Public.
    Public pub;
    for (const auto& c : cases)
        EXPECT_EQ(pub.CheckFileSignature(c.sector, QString::fromLatin1(c.suffix)), c.match)
            << "sector " << c.sector << " suffix " << c.suffix;

    // A sector that cannot be read holds no signature.
    platform::fault::AddUnreadableRange(0, 0, 1);
    EXPECT_FALSE(pub.CheckFileSignature(0, "jpg"));
    // A negative sector number is also expected to fail.
    EXPECT_FALSE(pub.CheckFileSignature(-1, "jpg"));
    // The handle is closed and cleared so no later test reads through it.
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

TEST(TreeHelpers, ResetCopyTotalsClearsEveryField)
{
    // A reference, so the writes below change the shared totals directly; the five counters are
    // atomics read back with load.
    CheckListFileInfo& t = Public::checkListFileInfo;
    t.fileTotalByte = 5;
    t.copiedByte = 6;
    t.copyFileNum = 7;
    t.copiedFileNum = 8;
    t.dirNum = 9;
    t.curFileName.set("a");
    t.sizeText.set("b");
    Public::ResetCopyTotals();
    EXPECT_EQ(t.fileTotalByte.load(), 0);
    EXPECT_EQ(t.copiedByte.load(), 0);
    EXPECT_EQ(t.copyFileNum.load(), 0);
    EXPECT_EQ(t.copiedFileNum.load(), 0);
    EXPECT_EQ(t.dirNum.load(), 0);
    EXPECT_TRUE(t.curFileName.isEmpty());
    EXPECT_TRUE(t.sizeText.isEmpty());
}

TEST(TreeHelpers, InitCopyProgressRange)
{
    // Both widgets live on this test's stack, so the global pointers are cleared at the end before
    // they go away.
    QProgressBar bar;
    QLabel label("old");
    Public::progressBar_CopyFileTatalPro = &bar;
    Public::statusLabel = &label;
    // Totals up to 0x7FFFFFFF are used as the maximum directly, with 0 raised to 1. Larger totals
    // are expected in whole MiB, rounded down: 0x80000000 is 2048 MiB, 3 << 30 is 3072, and a
    // total one byte short of the next MiB above 0x80000000 still gives 2048.
    const struct {
        qint64 total;
        int maximum;
    } cases[] = {
        {0, 1},
        {1, 1},
        {1000, 1000},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000LL, 2048},
        {3LL << 30, 3072},
        {(1LL << 20) - 1 + 0x80000000LL, 2048},
    };
    for (const auto& c : cases) {
        Public::checkListFileInfo.fileTotalByte = c.total;
        // The label is refilled each time, so the emptiness check below proves this call cleared
        // it.
        label.setText("old");
        Public::InitCopyProgress();  // on the GUI thread the change is immediate
        EXPECT_EQ(bar.minimum(), 0) << c.total;
        EXPECT_EQ(bar.maximum(), c.maximum) << c.total;
        EXPECT_TRUE(label.text().isEmpty());
    }

    // From a worker: only queued calls, which land when the GUI thread runs its events.
    Public::checkListFileInfo.fileTotalByte = 3LL << 30;
    // A maximum of 5 matches none of the expected results, so an unchanged 5 after the worker
    // shows nothing was applied yet.
    bar.setRange(0, 5);
    label.setText("old");
    std::thread worker([] { Public::InitCopyProgress(); });
    // join only waits for the worker to end; its queued calls stay in the GUI thread's event queue
    // until sendPostedEvents delivers them.
    worker.join();
    EXPECT_EQ(bar.maximum(), 5) << "a worker never changes the widget directly";
    QCoreApplication::sendPostedEvents();
    // Once delivered, the queued call gives the same MiB range as the direct call did.
    EXPECT_EQ(bar.maximum(), 3072);
    EXPECT_TRUE(label.text().isEmpty());

    Public::progressBar_CopyFileTatalPro = nullptr;
    Public::statusLabel = nullptr;
    Public::InitCopyProgress();  // no targets: nothing happens
    // Clearing the totals keeps the 3 GiB total from reaching later tests.
    Public::ResetCopyTotals();
}

TEST(TreeHelpers, MainWindowCenter)
{
    // With no main window published, the helper returns a null point.
    EXPECT_EQ(Public::MainWindowCenter(), QPoint());
    QWidget window;
    window.setGeometry(100, 50, 400, 300);
    Public::mainWindow = &window;
    const QPoint c = Public::MainWindowCenter();
    // The center is the top-left corner plus half the size: 100 + 200 and 50 + 150 give 300, 200.
    EXPECT_EQ(c, QPoint(window.x() + 200, window.y() + 150));
    EXPECT_EQ(c, QPoint(300, 200));
    Public::mainWindow = nullptr;
}
