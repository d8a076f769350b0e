// An exFAT folder read again at the copy (fs/FolderAgain.h): found again
// by its first cluster and walked with exfat::ReadFolderAgain, each file
// copied from the runs its entry set gives.
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/FolderAgain.h"

class ExFatFolderAgain : public FolderAgain {
public:
    // partition: its geometry (its list is not kept); folder: the folder's
    // entry, whose firstCluster is where its directory begins (the root's
    // cluster for the root).
    ExFatFolderAgain(const DbrInfoExFat& partition, const ExFatFileInfo& folder);
    FolderContents readAgain(SectorReader& reader, const QString& place,
                             TakenFolders* taken = nullptr) const override;

private:
    DbrInfoExFat m_partition;
    ExFatFileInfo m_folder;
};

// The bytes of an exFAT partition the copy cuts sizes to (the record counts
// 512-byte sectors; the builder already cut sizes to the heap); 0 when unknown.
qint64 ExFatPartitionBytes(const DbrInfoExFat& partition);

// The copy item of one exFAT file read again: its runs, zeros past its valid
// data length, its size cut to the partition as the first copy cuts it, and
// its chain to read again when a link of it did not read.
CopyItem ExFatFileCopyItem(const DbrInfoExFat& partition, const ExFatFileInfo& entry);

// The partition without its lists: where its FAT and clusters lie.
DbrInfoExFat ExFatGeometryOnly(DbrInfoExFat partition);
