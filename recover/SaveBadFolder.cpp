// The second pass over a listed folder: read again through its file
// system's FolderAgain, and every entry no earlier copy wrote or listed
// written now through the same record copy as a listed file.
#include "recover/SaveBadFile.h"

#include "core/GuiThread.h"
#include "core/SafeName.h"
#include "platform/FilePaths.h"
#include "fs/FolderAgain.h"
#include "fs/TakenOnceWritten.h"
#include "recover/CopyTotals.h"
#include "recover/FolderMoves.h"
#include "recover/ShortNameMove.h"
#include "recover/UniqueName.h"
#include "recover/WaitingReader.h"

#include <QDebug>
#include <QDir>
#include <QLabel>

#include <algorithm>

namespace {

std::wstring Wide(const QString& path) { return platform::LocalPath(path).toStdWString(); }

// A first record for a file found below a listed folder: nothing written yet.
BadFileInfo RecordOf(const QString& savePath, const CopyItem& item)
{
    BadFileInfo r;
    r.savePath = savePath;
    r.dirPath = item.relFolder;
    r.fileName = safeComponent(item.name);
    r.fileSize = item.size;
    r.unreadBytes = qMax<qint64>(item.size, 0);
    r.runs = item.runs;
    r.fragmentList = SectorsOf(item.runs);
    r.creationTime = item.times.creation;
    r.modifyTime = item.times.modify;
    r.accessTime = item.times.access;
    r.hidden = item.hidden;
    r.compressed = item.compressed;
    r.encrypted = item.encrypted;
    r.mapAgain = item.mapAgain;
    r.chainAgain = item.chainAgain;
    r.recordAgain = item.recordAgain;
    return r;
}

// The place of the folder holding the folder at place (both relative to
// the save path, ending with "\\"); empty for a folder at the top.
QString ParentPlace(const QString& place)
{
    const int cut = place.chopped(place.endsWith(QLatin1Char('\\')) ? 1 : 0).lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : place.left(cut + 1);
}

}  // namespace

