// The copy's surroundings for one disk, as the copy tests of tests/recover
// set them: the desktop, the published targets, the result model, the copy's
// error table and the disk, in place while the scene lives, saving into one
// folder; everything set back after.
#pragma once

#include "core/Public.h"
#include "platform/DiskTable.h"
#include "recover/CopyFixture.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/ScriptedDesktop.h"

#include <QTableWidget>

namespace copytest {

// How many partitions of the kind a test scans the scan found; a scene's
// scan holds only when that is one.
using VolumeCount = int (*)();
inline int ExtVolumes() { return Public::DbrList_Ext3.size() + Public::DbrList_Ext4.size(); }
inline int FatVolumes() { return Public::DbrList_FAT32.size() + Public::DbrList_ExFat.size(); }
inline int NtfsVolumes() { return Public::DbrList_NTFS.size(); }

struct CopyScene {
    // disk holds one partition of partSectors sectors at images::kPartStart.
    CopyScene(const QString& disk, qint64 partSectors, const QString& save, VolumeCount volumes)
        : scope(disk, partSectors), m_volumes(volumes)
    {
        desk.startJobsForReal = true;
        ResetCopyState(save + "/");
        Public::scanObject.diskTotalSec = partSectors + 2 * images::kPartStart;
    }
    ~CopyScene()
    {
        platform::fault::Clear();
        Public::selectedBadFileRows.clear();
        ResetCopyState(QString());
        images::ClearLists();
    }
    CopyScene(const CopyScene&) = delete;
    CopyScene& operator=(const CopyScene&) = delete;

    // Scanned, everything ticked, and the copy's error rows going to copyTable.
    bool scan()
    {
        if (!ScanAndTickAll(model.model.get()) || m_volumes() != 1)
            return false;
        Public::tableWidget = &copyTable;
        return true;
    }

    testmodel::PublishedTargets published;
    testdesk::ScriptedDesktop desk;
    QTableWidget copyTable{0, 4};
    testmodel::ResultModelScope model;
    images::DiskScope scope;

private:
    VolumeCount m_volumes;
};

// The scanned Ext entry named name; null when the scan did not list it.
inline const ExtFileInfo* ScannedExt(const QString& name)
{
    for (const QList<DbrInfoExt>* parts : {&Public::DbrList_Ext3, &Public::DbrList_Ext4})
        for (const DbrInfoExt& part : *parts)
            for (const ExtFileInfo& e : part.fileInfoList)
                if (QString(e.fileName) == name)
                    return &e;
    return nullptr;
}

}  // namespace copytest
