// The one parser of NTFS file records (MFT records) and run lists. Pure:
// bytes in, a checked MftRecordInfo out; it never reads a disk or touches
// Public. The walker that follows extension records through a SectorReader
// sits on top of it.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class SectorReader;

namespace ntfs {

constexpr int kRecordSize = 1024;

enum class ParseStatus { Ok, NotPresent, Corrupt };

struct ParseResult {
    ParseStatus status = ParseStatus::Ok;
    QString reason;  // short, for the debug log
    // The attribute list, or an extension record it names, lies on sectors
    // that failed: what was parsed is only part of the record.
    bool partsUnread = false;
    // Of those, the extension records that hold nothing but names
    // ($FILE_NAME): the record's data, times and other names are whole
    // without them.
    QList<qint64> unreadNameRecords;
    // The list itself, or an extension record holding more than names, failed.
    bool unreadBeyondNames = false;
    bool ok() const { return status == ParseStatus::Ok; }
};

// Checks the update-sequence tails of both sectors against the sequence
// number and puts the saved bytes back, in place.
ParseResult ApplyFixups(quint8* record, int size);

// The number of a record that lies at record `place` of the $MFT (-1 when
// the reader does not know it). The header of NTFS 3.1 carries the number
// at 0x2C; the short header of NTFS 3.0 (and of the Linux ntfs3 driver) puts
// the update sequence array at 0x2A instead and carries none, so such a
// record is the record of its place. -1 when neither tells, or for a number
// out of range.
qint64 RecordNumberOf(const quint8* record, int size, qint64 place);

// Decodes a run list. Holes (offset size 0) are kept as sparse runs. Stops at
// a 0 header, at the end of the bytes, or at a header or field that cannot be
// (corrupt: the runs before it are kept and *status says why).
QList<DataRun> DecodeRunList(const quint8* bytes, int size, ParseResult* status = nullptr);

// Absolute first cluster of each run (holes get -1).
QList<qint64> AbsoluteClusters(const QList<DataRun>& runs);
// Sum of clusterCount over the runs, saturating.
qint64 TotalClusters(const QList<DataRun>& runs);

// Record numbers named by an attribute list (the records holding
// $STANDARD_INFORMATION, $FILE_NAME and $DATA), each once, in list order.
// Entries are walked by their own length. nameOnly (may be null) gets the
// records among them that every entry naming them says hold a $FILE_NAME:
// records of names alone.
QList<qint64> ParseAttributeListEntries(const quint8* bytes, int size, QList<qint64>* nameOnly = nullptr);

// What a base record says about its attribute list, for the walker.
struct AttributeListRef {
    bool present = false;
    bool nonResident = false;
    QByteArray residentValue;   // the list itself when resident
    QList<DataRun> runs;        // where it lies when non-resident
    qint64 size = 0;            // its real size when non-resident
};

struct RecordParseOptions {
    // An extension record of the record already in `info`: nothing is reset,
    // the header flags and number stay the base record's, the attribute list
    // is not read, and the record must name baseIndex as its base.
    bool extension = false;
    qint64 baseIndex = -1;
    // Where the record lies in the $MFT, when the reader knows it (-1 when
    // not): the number of a record with the short header.
    qint64 place = -1;
    // When set, gets the value of a resident unnamed $DATA that an extension
    // record holds (residentOffset then points into that record, not into
    // the base record's bytes); a $DATA of the base record or a non-resident
    // one empties it.
    QByteArray* residentValue = nullptr;
};

// Parses one record. `bytes` is fixed up in place (it must hold at least
// kRecordSize bytes to be parsed). A new record (not an extension) resets
// every field of info first, so nothing of an earlier record leaks.
ParseResult ParseRecord(quint8* bytes, int size, MftRecordInfo& info,
                        const RecordParseOptions& options = {},
                        AttributeListRef* attrList = nullptr);

// Where a record lies: the partition and its MFT fragments.
struct MftGeometry {
    qint64 partitionStartSector = 0;
    qint32 secPerCluster = 0;
    QList<MftFragment> fragments;
};

// Sector of record r through the fragments (the first covering fragment);
// -1 when none covers it.
qint64 RecordSectorFromFragments(const QList<MftFragment>& fragments, qint64 record);
// The record whose first half lies at sector through the fragments, the one
// RecordSectorFromFragments maps back to that sector; -1 when none.
qint64 RecordAtSector(const QList<MftFragment>& fragments, qint64 sector);
// Sector of record r through the $MFT's own data runs; -1 when beyond them.
qint64 RecordSectorFromMftRuns(const QList<DataRun>& mftRuns, qint64 partitionStart,
                               qint32 secPerCluster, qint64 record);

// Reads the attribute list of a base record (resident or through its runs,
// capped) and returns the record numbers it names. *unread is set when a
// cluster of it failed (it then reads as zeros). nameOnly: as in
// ParseAttributeListEntries.
QList<qint64> ReadAttributeList(SectorReader& reader, const MftGeometry& geometry,
                                const AttributeListRef& ref, bool* unread = nullptr,
                                QList<qint64>* nameOnly = nullptr);

// Follows the extension records named by refs into info (info holds the
// parsed base record). Each record is read once, through the fragments, or,
// for $MFT itself, through its own runs. *unread is set when one of them
// failed to read (it is left out); failed (may be null) gets each of those.
void FollowExtensions(SectorReader& reader, const MftGeometry& geometry,
                      const QList<qint64>& refs, MftRecordInfo& info, QByteArray* residentValue = nullptr,
                      bool* unread = nullptr, QList<qint64>* failed = nullptr);

// A whole record: parse the base bytes, then its attribute list and
// extension records through the reader. place and residentValue: as in
// RecordParseOptions (residentValue starts empty). partsUnread tells that
// the list or an extension record failed to read; unreadNameRecords and
// unreadBeyondNames tell which.
ParseResult ParseRecordWithExtensions(SectorReader& reader, const MftGeometry& geometry,
                                      quint8* bytes, int size, MftRecordInfo& info,
                                      QList<qint64>* refsOut = nullptr, qint64 place = -1,
                                      QByteArray* residentValue = nullptr);

// Whether a record parsed by ParseRecordWithExtensions lacks only names:
// what failed are extension records of names alone, and at least one name
// (with its parent) was read. The file is whole under the names read; the
// records that failed bring the others once they read.
bool OnlyNamesUnread(const ParseResult& parsed, const MftRecordInfo& info);

// Whether the tree build counts a record parsed by ParseRecordWithExtensions
// as unread: its list or an extension record failed, and it is neither a
// metadata file, nor a folder whose name was read (its name and parent are
// all the tree takes of a folder; the copy reads it again in any case), nor
// a record that lacks only names (OnlyNamesUnread).
bool KnownOnlyInPart(const ParseResult& parsed, const MftRecordInfo& info);

}  // namespace ntfs
