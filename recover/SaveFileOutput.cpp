// The output side of the copy: unique names, folders, times, output files
// with the full-target pause, read errors, and the one file copy.
#include "recover/SaveFile.h"

#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/SafeName.h"
#include "platform/FilePaths.h"
#include "recover/CopyEngine.h"
#include "recover/OutputTimes.h"
#include "recover/UniqueName.h"

#include <QDebug>

namespace {

// Pauses for a new save path for one file before it is given up.
constexpr int kMaxPauses = 8;

std::wstring Wide(const QString& path) { return platform::LocalPath(path).toStdWString(); }

bool Exists(const QString& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const QString& path) { return GetFileAttributesW(Wide(path).c_str()) == FILE_ATTRIBUTE_DIRECTORY; }

}  // namespace

// ---- Names -------------------------------------------------------------------

QString SaveFile::uniqueFileName(const QString& relFolder, const QString& name)
{
    const QString folder = fullPath(relFolder);
    if (!Exists(folder + name))
        return name;
    auto candidate = [&name](qint64 n) { return NumberedName(name, n); };
    // Many files of one name in one folder: each goes on from the number the
    // last one took rather than trying every number from 1 again. There is
    // always a free number; the files present bound the search.
    qint64& next = m_nextNameNumber[folder + QLatin1Char('\\') + name];
    if (next < 1)
        next = 1;
    for (;; ++next) {
        const QString c = candidate(next);
        if (!Exists(folder + c)) {
            ++next;
            return c;
        }
    }
}

// ---- Folders and times ---------------------------------------------------------

QString SaveFile::localFolder(const QString& relPath) const
{
    const bool closed = relPath.isEmpty() || relPath.endsWith(QLatin1Char('\\'));
    QString local = platform::LocalPath(fullPath(closed ? relPath : relPath + QLatin1Char('\\')));
    while (local.size() > 1 && local.endsWith(QLatin1Char('/')))
        local.chop(1);
    return local;
}

bool SaveFile::placedInside(const QString& full) const
{
    QString local = platform::LocalPath(full);
    while (local.size() > 1 && local.endsWith(QLatin1Char('/')))
        local.chop(1);
    // One plain name below the save folder or below a folder already checked
    // is inside: a deep tree costs one look per new level, not one walk of
    // its whole path per folder and file.
    const int slash = local.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString last = local.mid(slash + 1);
        const bool plainName = !last.isEmpty() && last != QLatin1String(".") && last != QLatin1String("..");
        const QString parent = local.left(slash);
        if (plainName && (m_checkedFolders.contains(parent) || parent == localFolder(QString())))
            return true;
    }
    return insideSaveFolder(full);
}

bool SaveFile::createFolder(const QString& relPath)
{
    if (Public::stopCopy)
        return false;
    // Its last level placed too: where a file holds its name, the counted name.
    const bool closed = relPath.isEmpty() || relPath.endsWith(QLatin1Char('\\'));
    QString full = fullPath(closed ? relPath : relPath + QLatin1Char('\\'));
    while (full.endsWith(QLatin1Char('\\')) || full.endsWith(QLatin1Char('/')))
        full.chop(1);
    if (!placedInside(full)) {
        qDebug() << "路径不在保存目录下" << full;
        return false;
    }
    outputHandle = CreateFileW(Wide(full).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_POSIX_SEMANTICS | FILE_ATTRIBUTE_DIRECTORY,
                               nullptr);
    if (outputHandle == INVALID_HANDLE_VALUE)
        return false;
    closeOutput();
    // Made new here, so no link: what goes below it is checked against it.
    const QString local = localFolder(relPath);
    m_createdFolders.insert(local);
    m_checkedFolders.insert(local);
    return true;
}

bool SaveFile::createDirNtfs(const QString& relPath, const FileTimes& times)
{
    if (!createFolder(relPath))
        return false;
    // Writing the content would change the folder's times: they are set once it is in.
    if (times.any() && !Public::stopCopy)
        m_folderTimes.append({relPath, times});
    return true;
}

bool SaveFile::createDirFat32(const QString& relPath) { return createFolder(relPath); }
bool SaveFile::createDirExfat(const QString& relPath) { return createFolder(relPath); }
bool SaveFile::createDirExt3(const QString& relPath) { return createFolder(relPath); }
bool SaveFile::createDirExt4(const QString& relPath) { return createFolder(relPath); }

