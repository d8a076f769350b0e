/*
 * Converts between 64-bit FileTimes values and FILETIME halves, and stamps or reads the three
 * times of an open handle. FolderTimesOwed holds a table of folder times to restore. keep stores a
 * folder's current times the first time a pass names it, and give stores times from the copy over
 * that entry. settle then opens each folder with backup semantics, which Windows needs to open a
 * folder handle, writes the stored times and empties the table. keep must run before a pass writes
 * in a folder, and settle after its writes.
 */
#include "recover/OutputTimes.h"

#include "platform/FilePaths.h"

namespace {

FILETIME ToFileTime(quint64 t)
{
    FILETIME f;
    // The 64-bit count is split into its low and high 32 bits, and FromFileTime joins them back,
    // so a round trip keeps the value.
    f.dwLowDateTime = DWORD(t);
    f.dwHighDateTime = DWORD(t >> 32);
    return f;
}

quint64 FromFileTime(const FILETIME& f) { return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

HANDLE OpenFolder(const QString& local)
{
    return CreateFileW(local.toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool SetOutputTimes(HANDLE handle, const FileTimes& times)
{
    const FILETIME creation = ToFileTime(times.creation);
    const FILETIME access = ToFileTime(times.access);
    const FILETIME modify = ToFileTime(times.modify);
    return SetFileTime(handle, &creation, &access, &modify) != FALSE;
}

bool ReadOutputTimes(HANDLE handle, FileTimes& times)
{
    FILETIME creation;
    FILETIME access;
    FILETIME modify;
    if (!GetFileTime(handle, &creation, &access, &modify))
        return false;
    times.creation = FromFileTime(creation);
    times.access = FromFileTime(access);
    times.modify = FromFileTime(modify);
    return true;
}

QStringList FoldersOnTheWay(const QString& savePath, const QString& rel)
{
    QStringList out;
    QString sofar = savePath;
    // A separator is added only when savePath is non-empty and lacks one. Example: savePath
    // "D:\out" with rel "a\b\" gives "D:\out\a" then "D:\out\a\b"; empty parts from a doubled or
    // closing "\" are skipped.
    if (!sofar.isEmpty() && !sofar.endsWith(QLatin1Char('\\')) && !sofar.endsWith(QLatin1Char('/')))
        sofar += QLatin1Char('\\');
    for (const QString& part : rel.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        sofar += part;
        out << sofar;
        sofar += QLatin1Char('\\');
    }
    return out;
}

QString FolderTimesOwed::Key(const QString& folder)
{
    QString local = platform::LocalPath(folder);
    // Closing slashes are dropped so the same folder, named with or without one, gets one key; a
    // lone "/" is kept.
    while (local.size() > 1 && local.endsWith(QLatin1Char('/')))
        local.chop(1);
    return local;
}

void FolderTimesOwed::keep(const QString& savePath, const QString& rel)
{
    for (const QString& folder : FoldersOnTheWay(savePath, rel)) {
        const QString key = Key(folder);
        // The first read wins, so later keeps of the same folder never overwrite the times it had
        // before the pass changed it.
        if (m_owed.contains(key))
            continue;
        const HANDLE h = OpenFolder(key);
        if (h == INVALID_HANDLE_VALUE)
            continue;  // not there: made by this pass, it keeps the pass's times
        FileTimes now;
        if (ReadOutputTimes(h, now))
            m_owed.insert(key, now);
        CloseHandle(h);
    }
}

void FolderTimesOwed::give(const QString& folder, const FileTimes& times)
{
    // When times.any() is false nothing is stored, and whatever keep read stays.
    if (times.any())
        m_owed.insert(Key(folder), times);
}

void FolderTimesOwed::settle()
{
    // A folder's own times change nothing above it: any order will do.
    for (auto it = m_owed.constBegin(); it != m_owed.constEnd(); ++it) {
        const HANDLE h = OpenFolder(it.key());
        if (h == INVALID_HANDLE_VALUE)
            continue;
        SetOutputTimes(h, it.value());
        CloseHandle(h);
    }
    // Folders that fail to open are skipped, yet every entry is dropped.
    m_owed.clear();
}
