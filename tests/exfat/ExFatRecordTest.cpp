// A partition rebuilt from found folders (boot regions zeroed) goes through a
// full record: the record keeps the sectors of its folders, and opening it
// rebuilds the same orphan folders with the same entries.
#include "ExFatTestSupport.h"

#include "record/SaveOrOpenRecord.h"
#include "support/Fixture.h"
#include "support/ResultModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace exfattest;

namespace {

QStringList Entries(const DbrInfoExFat& p)
{
    QStringList out;
    for (int i = 0; i < p.fileInfoList.size(); ++i) {
        const ExFatFileInfo& f = p.fileInfoList[i];
        QStringList children;
        for (int c : f.childFileIndexList)
            children << QString::number(c);
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                   .arg(i)
                   .arg(f.fileName)
                   .arg(f.fileSize)
                   .arg(f.isDir)
                   .arg(f.deleted)
                   .arg(f.firstCluster)
                   .arg(children.join(QLatin1Char(',')));
    }
    return out;
}

}  // namespace

TEST(ExFatRecord, OrphanFoldersComeBackFromAFullRecord)
{
    QByteArray zeroed = Image(QStringLiteral("exfat32k"));
    zeroed.replace(0, 24 * 512, QByteArray(24 * 512, '\0'));  // main and backup boot regions
    fixture::TempDir dir;
    const QString disk = dir.file(QStringLiteral("zeroed.img"));
    {
        QFile f(disk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(zeroed), zeroed.size());
    }
    fixture::DiskTableScope table({disk});
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    testmodel::ResultModelScope model;
    QTreeView view;
    view.setModel(model.model.get());
    Public::treeView_DirFile = &view;
    testmodel::EndReceiver receiver;
    Public::ignoreDroppedTips = true;

    ResetState();
    Public::exFatDirSectorList = FoundDirSectors(zeroed);
    Public::scanObject.diskNum = 0;
    Public::scanObject.scanEndSec = zeroed.size() / 512;
    Public::scanObject.diskTotalSec = zeroed.size() / 512;
    {
        BuildTree_ExFat builder;
        builder.setSettleDelay(0);
        builder.OrganizeDir();
        ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
        builder.BuildExFatTree();
    }
    const DbrInfoExFat found = Public::DbrList_ExFat[0];
    ASSERT_EQ(found.rootCluster, -1);
    ASSERT_GE(found.fileInfoList.value(0).childFileIndexList.size(), 5);

    const QString path = dir.file(QStringLiteral("virtual.Scan"));
    SaveOrOpenRecord(path, QStringLiteral("save"), 1).run();
    ResetState();
    Public::exFatDirSectorList.clear();
    model.model->removeRows(0, model.model->rowCount());

    auto* open = new SaveOrOpenRecord(path, QStringLiteral("open"), 1);
    open->start();
    while (!open->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    open->wait();
    QCoreApplication::processEvents();
    ASSERT_TRUE(open->lastContent().ok()) << open->lastContent().fatal.toStdString();
    EXPECT_EQ(open->lastContent().diagnosticCount, 0);
    delete open;

    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    const DbrInfoExFat& back = Public::DbrList_ExFat[0];
    EXPECT_EQ(back.rootCluster, -1);
    EXPECT_EQ(back.volumeLabel, QStringLiteral("Exfat"));
    EXPECT_EQ(back.cluster0Sec, found.cluster0Sec);
    EXPECT_EQ(back.secPerCluster, found.secPerCluster);
    EXPECT_EQ(back.partitionStartSector, found.partitionStartSector);
    EXPECT_EQ(Public::exFatDirSectorList.size(), found.fileInfoList[0].childFileIndexList.size());
    EXPECT_EQ(Entries(back), Entries(found));
    EXPECT_EQ(model.model->rowCount(), 1);
    EXPECT_EQ(receiver.ends, 1);
    Public::treeView_DirFile = nullptr;
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
    ResetState();
}
