#include "recover/FolderPlaces.h"

#include "platform/FilePaths.h"
#include "platform/WinApi.h"
#include "recover/UniqueName.h"

namespace {

bool IsFolder(const QString& path)
{
    return GetFileAttributesW(platform::LocalPath(path).toStdWString().c_str()) == FILE_ATTRIBUTE_DIRECTORY;
}

QString Key(const QString& savePath, const QString& rel) { return savePath + QLatin1Char('\x01') + rel; }

}  // namespace

QString FolderPlaces::placeOf(const QString& savePath, const QString& rel)
{
    if (rel.isEmpty())
        return rel;
    const auto known = m_folders.constFind(Key(savePath, rel));
    if (known != m_folders.constEnd())
        return *known;
    // Level by level from the deepest one known; separators kept as they stand.
    QString place;
    int from = 0;
    for (int cut = rel.lastIndexOf(QLatin1Char('\\'), -2); cut >= 0; cut = rel.lastIndexOf(QLatin1Char('\\'), cut - 1)) {
        const auto parent = m_folders.constFind(Key(savePath, rel.left(cut + 1)));
        if (parent != m_folders.constEnd()) {
            place = *parent;
            from = cut + 1;
            break;
        }
        if (cut == 0)
            break;
    }
    bool folders = true;
    while (from < rel.size()) {
        int cut = rel.indexOf(QLatin1Char('\\'), from);
        if (cut < 0)
            cut = rel.size();
        const QString level = rel.mid(from, cut - from);
        place += level.isEmpty() ? level : FolderNameIn(savePath + place, level);
        if (cut < rel.size()) {
            place += QLatin1Char('\\');
            // Only a folder that is there stays put: one not made yet may
            // still meet a file of its name before it is made.
            folders = folders && IsFolder(savePath + place);
            if (folders)
                m_folders.insert(Key(savePath, rel.left(cut + 1)), place);
        }
        from = cut + 1;
    }
    return place;
}

QString FolderPlaces::pathOf(const QString& savePath, const QString& rel)
{
    const int cut = rel.lastIndexOf(QLatin1Char('\\'));
    return savePath + placeOf(savePath, rel.left(cut + 1)) + rel.mid(cut + 1);
}
