#include "recover/SaveBadFile.h"

#include "core/CopyBar.h"
#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/SafeName.h"
#include "core/ReadPass.h"
#include "fs/ext/ExtFileMap.h"
#include "fs/ext/ExtFolderAgain.h"
#include "fs/FatChainAgain.h"
#include "fs/FragmentPlan.h"
#include "platform/FilePaths.h"
#include "recover/CopyEnd.h"
#include "recover/CopyEngine.h"
#include "recover/CopyRuns.h"
#include "recover/CopyTotals.h"
#include "fs/FolderAgain.h"
#include "recover/NtfsFileRead.h"
#include "recover/UniqueName.h"
#include "recover/WaitingReader.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>

#include <algorithm>
#include <new>

namespace {

constexpr int kBufferBytes = 1048576;
// The labels follow every this many MiB of a file, and at its end.
constexpr qint64 kShowEveryBytes = 137LL * kBufferBytes;

std::wstring Wide(const QString& path) { return platform::LocalPath(path).toStdWString(); }

qint64 DiskBytes()
{
    LARGE_INTEGER size;
    if (Public::diskHandle && GetFileSizeEx(Public::diskHandle, &size) && size.QuadPart > 0)
        return size.QuadPart;
    return Public::scanObject.diskTotalSec > 0 ? Public::scanObject.diskTotalSec * 512 : 0;
}

// The same record: the list may have been emptied and refilled by a later copy.
bool SameRecord(const BadFileInfo& a, const BadFileInfo& b)
{
    return a.savePath == b.savePath && a.dirPath == b.dirPath && a.fileName == b.fileName
        && a.fileSize == b.fileSize;
}

// Bytes of the file the runs place: on the disk or as holes.
qint64 MappedBytes(const QVector<CopyRun>& runs)
{
    qint64 n = 0;
    for (const CopyRun& run : runs)
        if (run.packing != CopyRun::Packing::Piece)
            n += run.byteCount;
    return n;
}

}  // namespace

bool NewCopyIsBetter(const RunWriteResult& second, qint64 fileSize, qint64 firstUnread)
{
    if (second.stopped || second.writeFailed)
        return false;
    const qint64 unread = second.notReadOf(fileSize);
    return unread == 0 || unread < firstUnread;
}

SaveBadFile::SaveBadFile(QTableWidget* tableWidget_bad)
{
    // A stop of an earlier copy must not end this one before it starts.
    Public::stopCopy = 0;
    if (!tableWidget_bad)
        return;
    for (int row : Public::selectedBadFileRows) {
        const QTableWidgetItem* cell = tableWidget_bad->item(row, 5);
        bool ok = false;
        const int i = cell ? cell->text().toInt(&ok) : -1;
        if (ok && i >= 0 && i < Public::badFileList.size())
            m_chosen.append({i, Public::badFileList.at(i)});
    }
}

SaveBadFile::~SaveBadFile()
{
    wait();
}

void SaveBadFile::showProgress(bool allDone)
{
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    const qint64 copied = totals.copiedByte;
    const qint64 total = totals.fileTotalByte;
    gui::SetText(Public::label_copyFileSize,
                 QStringLiteral("%1/%2").arg(Public::FileSizeText(copied), Public::FileSizeText(total)));
    const copybar::Bar bar = copybar::BarOf(copied, total, totals.copyFileNum - totals.copiedFileNum, allDone);
    gui::SetRange(Public::progressBar_CopyFileTatalPro, 0, bar.maximum);
    gui::SetValue(Public::progressBar_CopyFileTatalPro, bar.value);
}

void SaveBadFile::showFileProgress()
{
    const CheckListFileInfo& totals = Public::checkListFileInfo;
    gui::SetText(Public::label_FileProgress,
                 QStringLiteral("%1/%2").arg(totals.copiedFileNum.load()).arg(totals.copyFileNum.load()));
}

void SaveBadFile::countCopied()
{
    Public::checkListFileInfo.copiedFileNum++;
    showFileProgress();
}

void SaveBadFile::countDone(const BadFileInfo& r)
{
    if (!r.folder) {
        countCopied();
        return;
    }
    copytotals::Add(Public::checkListFileInfo, -copytotals::ForFolderEntry());
    showFileProgress();
}

