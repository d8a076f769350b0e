// The second copy of a file that met unreadable sectors, on a FAT32 volume
// made by mkfs.fat + mtools whose file lies in one-cluster fragments: the
// first copy lists it; copied again while the sectors still fail it stays
// listed and the copy page names the error; with the fault gone it is whole
// in place of the first copy, and a file of the user's with its plain name is
// left alone; a disk lost in the middle is waited for and the file is whole;
// a stop in the middle leaves the first copy as it was; a second copy that
// still meets unreadable sectors takes the first's place only when it lost
// fewer of them.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "platform/DiskTable.h"
#include "recover/SaveBadFile.h"
#include "recover/SaveFile.h"
#include "support/CopyWindow.h"
#include "support/PublishedTargets.h"
#include "support/ResultModel.h"
#include "support/ScriptedDesktop.h"
#include "ui/BadTrackList.h"

#include <QCoreApplication>
#include <QDir>
#include <QTableWidget>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace fat32test;

namespace {

constexpr qint64 kStart = 2048;

void RunFirstCopy()
{
    auto* copy = new SaveFile;
    copy->start();
    while (!copy->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    copy->wait();
    delete copy;
    QCoreApplication::processEvents();
}

class SecondPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageSpec spec;
        spec.partitionStart = kStart;
        ASSERT_TRUE(img.Make(spec));
        // One-cluster files in a row, every other one deleted, and the file
        // written into the holes: its fragments are one cluster each.
        ASSERT_TRUE(img.Mmd("/FILL"));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(img.Put(QStringLiteral("/FILL/F%1.BIN").arg(i), Pattern(512, 900 + i), kOld));
        for (int i = 0; i < 10; i += 2)
            ASSERT_TRUE(img.Mdel(QStringLiteral("/FILL/F%1.BIN").arg(i)));
        ASSERT_TRUE(img.ResetNextFreeHint());
        ASSERT_TRUE(img.Put("/FRAG.BIN", data, kOld));
        record = img.Record();
        const qint64 entry = img.FindShortEntry(record.rootCluster, QByteArray("FRAG    BIN"));
        ASSERT_GE(entry, 0);
        for (qint64 c = img.EntryCluster(entry); c >= 2 && c < 0x0FFFFFF8 && chain.size() < 100; c = img.FatEntry(c))
            chain.append(c);
        ASSERT_EQ(chain.size(), 5);
        for (int i = 1; i < chain.size(); ++i)
            ASSERT_NE(chain[i], chain[i - 1] + 1) << "the file must lie in fragments";

        disks.reset(new fixture::DiskTableScope({img.path()}));
        Public::scanObject.diskNum = 0;
        Public::scanObject.diskTotalSec = spec.bytes / 512;
        ASSERT_TRUE(Public::OpenDiskHandle(0));
        view.setModel(model.model.get());
        Public::treeView_DirFile = &view;
        Public::tableWidget = &copyTable;
        Public::showDelFile = 1;
        Public::showHideFile = 1;
        Public::DbrList_FAT32 = {record};
        DiskSectorReader reader;
        BuildTree_FAT32 builder(&reader);
        builder.BuildFat32Tree();
        ASSERT_EQ(model.model->rowCount(), 1);
        // Only the file: the deleted fillers whose clusters it took would meet the fault too.
        QStandardItem* part = model.model->item(0, 0);
        QStandardItem* frag = nullptr;
        for (int r = 0; r < part->rowCount(); ++r)
            if (part->child(r, 0) && part->child(r, 0)->text() == QStringLiteral("FRAG.BIN"))
                frag = part->child(r, 0);
        ASSERT_NE(frag, nullptr);
        frag->setCheckState(Qt::Checked);
        part->setCheckState(Qt::PartiallyChecked);
        desk.startJobsForReal = true;
    }
    void TearDown() override
    {
        platform::fault::Clear();
        testmodel::ResetCopyState(QString());
        if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
            CloseHandle(Public::diskHandle);
        Public::diskHandle = nullptr;
        Public::DbrList_FAT32.clear();
        Public::selectedBadFileRows.clear();
        Public::scanObject = ScanObject();
        Public::scanObject.diskNum = -1;
    }
    qint64 SectorOf(int fragment) const { return record.ClusterSector(chain[fragment]); }
    QString Output(const BadFileInfo& r) const
    {
        return QString(r.savePath + r.dirPath + r.writtenName).replace('\\', '/');
    }

