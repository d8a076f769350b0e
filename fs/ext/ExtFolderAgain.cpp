#include "fs/ext/ExtFolderAgain.h"

#include "core/Public.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/ext/ExtFileMap.h"
#include "fs/FragmentPlan.h"

#include <algorithm>
#include <new>

CopyItem ExtFileCopyItem(SectorReader& reader, const std::shared_ptr<const DbrInfoExt>& volume,
                         const ExtFileInfo& entry)
{
    CopyItem item;
    item.size = entryrules::SizeOf(entry);
    ExtInodeRuns mapped = ExtMapInode(reader, *volume, entry.inode, {entry.fileType, entry.deleted != 0});
    // A folder's blocks are never written as a file: an entry of unknown
    // kind waits, listed, for its inode to say what it is.
    const bool kindUnknown = entryrules::KindUnknown(entry) && (mapped.size < 0 || mapped.folder);
    if (kindUnknown)
        mapped = ExtInodeRuns();
    const bool sizeUnknown = entry.inodeUnread && mapped.size < 0;
    // Read through the table where the scan read a copy: the inode's own size.
    if ((entry.inodeUnread || mapped.tableAgain) && mapped.size >= 0)
        item.size = mapped.size;
    if (!mapped.mapRead || sizeUnknown)
        item.mapAgain = {volume, entry.inode, sizeUnknown, kindUnknown, entry.deleted != 0, entry.fileType};
    const FragmentPlan plan = PlanFragmentCopy(mapped.runs);
    const bool sparse = std::any_of(plan.runs.begin(), plan.runs.end(), [](const CopyRun& r) { return r.hole; });
    item.size = SizeWithinPartition(item.size, volume->totalSec * 512, sparse, &item.cutShort);
    item.runs = plan.runs;
    item.cutShort = item.cutShort || plan.cutShort;
    return item;
}

FolderContents ExtFolderAgain::readAgain(SectorReader& reader, const QString& place, TakenFolders* taken) const
{
    if (!m_volume || m_inode == 0)
        return {};
    try {
        // A record of our own: the scan's lists stay as they are.
        DbrInfoExt record = *m_volume;
        record.names.reset();
        ExtFileInfo folder;
        folder.inode = m_inode;
        folder.fileType = 2;
        record.fileInfoList.append(folder);
        ExtTreeBuilder<ExtKind::Ext4> builder;
        builder.setReader(&reader);
        FolderMisses misses;
        builder.ReadFolderInto(record, taken, &misses);
        QHash<int, QString> places;
        FolderContents contents = ListedFolderContents(
            record.fileInfoList, 0, place, Public::showDelFile != 0, [] { return Public::stopCopy != 0; },
            [&](const ExtFileInfo& e, const QString&) { return ExtFileCopyItem(reader, m_volume, e); }, &places);
        if (!contents.whole && !Public::stopCopy && !m_scanCut)
            contents.unreadPieces = UnreadPiecesOf(record.fileInfoList, places.keys() << 0, misses);
        return contents;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