bool SaveBadFile::makeFolders(const QString& savePath, const QString& rel)
{
    const QString saveFolder = platform::LocalPath(savePath);
    QString sofar;
    for (const QString& part : rel.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        sofar += part + QLatin1Char('\\');
        const QString full = folderOf(savePath, sofar).chopped(1);
        if (!isPathUnder(saveFolder, platform::LocalPath(full)))
            return false;
        const DWORD attributes = GetFileAttributesW(Wide(full).c_str());
        if (attributes == FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return false;  // a file of that name: nothing goes below it
        const HANDLE h = CreateFileW(Wide(full).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_POSIX_SEMANTICS | FILE_ATTRIBUTE_DIRECTORY,
                                     nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(h);
    }
    return true;
}

bool SaveBadFile::moveFolder(const QString& savePath, const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty() || from == to)
        return false;
    const QString saveFolder = platform::LocalPath(savePath);
    const QString fromPath = from.chopped(from.endsWith(QLatin1Char('\\')) ? 1 : 0);
    const QString toPath = to.chopped(to.endsWith(QLatin1Char('\\')) ? 1 : 0);
    const int fromCut = fromPath.lastIndexOf(QLatin1Char('\\'));
    const int cut = toPath.lastIndexOf(QLatin1Char('\\'));
    const QString source = folderOf(savePath, fromPath.left(fromCut + 1)) + fromPath.mid(fromCut + 1);
    if (!isPathUnder(saveFolder, platform::LocalPath(source)))
        return false;
    if (cut >= 0 && !makeFolders(savePath, to.left(cut + 1)))
        return false;
    // A folder goes where a folder of its name is placed: past a file of that name.
    const QString toFolder = folderOf(savePath, to.left(cut + 1));
    const bool folder = GetFileAttributesW(Wide(source).c_str()) == FILE_ATTRIBUTE_DIRECTORY;
    const QString target = toFolder + (folder ? FolderNameIn(toFolder, toPath.mid(cut + 1)) : toPath.mid(cut + 1));
    if (!isPathUnder(saveFolder, platform::LocalPath(target)))
        return false;
    // Never over what is there. A folder already there (made for a folder
    // moved into it before, say) takes the stand-in's entries beside its own.
    if (!MoveFileW(Wide(source).c_str(), Wide(target).c_str())) {
        const DWORD there = GetFileAttributesW(Wide(target).c_str());
        const bool folders = folder && there == FILE_ATTRIBUTE_DIRECTORY && from.endsWith(QLatin1Char('\\'));
        if (!folders || !MergeFolderInto(platform::LocalPath(source), platform::LocalPath(target))) {
            qDebug() << "替代目录没有移到原位" << from << to;
            return false;
        }
    }
    // The lost-path folder that held it goes too once nothing is left in it.
    const int up = from.chopped(1).lastIndexOf(QLatin1Char('\\'));
    if (up > 0)
        QDir().rmdir(platform::LocalPath(folderOf(savePath, from.left(up + 1)).chopped(1)));
    return true;
}

bool SaveBadFile::copyBadFolder(BadFileInfo& r)
{
    CheckListFileInfo& totals = Public::checkListFileInfo;
    // The folder itself is one entry of the totals until it reads whole;
    // then its caller takes it out (countDone), the files written here counted in its place.
    showFileProgress();
    totals.curFileName.set(r.fileName);
    if (!r.folderAgain)
        return false;
    const QString place = r.folderPlace();
    const QString shownFolder = folderOf(r.savePath, r.dirPath);
    const QString name = r.fileName;
    WaitingReader reader(*m_reader, [&](const SectorReadResult& read) { return logBadFileError(shownFolder, name, read); });
    // A record listed without the set of its copy keeps one of this pass's.
    // What the reading takes stays taken only once the pass is not stopped
    // before all below it is written: a later pass reads it again.
    TakenOnceWritten taken(r.takenFolders ? r.takenFolders.get() : &m_takenFolders,
                           [] { return Public::stopCopy != 0; });
    const FolderContents contents = r.folderAgain->readAgain(reader, place, taken.forReading());
    taken.keepReading();
    // Only NTFS folders carry times of their own: the ones this reading
    // writes in, makes folders in or moves folders out of keep them.
    const bool keepTimes = !contents.folderTimes.isEmpty()
        || std::any_of(contents.files.begin(), contents.files.end(), [](const CopyItem& f) { return f.times.any(); });
    if (keepTimes)
        m_folderTimes.keep(r.savePath, m_places.placeOf(r.savePath, place));
    // Folders before what moves into them, whatever order the reading gave;
    // what a move carried along is found at its new place by the later ones.
    QList<FolderMove> moves = FolderMovesInOrder(contents.moves);
    for (int i = 0; i < moves.size(); ++i) {
        const FolderMove move = moves[i];
        if (keepTimes) {
            m_folderTimes.keep(r.savePath, m_places.placeOf(r.savePath, ParentPlace(move.first)));
            m_folderTimes.keep(r.savePath, m_places.placeOf(r.savePath, ParentPlace(move.second)));
        }
        if (!moveFolder(r.savePath, move.first, move.second))
            continue;
        for (int k = i + 1; k < moves.size(); ++k)
            moves[k] = {PlaceAfterMove(moves[k].first, move), PlaceAfterMove(moves[k].second, move)};
    }
    bool madeAll = makeFolders(r.savePath, place);
    for (const QString& folder : contents.folders)
        if (!BelowEntryDone(r.folderDone, place, folder))  // unticked: stays out
            madeAll = makeFolders(r.savePath, folder) && madeAll;
    // Every file the folder holds for this pass is counted as soon as it is
    // read: the bar's range is then what the pass has to copy, and it stays
    // below full while any of them is left. One not written stays counted.
    const QSet<QString> doneBefore = r.folderDone;
    copytotals::Add(totals, copytotals::ForFilesAhead(contents.files, doneBefore, place));
    showFileProgress();
    showProgress();
    for (const CopyItem& item : contents.files) {
        if (Public::stopCopy)
            return false;
        // Left out by entry, not by name: a second entry of one name gets a
        // name of its own, as at the first copy.
        if (EntryDone(r.folderDone, item) || BelowEntryDone(r.folderDone, place, item.relFolder)) {
            // Counted ahead, then found below an entry this pass took for a folder.
            if (!EntryDone(doneBefore, item) && !BelowEntryDone(doneBefore, place, item.relFolder))
                copytotals::Add(totals, -copytotals::ForFile(false, 0, item.size));
            // Written under its 8.3 name by an earlier copy: named now.
            MoveWrittenUnderShortName(r.folderShortNamed, item);
            continue;
        }
        const QString key = FolderEntryKey(item.relFolder, item.name, item.entryPos);
        if (item.times.any())
            m_folderTimes.keep(r.savePath, m_places.placeOf(r.savePath, item.relFolder));
        if (!makeFolders(r.savePath, item.relFolder)) {
            madeAll = false;
            continue;
        }
        BadFileInfo file = RecordOf(r.savePath, item);
        const bool recordWhole = copyRecord(file);
        if (!file.writtenName.isEmpty())
            NoteShortNamed(r.folderShortNamed, item, folderOf(r.savePath, item.relFolder) + file.writtenName);
        const bool whole = recordWhole && !item.cutShort;
        if (whole) {
            countDone(file);
        } else if (recordWhole) {
            // Its map was cut short: the bytes written are not the whole file.
            totals.copiedByte -= m_keptBytes;
            showProgress();
        }
        r.folderDone.insert(key);
        if (item.mapAgain.kindUnknown)
            r.folderDone.insert(ChildFolderPlace(item.relFolder, item.name));
        if (!whole) {
            qDebug() << "文件夹里的文件没有读全" << item.relFolder + item.name;
            m_newRecords.append(file);
        }
    }
    // Set once all below them is written, unless stopped, as the first copy does.
    if (!Public::stopCopy)
        for (const auto& folder : contents.folderTimes)
            m_folderTimes.give(folderOf(r.savePath, folder.first), folder.second);
    // A piece that fails now is known when an earlier reading listed an
    // entry of it: all it holds was written or listed then.
    KeepKnownEntries(r.folderDone, {EntryPositionsOf(contents), {}});
    const bool whole = contents.whole || PiecesKnown(contents.unreadPieces, KnownEntriesIn(r.folderDone));
    return whole && madeAll && !Public::stopCopy;
}

bool SaveBadFile::nameAgain(BadFileInfo& r)
{
    m_keptBytes = 0;
    showFileProgress();
    Public::checkListFileInfo.curFileName.set(r.fileName);
    if (!r.folderAgain)
        return false;
    const QString shownFolder = folderOf(r.savePath, r.dirPath);
    const QString shownName = r.writtenName.isEmpty() ? r.fileName : r.writtenName;
    WaitingReader reader(*m_reader,
                         [&](const SectorReadResult& read) { return logBadFileError(shownFolder, shownName, read); });
    CopyItem item;
    item.relFolder = r.dirPath;
    item.entryPos = r.nameEntryPos;
    item.name = r.folderAgain->nameAgain(reader, r.nameEntryPos);
    if (item.name.isEmpty() || Public::stopCopy)
        return false;
    QString movedTo;
    MoveWrittenUnderShortName(r.folderShortNamed, item, &movedTo);
    // Still kept: the move did not happen (its name taken meanwhile, say),
    // so the next pass tries again.
    if (r.folderShortNamed.contains(FolderEntryKey(item.relFolder, item.name, item.entryPos)))
        return false;
    r.fileName = safeComponent(item.name);
    if (!movedTo.isEmpty())
        r.writtenName = movedTo;
    // Its bytes were written whole by the first copy: the pass owes none.
    Public::checkListFileInfo.copiedByte += qMax<qint64>(r.fileSize, 0);
    m_keptBytes = qMax<qint64>(r.fileSize, 0);
    showProgress();
    return true;
}