    testmodel::PublishedTargets published;
    testdesk::ScriptedDesktop desk;
    fixture::TempDir tmp;
    Fat32Image img{tmp};
    const QByteArray data = Pattern(5 * 512 - 77, 31);
    DbrInfoFat32 record;
    QList<qint64> chain;
    std::unique_ptr<fixture::DiskTableScope> disks;
    BuildGuard guard;
    testmodel::ResultModelScope model;
    QTreeView view;
    QTableWidget copyTable{0, 4};
    testmodel::CopyWindow window;
};

}  // namespace

TEST_F(SecondPass, ListedCopiedWholeInPlaceAndWaitsForALostDisk)
{
    // Where the first copy puts the file, so a file of the user's can stand there.
    const QString probe = tmp.file("probe");
    ASSERT_TRUE(QDir().mkpath(probe));
    testmodel::ResetCopyState(probe + "/");
    RunFirstCopy();
    ASSERT_TRUE(QFileInfo::exists(probe + "/FRAG.BIN")) << "the file goes to the top of the save folder";

    // The sectors of the second fragment cannot be read.
    const QString save = tmp.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    const QByteArray users("the user's own FRAG.BIN");
    ASSERT_TRUE(fixture::WriteWholeFile(save + "/FRAG.BIN", users));
    platform::fault::AddUnreadableRange(0, quint64(SectorOf(1)), 1);
    testmodel::ResetCopyState(save + "/");
    RunFirstCopy();
    ASSERT_EQ(Public::badFileList.size(), 1);
    const BadFileInfo first = Public::badFileList.at(0);
    EXPECT_EQ(first.fileName, QStringLiteral("FRAG.BIN"));
    EXPECT_EQ(first.writtenName, QStringLiteral("FRAG(1).BIN")) << "the user's file kept its name";
    EXPECT_EQ(first.fileSize, data.size());
    EXPECT_FALSE(first.copied);
    QByteArray partial = data;
    partial.replace(512, 512, QByteArray(512, '\0'));
    ASSERT_EQ(fixture::ReadWholeFile(Output(first)), partial);

    BadTrackList list;
    ASSERT_EQ(Public::tableWidget_bad, list.findChild<QTableWidget*>("tableWidget_bad"));
    ASSERT_EQ(Public::tableWidget_bad->rowCount(), 1);

    // Copied again while the sector still fails: still not whole, so not
    // marked copied; the copy page names the file and the error once.
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_FALSE(Public::badFileList.at(0).copied);
    ASSERT_GE(copyTable.rowCount(), 1);
    EXPECT_EQ(copyTable.item(0, 0)->text(), QStringLiteral("23"));
    EXPECT_EQ(copyTable.item(0, 1)->text(), QStringLiteral("FRAG(1).BIN"));
    EXPECT_EQ(copyTable.item(0, 3)->text(), first.savePath + first.dirPath);
    EXPECT_EQ(copyTable.rowCount(), 1) << "one row per file while it stays on top";
    EXPECT_EQ(fixture::ReadWholeFile(Output(first)), partial);

    // The fault is gone: every fragment gives its own bytes, in place of the
    // first copy; the user's file is untouched and no new file appears.
    platform::fault::Clear();
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_TRUE(Public::badFileList.at(0).copied);
    EXPECT_EQ(fixture::ReadWholeFile(Output(first)), data);
    EXPECT_EQ(fixture::ReadWholeFile(save + "/FRAG.BIN"), users);
    EXPECT_EQ(QDir(save).entryList(QDir::Files, QDir::Name), (QStringList{"FRAG(1).BIN", "FRAG.BIN"}));
    EXPECT_EQ(Public::checkListFileInfo.copiedByte.load(), data.size());
    EXPECT_EQ(Public::checkListFileInfo.copiedFileNum.load(), 1);
    EXPECT_EQ(window.selections, 0);

    // The disk goes in the middle of the file: the copy waits at its gate
    // until the disk is back, reads the block again, and the file is whole.
    ASSERT_TRUE(fixture::WriteWholeFile(Output(first), partial));
    platform::fault::SetDiskGoneAtSector(0, quint64(SectorOf(3)));
    window.onDiskLost = [] {
        EXPECT_TRUE(Public::diskDropped);
        EXPECT_EQ(Public::waitingWorker.load(), 3);
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
    };
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_EQ(window.selections, 1);
    EXPECT_EQ(fixture::ReadWholeFile(Output(first)), data);
    EXPECT_TRUE(Public::badFileList.at(0).copied);
    EXPECT_TRUE(Public::copyMutex.isOpen());
}

