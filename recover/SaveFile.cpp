/*
 * Copies each ticked top-level row of the result model into the save folder on its own thread. run
 * holds Public::copyMutex for the whole copy and waits for any totals worker. It then recounts the
 * totals and, for each ticked row, reads the row's cells through gui::RunBlocking and checks its
 * partition index against that file system's DbrList. It hands the row to copyPartitionTree or,
 * for type-found rows, to saveTypeRecoveredTree. outputHandle is closed at the end of run and
 * again by the destructor.
 */
#include "recover/SaveFile.h"

#include "core/GuiThread.h"
#include "core/SafeName.h"
#include "core/ReadPass.h"
#include "platform/FilePaths.h"
#include "recover/CalculFileSize.h"
#include "recover/FileTypeTree.h"

#include <QDebug>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>

#include <new>

namespace {

// Folder, relative to the save path, that rows tagged with Public::fileTypeTag are copied into.
const QString kTypeFolder = QStringLiteral("按类型恢复的文件");

}  // namespace

// One buffer of kCopyBufferBytes (1048576 bytes), allocated once per object; a failed allocation
// throws std::bad_alloc from the constructor.
SaveFile::SaveFile()
    : copyBuffer(new unsigned char[kCopyBufferBytes])
{
}

SaveFile::~SaveFile()
{
    // Waits for run to return first, so the handle is not closed while the thread may still write
    // through it.
    wait();
    closeOutput();
}

void SaveFile::closeOutput()
{
    // Null and INVALID_HANDLE_VALUE both mean no open file; resetting afterwards makes a second
    // call (end of run, then destructor) do nothing.
    if (outputHandle && outputHandle != INVALID_HANDLE_VALUE)
        CloseHandle(outputHandle);
    outputHandle = INVALID_HANDLE_VALUE;
}

QString SaveFile::fullPath(const QString& relPath) const { return m_places.pathOf(Public::fileSavePath, relPath); }

bool SaveFile::insideSaveFolder(const QString& full) const
{
    return isPathUnder(platform::LocalPath(Public::fileSavePath), platform::LocalPath(full));
}

qint64 SaveFile::diskBytes() const
{
    LARGE_INTEGER size;
    // Prefers the size reported for the disk handle; otherwise the sector count times 512, e.g.
    // 2,000,000 sectors gives 1,024,000,000 bytes; 0 when neither is known.
    if (Public::diskHandle && GetFileSizeEx(Public::diskHandle, &size) && size.QuadPart > 0)
        return size.QuadPart;
    return Public::scanObject.diskTotalSec > 0 ? Public::scanObject.diskTotalSec * 512 : 0;
}

// ---- The copy run ----------------------------------------------------------

bool SaveFile::needRootDir()
{
    // A stopped copy answers false without reading the model.
    if (Public::stopCopy)
        return false;
    bool need = false;
    gui::RunBlocking([&] {
        QStandardItemModel* model = Public::resultModel;
        const int n = model ? model->rowCount() : 0;
        int ticked = 0;
        // Stops at the second ticked row: partly checked counts as ticked, so rows A checked, B
        // unchecked, C partly checked give need = true. A single ticked row is copied straight
        // into the save path.
        for (int r = 0; r < n && !need; ++r) {
            QStandardItem* item = model->item(r, 0);
            if (!item) {
                qDebug() << "item为假" << r;
                continue;
            }
            if (item->checkState() != Qt::Unchecked && ++ticked > 1)
                need = true;
        }
    });
    qDebug() << (need ? "需要创建根目录" : "不需要创建根目录");
    return need;
}

bool SaveFile::checkTargetSpace()
{
    // These counters and the shared totals are cleared so CalculFileSize counts only the current
    // ticks.
    notCopiedBytes = 0;
    nodeBytes = 0;
    Public::ResetCopyTotals();
    CheckListFileInfo& totals = Public::checkListFileInfo;
    qDebug() << "Public::checkListFileInfo.fileTotalByte2" << totals.fileTotalByte.load();
    {
        CalculFileSize calcul;
        calcul.calculCheckedSize();
    }
    qDebug() << "Public::checkListFileInfo.fileTotalByte3" << totals.fileTotalByte.load();
    totals.sizeText.set(Public::FileSizeText(totals.fileTotalByte));
    // Only logged: the copy still runs on a target that is too small, and full-target creation
    // failures are left to the pause path.
    if (targetFreeBytes() <= totals.fileTotalByte)
        qDebug() << "保存文件的盘太小，请勾选部分重要的文件复制出来，或者换个盘保存文件。";
    Public::InitCopyProgress();
    return true;
}

