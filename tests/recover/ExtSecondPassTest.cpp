// The second copy of an Ext file whose map could not be read at the first
// copy: the inode, the indirect block or the extent leaf lies on an
// unreadable sector, so the first copy knows only part of the file's blocks
// (or none) and lists it. The second copy maps the file again from its inode:
// while the sector still fails the file stays listed and not copied; once
// it reads again the file is whole in the first copy's place. The file lies
// in one-block gaps (support/ExtGaps.h), so on ext4 its extents need a tree
// below the inode and on ext3 an indirect block.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "scan/ImageFixtures.h"
#include "support/ExtGaps.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace copytest;

namespace {

// What lies on the unreadable sector.
enum class Lost { IndirectBlock, ExtentLeaf, Inode };

struct FaultCase {
    const char* name;
    const char* fs;
    Lost lost;
};

const QString kFile = QStringLiteral("big.bin");

// A disk whose Ext partition holds kFile (data) in one-block gaps, and the
// sector to make unreadable for the case.
bool MakeDisk(const fixture::TempDir& dir, const FaultCase& c, const QByteArray& data, QString& disk, qint64& sector)
{
    fixture::GappedExt part;
    if (!fixture::MakeGappedExt(dir, c.fs, kPartSectors, kFile, data, part))
        return false;
    const qint64 spb = fixture::GappedExt::kBlockBytes / 512;
    switch (c.lost) {
    case Lost::IndirectBlock:
        sector = kPartStart + part.indirectBlock * spb;
        break;
    case Lost::ExtentLeaf:
        sector = kPartStart + part.extentLeaf * spb;
        break;
    case Lost::Inode:
        sector = kPartStart + part.inodeByte / 512;
        break;
    }
    disk = images::MakeDisk(dir, part.image, kPartSectors, "83");
    return !disk.isEmpty();
}

// The listed record of the file; null when it is not listed.
const BadFileInfo* Listed()
{
    for (const BadFileInfo& r : Public::badFileList)
        if (r.fileName == kFile)
            return &r;
    return nullptr;
}

QString Output(const BadFileInfo& r) { return QString(r.savePath + r.dirPath + r.writtenName).replace('\\', '/'); }

std::string Sha(const QString& path) { return fixture::Sha256File(path).toStdString(); }

}  // namespace

TEST(ExtSecondPass, AFileWhoseMapWasUnreadableIsMappedAgainAndWholeOnceItReads)
{
    const QList<FaultCase> cases{
        {"ext3 indirect block", "ext3", Lost::IndirectBlock},
        {"ext4 extent leaf", "ext4", Lost::ExtentLeaf},
        {"ext3 inode", "ext3", Lost::Inode},
        {"ext4 inode", "ext4", Lost::Inode},
    };
    // 25 blocks: past the direct blocks, and one extent per block for the fillers' gaps.
    const QByteArray data = images::PatternBytes(24 * fixture::GappedExt::kBlockBytes + 1000, 7);
    const std::string want = fixture::Sha256(data).toStdString();
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        qint64 sector = -1;
        ASSERT_TRUE(MakeDisk(dir, c, data, disk, sector));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));

        testmodel::PublishedTargets published;
        testdesk::ScriptedDesktop desk;
        desk.startJobsForReal = true;
        QTableWidget copyTable{0, 4};
        testmodel::ResultModelScope model;
        ResetCopyState(save + "/");
        images::DiskScope scope(disk, kPartSectors);
        Public::scanObject.diskTotalSec = kPartSectors + 2 * images::kPartStart;
        ASSERT_TRUE(ScanAndTickAll(model.model.get()));
        ASSERT_EQ(Public::DbrList_Ext3.size() + Public::DbrList_Ext4.size(), 1);
        Public::tableWidget = &copyTable;

        // The first copy cannot know where the file's bytes are: not whole, listed.
        platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        testmodel::CopyWindow window;
        ASSERT_TRUE(RunCopy(window));
        const BadFileInfo* first = Listed();
        ASSERT_NE(first, nullptr) << "the first copy must list the file";
        const BadFileInfo firstRecord = *first;
        EXPECT_FALSE(firstRecord.copied);
        EXPECT_GT(firstRecord.unreadBytes, 0);
        ASSERT_FALSE(firstRecord.writtenName.isEmpty());
        EXPECT_NE(Sha(Output(firstRecord)), want);

        // Copied again while the sector still fails: still listed, not copied.
        BadTrackList list;
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ASSERT_NE(Listed(), nullptr);
        EXPECT_FALSE(Listed()->copied);
        EXPECT_NE(Sha(Output(*Listed())), want);

        // The sector reads again: mapped again from its inode, whole in the first copy's place.
        platform::fault::Clear();
        ASSERT_TRUE(testmodel::RunSecondPass(list, window));
        ASSERT_NE(Listed(), nullptr);
        EXPECT_TRUE(Listed()->copied);
        EXPECT_EQ(Listed()->writtenName, firstRecord.writtenName);
        EXPECT_EQ(Sha(Output(firstRecord)), want);
        EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk

        Public::selectedBadFileRows.clear();
        ResetCopyState(QString());
        images::ClearLists();
    }
}