// A record whose first copy made no file gets one by the copies' own rule,
// and a stop before the pass leaves it to the next pass.
TEST_F(SecondPass, NoFirstFileMakesOneAndAStopIsHonoured)
{
    const QString save = tmp.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    platform::fault::AddUnreadableRange(0, quint64(SectorOf(2)), 1);
    testmodel::ResetCopyState(save + "/");
    RunFirstCopy();
    ASSERT_EQ(Public::badFileList.size(), 1);
    ASSERT_TRUE(QFile::remove(Output(Public::badFileList.at(0))));
    Public::badFileList[0].writtenName.clear();
    ASSERT_TRUE(fixture::WriteWholeFile(save + "/FRAG.BIN", "someone else's"));
    platform::fault::Clear();

    BadTrackList list;
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_TRUE(Public::badFileList.at(0).copied);
    EXPECT_EQ(Public::badFileList.at(0).writtenName, QStringLiteral("FRAG(1).BIN"));
    EXPECT_EQ(fixture::ReadWholeFile(save + "/FRAG(1).BIN"), data);
    EXPECT_EQ(fixture::ReadWholeFile(save + "/FRAG.BIN"), QByteArray("someone else's"));

    // A stop raised by an earlier copy does not end this one: it is cleared at the start.
    Public::badFileList[0].copied = false;
    Public::stopCopy = 1;
    list.refreshBadFileTable();
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_TRUE(Public::badFileList.at(0).copied);
    EXPECT_EQ(Public::stopCopy.load(), 0);
}

// A stop in the middle of a file (asked while the disk was away) leaves the
// first copy as it was, its full length with its damaged part in place, and
// no half-written file beside it; the next pass still replaces it whole.
TEST_F(SecondPass, AStopInTheMiddleKeepsTheFirstCopy)
{
    const QString save = tmp.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    platform::fault::AddUnreadableRange(0, quint64(SectorOf(1)), 1);
    testmodel::ResetCopyState(save + "/");
    RunFirstCopy();
    ASSERT_EQ(Public::badFileList.size(), 1);
    const BadFileInfo first = Public::badFileList.at(0);
    QByteArray partial = data;
    partial.replace(512, 512, QByteArray(512, '\0'));
    ASSERT_EQ(fixture::ReadWholeFile(Output(first)), partial);
    platform::fault::Clear();

    BadTrackList list;
    platform::fault::SetDiskGoneAtSector(0, quint64(SectorOf(3)));
    window.onDiskLost = [] {
        Public::stopCopy = 1;
        platform::fault::SetDiskGone(0, false);
        Public::OpenDiskHandle(0);
    };
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    ASSERT_EQ(window.selections, 1) << "the disk went in the middle of the file";
    EXPECT_FALSE(Public::badFileList.at(0).copied);
    EXPECT_EQ(fixture::ReadWholeFile(Output(first)), partial);
    EXPECT_EQ(QDir(save).entryList(QDir::Files), QStringList{first.writtenName});

    window.onDiskLost = nullptr;
    ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
    EXPECT_TRUE(Public::badFileList.at(0).copied);
    EXPECT_EQ(Public::badFileList.at(0).writtenName, first.writtenName);
    EXPECT_EQ(fixture::ReadWholeFile(Output(first)), data);
    EXPECT_EQ(QDir(save).entryList(QDir::Files), QStringList{first.writtenName});
}

