#include "fs/fat32/Fat32FolderAgain.h"

#include "core/Public.h"
#include "fs/fat32/Fat32FolderRead.h"
#include "fs/FragmentPlan.h"

#include <new>

namespace {

// The entry without what the scan listed below it: only where it begins counts.
Fat32FileInfo FolderOnly(Fat32FileInfo folder)
{
    folder.childFileIndexList.clear();
    folder.fragmentList.clear();
    return folder;
}

DbrInfoFat32 GeometryOnly(DbrInfoFat32 partition)
{
    partition.fileInfoList.clear();
    partition.dirList.clear();
    partition.dirList2.clear();
    return partition;
}

}  // namespace

Fat32FolderAgain::Fat32FolderAgain(const DbrInfoFat32& partition, const Fat32FileInfo& folder)
    : m_partition(GeometryOnly(partition)), m_folder(FolderOnly(folder))
{
}

CopyItem Fat32FileCopyItem(const Fat32FileInfo& entry, qint64 partitionBytes)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    PlaceListedRuns(item, entry.fragmentList, -1, partitionBytes);
    item.hidden = entry.hidden != 0;
    return item;
}

FolderContents Fat32FolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    try {
        const auto stop = [] { return Public::stopCopy != 0; };
        const Fat32FolderRead read = Fat32ReadFolderAgain(reader, m_partition, m_folder, stop, taken);
        const qint64 partitionBytes = m_partition.totalSec * 512;
        FolderContents contents = ListedFolderContents(
            read.entries, 0, place, Public::showDelFile != 0, stop,
            [partitionBytes](const Fat32FileInfo& e, const QString&) { return Fat32FileCopyItem(e, partitionBytes); });
        if (read.stopped)
            contents.whole = false;
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