void SaveBadFile::run()
{
    CheckListFileInfo& totals = Public::checkListFileInfo;
    gui::SetText(Public::label_Tips, QStringLiteral("正在复制坏道上的文件，速度比较慢是正常现象，请稍等。"));
    qDebug() << "保存坏文件";
    gui::SetText(Public::label_copyFileSize,
                 QStringLiteral("%1/%2").arg(Public::FileSizeText(totals.copiedByte), totals.sizeText.get()));
    Public::copyMutex.take();
    try {
        // One pass: a table sector that fails is asked once in it.
        const readpass::Scope pass;
        m_buffer.reset(new unsigned char[kBufferBytes]);
        for (int c = 0; c < m_chosen.size() && !Public::stopCopy; ++c) {
            // Compared as it was listed: the copy may learn the file's size.
            const BadFileInfo listedBefore = m_chosen.at(c).record;
            const bool whole = copyOneBadFile(c);
            // Done only once it came out whole: one still failing stays to do.
            if (whole)
                countDone(m_chosen.at(c).record);
            // The list follows the file that holds the better copy, so a
            // later pass weighs itself against that one; only a file
            // written whole counts as copied again.
            const Chosen chosen = m_chosen.at(c);
            gui::RunBlocking([&chosen, &listedBefore, whole] {
                if (chosen.index < Public::badFileList.size()
                    && SameRecord(Public::badFileList.at(chosen.index), listedBefore)) {
                    BadFileInfo& listed = Public::badFileList[chosen.index];
                    listed.fileSize = chosen.record.fileSize;
                    listed.writtenName = chosen.record.writtenName;
                    listed.unreadBytes = chosen.record.unreadBytes;
                    // A map read again is kept, so a later pass starts from it.
                    listed.runs = chosen.record.runs;
                    listed.fragmentList = chosen.record.fragmentList;
                    listed.mapAgain = chosen.record.mapAgain;
                    listed.chainAgain = chosen.record.chainAgain;
                    // A record read again names the file and gives its times.
                    listed.fileName = chosen.record.fileName;
                    listed.recordAgain = chosen.record.recordAgain;
                    listed.creationTime = chosen.record.creationTime;
                    listed.modifyTime = chosen.record.modifyTime;
                    listed.accessTime = chosen.record.accessTime;
                    listed.folderDone = chosen.record.folderDone;
                    listed.folderShortNamed = chosen.record.folderShortNamed;
                    // An entry of unknown kind found to be a folder stays one.
                    listed.folder = chosen.record.folder;
                    listed.folderAgain = chosen.record.folderAgain;
                    if (whole)
                        listed.copied = true;
                }
            });
            if (!m_newRecords.isEmpty()) {
                // Appended behind every record the window shows: its rows keep their indexes.
                const QList<BadFileInfo> fresh = m_newRecords;
                m_newRecords.clear();
                gui::RunBlocking([&fresh] { Public::badFileList.append(fresh); });
            }
        }
    } catch (const std::bad_alloc&) {
        qDebug() << "复制时内存不足";
    } catch (...) {
        qDebug() << "复制时出现异常";
    }
    if (m_output != INVALID_HANDLE_VALUE)
        CloseHandle(m_output);
    m_output = INVALID_HANDLE_VALUE;
    // A record cut off by an exception still owes its folders their times.
    m_folderTimes.settle();
    if (Public::mainWindow)
        connect(this, SIGNAL(finished()), Public::mainWindow, SLOT(BadSaveEnd()), Qt::QueuedConnection);
    // What is still listed is said: a pass that fails again is no success.
    int left = 0;
    gui::RunBlocking([&left] { left = copyend::LeftNotCopied(Public::badFileList); });
    gui::SetText(Public::label_Tips, copyend::SecondPassText(Public::stopCopy != 0, left));
    showFileProgress();
    showProgress(Public::stopCopy == 0 && left == 0);
    Public::copyMutex.give();
}

QString SaveBadFile::folderOf(const QString& savePath, const QString& rel)
{
    return savePath + m_places.placeOf(savePath, rel);
}

