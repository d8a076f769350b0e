// The NTFS records a copy could not read again, listed as one entry of the
// list of files on unreadable sectors, which the second pass reads again;
// and NTFS folders whose own record a copy could not read.
#include "recover/SaveFile.h"

#include "fs/EntryRules.h"
#include "fs/FolderAgain.h"
#include "recover/CopyTotals.h"
#include "recover/NtfsFileRead.h"
#include "recover/NtfsRecordsAgain.h"

#include <QDebug>

#include <algorithm>

namespace {

// The records still unread of one volume and what the copy took of it, by
// value: the entry outlives the scan's lists. The numbers of lost-path
// folders are shared, so each keeps its number in every pass.
class NtfsRecordsFolderAgain : public FolderAgain {
public:
    NtfsRecordsFolderAgain(std::shared_ptr<const NtfsPartitionInfo> volume, QVector<ntfs::RecordRun> records,
                           NtfsCopyPlaces places, qint32 metaRecord)
        : m_volume(std::move(volume)), m_records(std::move(records)), m_places(std::move(places)),
          m_meta(metaRecord)
    {
    }

    // The records are placed by their own folders, not below place.
    FolderContents readAgain(SectorReader& reader, const QString& /*place*/, TakenFolders* /*taken*/) const override
    {
        FolderContents out;
        if (!m_volume)
            return out;
        QSet<QString> folders;
        const auto onFile = [&](qint32 r, NtfsFileRead& file, const QString& at) {
            if (file.tooLarge)
                return;
            CopyItem item = file.item;
            item.relFolder = at;
            // Data held in the record is taken from the record read again by the record copy.
            if (file.resident)
                item.recordAgain = NtfsRecordAgain{m_volume, r, false};
            if (!at.isEmpty() && !folders.contains(at)) {
                folders.insert(at);
                out.folders.append(at);
            }
            out.files.append(item);
        };
        const NtfsRecordsAgainResult result =
            ReadRecordsAgain(reader, *m_volume, m_records, m_places, m_meta, Public::showDelFile != 0, 0, nullptr,
                             [] { return Public::stopCopy != 0; }, onFile);
        out.whole = result.stillUnread.isEmpty() && !result.stopped;
        // Folders of owed groups placed now: made even when empty, with their records' times.
        for (const QPair<QString, FileTimes>& folder : result.folders) {
            if (!folders.contains(folder.first)) {
                folders.insert(folder.first);
                out.folders.append(folder.first);
            }
            out.folderTimes.append(folder);
        }
        // Files written while some of their names failed, named as the whole record names them.
        out.moves.append(result.renames);
        // Folders whose files went below a stand-in while their record
        // failed: moved to their own place once the record reads. By record
        // number, never the hash's order, so the list is the same in every
        // run (the pass makes the moves parents first, FolderMovesInOrder).
        NtfsRecordPlacer placer(reader, *m_volume, m_places, m_meta);
        QList<qint32> standIns = m_places.standIns.keys();
        std::sort(standIns.begin(), standIns.end());
        for (int i = 0; i < standIns.size() && !Public::stopCopy; ++i) {
            const qint32 record = standIns[i];
            MftRecordInfo info;
            QByteArray bytes;
            // A folder has one parent: its first place is its place.
            QStringList at;
            if (ReadNtfsRecord(reader, *m_volume, record, info, bytes) != NtfsRecordStatus::Read
                || info.baseMftIndex >= 0 || info.recordFlags != 3
                || placer.placeOf(record, info, at) != NtfsRecordPlacer::Outcome::Placed)
                continue;
            const QString to = at.first() + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
            out.moves.append({m_places.standIns.value(record), to});
            // Made by the first copy, had it read the record, with the record's times.
            out.folderTimes.append({to, NtfsFileTimes(info)});
        }
        return out;
    }

private:
    std::shared_ptr<const NtfsPartitionInfo> m_volume;
    QVector<ntfs::RecordRun> m_records;
    NtfsCopyPlaces m_places;
    qint32 m_meta;
};

// A folder whose own record failed at the copy. Its entries are known from
// the build's nodes, so the copy wrote them (or listed each that failed):
// reading it again adds nothing; it is whole once its record reads.
class NtfsFolderRecordAgain : public FolderAgain {
public:
    NtfsFolderRecordAgain(std::shared_ptr<const NtfsPartitionInfo> volume, qint32 record)
        : m_volume(std::move(volume)), m_record(record)
    {
    }

    FolderContents readAgain(SectorReader& reader, const QString& place, TakenFolders* /*taken*/) const override
    {
        FolderContents out;
        if (!m_volume || Public::stopCopy)
            return out;
        MftRecordInfo info;
        QByteArray bytes;
        // A record that reads but is no longer this folder's leaves nothing to wait for.
        const NtfsRecordStatus status = ReadNtfsRecord(reader, *m_volume, m_record, info, bytes);
        out.whole = status != NtfsRecordStatus::Unread;
        // Read: the folder gets the times the first copy gives a folder whose record reads.
        if (status == NtfsRecordStatus::Read && info.baseMftIndex < 0
            && entryrules::NtfsKindOf(info.recordFlags, true) == entryrules::NtfsKind::Folder && !place.isEmpty())
            out.folderTimes.append({place, NtfsFileTimes(info)});
        return out;
    }

private:
    std::shared_ptr<const NtfsPartitionInfo> m_volume;
    qint32 m_record;
};

}  // namespace

void SaveFile::listNtfsFolderNotRead(const QString& place, qint32 record)
{
    if (Public::stopCopy || place.isEmpty())
        return;
    qDebug() << "目录的MFT记录读不出，列入坏文件" << record;
    listFolderNotRead(place, QString(), std::make_shared<const NtfsFolderRecordAgain>(ntfsVolume(), record),
                      QSet<QString>(), ShortNamedFiles());
}

void SaveFile::listNtfsRecordsNotRead(const QString& entryPlace, const QVector<ntfs::RecordRun>& records)
{
    // One entry for them all, in the place of the copy that took their volume or folder.
    BadFileInfo bad;
    bad.folder = true;
    bad.dirPath = entryPlace;
    bad.savePath = Public::fileSavePath;
    bad.fileName = UnreadNtfsRecordsName(ntfs::RecordRunsCount(records));
    bad.folderAgain = std::make_shared<const NtfsRecordsFolderAgain>(ntfsVolume(), records, m_ntfsScopes,
                                                                     ntfs::MetaNodeIndex(nodeCount - 3));
    qDebug() << "MFT记录仍读不出" << bad.fileName;
    copytotals::Add(Public::checkListFileInfo, copytotals::ForFolderEntry());
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}
