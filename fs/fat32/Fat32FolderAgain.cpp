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

}  // namespace

DbrInfoFat32 Fat32GeometryOnly(DbrInfoFat32 partition)
{
    partition.fileInfoList.clear();
    partition.dirList.clear();
    partition.dirList2.clear();
    return partition;
}

Fat32FolderAgain::Fat32FolderAgain(const DbrInfoFat32& partition, const Fat32FileInfo& folder)
    : m_partition(Fat32GeometryOnly(partition)), m_folder(FolderOnly(folder))
{
}

CopyItem Fat32FileCopyItem(const DbrInfoFat32& partition, const Fat32FileInfo& entry)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    PlaceListedRuns(item, entry.fragmentList, -1, partition.totalSec * 512);
    item.hidden = entry.hidden != 0;
    item.chainAgain = Fat32ChainAgain(partition, entry);
    return item;
}

FolderContents Fat32FolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    try {
        const auto stop = [] { return Public::stopCopy != 0; };
        const Fat32FolderRead read = Fat32ReadFolderAgain(reader, m_partition, m_folder, stop, taken);
        FolderContents contents = ListedFolderContents(
            read.entries, 0, place, Public::showDelFile != 0, stop,
            [this](const Fat32FileInfo& e, const QString&) { return Fat32FileCopyItem(m_partition, e); });
        if (read.stopped)
            contents.whole = false;
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
