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
#include "support/Fixture.h"
#include "support/ScriptedDesktop.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QTableWidget>

namespace copytest {

// Every file written below root: its path relative to the folder holding
// the file named anchor (the partition's folder) -> its SHA-256.
inline QMap<QString, QString> WrittenBelow(const QString& root, const QString& anchor)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    QString base;
    for (const QString& f : files)
        if (QFileInfo(f).fileName() == anchor)
            base = QFileInfo(f).path() + "/";
    QMap<QString, QString> out;
    for (const QString& f : files)
        out.insert(f.startsWith(base) ? f.mid(base.size()) : f, QString::fromLatin1(fixture::Sha256File(f)));
    return out;
}

// The SHA-256 of each file of a tree that went in, by its path.
inline QMap<QString, QString> Sha256Each(const QMap<QString, QByteArray>& tree)
{
    QMap<QString, QString> out;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out.insert(it.key(), QString::fromLatin1(fixture::Sha256(it.value())));
    return out;
}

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