HANDLE SaveBadFile::openOutput(const BadFileInfo& r, QString& name)
{
    const QString folder = folderOf(r.savePath, r.dirPath);
    const QString saveFolder = platform::LocalPath(r.savePath);
    name.clear();
    // A new file by the copies' own rule: the record's name when the first
    // copy made no file, otherwise a name beside the first copy, which stays
    // as it is until this one proves better.
    const QString wanted = safeComponent(r.writtenName.isEmpty() ? r.fileName : r.writtenName);
    const QString fresh = UniqueNameIn(folder, wanted);
    if (!isPathUnder(saveFolder, platform::LocalPath(folder + fresh)))
        return INVALID_HANDLE_VALUE;
    const HANDLE h = CreateFileW(Wide(folder + fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        name = fresh;
    return h;
}

void SaveBadFile::settleOutput(BadFileInfo& r, const QString& written, const RunWriteResult& result)
{
    const QString folder = folderOf(r.savePath, r.dirPath);
    const QString first = r.writtenName.isEmpty() ? QString() : safeComponent(r.writtenName);
    const qint64 unread = result.notReadOf(r.fileSize);
    if (first.isEmpty() || first == written) {
        // No first copy to weigh it against: this one is the record's file.
        r.writtenName = written;
        r.unreadBytes = unread;
        return;
    }
    if (!NewCopyIsBetter(result, r.fileSize, r.unreadBytes)) {
        // Stopped, failed or no better: the first copy is kept as it was.
        DeleteFileW(Wide(folder + written).c_str());
        r.writtenName = first;
        return;
    }
    // Better: it takes the first copy's place. A rename never replaces, so
    // the first copy goes first; should its name be taken meanwhile, the new
    // copy keeps the name it was written under.
    r.unreadBytes = unread;
    r.writtenName = written;
    if (!DeleteFileW(Wide(folder + first).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return;
    if (MoveFileW(Wide(folder + written).c_str(), Wide(folder + first).c_str()))
        r.writtenName = first;
}

bool SaveBadFile::copyOneBadFile(int c)
{
    if (c < 0 || c >= m_chosen.size() || Public::stopCopy)
        return false;
    BadFileInfo& r = m_chosen[c].record;
    const bool whole = r.folder ? copyBadFolder(r) : r.nameEntryPos >= 0 ? nameAgain(r) : copyRecord(r);
    // Its writes are done: the folders it wrote in get their times.
    m_folderTimes.settle();
    return whole;
}

bool SaveBadFile::copyRecord(BadFileInfo& r)
{
    m_keptBytes = 0;
    const qint64 countedSize = r.fileSize;
    // An entry that may be a folder: nothing is made until its inode says.
    if (r.mapAgain.kindUnknown) {
        switch (kindAgain(r)) {
        case ExtEntryKind::NotRead:
            return false;
        case ExtEntryKind::Folder:
            // Counted as a file at its listed size: from now on one folder entry, no bytes.
            copytotals::Add(Public::checkListFileInfo, copytotals::ForFile(true, countedSize, 0));
            return copyBadFolder(r);
        case ExtEntryKind::OthersFolder:
            copytotals::Add(Public::checkListFileInfo, copytotals::ForFile(true, countedSize, 0));
            return makeFolders(r.savePath, r.folderPlace());
        case ExtEntryKind::File:
            break;
        }
    }
    // An NTFS file whose record could not be read: read first, as no
    // output is made until its name and size are known.
    QByteArray held;
    if (r.recordAgain.needed() && !readRecordAgain(r, held))
        return false;
    // An NTFS file comes out with its record's times, as the first copy
    // gives them; the folders it is written in keep theirs.
    FileTimes times;
    times.creation = r.creationTime;
    times.access = r.accessTime;
    times.modify = r.modifyTime;
    if (times.any())
        m_folderTimes.keep(r.savePath, m_places.placeOf(r.savePath, r.dirPath));
    QString written;
    m_output = openOutput(r, written);
    if (m_output == INVALID_HANDLE_VALUE) {
        qDebug() << "创建文件失败" << GetLastError() << folderOf(r.savePath, r.dirPath) + r.fileName;
        return false;
    }
    // Errors are listed under the name the user finds in the folder.
    const QString name = r.writtenName.isEmpty() ? written : safeComponent(r.writtenName);
    CheckListFileInfo& totals = Public::checkListFileInfo;
    showFileProgress();
    totals.curFileName.set(r.fileName);

    const QString folder = folderOf(r.savePath, r.dirPath);
    const auto onReadError = [&](const SectorReadResult& read) { return logBadFileError(folder, name, read); };
    const bool mapped = mapAgain(r, onReadError);
    const bool chained = chainAgain(r, onReadError);
    const QVector<CopyRun> runs = r.runs.isEmpty() ? RunsFromFragments(r.fragmentList) : r.runs;
    // Counted at the size it was listed with; its record or map read again may tell another.
    copytotals::Add(totals, copytotals::ForFile(true, countedSize, r.fileSize));
    // Data held in the record is written from the record read just now.
    MemorySectorReader recordReader(held);
    PlainCopyEngine io(r.recordAgain.needed() && held.size() > 0 ? static_cast<SectorReader&>(recordReader) : *m_reader,
                       m_bytesWritten);
    io.begin(m_output);
    RunWriter writer(io.reader(), DiskBytes(), m_buffer.get(), kBufferBytes);
    writer.onReadError = onReadError;
    writer.stopRequested = [] { return Public::stopCopy != 0; };
    qint64 sinceShown = 0;
    qint64 counted = 0;
    writer.onWritten = [&](qint64 n) {
        counted += n;
        totals.copiedByte += n;
        sinceShown += n;
        if (sinceShown >= kShowEveryBytes) {
            sinceShown = 0;
            showProgress();
        }
    };
    const RunWriteResult result = writer.write(runs, r.fileSize, io.sink());
    // Set before the close, so a rename into the first copy's place keeps them.
    if (times.any() && !Public::stopCopy)
        SetOutputTimes(m_output, times);
    CloseHandle(m_output);
    m_output = INVALID_HANDLE_VALUE;
    settleOutput(r, written, result);
    const bool whole = result.whole() && mapped && chained;
    // Bytes of a file still failing were written, not copied: they stay to do.
    if (!whole)
        totals.copiedByte -= counted;
    m_keptBytes = whole ? counted : 0;
    qDebug() << "Public::checkListFileInfo.copyFileNum" << totals.copiedFileNum.load() << totals.copyFileNum.load();
    showProgress();
    qDebug() << "复制完成" << r.fileName << result.written << result.unreadBytes << result.stopped;
    return whole;
}

bool SaveBadFile::chainAgain(BadFileInfo& r, const std::function<bool(const SectorReadResult&)>& onReadError)
{
    if (!r.chainAgain.needed())
        return true;
    WaitingReader reader(*m_reader, onReadError);
    const FatChainRead read = ReadFatChainAgain(reader, r.chainAgain);
    // Still a link that does not read: written again from the runs before
    // it, as the last copy was, and still listed.
    if (!read.whole)
        return false;
    CopyItem placed;
    placed.size = r.chainAgain.fileSize;
    PlaceListedRuns(placed, read.fragments, r.chainAgain.validBytes, r.chainAgain.partitionBytes);
    r.fileSize = placed.size;
    r.runs = placed.runs;
    r.fragmentList = read.fragments;
    r.chainAgain = FatChainAgain();
    return true;
}

bool SaveBadFile::mapAgain(BadFileInfo& r, const std::function<bool(const SectorReadResult&)>& onReadError)
{
    if (!r.mapAgain.needed())
        return true;
    WaitingReader reader(*m_reader, onReadError);
    const ExtInodeRuns again =
        ExtMapInode(reader, *r.mapAgain.volume, r.mapAgain.inode, {r.mapAgain.entryType, r.mapAgain.deletedEntry});
    const QVector<CopyRun> runs = RunsFromFragments(again.runs);
    if (r.mapAgain.sizeUnknown || again.tableAgain) {
        // Neither the scan nor the first copy could read the inode (or read
        // it through a copy of the table, which now reads): its size comes
        // with it, cut to the partition as the first copy cuts sizes.
        if (again.size < 0)
            return false;
        const bool sparse = std::any_of(runs.begin(), runs.end(), [](const CopyRun& run) { return run.hole; });
        bool cut = false;
        r.fileSize = SizeWithinPartition(again.size, r.mapAgain.volume->totalSec * 512, sparse, &cut);
        if (cut)
            return false;
        r.mapAgain.sizeUnknown = false;
    }
    const QVector<CopyRun> before = r.runs.isEmpty() ? RunsFromFragments(r.fragmentList) : r.runs;
    // Still part of the map: the runs that place more of the file are read.
    if (!again.mapRead && MappedBytes(runs) <= MappedBytes(before))
        return false;
    r.runs = runs;
    r.fragmentList = again.runs;
    if (again.mapRead)
        r.mapAgain = ExtMapAgain();
    return again.mapRead;
}

ExtEntryKind SaveBadFile::kindAgain(BadFileInfo& r)
{
    if (!r.mapAgain.needed())
        return ExtEntryKind::NotRead;
    const QString folder = folderOf(r.savePath, r.dirPath);
    const QString name = r.fileName;
    WaitingReader reader(*m_reader, [&](const SectorReadResult& read) { return logBadFileError(folder, name, read); });
    const ExtEntryKind kind = ExtReadEntryKind(reader, *r.mapAgain.volume, r.mapAgain.inode, r.mapAgain.deletedEntry);
    if (kind == ExtEntryKind::NotRead)
        return kind;
    if (kind == ExtEntryKind::File) {
        r.mapAgain.kindUnknown = false;  // its size and map come with the inode
        return kind;
    }
    // A folder from now on, in the place the first copy would have made it.
    const QString place = ChildFolderPlace(r.dirPath, r.fileName);
    r.folder = true;
    if (kind == ExtEntryKind::Folder)
        r.folderAgain = std::make_shared<const ExtFolderAgain>(r.mapAgain.volume, r.mapAgain.inode);
    r.writtenName = place.mid(r.dirPath.size()).chopped(1);
    r.fileSize = 0;
    r.unreadBytes = 0;
    r.runs.clear();
    r.fragmentList.clear();
    r.mapAgain = ExtMapAgain();
    return kind;
}

bool SaveBadFile::readRecordAgain(BadFileInfo& r, QByteArray& held)
{
    const QString folder = folderOf(r.savePath, r.dirPath);
    const QString name = r.writtenName.isEmpty() ? r.fileName : safeComponent(r.writtenName);
    WaitingReader reader(*m_reader, [&](const SectorReadResult& read) { return logBadFileError(folder, name, read); });
    NtfsFileRead file = ReadNtfsFile(reader, *r.recordAgain.volume, r.recordAgain.record, DiskBytes());
    if (file.status != NtfsRecordStatus::Read || file.tooLarge) {
        qDebug() << "MFT记录仍读不出" << r.recordAgain.record;
        return false;
    }
    // The record names the file from now on; what the first copy knew is replaced.
    if (r.recordAgain.nameUnknown) {
        r.fileName = safeComponent(file.item.name);
        r.recordAgain.nameUnknown = false;
    }
    r.fileSize = file.item.size;
    if (r.writtenName.isEmpty())
        r.unreadBytes = r.fileSize;
    r.runs = file.item.runs;
    r.fragmentList = file.resident ? QList<FileFragment>() : SectorsOf(file.item.runs);
    r.creationTime = file.item.times.creation;
    r.modifyTime = file.item.times.modify;
    r.accessTime = file.item.times.access;
    r.hidden = file.item.hidden;
    r.compressed = file.item.compressed;
    r.encrypted = file.item.encrypted;
    held = file.held;
    return !file.item.cutShort;
}

bool SaveBadFile::logBadFileError(const QString& folder, const QString& name, const SectorReadResult& read)
{
    DWORD code = read.error;
    if (read.result == 0 && code == ERROR_SUCCESS)
        code = ERROR_INVALID_HANDLE;  // the handle could not be opened again
    const QString text = Public::WinErrorText(int(code));
    if (code == ERROR_IO_PENDING || code == 42 || (text == QStringLiteral("无效") && !diskdrop::IsDropCode(code)))
        return false;
    gui::Post([code, name, text, folder] {
        QTableWidget* table = Public::tableWidget;
        if (!table)
            return;
        // One row per file while nothing else came in between.
        const QTableWidgetItem* top = table->rowCount() > 0 ? table->item(0, 1) : nullptr;
        if (top && top->text() == name)
            return;
        table->insertRow(0);
        table->setItem(0, 0, new QTableWidgetItem(QString::number(code)));
        table->setItem(0, 1, new QTableWidgetItem(name));
        table->setItem(0, 2, new QTableWidgetItem(text));
        table->setItem(0, 3, new QTableWidgetItem(folder));
    });
    qDebug() << "errorCode" << code;
    if (Public::stopCopy)
        return false;
    // The block lost to a dropped disk is read again once it is back.
    return diskdrop::WaitForDiskBack(Public::copyMutex, diskdrop::Copy, code, true);
}
