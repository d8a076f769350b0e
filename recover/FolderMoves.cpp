/*
 * Orders, rebases and carries out folder moves within the save tree. FolderMovesInOrder sorts
 * moves by target depth and drops exact duplicates. PlaceAfterMove rewrites a path once a folder
 * move has been made. MergeFolderInto moves a folder's entries breadth-first into an existing
 * folder, renaming clashing files and merging clashing folders, then removes the emptied source
 * folders deepest first.
 */
#include "recover/FolderMoves.h"

#include "platform/FilePaths.h"
#include "platform/WinApi.h"
#include "recover/UniqueName.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <tuple>

namespace {

// Counts non-empty levels: "a\\b\\" and "a\\b" both give 2.
int Depth(const QString& place) { return place.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size(); }

bool Move(const QString& from, const QString& to)
{
    return MoveFileW(platform::LocalPath(from).toStdWString().c_str(), platform::LocalPath(to).toStdWString().c_str());
}

bool IsFolder(const QFileInfo& info) { return info.isDir() && !info.isSymLink(); }

}  // namespace

QList<FolderMove> FolderMovesInOrder(QList<FolderMove> moves)
{
    // Sorting by (depth, target, source) puts equal pairs side by side, which std::unique needs in
    // order to drop them.
    const auto key = [](const FolderMove& m) { return std::make_tuple(Depth(m.second), m.second, m.first); };
    std::sort(moves.begin(), moves.end(), [&](const FolderMove& a, const FolderMove& b) { return key(a) < key(b); });
    moves.erase(std::unique(moves.begin(), moves.end()), moves.end());
    return moves;
}

QString PlaceAfterMove(const QString& place, const FolderMove& done)
{
    const QString& from = done.first;
    // Only a folder's move carries what lies below it.
    if (from.isEmpty() || !from.endsWith(QLatin1Char('\\')) || !place.startsWith(from))
        return place;
    // With done ("x\\", "a\\b\\"), the place "x\\y.txt" becomes "a\\b\\y.txt". "x2\\y.txt" stays
    // as it is, because it does not start with "x\\".
    return done.second + place.mid(from.size());
}

bool MergeFolderInto(const QString& source, const QString& target, int maxEntries)
{
    // Folders merged, each after the one that holds it: emptied ones go
    // from the deepest up.
    QList<QPair<QString, QString>> merged{{source, target}};
    // Counts entries across all levels, not per folder. Going over the cap returns false, leaving
    // the partly merged folders in place.
    int met = 0;
    for (int i = 0; i < merged.size(); ++i) {
        const QString from = merged[i].first + QLatin1Char('/');
        const QString to = merged[i].second + QLatin1Char('/');
        const QFileInfoList entries =
            QDir(merged[i].first)
                .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (++met > maxEntries) {
                qDebug() << "替代目录合并的条目太多" << source;
                return false;
            }
            const QString name = entry.fileName();
            const QFileInfo there(to + name);
            // A dangling link at the target counts as taken, so it is neither overwritten nor
            // moved onto.
            if (!there.exists() && !there.isSymLink()) {
                if (!Move(from + name, to + name))
                    qDebug() << "替代目录里的条目没有移到原位" << from + name << to + name;
                continue;
            }
            if (IsFolder(entry) && IsFolder(there)) {
                merged.append({from + name, to + name});
                continue;
            }
            // A second entry of one name in one folder: the counter, as the copy names it.
            const QString fresh = UniqueNameIn(to, name);
            if (!Move(from + name, to + fresh))
                qDebug() << "替代目录里的条目没有移到原位" << from + name << to + fresh;
        }
    }
    // Walked in reverse so children go before their parents. rmdir removes only empty folders, so
    // a folder whose entries failed to move stays.
    for (int i = merged.size() - 1; i >= 0; --i)
        QDir().rmdir(merged[i].first);
    return !QFileInfo::exists(source);
}