// Which copy stays when the second pass meets unreadable sectors too: the
// first copy lost two of the file's sectors; the second one takes its place
// only when it lost fewer and was not stopped. The sectors lost differ
// between the passes, so the bytes on disk tell which copy survived, and the
// list keeps the count of the one that did, which a third pass weighs itself
// against.
TEST_F(SecondPass, TheCopyThatLostFewerSectorsStays)
{
    struct Pass {
        QList<int> lost;  // fragments whose sectors cannot be read
        bool stopped = false;
    };
    struct Case {
        const char* name;
        Pass second;
        bool replaced;
        Pass third;  // run when it loses sectors; kept, as it is no better
    };
    const QList<int> firstLost{1, 3};
    const QList<Case> cases{
        {"one lost of two", {{2}}, true, {{0}}},
        {"two others lost", {{0, 2}}, false, {}},
        {"three lost", {{0, 1, 2}}, false, {}},
        {"stopped in the middle", {{2}, true}, false, {}},
        {"whole", {{}}, true, {}},
    };
    // The file's bytes as a copy that lost these fragments holds them.
    const auto copyLosing = [this](const QList<int>& lost) {
        QByteArray bytes = data;
        for (int f : lost)
            bytes.replace(f * 512, 512, QByteArray(512, '\0'));
        return bytes;
    };
    const auto zeroSectors = [](const QByteArray& bytes) {
        int n = 0;
        for (int at = 0; at < bytes.size(); at += 512)
            n += bytes.mid(at, 512).count('\0') == bytes.mid(at, 512).size();
        return n;
    };
    const auto loseFragments = [this](const QList<int>& lost) {
        platform::fault::Clear();
        for (int f : lost)
            platform::fault::AddUnreadableRange(0, quint64(SectorOf(f)), 1);
    };

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString save = tmp.file(QStringLiteral("save%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(save));
        loseFragments(firstLost);
        testmodel::ResetCopyState(save + "/");
        RunFirstCopy();
        ASSERT_EQ(Public::badFileList.size(), 1);
        const BadFileInfo first = Public::badFileList.at(0);
        ASSERT_EQ(fixture::ReadWholeFile(Output(first)), copyLosing(firstLost));
        EXPECT_EQ(first.unreadBytes, 2 * 512);

        loseFragments(c.second.lost);
        if (c.second.stopped) {
            platform::fault::SetDiskGoneAtSector(0, quint64(SectorOf(3)));
            window.onDiskLost = [] {
                Public::stopCopy = 1;
                platform::fault::SetDiskGone(0, false);
                Public::OpenDiskHandle(0);
            };
        }
        const int selections = window.selections;
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
        window.onDiskLost = nullptr;
        ASSERT_EQ(window.selections, selections + (c.second.stopped ? 1 : 0)) << "the disk went in the middle";

        const QByteArray expected = copyLosing(c.replaced ? c.second.lost : firstLost);
        const QByteArray onDisk = fixture::ReadWholeFile(Output(first));
        EXPECT_EQ(zeroSectors(onDisk), zeroSectors(expected));
        EXPECT_EQ(fixture::Sha256(onDisk).toHex(), fixture::Sha256(expected).toHex());
        EXPECT_EQ(QDir(save).entryList(QDir::Files), QStringList{first.writtenName}) << "no second file beside it";
        const BadFileInfo& listed = Public::badFileList.at(0);
        EXPECT_EQ(listed.writtenName, first.writtenName);
        EXPECT_EQ(listed.unreadBytes, (c.replaced ? c.second.lost : firstLost).size() * 512);
        EXPECT_EQ(listed.copied, c.replaced && c.second.lost.isEmpty());

        if (c.third.lost.isEmpty())
            continue;
        // As many sectors lost as the better copy lost: no better than it,
        // though better than the first copy was.
        loseFragments(c.third.lost);
        list.refreshBadFileTable();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window)) << "the second copy did not end";
        EXPECT_EQ(fixture::Sha256(fixture::ReadWholeFile(Output(first))).toHex(),
                  fixture::Sha256(expected).toHex());
        EXPECT_EQ(QDir(save).entryList(QDir::Files), QStringList{first.writtenName});
        EXPECT_EQ(Public::badFileList.at(0).unreadBytes, c.second.lost.size() * 512);
    }
}
