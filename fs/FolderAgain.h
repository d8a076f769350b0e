// A folder whose contents the scan could not read whole (its own structures
// lay on unreadable sectors) is read again when a copy reaches it: by the
// first copy, and by the second pass while it stays listed. Each file system
// gives one FolderAgain per such folder, holding what it needs to find the
// folder again (its cluster, its inode, the volume's geometry); reading it
// yields the folder's whole subtree as copy items for the one writer, so the
// copies themselves know no file system.
#pragma once

#include "core/SafeName.h"
#include "core/SectorReader.h"
#include "fs/CopyItem.h"
#include "fs/EntryRules.h"
#include "fs/TakenFolders.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

// What a folder holds, read again.
struct FolderContents {
    // True when every folder of the subtree read whole: the folder's own
    // structures and each folder below it.
    bool whole = false;
    // Folders to make, relative to the save path, each ending with "\",
    // parents before their children (the folder's own place not included).
    QStringList folders;
    // The files, ready for the writer: relFolder relative to the save path
    // (the folder's place or a folder below it), size cut as a first copy
    // cuts it, runs, and mapAgain where a file's own map did not read whole.
    QVector<CopyItem> files;
    // Folders an earlier copy made under a stand-in name whose own place is
    // known now: (from, to), relative to the save path, each ending with
    // "\\". The second pass moves each there while nothing is there yet.
    QList<QPair<QString, QString>> moves;
    // Folders whose own record reads now and gives them times (NTFS): the
    // folder's own place or a move's target, relative to the save path and
    // ending with "\\", and the record's times. The second pass sets them
    // once everything below is written and moved, as the first copy sets a
    // folder's times after its content.
    QList<QPair<QString, FileTimes>> folderTimes;
    // Not whole only because some pieces of its folders' own structures
    // (directory blocks) did not read: their disk bytes (first, length). An
    // earlier reading that listed an entry of a piece read it whole, so what
    // it holds is known all the same (PiecesKnown). Empty when the reading
    // was whole, or missed what cannot be told so (an inode, a map, a stop).
    QVector<QPair<qint64, qint64>> unreadPieces;
};

// What a folder's reading again missed, by the entries of its list: the
// pieces (disk byte, length) of each folder that missed only pieces, and the
// folders that missed more (an inode, a map, a stop).
struct FolderMisses {
    QHash<int, QVector<QPair<qint64, qint64>>> pieces;
    QSet<int> other;
};

// The pieces missed by the folders of list a reading shows (folders: their
// entries), when pieces are all that those marked unread missed; empty when
// any of them missed more.
template <template <typename> class Seq, typename Info>
QVector<QPair<qint64, qint64>> UnreadPiecesOf(const Seq<Info>& list, const QList<int>& folders,
                                              const FolderMisses& misses)
{
    QVector<QPair<qint64, qint64>> out;
    for (int i : folders) {
        if (i < 0 || i >= list.size() || !list.at(i).contentsUnread)
            continue;
        const auto pieces = misses.pieces.constFind(i);
        if (misses.other.contains(i) || pieces == misses.pieces.constEnd() || pieces->isEmpty())
            return {};
        out += *pieces;
    }
    return out;
}

// The entries earlier readings listed below a folder, by their disk bytes,
// each sorted and once: known, those the copy wrote (or listed) whole from
// that listing; doubtful, those it could not (a folder whose own contents
// that listing lacks, an entry of unknown kind), which only a reading of
// their piece brings.
struct KnownEntries {
    QVector<qint64> known;
    QVector<qint64> doubtful;
};

// Whether every one of pieces (disk bytes first, length; at least one) holds
// an entry of entries.known and none of entries.doubtful: a piece read once
// lists all it holds, so nothing of it is missing. Only for pieces no entry
// runs over from or into (an Ext directory block; not a FAT32 or exFAT
// cluster, whose long names and entry sets may).
bool PiecesKnown(const QVector<QPair<qint64, qint64>>& pieces, const KnownEntries& entries);

