#include "fs/ntfs/UnreadFolderGroups.h"

#include "fs/EntryRules.h"

#include <QSet>

namespace ntfs {

QHash<qint32, QVector<qint32>> UnreadFolderGroups(const NtfsPartitionInfo& p, bool showDeleted)
{
    QHash<qint32, QVector<qint32>> out;
    const qint32 n = p.fileNodeList.size();
    if (n < 3 + kRootRecord)
        return out;
    // The records proper: the meta and lost nodes follow them.
    const qint32 last = n - 3;
    QSet<qint32> seen;
    for (const NtfsLostDir& group : p.lostDirList) {
        const qint32 folder = group.mftIndex;
        if (folder < kFirstUserRecord || folder > last || out.contains(folder) || IsEmptyLostGroup(group)
            || p.fileNodeList.at(folder).flags != 255 || !RecordRunsContain(p.unreadRecords, folder))
            continue;
        QVector<qint32> below;
        // Breadth first over the node lists, which come from the disk and may loop.
        QVector<qint32> folders{folder};
        for (int k = 0; k < folders.size(); ++k) {
            const QList<qint32>& children =
                folders[k] == folder ? group.childIndexList : p.fileNodeList.at(folders[k]).childIndexList;
            for (qint32 c : children) {
                if (c < kFirstUserRecord || c > last || c == folder || seen.contains(c))
                    continue;
                const entryrules::NtfsKind kind = entryrules::NtfsKindOf(p.fileNodeList.at(c).flags, showDeleted);
                if (kind == entryrules::NtfsKind::None)
                    continue;
                seen.insert(c);
                below.append(c);
                if (kind == entryrules::NtfsKind::Folder)
                    folders.append(c);
            }
        }
        if (!below.isEmpty())
            out.insert(folder, below);
    }
    return out;
}

}  // namespace ntfs