bool SaveFile::createDirPath(const QString& relFolder)
{
    if (relFolder.isEmpty())
        return true;
    // Every file of a folder asks: once the folder is checked, its levels need no look.
    const QString local = localFolder(relFolder);
    if (m_checkedFolders.contains(local))
        return true;
    QString sofar;
    for (const QString& part : relFolder.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        sofar += part + QLatin1Char('\\');
        if (!m_checkedFolders.contains(localFolder(sofar)) && !Exists(fullPath(sofar)))
            createFolder(sofar);
    }
    const QString full = localFolder(relFolder);
    if (!IsFolder(full))
        return false;
    if (insideSaveFolder(full))
        m_checkedFolders.insert(full);
    return true;
}

void SaveFile::setOutputFileTimes(const FileTimes& times) { SetOutputTimes(outputHandle, times); }

void SaveFile::applyFolderTimes()
{
    // Children were queued after their parents: the deepest go first.
    for (int i = m_folderTimes.size() - 1; i >= 0 && !Public::stopCopy; --i) {
        QString full = fullPath(m_folderTimes[i].first);
        if (full.endsWith(QLatin1Char('\\')))
            full.chop(1);
        outputHandle = CreateFileW(Wide(full).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (outputHandle == INVALID_HANDLE_VALUE)
            continue;
        setOutputFileTimes(m_folderTimes[i].second);
        closeOutput();
    }
    m_folderTimes.clear();
}

// ---- Output files ----------------------------------------------------------------

bool SaveFile::tryCreate(const QString& relFolder, const QString& name, DWORD flags, QString& relPath)
{
    const QString rel = relFolder + uniqueFileName(relFolder, name);
    const QString full = fullPath(rel);
    if (!placedInside(full)) {
        qDebug() << "路径不在保存目录下" << full;
        m_createError = ERROR_ACCESS_DENIED;
        return false;
    }
    outputHandle = CreateFileW(Wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
    m_createError = outputHandle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (outputHandle == INVALID_HANDLE_VALUE)
        return false;
    relPath = rel;
    return true;
}

bool SaveFile::createOutputFile(const QString& relFolder, const QString& name, DWORD flags, QString& relPath)
{
    if (Public::stopCopy)
        return false;
    if (tryCreate(relFolder, name, flags, relPath))
        return true;
    for (int pause = 0; pause < kMaxPauses && !Public::stopCopy; ++pause) {
        // Room left: this one file cannot be made (a bad name, no rights); the copy goes on.
        if (m_createError != ERROR_DISK_FULL && targetFreeBytes() > kFullTargetBytes) {
            qDebug() << "创建文件失败" << m_createError << relFolder + name;
            return false;
        }
        if (pauseOnCreateFailure(relFolder, name, flags, relPath))
            return true;
    }
    return false;
}

bool SaveFile::pauseOnCreateFailure(const QString& relFolder, const QString& name, DWORD flags, QString& relPath)
{
    if (Public::stopCopy)
        return false;
    qDebug() << "锁住" << "创建文件失败" << targetFreeBytes() << (relFolder + name).split(QLatin1Char('\\'));
    gui::CallMainWindow("SaveFileUnLock");
    // The window gives the gate back once the new save path is set (or the copy is stopped).
    Public::copyMutex.take();
    if (Public::stopCopy)
        return false;
    createDirPath(relFolder);
    return tryCreate(relFolder, name, flags, relPath);
}

WaitingReader SaveFile::waitingReader()
{
    return WaitingReader(*m_reader, [this](const SectorReadResult& r) { return reportReadError(r); });
}

bool SaveFile::reportReadError(const SectorReadResult& read)
{
    // The read's own result: a later file call must not pass for a read error.
    DWORD code = read.error;
    if (read.result == 0 && code == ERROR_SUCCESS)
        code = ERROR_INVALID_HANDLE;
    if (code == ERROR_SUCCESS || code == ERROR_IO_PENDING || code == 42)
        return false;
    if (!diskdrop::IsDropCode(code) && Public::WinErrorText(int(code)) == QStringLiteral("无效"))
        return false;
    qDebug() << "errorCode" << code;
    if (Public::stopCopy)
        return false;
    return diskdrop::WaitForDiskBack(Public::copyMutex, diskdrop::Copy, code, true);
}

// ---- One file ----------------------------------------------------------------------

void SaveFile::listNotCopied(const CopyItem& item, const QString& relPath, qint64 unreadBytes)
{
    BadFileInfo bad;
    bad.dirPath = item.relFolder;
    bad.savePath = Public::fileSavePath;
    bad.fileName = safeComponent(item.name);
    bad.writtenName = relPath.startsWith(item.relFolder) ? relPath.mid(item.relFolder.size()) : QString();
    bad.fileSize = item.size;
    bad.unreadBytes = bad.writtenName.isEmpty() ? qMax<qint64>(item.size, 0) : unreadBytes;
    bad.fragmentList = SectorsOf(item.runs);
    bad.creationTime = item.times.creation;
    bad.modifyTime = item.times.modify;
    bad.accessTime = item.times.access;
    bad.hidden = item.hidden;
    bad.compressed = item.compressed;
    bad.encrypted = item.encrypted;
    bad.runs = item.runs;
    bad.mapAgain = item.mapAgain;
    bad.chainAgain = item.chainAgain;
    bad.recordAgain = item.recordAgain;
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}

bool SaveFile::copyFile(const CopyItem& item, CopyEngine* engine)
{
    // Until it is written or listed, a stop leaves it to be copied.
    m_lastStoppedBefore = true;
    if (Public::stopCopy)
        return false;
    m_lastStoppedBefore = false;
    // An entry that may be a folder gets no file of its name: listed, it is
    // made as what its inode says once that reads.
    if (item.mapAgain.kindUnknown) {
        listNotCopied(item, QString(), item.size);
        return false;
    }
    PlainCopyEngine plain(*m_reader, bytesWritten);
    CopyEngine& io = engine ? *engine : plain;
    const QString name = safeComponent(item.name);
    const DWORD flags = io.createFlags();
    QString rel;
    m_lastWrittenName.clear();
    m_lastWrite = RunWriteResult();
    m_lastCopiedBytes = 0;
    if (!createOutputFile(item.relFolder, name, flags, rel)) {
        m_lastStoppedBefore = Public::stopCopy != 0;
        if (!Public::stopCopy) {
            notCopiedBytes += qMax<qint64>(item.size, 0);
            listNotCopied(item, QString(), item.size);
        }
        return false;
    }
    CheckListFileInfo& totals = Public::checkListFileInfo;
    RunWriteResult result;
    qint64 counted = 0;
    for (int attempt = 0;; ++attempt) {
        counted = 0;
        io.begin(outputHandle);
        RunWriter writer(io.reader(), diskBytes(), copyBuffer.get(), kCopyBufferBytes);
        writer.onReadError = [this](const SectorReadResult& r) { return reportReadError(r); };
        writer.sourceGaveUp = [&io] { return io.gaveUp(); };
        if (item.stopBetweenBlocks)
            writer.stopRequested = [] { return Public::stopCopy != 0; };
        writer.onWritten = [&](qint64 n) {
            counted += n;
            totals.copiedByte += n;
        };
        result = writer.write(item.runs, item.size, io.sink());
        m_lastWrite = result;
        io.end();
        if (!result.writeFailed)
            break;
        // The target took only part of the file: our partial copy goes, and
        // on a full target the whole file is written again under a new path.
        closeOutput();
        DeleteFileW(Wide(fullPath(rel)).c_str());
        totals.copiedByte -= counted;
        const bool full = result.writeError == ERROR_DISK_FULL || targetFreeBytes() <= kFullTargetBytes;
        qDebug() << "写文件失败" << result.writeError << rel;
        if (!full || attempt >= kMaxPauses || !pauseOnCreateFailure(item.relFolder, name, flags, rel)) {
            m_lastStoppedBefore = Public::stopCopy != 0;
            if (!Public::stopCopy) {
                notCopiedBytes += qMax<qint64>(item.size, 0);
                listNotCopied(item, QString(), item.size);  // the partial copy was removed
            }
            return false;
        }
    }
    if (item.times.any() && !Public::stopCopy)
        setOutputFileTimes(item.times);
    closeOutput();
    m_lastWrittenName = rel.mid(item.relFolder.size());
    // Bytes of a file cut off or read only in part were written, not copied:
    // they leave the counter, and a second pass that brings the file back
    // whole counts them then.
    if (result.stopped) {
        totals.copiedByte -= counted;
        return false;
    }
    // A file whose map or chain was not read whole may lack bytes nobody knows of.
    if (!result.whole() || item.cutShort || item.mapAgain.needed() || item.chainAgain.needed()) {
        qDebug() << "文件有读不出的扇区" << rel << result.unreadBytes << result.missingBytes;
        totals.copiedByte -= counted;
        listNotCopied(item, rel, result.notReadOf(item.size));
        return false;
    }
    totals.copiedFileNum++;
    m_lastCopiedBytes = counted;
    return true;
}
