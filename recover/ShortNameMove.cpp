/*
 * Moves a file the copy wrote under an 8.3 name to its long name. NoteShortNamed maps the entry's
 * FolderEntryKey to the written path while its name is unsure, and MoveWrittenUnderShortName later
 * looks the key up and hands the path to MoveToLongName.
 */
#include "recover/ShortNameMove.h"

#include "core/SafeName.h"
#include "fs/FolderAgain.h"
#include "platform/FilePaths.h"
#include "platform/WinApi.h"
#include "recover/UniqueName.h"

#include <QDebug>
#include <QFileInfo>

bool MoveToLongName(const QString& writtenPath, const QString& name, QString* movedTo)
{
    const QString local = platform::LocalPath(writtenPath);
    const QFileInfo written(local);
    const QString wanted = safeComponent(name);
    // Only the names are compared, so a file that already bears the wanted name counts as moved
    // without any look at the disk.
    if (written.fileName() == wanted) {
        if (movedTo)
            *movedTo = wanted;
        return true;
    }
    if (!written.exists())
        return false;  // nothing there any more: nothing to move
    const QString folder = written.path() + QLatin1Char('/');
    const QString fresh = UniqueNameIn(folder, wanted);
    const QString target = folder + fresh;
    // A rename that never replaces: a name taken meanwhile leaves the file
    // where it is, for the next pass.
    if (!MoveFileW(local.toStdWString().c_str(), target.toStdWString().c_str())) {
        qDebug() << "短名文件没有移到长名" << local << target;
        return false;
    }
    if (movedTo)
        *movedTo = fresh;
    return true;
}

bool MoveWrittenUnderShortName(ShortNamedFiles& written, const CopyItem& item, QString* movedTo)
{
    const QString key = FolderEntryKey(item.relFolder, item.name, item.entryPos);
    const auto it = written.find(key);
    // An item whose name is still unsure on this reading leaves its entry mapped for a later
    // reading.
    if (it == written.end() || item.nameUnsure)
        return false;
    // A failed move keeps the entry for a later pass, yet the item still counts as handled.
    if (MoveToLongName(it.value(), item.name, movedTo))
        written.erase(it);
    return true;
}

void NoteShortNamed(ShortNamedFiles& written, const CopyItem& item, const QString& writtenPath)
{
    if (item.nameUnsure && item.entryPos >= 0 && !writtenPath.isEmpty())
        written.insert(FolderEntryKey(item.relFolder, item.name, item.entryPos), writtenPath);
}
