// Parsers of the FAT32 on-disk structures. Each takes bytes and the few
// geometry values it needs and returns a plain result; none reads a disk or
// touches Public, so they run over any buffer (and under the fuzzers).
#pragma once

#include "fs/fat32/Fat32Types.h"
#include "fs/FatChainAgain.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

enum class Fat32Status { Ok, NotPresent, Corrupt };

constexpr int kFat32EntryBytes = 32;
constexpr int kFat32MaxLongEntries = 20;   // 255 characters need 20 entries
constexpr int kFat32MaxNameUnits = 255;

// ---- Boot sector ----------------------------------------------------------
struct Fat32BootParse {
    Fat32Status status = Fat32Status::NotPresent;
    QString reason;
    bool fat32Text = false;       // "FAT32" at 0x52
    quint16 reservedSectors = 0;  // the first FAT lies this far past the start
    DbrInfoFat32 record;          // geometry filled when status is Ok
};
// The boot sector of a FAT partition that may be FAT32, at
// partitionStartSector: the FAT jump or the "FAT32" text, and 55 AA. The
// scans and the tree builders share it. A FAT12 or FAT16 boot sector also
// has the jump: without fat32Text, FAT32 needs a FAT whose first sector
// passes Fat32IsFatStart. diskSectors > 0 also checks that the partition
// lies on the disk. A root cluster outside the volume is taken as 2.
Fat32BootParse ParseFat32BootSector(const uchar* data, qsizetype size, qint64 partitionStartSector,
                                    qint64 diskSectors = -1);
// The cluster count of a FAT32 volume whose clusters may use the sectors
// before endSec: the cluster positions from cluster 0 (at cluster0Sec) that
// end by endSec, no more than the 28-bit cluster numbers name (0x0FFFFFF7),
// 0 when none does. Every chain and folder walk stops at this count, so a
// volume's count never runs past the space it is read from.
qint32 Fat32ClusterCountTo(qint64 cluster0Sec, qint32 secPerCluster, qint64 endSec);
// The first FAT sector of a FAT32 volume begins F8 FF FF 0F.
bool Fat32IsFatStart(const uchar* data, qsizetype size);

// ---- FAT sector -----------------------------------------------------------
struct Fat32FatSector {
    Fat32Status status = Fat32Status::NotPresent;
    QString reason;
    quint32 entries[128] = {};  // the 28-bit entry values of the sector
};
Fat32FatSector ParseFat32FatSector(const uchar* data, qsizetype size);
// The cluster an entry value links to, or -1 when it names none (free,
// reserved, bad, end of chain or past the last cluster).
qint64 Fat32LinkTarget(quint32 value, qint32 clusterCount);

// ---- Directory entries ----------------------------------------------------
// The fields of a 32-byte short entry.
struct Fat32ShortEntry {
    quint8 firstByte = 0;
    quint8 attr = 0;
    quint8 caseFlags = 0;
    quint16 createTime = 0;
    quint16 createDate = 0;
    quint16 accessDate = 0;
    quint16 writeTime = 0;
    quint16 writeDate = 0;
    qint32 firstCluster = 0;
    quint32 fileSize = 0;
    bool deleted = false;
    bool hidden = false;
    bool isDir = false;
};
// entry points at 32 bytes.
Fat32ShortEntry ParseFat32ShortEntry(const uchar* entry);
// The 8.3 name decoded as GBK with the case bits; a deleted entry's lost
// first character reads "_".
QString Fat32ShortName(const uchar* entry);
// The text of count long-name entries starting at first (count × 32 bytes),
// the entry nearest the short entry holding the start of the name. Empty
// when the name's first unit is 0.
QString Fat32LongNameText(const uchar* first, int count);
quint8 Fat32ShortNameChecksum(const uchar* entry);
// A volume-label entry's text (GBK, trailing blanks removed).
QString Fat32LabelText(const uchar* entry);
// True when the bytes begin with the "." and ".." entries of a directory
// (attribute exactly 0x10); with ownCluster >= 0 the "." entry must name it.
bool Fat32IsDotCluster(const uchar* data, qsizetype size, qint64 ownCluster);
// True when a cluster reached without a FAT link plausibly continues a
// directory: not another directory's first cluster, and every entry before
// the end mark has the shape of a long-name or short entry.
bool Fat32LooksLikeDirCluster(const uchar* data, qsizetype size);

