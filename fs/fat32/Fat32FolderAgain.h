// A FAT32 folder read again at the copy (fs/FolderAgain.h): found again
// by its first cluster and walked with Fat32ReadFolderAgain, each file copied
// from the fragments its entry gives.
#pragma once

#include "fs/fat32/Fat32Types.h"
#include "fs/FolderAgain.h"

#include <memory>

class Fat32FolderAgain : public FolderAgain {
public:
    // partition: its geometry (its lists are not kept); folder: the folder's
    // entry, whose firstCluster is where its directory begins (the root's
    // cluster for the root). standIns (may be null): the folders the copy
    // wrote under a stand-in name, by first cluster, filled as it goes; one
    // the reading names by its own entry is moved there (FolderContents::moves).
    Fat32FolderAgain(const DbrInfoFat32& partition, const Fat32FileInfo& folder,
                     std::shared_ptr<const StandInFolders> standIns = nullptr);
    FolderContents readAgain(SectorReader& reader, const QString& place,
                             TakenFolders* taken = nullptr) const override;
    QString nameAgain(SectorReader& reader, qint64 entryPos) const override;

private:
    DbrInfoFat32 m_partition;
    Fat32FileInfo m_folder;
    std::shared_ptr<const StandInFolders> m_standIns;
};

// The copy item of one FAT32 file read again: its fragments as runs, its
// size cut to the partition as the first copy cuts it, and its chain to
// read again when a link of it did not read.
CopyItem Fat32FileCopyItem(const DbrInfoFat32& partition, const Fat32FileInfo& entry);

// The partition without its lists: where its FAT and clusters lie.
DbrInfoFat32 Fat32GeometryOnly(DbrInfoFat32 partition);
