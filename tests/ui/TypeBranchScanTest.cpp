// After a real full scan of a disk of files made by cjpeg, ps2pdf, tar, 7z,
// zip and ffmpeg, the main window shows the files-by-type branch with the
// cells and totals of what went in, and copying the ticked branch gives every
// file byte for byte; PhotoRec, run over the same disk, finds the same
// pictures and document.
#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/FileTypeTree.h"
#include "recover/SaveFile.h"
#include "scan/CarveFixtures.h"
#include "scan/ScanDiskThread.h"
#include "support/CopyWindow.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/SaveButtonCopy.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct Put {
    QString type;
    QByteArray bytes;
    qint64 offset = 0;
};

QStandardItem* Child(QStandardItem* parent, const QString& text)
{
    for (int r = 0; r < parent->rowCount(); ++r)
        if (parent->child(r, 0) && parent->child(r, 0)->text() == text)
            return parent->child(r, 0);
    return nullptr;
}

// The full scan of the whole of disk 0 as the window starts it; true once
// the window shows the result page. The end of the scan passes through a
// worker that totals the rows: waited by time, not by event rounds, which a
// loaded machine runs through fast.
bool FullScanOfDiskZero(MainWindow& w, qint64 sectors)
{
    if (!Public::OpenDiskHandle(0))
        return false;
    Public::scanObject.diskNum = 0;
    Public::scanObject.partitionStartSector = -1;
    Public::scanObject.scanStartSec = 0;
    Public::scanObject.scanEndSec = sectors;
    Public::scanObject.totalSec = sectors;
    Public::scanObject.diskTotalSec = sectors;
    Public::scanObject.scanState = 1;
    Public::operationKind = 0;
    Public::scanRunning = true;
    Public::ResetTreeBuildStop();
    {
        ScanDiskThread scan;
        scan.start();
        while (!scan.wait(5))
            QCoreApplication::processEvents();
    }
    auto* pages = w.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QElapsedTimer waited;
    waited.start();
    while (pages->currentIndex() != 2 && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return pages->currentIndex() == 2;
}

TEST(TypeBranchScan, FullScanShowsAndCopiesEveryFileThatWentIn)
{
    fixture::TempDir dir;
    QList<Put> put = {
        {QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("a"), 320, 240, 1)},
        {QStringLiteral("jpg"), carvefx::Jpeg(dir, QStringLiteral("b"), 200, 150, 2)},
        {QStringLiteral("pdf"), carvefx::Pdf(dir, QStringLiteral("p"), 4, false)},
        {QStringLiteral("tar.xz"), carvefx::TarXz(dir)},
        {QStringLiteral("7z"), carvefx::SevenZip(dir)},
        {QStringLiteral("zip"), carvefx::Zip(dir)},
        {QStringLiteral("mp4"), carvefx::Mp4(dir, QStringLiteral("m"), true, 320)},
    };
    // Over noise, each file at a sector boundary with noise sectors between.
    QByteArray image = carvefx::Noise(65536, 99);
    for (Put& p : put) {
        ASSERT_FALSE(p.bytes.isEmpty()) << p.type.toStdString();
        p.offset = image.size();
        image += p.bytes;
        image += carvefx::Noise(512 - image.size() % 512 + 8192, quint32(image.size()));
    }
    image += carvefx::Noise(1048576 - image.size() % 1048576, 7);
    const QString path = dir.file(QStringLiteral("disk.img"));
    ASSERT_TRUE(carvefx::WriteAll(path, image));

    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    fixture::DiskTableScope table({path});
    Public::fileTypeHash.clear();
    MainWindow w;
    ASSERT_TRUE(FullScanOfDiskZero(w, image.size() / 512)) << "the scan ended on the result page";

    // The oracle is what went in.
    QHash<QString, QList<Put>> byType;
    qint64 total = 0;
    for (const Put& p : put) {
        byType[p.type].append(p);
        total += p.bytes.size();
    }
    ASSERT_EQ(Public::fileTypeHash.size(), byType.size()) << Public::fileTypeHash.keys().join(',').toStdString();
    QStandardItemModel* model = Public::resultModel;
    ASSERT_GE(model->rowCount(), 1);
    const int b = model->rowCount() - 1;
    QStandardItem* branch = model->item(b, 0);
    ASSERT_EQ(branch->text(), QStringLiteral("按类型恢复的文件"));
    EXPECT_EQ(model->item(b, 8)->text(), Public::fileTypeTag);
    EXPECT_EQ(model->item(b, 1)->data(Qt::EditRole).toLongLong(), total);
    QHash<QString, qint64> categoryTotals;
    for (auto it = byType.constBegin(); it != byType.constEnd(); ++it) {
        const QString& type = it.key();
        SCOPED_TRACE(type.toStdString());
        const QString category = typetree::CategoryOf(type);
        QStandardItem* c = Child(branch, category);
        ASSERT_NE(c, nullptr);
        QStandardItem* t = Child(c, type);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->rowCount(), 1 + it.value().size());
        qint64 typeTotal = 0;
        // Files in the order they lie on the disk, as the scan found them.
        for (int i = 0; i < it.value().size(); ++i) {
            const Put& p = it.value().at(i);
            typeTotal += p.bytes.size();
            EXPECT_EQ(t->child(i + 1, 0)->text(), typetree::FileRowName(type, i + 1));
            EXPECT_EQ(t->child(i + 1, 1)->data(Qt::EditRole).toLongLong(), p.bytes.size());
            EXPECT_EQ(t->child(i + 1, 7)->text(), QString::number(i));
            EXPECT_EQ(Public::fileTypeHash[type].at(i).startByte, p.offset);
        }
        EXPECT_EQ(c->child(t->row(), 1)->data(Qt::EditRole).toLongLong(), typeTotal);
        categoryTotals[category] += typeTotal;
    }
    for (auto it = categoryTotals.constBegin(); it != categoryTotals.constEnd(); ++it)
        EXPECT_EQ(branch->child(Child(branch, it.key())->row(), 1)->text(), QString::number(it.value()));

    // Every row ticked, as ticking the branch ticks them, and copied.
    testmodel::TickAllRows(model);
    Public::treeUpdateEnabled = true;
    const QString out = dir.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    testmodel::ResetCopyState(out + QLatin1Char('/'));
    {
        SaveFile copy;
        copy.start();
        while (!copy.wait(5))
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    for (auto it = byType.constBegin(); it != byType.constEnd(); ++it) {
        for (int i = 0; i < it.value().size(); ++i) {
            const QString file = QStringLiteral("%1/按类型恢复的文件/%2/%3/%3_%4.%3")
                                     .arg(out, typetree::CategoryOf(it.key()), it.key())
                                     .arg(i + 1);
            EXPECT_EQ(fixture::Sha256File(file), fixture::Sha256(it.value().at(i).bytes)) << file.toStdString();
        }
    }
    int copied = 0;
    QDirIterator files(out, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++copied;
    }
    EXPECT_EQ(copied, put.size()) << "nothing else was written";

    // PhotoRec over the same disk recovers the same pictures and document whole.
    if (QStandardPaths::findExecutable(QStringLiteral("photorec")).isEmpty())
        return;
    const QString pr = dir.file(QStringLiteral("pr"));
    fixture::Run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                        QStringLiteral("cd \"$1\" && photorec /log /d \"$1/pr\" /cmd \"$2\" "
                                                       "partition_none,options,paranoid,fileopt,everything,enable,search"),
                                        QStringLiteral("sh"), dir.path(), path});
    QSet<QByteArray> wentIn;
    for (const Put& p : put)
        wentIn.insert(fixture::Sha256(p.bytes));
    QSet<QString> photorecTypesWhole;
    QDirIterator found(dir.path(), {QStringLiteral("pr*")}, QDir::Dirs);
    while (found.hasNext()) {
        QDirIterator in(found.next(), QDir::Files);
        while (in.hasNext()) {
            const QString f = in.next();
            if (wentIn.contains(fixture::Sha256File(f)))
                photorecTypesWhole.insert(QFileInfo(f).suffix());
        }
    }
    EXPECT_TRUE(photorecTypesWhole.contains(QStringLiteral("jpg"))) << "PhotoRec finds the same pictures";
    EXPECT_TRUE(photorecTypesWhole.contains(QStringLiteral("pdf")));
}

}  // namespace

