// The first copy's side of folders the scan could not read whole: the
// contents read again written by the one file copy, and a folder still
// failing listed with its path.
#include "recover/SaveFile.h"

#include "core/SafeName.h"
#include "fs/FolderAgain.h"
#include "recover/CopyRuns.h"
#include "recover/CopyTotals.h"
#include "recover/ShortNameMove.h"

#include <QDebug>

void SaveFile::copyFolderContents(const QString& place, const FolderContents& contents, QSet<QString>& done,
                                  ShortNamedFiles& shortNamed, QHash<QString, qint64> counted)
{
    for (const QString& folder : contents.folders) {
        if (Public::stopCopy)
            return;
        // A folder the user left unticked stays out.
        if (BelowEntryDone(done, place, folder))
            continue;
        createDirPath(folder);
    }
    CheckListFileInfo& totals = Public::checkListFileInfo;
    for (const CopyItem& item : contents.files) {
        if (Public::stopCopy)
            return;
        // Left out by entry, not by name: a second entry of one name is
        // written beside the first under a name of its own.
        if (EntryDone(done, item) || BelowEntryDone(done, place, item.relFolder)) {
            // Written under its 8.3 name from the scan's list: named now.
            MoveWrittenUnderShortName(shortNamed, item);
            continue;
        }
        const QString key = FolderEntryKey(item.relFolder, item.name, item.entryPos);
        done.insert(key);
        // Files the scan never listed join the totals as they are met; one
        // it listed was counted already, at the size it listed.
        copytotals::Add(totals, copytotals::ForFile(counted.contains(key), counted.value(key), item.size));
        counted.remove(key);
        nodeBytes += item.size;
        createDirPath(item.relFolder);
        copyFile(item);
        if (m_lastStoppedBefore)
            done.remove(key);
        if (!m_lastWrittenName.isEmpty())
            NoteShortNamed(shortNamed, item, fullPath(item.relFolder + m_lastWrittenName));
        if (item.mapAgain.kindUnknown)
            done.insert(ChildFolderPlace(item.relFolder, item.name));
    }
    if (Public::stopCopy)
        return;
    // Counted, but neither met by this reading nor written by the walk over
    // what the scan read: nothing will copy them.
    for (auto it = counted.begin(); it != counted.end();) {
        if (done.contains(it.key()))
            it = counted.erase(it);
        else
            ++it;
    }
    copytotals::Add(totals, copytotals::ForFilesNotMet(counted));
}

void SaveFile::listFolderNotRead(const QString& place, const QString& name, std::shared_ptr<const FolderAgain> again,
                                 const QSet<QString>& done, const ShortNamedFiles& shortNamed, bool root,
                                 const KnownEntries* known)
{
    BadFileInfo bad;
    bad.savePath = Public::fileSavePath;
    bad.folder = true;
    bad.folderAgain = std::move(again);
    bad.folderDone = done;
    // What was read below it stays known to later readings.
    if (known)
        KeepKnownEntries(bad.folderDone, *known);
    bad.folderShortNamed = shortNamed;
    bad.takenFolders = m_takenFolders;
    QString path = place;
    if (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    if (path.isEmpty() || root) {
        // A chosen folder row, or a root: its entries went straight into
        // place (the save folder, or its volume's folder beside others), and
        // the root goes by the one name its row has.
        bad.dirPath = place;
        bad.fileName = safeComponent(name);
    } else {
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        bad.dirPath = path.left(cut + 1);
        bad.fileName = path.mid(cut + 1);
        bad.writtenName = bad.fileName;
    }
    qDebug() << "文件夹没有读全" << place;
    // An entry this copy leaves: its counters stay short of full by it.
    copytotals::Add(Public::checkListFileInfo, copytotals::ForFolderEntry());
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}

void SaveFile::listNameNotRead(const CopyItem& item, std::shared_ptr<const FolderAgain> holder)
{
    BadFileInfo bad;
    bad.dirPath = item.relFolder;
    bad.savePath = Public::fileSavePath;
    bad.fileName = safeComponent(item.name);
    bad.writtenName = m_lastWrittenName;
    bad.fileSize = item.size;
    // Its bytes are all there: only the name is owed.
    bad.unreadBytes = 0;
    bad.fragmentList = SectorsOf(item.runs);
    bad.runs = item.runs;
    bad.hidden = item.hidden;
    bad.nameEntryPos = item.entryPos;
    bad.folderAgain = std::move(holder);
    NoteShortNamed(bad.folderShortNamed, item, fullPath(item.relFolder + m_lastWrittenName));
    qDebug() << "文件长名没有读出" << item.relFolder + m_lastWrittenName;
    // Owed its name, it is not copied yet: its file and bytes leave the
    // copied counters together, so files, bytes and bar tell one story.
    Public::checkListFileInfo.copiedFileNum--;
    Public::checkListFileInfo.copiedByte -= m_lastCopiedBytes;
    m_lastCopiedBytes = 0;
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}
