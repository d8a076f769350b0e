/*
 * Helpers for reading folders again. They give a child folder's output place and tell whether a
 * folder's unread pieces are already covered by entries an earlier reading listed. They also keep
 * KnownEntries in a folder's done set as prefixed string keys and read them back out. Holds relies
 * on sorted vectors, which SortedPositions makes.
 */
#include "fs/FolderAgain.h"

#include "core/Public.h"

#include <algorithm>

QString ChildFolderPlace(const QString& relFolder, const QString& name)
{
    return relFolder + safeComponent(Public::SanitizeFileName(name)) + QLatin1Char('\\');
}

namespace {

// Whether a position of sorted lies in [first, first + length).
bool Holds(const QVector<qint64>& sorted, qint64 first, qint64 length)
{
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), first);
    // With sorted {100, 600}, a piece at 512 of length 512: lower_bound finds 600, and 600 - 512 =
    // 88 < 512, so the piece holds it.
    return at != sorted.end() && *at - first < length;
}

}  // namespace

bool PiecesKnown(const QVector<QPair<qint64, qint64>>& pieces, const KnownEntries& entries)
{
    if (pieces.isEmpty())
        return false;
    for (const QPair<qint64, qint64>& piece : pieces) {
        // A piece with a negative start or no length can show nothing known.
        if (piece.first < 0 || piece.second <= 0)
            return false;
        if (!Holds(entries.known, piece.first, piece.second) || Holds(entries.doubtful, piece.first, piece.second))
            return false;
    }
    return true;
}

QVector<qint64> SortedPositions(QVector<qint64> positions)
{
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

QVector<qint64> EntryPositionsOf(const FolderContents& contents)
{
    QVector<qint64> out;
    for (const CopyItem& item : contents.files)
        if (item.entryPos >= 0)
            out.append(item.entryPos);
    return out;
}

void KeepKnownEntries(QSet<QString>& done, const KnownEntries& entries)
{
    for (qint64 at : entries.known)
        done.insert(QLatin1Char('\x02') + QString::number(at));
    for (qint64 at : entries.doubtful)
        done.insert(QLatin1Char('\x03') + QString::number(at));
}

KnownEntries KnownEntriesIn(const QSet<QString>& done)
{
    KnownEntries out;
    for (const QString& key : done) {
        const bool known = key.startsWith(QLatin1Char('\x02'));
        // Keys without either prefix, such as entry keys and places, are skipped.
        if (!known && !key.startsWith(QLatin1Char('\x03')))
            continue;
        bool ok = false;
        const qint64 at = key.mid(1).toLongLong(&ok);
        if (ok && at >= 0)
            (known ? out.known : out.doubtful).append(at);
    }
    // QSet order is unspecified, so both lists are sorted again for Holds.
    out.known = SortedPositions(out.known);
    out.doubtful = SortedPositions(out.doubtful);
    return out;
}