qint64 SaveFile::targetFreeBytes()
{
    return FreeBytesAt(Public::fileSavePath);
}

qint64 SaveFile::FreeBytesAt(const QString& folder)
{
    // The space this user may fill: the file system's reserve does not take files.
    const QByteArray path = platform::LocalPath(folder).toUtf8();
    ULARGE_INTEGER available;
    // An empty path or a failed query both give 0, the header's "unknown".
    if (path.isEmpty() || !GetDiskFreeSpaceExA(path.constData(), &available, nullptr, nullptr))
        return 0;
    // Free bytes above INT64_MAX are clamped so the signed return value stays positive.
    return available.QuadPart > quint64(INT64_MAX) ? INT64_MAX : qint64(available.QuadPart);
}

void SaveFile::run()
{
    // Held for the whole run, its totals included: a copy started while
    // another holds it waits here before it touches the shared totals.
    Public::copyMutex.take();
    // Both catch clauses fall through to the cleanup below, so the output is closed, copyRunning
    // cleared and copyMutex given back even after an exception.
    try {
        // One pass: a table sector that fails is asked once in it.
        const readpass::Scope pass;
        // Both passes write the same totals: ours must not run into the window's.
        if (m_totalsWorker)
            m_totalsWorker->wait();
        checkTargetSpace();
        Public::copyRunning = true;
        int rows = 0;
        // The row count is read once. Each pass below checks f against the live count again and
        // skips a row that no longer exists.
        gui::RunBlocking([&] { rows = Public::resultModel ? Public::resultModel->rowCount() : 0; });
        const bool rootDirs = needRootDir();
        for (int f = 0; f < rows; ++f) {
            nodeCount = 0;
            QStandardItem* item = nullptr;
            Qt::CheckState state = Qt::Unchecked;
            QString fs;
            QString text;
            bool indexOk = false;
            gui::RunBlocking([&] {
                QStandardItemModel* model = Public::resultModel;
                if (!model || f >= model->rowCount())
                    return;
                item = model->item(f, 0);
                if (!item)
                    return;
                state = item->checkState();
                text = item->text();
                // Column 8 holds the file-system text and column 9 the partition index. When
                // column 9 is missing, partitionIndex is -1 and indexOk stays false.
                fs = model->item(f, 8) ? model->item(f, 8)->text() : QString();
                partitionIndex = model->item(f, 9) ? model->item(f, 9)->text().toInt(&indexOk) : -1;
            });
            if (!item) {
                qDebug() << "item为假" << f;
                continue;
            }
            if (state == Qt::Unchecked || Public::stopCopy)
                continue;
            gui::SetText(Public::label_fileSystem, typetree::ShownFileSystem(fs));
            // Type-found rows need no partition index, so they leave before the DbrList checks.
            if (fs == Public::fileTypeTag) {
                createFolder(kTypeFolder);
                saveTypeRecoveredTree(kTypeFolder + QLatin1Char('\\'), item);
                continue;
            }
            int listSize = -1;
            if (fs == QLatin1String("NTFS")) {
                listSize = Public::DbrList_NTFS.size();
            } else if (fs == QLatin1String("FAT32")) {
                listSize = Public::DbrList_FAT32.size();
            } else if (fs == QLatin1String("ExFat")) {
                listSize = Public::DbrList_ExFat.size();
            } else if (fs == QLatin1String("Ext4")) {
                listSize = Public::DbrList_Ext4.size();
            } else if (fs == QLatin1String("Ext3")) {
                listSize = Public::DbrList_Ext3.size();
            } else {
                continue;  // a "Bitlocker" row: nothing to copy
            }
            // A row whose partition index names no partition copies nothing.
            if (!indexOk || partitionIndex < 0 || partitionIndex >= listSize) {
                qDebug() << "分区序号无效" << fs << partitionIndex;
                continue;
            }
            if (fs == QLatin1String("NTFS")) {
                // NTFS sets its MFT fragment and node counts. The other file systems set fileCount
                // from the same partition entry.
                mftFragmentCount = Public::DbrList_NTFS.at(partitionIndex).mftFragmentList.size();
                nodeCount = Public::DbrList_NTFS.at(partitionIndex).fileNodeList.size();
                qDebug() << "Public::fileSavePath" << Public::fileSavePath;
            } else if (fs == QLatin1String("FAT32")) {
                fileCount = Public::DbrList_FAT32.at(partitionIndex).fileInfoList.size();
            } else if (fs == QLatin1String("ExFat")) {
                fileCount = Public::DbrList_ExFat.at(partitionIndex).fileInfoList.size();
            } else if (fs == QLatin1String("Ext4")) {
                fileCount = Public::DbrList_Ext4.at(partitionIndex).fileInfoList.size();
            } else {
                fileCount = Public::DbrList_Ext3.at(partitionIndex).fileInfoList.size();
            }
            // The row text may carry a volume label from the disk.
            const QString root =
                rootDirs ? safeComponent(Public::SanitizeFileName(text)) + QLatin1Char('\\') : QString();
            // When the per-row root folder cannot be made, the row is copied into the save path
            // itself rather than skipped.
            const QString base = !root.isEmpty() && createFolder(root) ? root : QString();
            copyPartitionTree(fs, base, item);
            // Folder times queued by this row's walk are applied before the next row starts.
            applyFolderTimes();
        }
    } catch (const std::bad_alloc&) {
        qDebug() << "复制时内存不足";
    } catch (...) {
        qDebug() << "复制时出现异常";
    }
    // Closes any output file an exception left open mid-copy.
    closeOutput();
    Public::copyRunning = false;
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    qDebug() << "复制完成" << totals.fileTotalByte.load() << totals.copiedByte.load() << "，没复制出来的字节数"
             << notCopiedBytes << ",简易文件信息数组fileByte" << nodeBytes;
    gui::SetText(Public::label_Tips, QStringLiteral("复制完成了,请检查恢复出来的文件。"));
    if (Public::mainWindow)
        connect(this, SIGNAL(finished()), Public::mainWindow, SLOT(SaveFileEnd()), Qt::QueuedConnection);
    Public::copyMutex.give();
}

