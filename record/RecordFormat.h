// The scan-record text format: tags, separators and one formatter per line
// kind. A record is GBK text without a byte-order mark, one item per line,
// fields split at "|" (the new exFAT line at "||"). The formatters are pure:
// they turn one record into one line (without its line feed), so the writer
// and the tests share them and a line reads back through RecordParse.h.
#pragma once

#include "fs/exfat/ExFatTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/fat32/Fat32Types.h"
#include "fs/ntfs/NtfsTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace record {

// 0: "Record.scan", written after a full scan or partition search; the NTFS
// trees are rebuilt by reading the MFT again. 1: "*.Scan" saved by the user,
// holding the NTFS node structure too.
enum class RecordKind { Simple = 0, Full = 1 };

// Tags, as the text starts each tagged line.
QString SimpleIdentityTag();   // "【物理盘】_|_"
QString FullIdentityTag();     // "【物理盘_完全保存_|_"
QString PartitionTag();        // "【分区】"
QString MftFragmentTag();      // "【MFT片段】"   (simple records)
QString FullMftFragmentTag();  // "【F-MFT片段】" (full records)
QString NodeTag();             // "【F-NTFS】"
QString LostDirTag();          // "【F-NTFS-lost】"
QString UnreadRecordsTag();     // "【F-NTFS-unread】" (full records)
QString TempDbrTag();          // "【临时DBR】"

constexpr char kFieldSeparator[] = "|";
constexpr char kExFatSeparator[] = "||";
constexpr char kDirSectorSeparator[] = "@@";
constexpr char kChildSeparator[] = ",";

// The file-system texts of the partition lines.
QString NtfsText();   // "NTFS"
QString Fat32Text();  // "FAT32"
QString ExFatText();  // "ExFat"
QString Ext3Text();   // "Ext3"
QString Ext4Text();   // "Ext4"

// Text written into a line: "|", CR and LF become "_", so every line splits
// back into the fields it was made of.
QString CleanRecordText(const QString& text);

// GBK, the record's encoding. Characters GBK cannot hold become "?".
QByteArray ToRecordBytes(const QString& text);
QString FromRecordBytes(const QByteArray& bytes);

// ---- One formatter per line ------------------------------------------------
QString IdentityLine(RecordKind kind, const QString& diskName, const QString& driveLetter);
QString NtfsPartitionLine(const NtfsPartitionInfo& p);
// Untagged, after its NTFS partition line.
QString NtfsFragmentLine(const MftFragment& f);
QString MftFragmentLine(const MftFragment& f);
QString FullMftFragmentLine(const MftFragment& f);
QString NodeLine(const NtfsFileNode& node);
QString LostDirLine(const NtfsLostDir& dir);
// A run of records the tree build could not read: first record and count.
// Readers that do not know the tag pass the line over.
QString UnreadRecordsLine(const ntfs::RecordRun& run);
QString Fat32Line(const DbrInfoFat32& p, qint64 index);
// Untagged, after its FAT32 partition line.
QString DirRefLine(const Fat32DirRef& ref);
QString ExFatOldLine(const DbrInfoExFat& p, qint64 index);
// withSectors: the line goes on with "||" and the sectors joined by "@@"
// (a partition rebuilt from found directories, rootCluster -1).
QString ExFatNewLine(const DbrInfoExFat& p, qint64 index, bool withSectors, const QList<qint64>& dirSectors);
// tag: Ext3Text() or Ext4Text(); diskNum is written but never read back.
QString ExtLine(const QString& tag, const DbrInfoExt& p, qint64 index, qint32 diskNum);
QString TempDbrLine(const NtfsPartitionInfo& p);

}  // namespace record
