// The copy's surroundings for one disk, as the copy tests of tests/recover
// set them: the desktop, the published targets, the result model, the copy's
// error table and the disk, in place while the scene lives, saving into one
// folder; everything set back after.
#pragma once

#include "core/Public.h"
#include "core/ResultRows.h"
#include "platform/DiskTable.h"
#include "recover/AssociatedNode.h"
#include "recover/CopyFixture.h"
#include "scan/ImageFixtures.h"
#include "support/PublishedTargets.h"
#include "support/Fixture.h"
#include "support/ScriptedDesktop.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QStandardItemModel>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>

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

// What written lacks or has too many of, against want; empty when they agree.
template <typename Value>
inline std::string WrittenDifference(const QMap<QString, Value>& written, const QMap<QString, Value>& want)
{
    QStringList out;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        if (!written.contains(it.key()))
            out << "missing " + it.key();
        else if (written.value(it.key()) != it.value())
            out << "other bytes " + it.key();
    }
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        if (!want.contains(it.key()))
            out << "not wanted " + it.key();
    return out.mid(0, 8).join("; ").toStdString();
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

// The first Ext volume the scan found, of either kind (one must be).
inline const DbrInfoExt& FirstExtVolume()
{
    return Public::DbrList_Ext4.isEmpty() ? Public::DbrList_Ext3.first() : Public::DbrList_Ext4.first();
}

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

    // The full scan over the whole disk (or the fast scan) into the result
    // model; false when it did not end.
    bool fullScan(qint64 diskSectors, bool fast = false)
    {
        if (fast) {
            const bool ended = Scan(model.model.get());
            Public::tableWidget = &copyTable;
            return ended;
        }
        // Clearing what an earlier scan found also clears the save path.
        const QString savePath = Public::fileSavePath;
        images::ClearScanFinds();
        Public::fileSavePath = savePath;
        const bool ended = FullScan(model.model.get(), diskSectors);
        Public::tableWidget = &copyTable;
        return ended;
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

// The partition row of the model whose column 8 reads fs and column 9
// index; null when there is none.
inline QStandardItem* PartitionRow(QStandardItemModel* model, const QString& fs, int index)
{
    for (int r = 0; r < model->rowCount(); ++r) {
        const QStandardItem* kind = model->item(r, 8);
        const QStandardItem* at = model->item(r, 9);
        if (kind && at && kind->text() == fs && at->text() == QString::number(index))
            return model->item(r, 0);
    }
    return nullptr;
}

// A click that ticks item, carried to the rows below and above it as the
// main window carries it.
inline void ClickTick(QStandardItem* item)
{
    item->setCheckState(Qt::Checked);
    AssociatedNode(item).run();
}

// What a partition row whose root the scan could not read shows: one folder
// row for the root (record 0), named as the list of what could not be
// copied names it, with nothing to expand.
inline ::testing::AssertionResult ShowsUnreadRoot(QStandardItem* partition)
{
    if (!partition)
        return ::testing::AssertionFailure() << "no partition row";
    if (partition->rowCount() != 1)
        return ::testing::AssertionFailure() << partition->rowCount() << " rows under the partition";
    const QStandardItem* root = partition->child(0, 0);
    const QStandardItem* index = partition->child(0, 4);
    if (!root || root->text() != rows::RootFolderName() || !rows::IsFolderRow(root) || !root->isCheckable()
        || !index || index->text() != QLatin1String("0") || root->rowCount() != 0)
        return ::testing::AssertionFailure() << "the row under the partition is not the root's: "
                                             << (root ? root->text().toStdString() : std::string("none"));
    return ::testing::AssertionSuccess();
}

}  // namespace copytest