int SaveFile::listedFileCount(const QString& fs, int partition)
{
    // The generic lambda serves every DbrList type; an index outside the list gives -1.
    auto count = [partition](const auto& parts) {
        return partition >= 0 && partition < parts.size() ? parts.at(partition).fileInfoList.size() : -1;
    };
    if (fs == QLatin1String("FAT32"))
        return count(Public::DbrList_FAT32);
    if (fs == QLatin1String("ExFat"))
        return count(Public::DbrList_ExFat);
    if (fs == QLatin1String("Ext3"))
        return count(Public::DbrList_Ext3);
    if (fs == QLatin1String("Ext4"))
        return count(Public::DbrList_Ext4);
    // NTFS and any unlisted file system give -1, as they keep no fileInfoList here.
    return -1;
}

void SaveFile::copyPartitionTree(const QString& fs, const QString& base, QStandardItem* item)
{
    // The walk of each file system over its ticked rows starts here; a file
    // system without one copies nothing yet.
    if (fs == QLatin1String("NTFS")) {
        copyNtfsTree(base, item);
        // Renames change a folder's times: the names first, then the times.
        restoreRecycleBinNames(base);
        applyFolderTimes();
        return;
    }
    if (fs == QLatin1String("FAT32")) {
        copyFat32Tree(base, item);
        return;
    }
    if (fs == QLatin1String("ExFat")) {
        copyExfatTree(base, item);
        return;
    }
    if (fs == QLatin1String("Ext4") || fs == QLatin1String("Ext3")) {
        // Ext3 and Ext4 share one walk, told apart by the flag.
        copyExtTree(base, item, fs == QLatin1String("Ext4"));
        return;
    }
    // An unknown file-system text reaches here only as a log line; nothing is created for it.
    qDebug() << "还不能复制这个文件系统" << fs << base;
}
