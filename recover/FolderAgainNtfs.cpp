// The NTFS records a copy could not read again, listed as one entry of the
// list of files on unreadable sectors, which the second pass reads again.
#include "recover/SaveFile.h"

#include "fs/FolderAgain.h"
#include "recover/NtfsRecordsAgain.h"

#include <QDebug>

namespace {

// The records still unread of one volume and the folders the copy took
// whole, by value: the entry outlives the scan's lists.
class NtfsRecordsFolderAgain : public FolderAgain {
public:
    NtfsRecordsFolderAgain(std::shared_ptr<const NtfsPartitionInfo> volume, QVector<ntfs::RecordRun> records,
                           QList<NtfsScope> scopes, qint32 metaRecord)
        : m_volume(std::move(volume)), m_records(std::move(records)), m_scopes(std::move(scopes)),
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
            ReadRecordsAgain(reader, *m_volume, m_records, m_scopes, m_meta, Public::showDelFile != 0, 0, nullptr,
                             [] { return Public::stopCopy != 0; }, onFile);
        out.whole = result.stillUnread.isEmpty() && !result.stopped;
        return out;
    }

private:
    std::shared_ptr<const NtfsPartitionInfo> m_volume;
    QVector<ntfs::RecordRun> m_records;
    QList<NtfsScope> m_scopes;
    qint32 m_meta;
};

}  // namespace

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
    Public::curCopyFile = bad;
    Public::badFileList.append(bad);
}
