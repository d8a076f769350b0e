#include "fs/fat32/Fat32FolderAgain.h"

#include "core/Public.h"
#include "fs/fat32/Fat32FolderRead.h"
#include "fs/FragmentPlan.h"

#include <new>

namespace {

// The entry without what the scan listed below it: only where it begins counts.
Fat32FileInfo FolderOnly(Fat32FileInfo folder)
{
    // The read again rebuilds the children from disk, starting at firstCluster.
    folder.childFileIndexList.clear();
    folder.fragmentList.clear();
    return folder;
}

}  // namespace

DbrInfoFat32 Fat32GeometryOnly(DbrInfoFat32 partition)
{
    // The read again works from the geometry fields and the folder's first cluster, not from these
    // lists.
    partition.fileInfoList.clear();
    partition.dirList.clear();
    partition.dirList2.clear();
    return partition;
}

Fat32FolderAgain::Fat32FolderAgain(const DbrInfoFat32& partition, const Fat32FileInfo& folder,
                                   std::shared_ptr<const StandInFolders> standIns)
    : m_partition(Fat32GeometryOnly(partition)), m_folder(FolderOnly(folder)), m_standIns(std::move(standIns))
{
}

CopyItem Fat32FileCopyItem(const DbrInfoFat32& partition, const Fat32FileInfo& entry)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    // Runs are bounded by the partition's byte length, totalSec * 512.
    PlaceListedRuns(item, entry.fragmentList, -1, partition.totalSec * 512);
    item.hidden = entry.hidden != 0;
    item.chainAgain = Fat32ChainAgain(partition, entry);
    item.nameUnsure = entry.nameUnsure != 0;
    return item;
}

FolderContents Fat32FolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    try {
        const auto stop = [] { return Public::stopCopy != 0; };
        const Fat32FolderRead read = Fat32ReadFolderAgain(reader, m_partition, m_folder, stop, taken);
        QHash<int, QString> places;
        // places maps each listed entry's index in read.entries to the place it is written to.
        FolderContents contents = ListedFolderContents(
            read.entries, 0, place, Public::showDelFile != 0, stop,
            [this](const Fat32FileInfo& e, const QString&) { return Fat32FileCopyItem(m_partition, e); }, &places);
        // A folder taken under a stand-in whose entry reads now: named here,
        // not read (it was taken), so it goes to its own place whole.
        for (auto it = places.constBegin(); m_standIns && taken && it != places.constEnd(); ++it) {
            const Fat32FileInfo& e = read.entries.at(it.key());
            if (!e.deleted && taken->contains(e.firstCluster)) {
                const QString standIn = m_standIns->value(e.firstCluster);
                if (!standIn.isEmpty() && standIn != it.value())
                    contents.moves.append({standIn, it.value()});
            }
        }
        // A stopped walk leaves the listing partial, so the contents are not marked whole.
        if (read.stopped)
            contents.whole = false;
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QString Fat32FolderAgain::nameAgain(SectorReader& reader, qint64 entryPos) const
{
    try {
        return Fat32NameAgain(reader, m_partition, m_folder, entryPos, [] { return Public::stopCopy != 0; });
    } catch (const std::bad_alloc&) {
        return QString();
    }
}
