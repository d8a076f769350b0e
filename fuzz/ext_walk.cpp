// The Ext walk over a whole (small) image: superblock, descriptors, inodes,
// extent trees, block maps and directories, with every bound in place.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ext/BuildTree_Ext.h"

#include <cstdint>

namespace {

template <ExtKind Kind>
void Walk(SectorReader& reader)
{
    ExtTreeBuilder<Kind> builder;
    builder.setReader(&reader);
    builder.setCurrentPartition(0);
    builder.ReadInode(2);
    builder.ReadDir(0);
    // What the copy and the item rows read of each entry: its runs mapped
    // again from its inode, and its name as text.
    const QList<DbrInfoExt>& list = Kind == ExtKind::Ext4 ? Public::DbrList_Ext4 : Public::DbrList_Ext3;
    if (list.isEmpty())
        return;
    for (const ExtFileInfo& e : list[0].fileInfoList) {
        ExtEntryRuns(reader, list[0], e);
        (void)e.fileName.toString();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    ExtKind kind = ExtKind::Ext3;
    // Blocks past the input read as zeros; allow a volume up to 4 MiB.
    if (!ExtRegisterPartition(reader, 0, 8192, &kind))
        return 0;
    if (kind == ExtKind::Ext4)
        Walk<ExtKind::Ext4>(reader);
    else
        Walk<ExtKind::Ext3>(reader);
    Public::DbrList_Ext3.clear();
    Public::DbrList_Ext4.clear();
    return 0;
}
