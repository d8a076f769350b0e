// The second copy of an Ext file whose map could not be read at the first
// copy: the inode, the indirect block or the extent leaf lies on an
// unreadable sector, so the first copy knows only part of the file's blocks
// (or none) and lists it. The second copy maps the file again from its inode:
// while the sector still fails the file stays listed and not copied; once
// it reads again the file is whole in the first copy's place. The file lies
// in one-block gaps (support/ExtGaps.h), so on ext4 its extents need a tree
// below the inode and on ext3 an indirect block.
#include "CopyFixture.h"

#include "support/CopyScene.h"
#include "support/ExtGaps.h"
#include "ui/BadTrackList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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

// The scanned entry of the file; null when the scan did not list it.
const ExtFileInfo* Scanned() { return ScannedExt(kFile); }

// Every file of that name written below the folder.
QStringList Written(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, {kFile}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The copy's surroundings for one disk, saving into save.
struct Scene : CopyScene {
    Scene(const QString& disk, const QString& save) : CopyScene(disk, kPartSectors, save, ExtVolumes) {}
};

// After a first copy that listed the file: a second copy while the sector
// still fails leaves it listed and not copied; once the sector reads, the
// second copy is whole (want its SHA-256, size bytes) in the first copy's place.
void SecondPassesMendIt(testmodel::CopyWindow& window, const std::string& want, qint64 size)
{
    ASSERT_NE(Listed(), nullptr);
    const BadFileInfo firstRecord = *Listed();
    BadTrackList list;
    ASSERT_TRUE(testmodel::RunSecondPass(list, window));
    ASSERT_NE(Listed(), nullptr);
    EXPECT_FALSE(Listed()->copied);
    EXPECT_NE(Sha(Output(*Listed())), want);

    platform::fault::Clear();
    ASSERT_TRUE(testmodel::RunSecondPass(list, window));
    ASSERT_NE(Listed(), nullptr);
    EXPECT_TRUE(Listed()->copied);
    EXPECT_EQ(Listed()->fileSize, size);
    EXPECT_EQ(Listed()->writtenName, firstRecord.writtenName);
    EXPECT_EQ(QFileInfo(Output(firstRecord)).size(), size);
    EXPECT_EQ(Sha(Output(firstRecord)), want);
    EXPECT_EQ(window.selections, 0);  // an unreadable sector is not a lost disk
}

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
        Scene scene(disk, save);
        ASSERT_TRUE(scene.scan());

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

        // Mapped again from its inode by the second copy, whole once the sector reads.
        SecondPassesMendIt(window, want, data.size());
    }
}

// The scan itself could not read the file's inode: the entry has its name
// and inode number but no size. The copy maps it from the inode then; while
// the inode still fails the file is listed, never taken for an empty file
// copied whole, and once it reads the file comes out whole at its own size.
TEST(ExtSecondPass, AFileWhoseInodeTheScanCouldNotReadIsNeverCopiedEmpty)
{
    struct Case {
        const char* name;
        const char* fs;
        bool clearsBeforeFirstCopy;
    };
    const QList<Case> cases{
        {"ext3, fault through the first copy", "ext3", false},
        {"ext4, fault through the first copy", "ext4", false},
        {"ext3, fault gone before the first copy", "ext3", true},
        {"ext4, fault gone before the first copy", "ext4", true},
    };
    const QByteArray data = images::PatternBytes(24 * fixture::GappedExt::kBlockBytes + 1000, 11);
    const std::string want = fixture::Sha256(data).toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        QString disk;
        qint64 sector = -1;
        ASSERT_TRUE(MakeDisk(dir, {c.name, c.fs, Lost::Inode}, data, disk, sector));
        const QString save = dir.file("save");
        ASSERT_TRUE(QDir().mkpath(save));
        Scene scene(disk, save);
        platform::fault::AddUnreadableRange(0, quint64(sector), 1);
        ASSERT_TRUE(scene.scan());
        const ExtFileInfo* entry = Scanned();
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->fileSize, 0) << "the scan read the inode: the fault is not on it";
        EXPECT_EQ(entry->accessTime, -1);

        testmodel::CopyWindow window;
        if (c.clearsBeforeFirstCopy) {
            platform::fault::Clear();
            ASSERT_TRUE(RunCopy(window));
            EXPECT_EQ(Listed(), nullptr);
            const QStringList written = Written(save);
            ASSERT_EQ(written.size(), 1);
            EXPECT_EQ(QFileInfo(written[0]).size(), data.size());
            EXPECT_EQ(Sha(written[0]), want);
        } else {
            // The inode fails at the first copy too: listed, not copied.
            ASSERT_TRUE(RunCopy(window));
            ASSERT_NE(Listed(), nullptr) << "an unread inode must not pass for an empty file copied whole";
            EXPECT_FALSE(Listed()->copied);
            ASSERT_FALSE(Listed()->writtenName.isEmpty());
            EXPECT_NE(Sha(Output(*Listed())), want);
            // The second copy takes size, map and bytes from the inode once it reads.
            SecondPassesMendIt(window, want, data.size());
            EXPECT_EQ(Written(save).size(), 1);
        }
        EXPECT_EQ(window.selections, 0);
    }
}
