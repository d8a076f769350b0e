// The Ext copy through the copy worker on a real ext4 disk (mke2fs -d):
// every read is tested, so an unreadable sector costs only its own bytes
// (written as zeros) and puts the file, under the name it was written as,
// on the list of files not copied whole; the other files come out whole.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "platform/FileFaults.h"
#include "recover/SaveFile.h"
#include "scan/ImageFixtures.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

using namespace copytest;

namespace {

// The carving disk's ext4 partition, scanned by the real fast scan with every
// row ticked, and an empty save folder.
class ExtCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeCarveDisk(dir, carve));
        save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        ResetCopyState(save + "/");
        scope = std::make_unique<images::DiskScope>(carve.disk, kPartSectors);
        Public::scanObject.diskTotalSec = kPartSectors + 2 * images::kPartStart;
        ASSERT_TRUE(ScanAndTickAll(model.model.get()));
        ASSERT_EQ(Public::DbrList_Ext4.size(), 1);
        Public::ignoreDroppedTips = false;  // a lost disk asks the window to find it again
    }
    void TearDown() override { ResetCopyState(QString()); }

    fixture::TempDir dir;
    CarveDisk carve;
    QString save;
    testmodel::ResultModelScope model;
    std::unique_ptr<images::DiskScope> scope;
};

}  // namespace

TEST_F(ExtCopyTest, AnUnreadableSectorIsZeroedAndTheFileListed)
{
    const PlacedFile& pdf = carve.files["d.pdf"];
    const qint64 bad = pdf.startByte / 512 + 3;
    platform::fault::AddUnreadableRange(0, quint64(bad), 1);
    testmodel::CopyWindow window;
    ASSERT_TRUE(RunCopy(window));
    platform::fault::Clear();

    QByteArray expected = pdf.bytes;
    expected.replace(int(bad * 512 - pdf.startByte), 512, QByteArray(512, '\0'));
    QString pdfOut;
    for (const QString& rel : Listing(save))
        if (rel.endsWith("d.pdf"))
            pdfOut = save + "/" + rel;
    ASSERT_FALSE(pdfOut.isEmpty()) << Listing(save).join(' ').toStdString();
    EXPECT_EQ(fixture::Sha256File(pdfOut), fixture::Sha256(expected));
    for (const char* name : {"a.jpg", "b.jpg", "c.png"}) {
        const QString out = QString(pdfOut).replace("d.pdf", name);
        EXPECT_EQ(fixture::Sha256File(out), fixture::Sha256(carve.files[name].bytes)) << name;
    }
    ASSERT_EQ(Public::badFileList.size(), 1);
    EXPECT_EQ(Public::badFileList[0].fileName, QStringLiteral("d.pdf"));
    EXPECT_EQ(Public::badFileList[0].writtenName, QStringLiteral("d.pdf"));
    EXPECT_EQ(Public::badFileList[0].fileSize, pdf.bytes.size());
    EXPECT_EQ(window.selections, 0);  // a bad sector is not a lost disk
}

// The disk goes away before the copy: the first reads map a file from its
// inode, and they wait for the disk as the data reads do; once the window
// brings it back every file comes out whole and none is listed.
TEST_F(ExtCopyTest, ALostDiskIsWaitedForWhileAFileIsMapped)
{
    platform::fault::SetDiskGone(0, true);
    testmodel::CopyWindow window;
    window.onDiskLost = [] {
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
    };
    ASSERT_TRUE(RunCopy(window));
    platform::fault::Clear();
    EXPECT_EQ(window.selections, 1);
    EXPECT_TRUE(Public::badFileList.isEmpty());
    int whole = 0;
    for (const QString& rel : Listing(save)) {
        const QString name = rel.section(QLatin1Char('/'), -1);
        if (carve.files.contains(name)) {
            EXPECT_EQ(fixture::Sha256File(save + "/" + rel), fixture::Sha256(carve.files[name].bytes))
                << rel.toStdString();
            ++whole;
        }
    }
    EXPECT_EQ(whole, carve.files.size()) << Listing(save).join(' ').toStdString();
}