// A long name read so far, slot by slot in disk order (the slot marked
// last, 0x40, first). A live name counts only when it is whole: it begins
// with the slot marked last, runs down to slot 1 without a gap, and every
// slot carries its short entry's checksum, as the file system writes it. A
// deleted name lost its ordinals with its first bytes: its slots need only
// be deleted alike and share one checksum.
struct Fat32LongRun {
    bool deleted = false;  // the slots are deleted (first byte 0xE5)
    bool whole = true;     // every slot so far in order, of one kind and one checksum
    int expect = 0;        // the ordinal the next live slot must carry; 0 once slot 1 was read
    int count = 0;
    quint8 checksum = 0;
};
// A run begun at slot (32 bytes, attribute 0x0F).
Fat32LongRun Fat32LongRunBegin(const uchar* slot);
// The run with the next slot in disk order added.
Fat32LongRun Fat32LongRunAdd(Fat32LongRun run, const uchar* slot);
// Whether the run names the short entry that follows it.
bool Fat32LongRunNames(const Fat32LongRun& run, const uchar* shortEntry);
// Whether count slots at run (disk order, 32 bytes each) make a whole
// long name of shortEntry, by the rules above.
bool Fat32LongNameWhole(const uchar* run, int count, const uchar* shortEntry);
// True for a name that cannot stand as a file or folder name on its own:
// empty, ".", "..", or only blanks. Such an entry goes by its 8.3 name.
bool Fat32NameUnusable(const QString& name);

// The part of a long name carried from one cluster of a directory into the next.
struct Fat32Carry {
    bool active = false;
    QString text;
    Fat32LongRun run;             // the run's slots read so far
    bool verify = true;           // false for a text handed in without its entries
    // The cluster before did not read: a name begun there is lost with it,
    // so what leads this cluster may lack its long name.
    bool afterHole = false;
};

struct Fat32DirItem {
    enum class Kind { Entry, Label };
    Kind kind = Kind::Entry;
    int offset = 0;             // byte offset of the short (or label) entry in the cluster
    QString name;               // the long name, or the label; empty when the 8.3 name applies
    bool useShortName = true;   // name it with the 8.3 name
    // Named by its 8.3 name while its long name may have begun in the
    // cluster before, which did not read: a later reading may name it.
    bool nameUnsure = false;
    // Its whole long name is one Fat32NameUnusable rejects.
    bool longNameUnusable = false;
};

// The name an entry of a parsed cluster goes by (entry: its short entry):
// its long name, else its 8.3 name. Empty for the "." and ".." entries and
// for an entry nothing names. An entry whose long name is unusable and whose
// 8.3 name is blank goes by a stand-in: "目录_<cluster>" for a folder,
// "文件_<cluster>" for a file.
QString Fat32EntryName(const uchar* entry, const Fat32DirItem& item);

enum class Fat32DirEnd {
    EndMark,      // a free entry (byte 0 = 0): the directory ends
    ClusterEnd,   // the last entry was read: the directory may go on in its next cluster
    Crossing,     // a long-name run reaches the cluster end; carry holds its text
};

struct Fat32DirClusterParse {
    Fat32Status status = Fat32Status::Ok;
    QString reason;
    QList<Fat32DirItem> items;
    Fat32DirEnd end = Fat32DirEnd::EndMark;
    Fat32Carry carry;  // set when end is Crossing
};
// Parses one directory cluster (size = its bytes, a multiple of 32),
// continuing a long name carried from the cluster before.
Fat32DirClusterParse ParseFat32DirCluster(const uchar* data, qsizetype size, const Fat32Carry& carryIn);

// ---- Fragments ------------------------------------------------------------
struct Fat32Geometry {
    qint64 cluster0Sec = 0;
    qint32 secPerCluster = 0;
    qint32 clusterCount = 0;
};
// The data runs of a file of fileSize bytes from firstCluster. nextOf(c)
// returns the FAT successor of c or -1; a successor that is no cluster is
// taken as c + 1. The last run ends so that a copy of
// (end - start) × 512 + size mod 512 bytes of it gives exactly fileSize
// bytes. A chain that comes back to a cluster it already holds (a loop), or
// runs past the last cluster, ends there: the list then covers whole
// clusters and fewer bytes than the size. A link whose FAT sector did not
// read (nextOf gives kFatLinkUnread) is never guessed: the list ends there
// the same way and *unread is set. stopRequested (may be empty) is tested before each lookup; a stop
// returns an empty list and sets *stopped.
QList<FileFragment> Fat32FragmentsFor(quint32 fileSize, qint32 firstCluster, const Fat32Geometry& geo,
                                      const std::function<qint64(qint32)>& nextOf,
                                      const std::function<bool()>& stopRequested = {},
                                      bool* stopped = nullptr, bool* unread = nullptr);
