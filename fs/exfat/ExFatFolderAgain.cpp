#include "fs/exfat/ExFatFolderAgain.h"

#include "core/Public.h"
#include "fs/exfat/ExFatFolderRead.h"
#include "fs/FragmentPlan.h"

#include <new>

namespace {

ExFatFileInfo FolderOnly(ExFatFileInfo folder)
{
    folder.childFileIndexList.clear();
    folder.fragmentList.clear();
    return folder;
}

DbrInfoExFat GeometryOnly(DbrInfoExFat partition)
{
    partition.fileInfoList.clear();
    return partition;
}

}  // namespace

qint64 ExFatPartitionBytes(const DbrInfoExFat& p)
{
    return p.volumeLength > 0 && p.volumeLength < INT64_MAX / 512 ? p.volumeLength * 512 : 0;
}

ExFatFolderAgain::ExFatFolderAgain(const DbrInfoExFat& partition, const ExFatFileInfo& folder)
    : m_partition(GeometryOnly(partition)), m_folder(FolderOnly(folder))
{
}

CopyItem ExFatFileCopyItem(const ExFatFileInfo& entry, qint64 partitionBytes)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    PlaceListedRuns(item, entry.fragmentList, entry.validLength, partitionBytes);
    item.hidden = entry.hidden != 0;
    return item;
}

FolderContents ExFatFolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    try {
        const auto stop = [] { return Public::stopCopy != 0; };
        const exfat::FolderRead read = exfat::ReadFolderAgain(reader, m_partition, m_folder, stop, taken);
        const qint64 partitionBytes = ExFatPartitionBytes(m_partition);
        FolderContents contents = ListedFolderContents(
            read.entries, 0, place, Public::showDelFile != 0, stop,
            [partitionBytes](const ExFatFileInfo& e, const QString&) { return ExFatFileCopyItem(e, partitionBytes); });
        if (read.stopped)
            contents.whole = false;
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
