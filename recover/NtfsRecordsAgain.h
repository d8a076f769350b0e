// MFT records the tree build could not read, read again by a copy: each one
// that reads now and is a file goes where the copy put its folder. Its place
// comes from the parent its $FILE_NAME names, followed up through the
// folders' own records to a folder the copy takes whole (a scope). The first
// copy and every second pass go through the same reading, so a file comes
// out at the same place whichever of them reads its record.
#pragma once

#include "core/SectorReader.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/NtfsFileRead.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

// A folder the copy takes whole and its place relative to the save path
// (empty, or ending with "\"). Record 5 stands for the root, the meta
// node's number for the metadata folder.
struct NtfsScope {
    qint32 record = -1;
    QString place;
};

// Where a record read again goes.
class NtfsRecordPlacer {
public:
    enum class Outcome {
        Placed,      // place is set
        OutOfScope,  // no folder this copy takes holds it
        ChainUnread  // a folder on the way up could not be read: try again later
    };
    // metaRecord: the meta node's number (records 5's metadata children go there).
    NtfsRecordPlacer(SectorReader& reader, const NtfsPartitionInfo& volume, const QList<NtfsScope>& scopes,
                     qint32 metaRecord, bool showDeleted);
    Outcome placeOf(qint32 record, const MftRecordInfo& info, QString& place);

private:
    struct Step {
        NtfsRecordStatus status = NtfsRecordStatus::NotThere;
        bool folder = false;
        QString component;  // the folder's output name
        qint32 parent = -1;
    };
    const Step& folderStep(qint32 record);
    // The node a record of that name and number is linked under, for parent p.
    qint32 linkedParent(qint32 record, const QString& name, qint32 parent) const;
    Outcome walk(qint32 from, QString& place);

    SectorReader& m_reader;
    const NtfsPartitionInfo& m_volume;
    QHash<qint32, QString> m_scopes;
    qint32 m_meta;
    bool m_showDeleted;
    QHash<qint32, Step> m_steps;
};

struct NtfsRecordsAgainResult {
    // The records that did not read (or whose folders did not): a later
    // pass tries them again.
    QVector<ntfs::RecordRun> stillUnread;
    // Records read that are files this copy places.
    int placed = 0;
    bool stopped = false;
};

// Reads again every record of `records` (metadata records and the root left
// out, and those skip() says the build did read), and hands each one that is
// a file the copy takes, with its place, to onFile. Folders read again are
// not copied themselves: what the build found below them is already in the
// lost node, and their files read again go below them. Deleted files only
// while shown. stop() is asked before each record.
NtfsRecordsAgainResult ReadRecordsAgain(SectorReader& reader, const NtfsPartitionInfo& volume,
                                        const QVector<ntfs::RecordRun>& records, const QList<NtfsScope>& scopes,
                                        qint32 metaRecord, bool showDeleted, qint64 partitionBytesIfUnknown,
                                        const std::function<bool(qint32)>& skip,
                                        const std::function<bool()>& stop,
                                        const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile);

// The name the list of files on unreadable sectors shows for a volume's
// records that still do not read.
QString UnreadNtfsRecordsName(qint64 records);