namespace {

// More pictures than the branch shows rows for: the save button with nothing
// ticked copies every file found, and the copy page ends at N/N files and
// bytes, the files behind the overflow row counted one by one.
TEST(TypeBranchScan, ATypeBeyondTheShownRowsIsCountedAsTheCopyWritesIt)
{
    fixture::TempDir dir;
    const int count = typetree::kShownFiles + 10;
    QList<QByteArray> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.append(carvefx::Jpeg(dir, QStringLiteral("j%1").arg(i), 32, 24, quint32(300 + i)));
        ASSERT_FALSE(pictures.last().isEmpty());
    }
    // Each picture at a sector boundary, zero sectors between.
    QByteArray image(65536, '\0');
    QList<QByteArray> put;
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        put.append(pictures.at(i % pictures.size()));
        total += put.last().size();
        image += put.last();
        image += QByteArray(int(512 - image.size() % 512 + 512), '\0');
    }
    image += QByteArray(int(1048576 - image.size() % 1048576), '\0');
    const QString path = dir.file(QStringLiteral("disk.img"));
    ASSERT_TRUE(carvefx::WriteAll(path, image));

    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    fixture::DiskTableScope table({path});
    Public::fileTypeHash.clear();
    {
        MainWindow w;
        ASSERT_TRUE(FullScanOfDiskZero(w, image.size() / 512)) << "the scan ended on the result page";
        ASSERT_EQ(Public::fileTypeHash.value(QStringLiteral("jpg")).size(), count);
        QStandardItemModel* model = Public::resultModel;
        QStandardItem* branch = model->item(model->rowCount() - 1, 0);
        QStandardItem* jpg = Child(Child(branch, QStringLiteral("图片")), QStringLiteral("jpg"));
        ASSERT_NE(jpg, nullptr);
        ASSERT_EQ(jpg->rowCount(), 1 + typetree::kShownFiles + 1) << "the marker, 500 rows and the overflow row";

        // Nothing ticked: the save button ticks every row and copies.
        const QString out = dir.file(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        desk.startJobsForReal = true;
        ASSERT_TRUE(uitest::CopyEverythingInto(w, desk, out)) << "the copy did not end";

        const QString folder = out + QStringLiteral("/按类型恢复的文件/图片/jpg");
        for (int n = 0; n < count; ++n)
            ASSERT_EQ(fixture::Sha256File(QStringLiteral("%1/jpg_%2.jpg").arg(folder).arg(n + 1)),
                      fixture::Sha256(put.at(n)))
                << n;
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("label_FileProgress"))->text(),
                  QStringLiteral("%1/%1").arg(count));
        const QString bytes = Public::FileSizeText(total);
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("label_copyFileSize"))->text(),
                  QStringLiteral("%1/%1").arg(bytes));
        EXPECT_EQ(Public::checkListFileInfo.copyFileNum.load(), count);
        EXPECT_EQ(Public::checkListFileInfo.fileTotalByte.load(), total);
    }
    Public::fileTypeHash.clear();
    Public::fileSavePath.clear();
    Public::unsavedScanResult = false;
    Public::stopCopy = 0;
    Public::scanObject = ScanObject();
    Public::scanObject.diskNum = -1;
    if (Public::diskHandle && Public::diskHandle != INVALID_HANDLE_VALUE)
        CloseHandle(Public::diskHandle);
    Public::diskHandle = nullptr;
}

}  // namespace