// Positions sorted, each once.
QVector<qint64> SortedPositions(QVector<qint64> positions);

// The disk bytes of the files a reading met (those with a place): each
// came from a piece it read whole, and went to the writer or the list.
QVector<qint64> EntryPositionsOf(const FolderContents& contents);

// A listed folder's done set also keeps what earlier readings listed below
// it (KnownEntries), each under a key of its own that no entry key and no
// place is: later readings take them so.
void KeepKnownEntries(QSet<QString>& done, const KnownEntries& entries);
KnownEntries KnownEntriesIn(const QSet<QString>& done);

class FolderAgain {
public:
    virtual ~FolderAgain() = default;
    // Reads the folder and everything below it again through reader (a
    // WaitingReader of the copy, so a lost disk is waited for). place: the
    // folder's own place in the output, relative to the save path, ending
    // with "\". Deleted entries are left out while they are not shown
    // (Public::showDelFile), as the copy walks leave them out. Bounded by
    // the disk (visited sets, entry caps); ends early, not whole, once
    // Public::stopCopy is set; never throws. taken (may be null): the
    // folders the copy already took (fs/TakenFolders.h); a folder below this
    // one that is among them is named but not read, and each folder read
    // whole is added.
    virtual FolderContents readAgain(SectorReader& reader, const QString& place,
                                     TakenFolders* taken = nullptr) const = 0;
    // The name the entry of this folder whose own entry lies at disk byte
    // entryPos goes by, read again now; empty while its name stays unsure,
    // the reading does not meet it, or the file system never leaves a name
    // unsure (a FAT32 long name begun in a cluster that failed). Never throws.
    virtual QString nameAgain(SectorReader& reader, qint64 entryPos) const
    {
        (void)reader;
        (void)entryPos;
        return QString();
    }
};

// The key by which a folder's second reading leaves out what an earlier
// copy already wrote or listed: the entry itself, by the disk byte of the
// directory entry that names it (entryPos), so that two entries of one name
// (a deleted file and the live one written after it) stay two. An entry
// whose place on the disk is not known (entryPos < 0) goes by its place in
// the output. The two kinds never meet: no safe name holds a control character.
inline QString FolderEntryKey(const QString& relFolder, const QString& name, qint64 entryPos = -1)
{
    if (entryPos >= 0)
        return QLatin1Char('\x01') + QString::number(entryPos);
    return relFolder + safeComponent(name);
}

// Whether done leaves out the file item: its entry, or, when done knows an
// entry there only by its output place, that place.
inline bool EntryDone(const QSet<QString>& done, const CopyItem& item)
{
    return done.contains(FolderEntryKey(item.relFolder, item.name, item.entryPos))
        || done.contains(FolderEntryKey(item.relFolder, item.name));
}

// An entry listed on its own that may turn out to be a folder (an Ext entry
// whose kind its inode will tell) puts its folder place (ChildFolderPlace,
// ending with a backslash) into done beside its key. What a folder's reading finds
// below such a place, deeper than place, is that entry's own record's to
// write, never a second time by the folder's.
inline bool BelowEntryDone(const QSet<QString>& done, const QString& place, const QString& relFolder)
{
    if (!relFolder.startsWith(place))
        return false;
    for (int i = relFolder.indexOf(QLatin1Char('\\'), place.size()); i >= 0;
         i = relFolder.indexOf(QLatin1Char('\\'), i + 1))
        if (done.contains(relFolder.left(i + 1)))
            return true;
    return false;
}

// The folder place of a child folder named name below relFolder, as the copy
// walks make it.
QString ChildFolderPlace(const QString& relFolder, const QString& name);

