// An Ext folder read again at the copy (fs/FolderAgain.h): found again
// from its inode and walked as the scan walks a partition's root, each file
// mapped from its inode.
#pragma once

#include "fs/FolderAgain.h"

#include <memory>

struct DbrInfoExt;
struct ExtFileInfo;

class ExtFolderAgain : public FolderAgain {
public:
    // volume: the partition's geometry without its entry list (ExtMapGeometry).
    // scanCut: the scan's list of the volume ended at its entry cap, so a
    // folder may be listed with part of a block: no block passes for known.
    ExtFolderAgain(std::shared_ptr<const DbrInfoExt> volume, quint32 inode, bool scanCut = false)
        : m_volume(std::move(volume)), m_inode(inode), m_scanCut(scanCut)
    {
    }
    FolderContents readAgain(SectorReader& reader, const QString& place,
                             TakenFolders* taken = nullptr) const override;

private:
    std::shared_ptr<const DbrInfoExt> m_volume;
    quint32 m_inode = 0;
    bool m_scanCut = false;
};

// The copy item of one Ext file of volume, mapped from its inode through
// reader: size (from the inode when the scan could not read it), runs cut
// to the partition, and mapAgain while its map is not read whole.
CopyItem ExtFileCopyItem(SectorReader& reader, const std::shared_ptr<const DbrInfoExt>& volume,
                         const ExtFileInfo& entry);
