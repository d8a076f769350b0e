// The copy of a deleted FAT32 photo whose first cluster lost its high half
// (as deleting on Windows leaves it), on a volume made by mkfs.fat + mtools:
// the search finds the photo's header above cluster 65535 and keeps the
// found cluster in the shared list. The list is read by the GUI thread the
// whole time, and is still shared with a copy of its own, as the reading of
// a scan record leaves it: the write may only happen while the GUI thread
// serves the copy's call, never under its reader.
#include "Fat32Fixture.h"

#include "core/Public.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "recover/Fat32FirstCluster.h"
#include "recover/SaveFile.h"
#include "scan/ImageFixtures.h"
#include "support/CopyWindow.h"
#include "support/ResultModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace fat32test;

namespace {

// Where the entry lives: the partition record and the file's entry in their lists.
struct Place {
    const void* partition = nullptr;
    const void* entry = nullptr;
    bool operator!=(const Place& o) const { return partition != o.partition || entry != o.entry; }
};

Place PlaceOf(int index)
{
    const DbrInfoFat32& p = Public::DbrList_FAT32.at(0);
    return {&p, &p.fileInfoList.at(index)};
}

QString FindOutput(const QString& root, const QString& suffix)
{
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return path;
    }
    return {};
}

}  // namespace

TEST(Fat32Copy, FoundFirstClusterIsStoredOnlyWhileTheGuiThreadServesTheCopy)
{
    BuildGuard guard;
    fixture::TempDir tmp;
    Fat32Image img(tmp);
    ImageSpec spec;
    spec.partitionStart = 2048;
    spec.bytes = 41LL << 20;  // 512-byte clusters: above 65535 of them
    ASSERT_TRUE(img.Make(spec));
    const QByteArray photo = images::JpegBytes(QColor(30, 140, 220));
    ASSERT_TRUE(img.Put("/FILLER.BIN", QByteArray(33 << 20, 'x'), kOld));
    ASSERT_TRUE(img.Put("/PHOTO.JPG", photo, kOld));
    ASSERT_TRUE(img.Mdel("/PHOTO.JPG"));
    const DbrInfoFat32 record = img.Record();
    const qint64 entry = img.FindShortEntry(record.rootCluster, QByteArray("\xE5HOTO   JPG"));
    ASSERT_GE(entry, 0);
    const qint64 cluster = img.EntryCluster(entry);
    ASSERT_GT(cluster, 0xFFFF) << "the photo must lie above cluster 65535";
    ASSERT_EQ(img.ReadBytes(img.ClusterOffset(cluster), photo.size()), photo) << "the photo must lie in one run";
    ASSERT_TRUE(img.WriteBytes(entry + 20, QByteArray(2, '\0')));  // the high half of its first cluster
    ASSERT_EQ(img.EntryCluster(entry), cluster & 0xFFFF);

    fixture::DiskTableScope disks({img.path()});
    Public::scanObject.diskNum = 0;
    Public::scanObject.diskTotalSec = spec.partitionStart + spec.bytes / 512;
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    testmodel::ResultModelScope model;
    QTreeView view;
    view.setModel(model.model.get());
    QTreeView* previousView = Public::treeView_DirFile;
    Public::treeView_DirFile = &view;
    Public::showDelFile = 1;
    Public::showHideFile = 1;
    Public::DbrList_FAT32 = {record};
    {
        DiskSectorReader reader;
        BuildTree_FAT32 builder(&reader);
        builder.BuildFat32Tree();
    }
    int index = -1;
    for (int c : Public::DbrList_FAT32.at(0).fileInfoList.at(0).childFileIndexList)
        if (Public::DbrList_FAT32.at(0).fileInfoList.at(c).deleted)
            index = c;
    ASSERT_GE(index, 0);
    ASSERT_FALSE(SearchedSuffix(Public::DbrList_FAT32.at(0).fileInfoList.at(index).fileName).isEmpty());
    ASSERT_EQ(Public::DbrList_FAT32.at(0).fileInfoList.at(index).firstCluster, cluster & 0xFFFF);
    ASSERT_EQ(model.model->rowCount(), 1);
    testmodel::TickAllRows(model.model.get());
    // Shared, as the record reader leaves the lists with its own content.
    const QList<DbrInfoFat32> held = Public::DbrList_FAT32;

    const QString save = tmp.file("save");
    ASSERT_TRUE(QDir().mkpath(save));
    testmodel::ResetCopyState(save + "/");
    testmodel::CopyWindow window;
    auto* copy = new SaveFile;
    copy->start();
    int movedUnderReader = 0;
    while (!copy->isFinished()) {
        Place before = PlaceOf(index);
        // A reader's stretch over the list (10 ms), with no call served in between.
        qint64 bytes = 0;
        QElapsedTimer stretch;
        stretch.start();
        while (stretch.elapsed() < 10) {
            for (const Fat32FileInfo& f : Public::DbrList_FAT32.at(0).fileInfoList)
                bytes += f.fileSize;
            const Place now = PlaceOf(index);
            if (now != before)
                ++movedUnderReader;
            before = now;
        }
        EXPECT_GT(bytes, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    copy->wait();
    delete copy;
    QCoreApplication::processEvents();
    Public::treeView_DirFile = previousView;
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;

    EXPECT_EQ(window.ends, 1);
    EXPECT_EQ(movedUnderReader, 0) << "the list was reallocated while the GUI thread read it";
    const Fat32FileInfo& stored = Public::DbrList_FAT32.at(0).fileInfoList.at(index);
    EXPECT_EQ(stored.firstCluster, cluster);
    ASSERT_EQ(stored.fragmentList.size(), 1);
    EXPECT_EQ(stored.fragmentList[0].startSec, record.ClusterSector(cluster));
    EXPECT_EQ(held.at(0).fileInfoList.at(index).firstCluster, cluster & 0xFFFF) << "the other copy is its own";
    const QString out = FindOutput(save, ".jpg");
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(fixture::Sha256File(out), fixture::Sha256(photo));
    EXPECT_TRUE(Public::badFileList.isEmpty());
}
