// MFT records the tree build could not read, read again by a copy: each one
// that reads now and is a file goes where the copy would have put it had the
// build read it. Its place comes from the parent its $FILE_NAME names,
// followed up through the folders' own records, linked as the build links
// them, to a folder the copy takes (whole, or partly: the user never saw the
// file, so could not untick it) or to the lost-path folder of a parent that
// is no folder. The first copy and every second pass go through the same
// reading, so a file comes out at the same place whichever of them reads
// its record.
#pragma once

#include "core/SectorReader.h"
#include "fs/ntfs/NtfsTypes.h"
#include "recover/NtfsFileRead.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

// The numbers of the lost-path folders "目录_N": the build's groups keep
// theirs (their place in lostDirList, from 1), and a group only records
// read again name gets the next free number the first time it is asked
// for, the same in every later pass. Shared by the first copy and the
// entries it lists.
class NtfsLostGroupNumbers {
public:
    explicit NtfsLostGroupNumbers(const QList<NtfsLostDir>& groups);
    int numberOf(qint32 parent);

private:
    std::mutex m_lock;
    QHash<qint32, int> m_numbers;
    int m_next = 1;
};

// What one copy takes of a volume, as far as records read again go. Places
// are relative to the save path: empty, or ending with "\".
struct NtfsCopyPlaces {
    // Folders the copy takes whole or partly, by record (record 5 the root,
    // the meta node's number the metadata folder). The first place wins, as
    // the first copy of a folder does.
    QHash<qint32, QString> folders;
    // Folder rows the user left unticked below a folder taken partly.
    QSet<qint32> leftOut;
    // The lost-path folder ("找不到路径的文件\"), when the copy takes it.
    bool lostTaken = false;
    QString lostPlace;
    // Its groups the user left unticked, by the parent they stand for.
    QSet<qint32> groupsLeftOut;
    // Groups copied under a stand-in name for a folder whose own record
    // still failed, by that record: moved to the folder's place once it reads.
    QHash<qint32, QString> standIns;
    std::shared_ptr<NtfsLostGroupNumbers> groupNumbers;
    // Where the copy wrote (or listed) each file whose record has an
    // attribute list, by record and folder place. An extension record of its
    // names read again later adds only the folders the file is not in yet.
    struct Written {
        QString name;        // the name it went under
        bool whole = false;  // written whole, not listed
    };
    QHash<qint32, QHash<QString, Written>> written;
    // Lost groups of folders whose own record failed in the build that the
    // copy wrote nowhere (a chosen folder takes no lost-path folder), by the
    // folder's record: the records the build linked below it
    // (ntfs::UnreadFolderGroups). Once the record reads and places the
    // folder inside what the copy takes, they go below it there.
    QHash<qint32, QVector<qint32>> owedGroups;

    void takeFolder(qint32 record, const QString& place)
    {
        if (!folders.contains(record))
            folders.insert(record, place);
    }
    void takeLost(const QString& place)
    {
        if (!lostTaken) {
            lostTaken = true;
            lostPlace = place;
        }
    }
    void noteWritten(qint32 record, const QString& place, const QString& name, bool whole)
    {
        QHash<QString, Written>& at = written[record];
        if (!at.contains(place))
            at.insert(place, Written{name, whole});
    }
    bool takesNothing() const { return folders.isEmpty() && !lostTaken; }
    void clear() { *this = NtfsCopyPlaces(); }
};

// Where a record read again goes.
class NtfsRecordPlacer {
public:
    enum class Outcome {
        Placed,      // place is set
        LeftOut,     // the user's ticks leave it out, or the copy would not take it either
        ChainUnread  // a folder on the way up could not be read: try again later
    };
    // metaRecord: the meta node's number (records 5's metadata children go there).
    NtfsRecordPlacer(SectorReader& reader, const NtfsPartitionInfo& volume, const NtfsCopyPlaces& places,
                     qint32 metaRecord);
    // Placed: places holds each folder of its names the copy takes, once.
    Outcome placeOf(qint32 record, const MftRecordInfo& info, QStringList& places);

private:
    struct Step {
        NtfsRecordStatus status = NtfsRecordStatus::NotThere;
        bool folder = false;  // a folder record in use or deleted, its own base record
        quint8 flags = 255;
        QString component;  // the folder's output name
        qint32 parent = -1; // -1: no parent named, the build links it nowhere
    };
    struct Found {
        Outcome outcome = Outcome::LeftOut;
        QString place;
    };
    const Step& folderStep(qint32 record);
    // The node a record of that name and number is linked under, for parent p.
    qint32 linkedParent(qint32 record, const QString& name, qint32 parent) const;
    // Whether the build links a record of these flags under folder step p
    // (otherwise into the lost group of p's number).
    static bool LinkedUnder(const Step& p, quint8 childFlags);
    Found lostGroup(qint32 parent);
    // From a record of flags `flags` whose parent is `parent`.
    Found walk(qint32 record, quint8 flags, qint32 parent);

    SectorReader& m_reader;
    const NtfsPartitionInfo& m_volume;
    const NtfsCopyPlaces& m_places;
    qint32 m_meta;
    QHash<qint32, Step> m_steps;
    // Places found, by the folder a file lies in: its neighbours need no walk.
    QHash<qint32, Found> m_found;
};

struct NtfsRecordsAgainResult {
    // The records that did not read (or whose folders did not): a later
    // pass tries them again.
    QVector<ntfs::RecordRun> stillUnread;
    // Records read that are files this copy places.
    int placed = 0;
    bool stopped = false;
    // Files an earlier copy wrote whole while some of their names failed,
    // under a name the whole record no longer gives them: (from, to),
    // relative to the save path, in the same folder; moved while nothing is
    // there yet, so the file comes out as a copy of the whole disk names it.
    // (A file listed keeps its name: its own entry writes it again.)
    QList<QPair<QString, QString>> renames;
    // Folders of owed groups placed now, parents first, relative to the save
    // path and ending with "\\", with their records' times: made even when
    // empty, given their times once their files are in.
    QList<QPair<QString, FileTimes>> folders;
};

// Reads again every record of `records` (metadata records and the root left
// out, and those skip() says the build did read), and hands each one that is
// a file the copy takes, with its place (once for each folder of its names
// the copy takes), to onFile. An extension record of names that reads
// hands its base file (read whole, with its number) for each folder of
// those names that places.written does not hold it in yet, unless the
// base itself is read again here. Folders read again are
// not copied themselves: what the build found below them is already in the
// lost node, and their files read again go below them; but a folder whose
// group the copy owes (places.owedGroups) is placed, and the records below
// it read and handed to onFile in its subtree there (out.folders gets the
// folders). Deleted files only while shown. stop() is asked before each
// record.
NtfsRecordsAgainResult ReadRecordsAgain(SectorReader& reader, const NtfsPartitionInfo& volume,
                                        const QVector<ntfs::RecordRun>& records, const NtfsCopyPlaces& places,
                                        qint32 metaRecord, bool showDeleted, qint64 partitionBytesIfUnknown,
                                        const std::function<bool(qint32)>& skip,
                                        const std::function<bool()>& stop,
                                        const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile);

// The name the list of files on unreadable sectors shows for a volume's
// records that still do not read.
QString UnreadNtfsRecordsName(qint64 records);
