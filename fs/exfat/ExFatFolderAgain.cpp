/*
 * Reads an exFAT folder again at the copy and turns its entries into copy items. The constructor
 * keeps the partition and folder without their lists, readAgain walks the directory with
 * exfat::ReadFolderAgain, and ExFatFileCopyItem turns each entry into a CopyItem.
 */
#include "fs/exfat/ExFatFolderAgain.h"

#include "core/Public.h"
#include "fs/exfat/ExFatFolderRead.h"
#include "fs/FragmentPlan.h"

#include <new>

namespace {

// The folder's children and runs are dropped, since ReadFolderAgain rebuilds them from its
// directory clusters.
ExFatFileInfo FolderOnly(ExFatFileInfo folder)
{
    folder.childFileIndexList.clear();
    folder.fragmentList.clear();
    return folder;
}

}  // namespace

DbrInfoExFat ExFatGeometryOnly(DbrInfoExFat partition)
{
    partition.fileInfoList.clear();
    return partition;
}

qint64 ExFatPartitionBytes(const DbrInfoExFat& p)
{
    // volumeLength counts 512-byte sectors, so 2048 gives 1048576 bytes; the bound keeps the
    // product from overflowing, and any other value gives 0.
    return p.volumeLength > 0 && p.volumeLength < INT64_MAX / 512 ? p.volumeLength * 512 : 0;
}

ExFatFolderAgain::ExFatFolderAgain(const DbrInfoExFat& partition, const ExFatFileInfo& folder)
    : m_partition(ExFatGeometryOnly(partition)), m_folder(FolderOnly(folder))
{
}

CopyItem ExFatFileCopyItem(const DbrInfoExFat& partition, const ExFatFileInfo& entry)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    PlaceListedRuns(item, entry.fragmentList, entry.validLength, ExFatPartitionBytes(partition));
    item.hidden = entry.hidden != 0;
    item.chainAgain = ExFatChainAgain(partition, entry);
    return item;
}

FolderContents ExFatFolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    try {
        const auto stop = [] { return Public::stopCopy != 0; };
        const exfat::FolderRead read = exfat::ReadFolderAgain(reader, m_partition, m_folder, stop, taken);
        FolderContents contents = ListedFolderContents(
            read.entries, 0, place, Public::showDelFile != 0, stop,
            [this](const ExFatFileInfo& e, const QString&) { return ExFatFileCopyItem(m_partition, e); });
        // A stopped walk returns only what it read so far, so the contents cannot be whole.
        if (read.stopped)
            contents.whole = false;
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
