// The second copy of an Ext file whose map could not be read at the first
// copy: the inode, the indirect block or the extent leaf lies on an
// unreadable sector, so the first copy knows only part of the file's blocks
// (or none) and lists it. The second copy maps the file again from its inode:
// while the sector still fails the file stays listed and not copied; once
// it reads again the file is whole in the first copy's place. The disks are
// made by mke2fs -d and debugfs, the file written into a free space cut into
// one-block pieces, so an ext4 file needs an extent tree below its inode.
#include "CopyFixture.h"

#include "platform/DiskTable.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QRegularExpression>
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

constexpr int kFillers = 20;
constexpr int kBlockBytes = 4096;
const QString kFile = QStringLiteral("big.bin");

// The number after label in a debugfs report; -1 when none.
qint64 NumberAfter(const QString& report, const QString& label)
{
    const QRegularExpressionMatch m = QRegularExpression(QRegularExpression::escape(label) + "(\\d+)").match(report);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A disk whose Ext partition holds kFile (data) written by debugfs into the
// gaps left by every other one-block filler, and the sector to make
// unreadable for the case. False (with a failure) when the file system did
// not come out as the case needs.
bool MakeDisk(const fixture::TempDir& dir, const FaultCase& c, const QByteArray& data, QString& disk, qint64& sector)
{
    const QString src = dir.file("src");
    QDir().mkpath(src);
    QStringList script;
    for (int i = 0; i < kFillers; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        if (!fixture::WriteWholeFile(src + "/" + name, images::PatternBytes(kBlockBytes, 100 + i)))
            return false;
        if (i % 2 == 0)
            script << "rm /" + name;
    }
    const QString local = dir.file("big.src");
    if (!fixture::WriteWholeFile(local, data))
        return false;
    script << "write " + local + " /" + kFile;
    const QString part = dir.file("part.img");
    if (!fixture::MakeSparseImage(part, kPartSectors * 512)
        || !fixture::RunOk("mke2fs", {"-q", "-F", "-t", c.fs, "-b", QString::number(kBlockBytes), "-d", src, part})
        || !fixture::RunOk("debugfs", {"-w", "-f", "-", part}, {}, script.join('\n').toUtf8()))
        return false;
    const QString stat = QString::fromUtf8(fixture::Run("debugfs", {"-R", "stat /" + kFile, part}).out);
    const qint64 spb = kBlockBytes / 512;
    switch (c.lost) {
    case Lost::IndirectBlock: {
        // Past its twelve direct blocks: the rest is named by the indirect block.
        const qint64 ind = NumberAfter(stat, "(IND):");
        if (ind <= 0) {
            ADD_FAILURE() << "the file has no indirect block:\n" << stat.toStdString();
            return false;
        }
        sector = kPartStart + ind * spb;
        break;
    }
    case Lost::ExtentLeaf: {
        // More extents than the inode holds: a tree of depth 1 whose leaf lies in a block.
        const qint64 leaf = NumberAfter(stat, "(ETB0):");
        if (leaf <= 0) {
            ADD_FAILURE() << "the file's extents are all in its inode:\n" << stat.toStdString();
            return false;
        }
        sector = kPartStart + leaf * spb;
        break;
    }
    case Lost::Inode: {
        const QString place = QString::fromUtf8(fixture::Run("debugfs", {"-R", "imap /" + kFile, part}).out);
        const QRegularExpressionMatch m = QRegularExpression("located at block (\\d+), offset 0x([0-9a-fA-F]+)").match(place);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "debugfs gives no inode place: " << place.toStdString();
            return false;
        }
        sector = kPartStart + m.captured(1).toLongLong() * spb + m.captured(2).toLongLong(nullptr, 16) / 512;
        break;
    }
    }
    disk = images::MakeDisk(dir, part, kPartSectors, "83");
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
    const QByteArray data = images::PatternBytes(24 * kBlockBytes + 1000, 7);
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
