// A partition rebuilt from found folders (boot regions zeroed) goes through a
// full record: the record keeps the sectors of its folders, and opening it
// rebuilds the same orphan folders with the same entries.
#include "ExFatTestSupport.h"

#include "record/RecordFormat.h"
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

// The exfat32k volume with its main and backup boot regions zeroed, written
// into dir: only its found folders tell the partition.
QString ZeroedDisk(const fixture::TempDir& dir, QByteArray* zeroed)
{
    *zeroed = Image(QStringLiteral("exfat32k"));
    zeroed->replace(0, 24 * 512, QByteArray(24 * 512, '\0'));
    const QString disk = dir.file(QStringLiteral("zeroed.img"));
    QFile f(disk);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(*zeroed), zeroed->size());
    return disk;
}

// Opens a full record as the window does, after the results are cleared.
record::RecordContent OpenRecord(const QString& path)
{
    ResetState();
    Public::exFatDirSectorList.clear();
    if (Public::resultModel)
        Public::resultModel->removeRows(0, Public::resultModel->rowCount());
    auto* open = new SaveOrOpenRecord(path, QStringLiteral("open"), 1);
    open->start();
    while (!open->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    open->wait();
    QCoreApplication::processEvents();
    const record::RecordContent content = open->lastContent();
    delete open;
    return content;
}

// Rebuilds the one volume the folders found on zeroed give, as a full scan does.
bool BuildFromFoundFolders(const QByteArray& zeroed)
{
    ResetState();
    Public::exFatDirSectorList = FoundDirSectors(zeroed);
    Public::scanObject.diskNum = 0;
    Public::scanObject.scanEndSec = zeroed.size() / 512;
    Public::scanObject.diskTotalSec = zeroed.size() / 512;
    BuildTree_ExFat builder;
    builder.setSettleDelay(0);
    builder.OrganizeDir();
    if (Public::DbrList_ExFat.size() != 1)
        return false;
    builder.BuildExFatTree();
    return true;
}

}  // namespace

TEST(ExFatRecord, OrphanFoldersComeBackFromAFullRecord)
{
    fixture::TempDir dir;
    QByteArray zeroed;
    const QString disk = ZeroedDisk(dir, &zeroed);
    fixture::DiskTableScope table({disk});
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    testmodel::ResultModelScope model;
    QTreeView view;
    view.setModel(model.model.get());
    Public::treeView_DirFile = &view;
    testmodel::EndReceiver receiver;
    Public::ignoreDroppedTips = true;

    ASSERT_TRUE(BuildFromFoundFolders(zeroed));
    const DbrInfoExFat found = Public::DbrList_ExFat[0];
    ASSERT_EQ(found.rootCluster, -1);
    ASSERT_GE(found.fileInfoList.value(0).childFileIndexList.size(), 5);

    const QString path = dir.file(QStringLiteral("virtual.Scan"));
    SaveOrOpenRecord(path, QStringLiteral("save"), 1).run();
    const record::RecordContent content = OpenRecord(path);
    ASSERT_TRUE(content.ok()) << content.fatal.toStdString();
    EXPECT_EQ(content.diagnosticCount, 0);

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

// A record may name found sectors outside the rebuilt partition's heap (a
// hand's edit, or another volume's folders): they hold no folder of it and
// give no "目录_N" row, where each once gave an empty one. The folders of
// the heap keep their numbers and entries.
TEST(ExFatRecord, FoundSectorsOutsideTheHeapGiveNoFolder)
{
    fixture::TempDir dir;
    QByteArray zeroed;
    const QString disk = ZeroedDisk(dir, &zeroed);
    fixture::DiskTableScope table({disk});
    ASSERT_TRUE(Public::OpenDiskHandle(0));
    testmodel::ResultModelScope model;
    QTreeView view;
    view.setModel(model.model.get());
    Public::treeView_DirFile = &view;
    testmodel::EndReceiver receiver;

    ASSERT_TRUE(BuildFromFoundFolders(zeroed));
    const DbrInfoExFat found = Public::DbrList_ExFat[0];
    ASSERT_EQ(found.rootCluster, -1);
    const int folders = found.fileInfoList.value(0).childFileIndexList.size();
    ASSERT_GE(folders, 5);
    const QString path = dir.file(QStringLiteral("virtual.Scan"));
    SaveOrOpenRecord(path, QStringLiteral("save"), 1).run();

    // Sectors a cluster apart before the heap's first cluster, and one past
    // its end: on the disk, so the record reader keeps them.
    QStringList outside;
    for (qint64 s = found.cluster0Sec + found.secPerCluster; s >= 0; s -= found.secPerCluster)
        outside << QString::number(s);
    const qint64 pastHeap = found.cluster0Sec + (qint64(found.clusterCount) + 2) * found.secPerCluster;
    if (pastHeap < zeroed.size() / 512)
        outside << QString::number(pastHeap);
    ASSERT_GE(outside.size(), 10);
    const QByteArray tag = record::ToRecordBytes(QStringLiteral("【分区】||ExFat||"));
    QByteArray edited;
    int lines = 0;
    for (const QByteArray& line : fixture::ReadWholeFile(path).split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(tag)) {
            // Before the heap's own sectors, where they would take the first numbers.
            const int list = line.lastIndexOf("||") + 2;
            edited += line.left(list) + outside.join(QStringLiteral("@@")).toLatin1() + "@@" + line.mid(list);
        } else {
            edited += line;
        }
        edited += '\n';
        lines += line.startsWith(tag);
    }
    ASSERT_EQ(lines, 1);
    const QString editedPath = dir.file(QStringLiteral("edited.Scan"));
    ASSERT_TRUE(fixture::WriteWholeFile(editedPath, edited));

    const record::RecordContent content = OpenRecord(editedPath);
    ASSERT_TRUE(content.ok()) << content.fatal.toStdString();
    EXPECT_EQ(content.errorCount, 0);
    EXPECT_EQ(Public::exFatDirSectorList.size(), folders + outside.size()) << "the reader keeps what the disk holds";
    ASSERT_EQ(Public::DbrList_ExFat.size(), 1);
    EXPECT_EQ(Entries(Public::DbrList_ExFat[0]).join(QLatin1Char('\n')).toStdString(),
              Entries(found).join(QLatin1Char('\n')).toStdString());
    ASSERT_EQ(model.model->rowCount(), 1);
    EXPECT_EQ(model.model->item(0, 0)->rowCount(), folders) << "one row per folder of the heap";
    Public::treeView_DirFile = nullptr;
    CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
    ResetState();
}