// Folder contents from an entry list read again (rooted at root), walked as
// the copy walks the scan's lists: every folder once (the lists come from the
// disk and may loop), deleted entries only while shown, names made safe.
// makeItem(info, relFolder) gives a file's copy item (runs, size, mapAgain;
// relFolder and name are set after). A folder still marked unread (its
// contentsUnread, or the root's own) makes the result not whole.
// stop() ends the walk early, not whole. folderPlaces (may be null): each
// folder met below root, by its index in list, with its place.
template <template <typename> class Seq, typename Info, typename MakeItem, typename Stop>
FolderContents ListedFolderContents(const Seq<Info>& list, int root, const QString& place, bool showDeleted,
                                    Stop stop, MakeItem makeItem, QHash<int, QString>* folderPlaces = nullptr)
{
    FolderContents out;
    if (root < 0 || root >= list.size())
        return out;
    out.whole = list.at(root).contentsUnread == 0;
    QSet<int> visited{root};
    QList<QPair<QString, int>> stack{{place, root}};
    while (!stack.isEmpty()) {
        if (stop()) {
            out.whole = false;
            return out;
        }
        const QPair<QString, int> top = stack.takeLast();
        const QList<int> children = list.at(top.second).childFileIndexList;
        QList<QPair<QString, int>> folders;
        for (int c : children) {
            if (c < 0 || c >= list.size())
                continue;
            const Info& child = list.at(c);
            if (entryrules::LeftOut(child, showDeleted))
                continue;
            if (!entryrules::IsFolder(child)) {
                CopyItem item = makeItem(child, top.first);
                item.relFolder = top.first;
                item.name = QString(child.fileName);
                item.entryPos = child.entryPos;
                out.files.append(std::move(item));
                continue;
            }
            if (visited.contains(c))
                continue;
            visited.insert(c);
            if (child.contentsUnread)
                out.whole = false;
            const QString sub = ChildFolderPlace(top.first, QString(child.fileName));
            out.folders.append(sub);
            if (folderPlaces)
                folderPlaces->insert(c, sub);
            folders.append({sub, c});
        }
        for (int i = folders.size() - 1; i >= 0; --i)
            stack.append(folders[i]);
    }
    return out;
}

// What a copy of the subtree below root knows from list without reading it
// again (KnownEntries): every entry with a place, doubtful where the copy
// would not bring it whole from list: an entry of unknown kind, or a folder
// whose subtree in list holds a folder marked unread or such an entry.
// Entries left out while deleted ones are hidden count as known. Each folder
// once: the lists may loop.
template <template <typename> class Seq, typename Info>
KnownEntries EntriesKnownBelow(const Seq<Info>& list, int root, bool showDeleted)
{
    KnownEntries out;
    if (root < 0 || root >= list.size())
        return out;
    // The folders in the order met, each after its parent.
    QVector<int> order{root};
    QSet<int> visited{root};
    for (int k = 0; k < order.size(); ++k)
        for (int c : list.at(order[k]).childFileIndexList)
            if (c >= 0 && c < list.size() && entryrules::IsFolder(list.at(c)) && !visited.contains(c)) {
                visited.insert(c);
                order.append(c);
            }
    // Children before their parents: a folder is lacking when it or anything below it is.
    QSet<int> lacking;
    for (int k = order.size() - 1; k >= 0; --k) {
        const Info& folder = list.at(order[k]);
        bool lacks = folder.contentsUnread != 0;
        for (int c : folder.childFileIndexList) {
            if (lacks)
                break;
            if (c < 0 || c >= list.size() || c == order[k])
                continue;
            lacks = entryrules::KindUnknown(list.at(c)) || lacking.contains(c);
        }
        if (lacks)
            lacking.insert(order[k]);
    }
    for (int f : order)
        for (int c : list.at(f).childFileIndexList) {
            if (c < 0 || c >= list.size() || list.at(c).entryPos < 0)
                continue;
            const Info& child = list.at(c);
            const bool doubtful = !entryrules::LeftOut(child, showDeleted)
                && (entryrules::KindUnknown(child) || (entryrules::IsFolder(child) && lacking.contains(c)));
            (doubtful ? out.doubtful : out.known).append(child.entryPos);
        }
    out.known = SortedPositions(out.known);
    out.doubtful = SortedPositions(out.doubtful);
    return out;
}
