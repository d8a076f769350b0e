/*
 * Builds each line of a scan record from its in-memory record, and converts record text to and
 * from GBK bytes. Every formatter joins its fields in a fixed order with "|", except the new exFAT
 * line, which uses "||". Free text goes through CleanRecordText first, so a separator or line
 * break inside it cannot add fields or lines.
 */
#include "record/RecordFormat.h"

#include <QStringList>
#include <QTextCodec>

namespace record {

QString SimpleIdentityTag() { return QStringLiteral("【物理盘】_|_"); }
QString FullIdentityTag() { return QStringLiteral("【物理盘_完全保存_|_"); }
QString PartitionTag() { return QStringLiteral("【分区】"); }
QString MftFragmentTag() { return QStringLiteral("【MFT片段】"); }
QString FullMftFragmentTag() { return QStringLiteral("【F-MFT片段】"); }
QString NodeTag() { return QStringLiteral("【F-NTFS】"); }
QString LostDirTag() { return QStringLiteral("【F-NTFS-lost】"); }
QString UnreadRecordsTag() { return QStringLiteral("【F-NTFS-unread】"); }
QString TempDbrTag() { return QStringLiteral("【临时DBR】"); }

QString NtfsText() { return QStringLiteral("NTFS"); }
QString Fat32Text() { return QStringLiteral("FAT32"); }
QString ExFatText() { return QStringLiteral("ExFat"); }
QString Ext3Text() { return QStringLiteral("Ext3"); }
QString Ext4Text() { return QStringLiteral("Ext4"); }

QString CleanRecordText(const QString& text)
{
    QString clean = text;
    // Replaces characters in place on the copy; the length never changes.
    for (QChar& c : clean) {
        if (c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char('_');
    }
    return clean;
}

namespace {

QTextCodec* Gbk()
{
    // Looked up once, on the first call; it stays null if GBK is not available, and both
    // conversions then fall back to the local 8-bit encoding.
    static QTextCodec* codec = QTextCodec::codecForName("GBK");
    return codec;
}

// Joins the fields of one line with sep.
QString Join(const QStringList& fields, const char* sep = kFieldSeparator)
{
    return fields.join(QLatin1String(sep));
}

QString N(qint64 v) { return QString::number(v); }

template <class List>
QString JoinNumbers(const List& values, const char* sep)
{
    QStringList parts;
    parts.reserve(values.size());
    // Works for any list of numbers that QString::number accepts; an empty list gives an empty
    // field.
    for (const auto v : values)
        parts.append(QString::number(v));
    return parts.join(QLatin1String(sep));
}

// Fields 2 to 12 of the exFAT line, old and new form alike.
QStringList ExFatFields(const DbrInfoExFat& p, qint64 index)
{
    // The order here is the order a reader expects from field 2 on; the old and new exFAT lines
    // both rely on it.
    return {N(index),
            N(p.diskNum),
            N(p.secPerCluster),
            CleanRecordText(p.volumeLabel),
            N(p.fatLength),
            N(p.fatStartSec),
            N(p.clusterCount),
            N(p.volumeLength),
            N(p.partitionStartSector),
            N(p.rootCluster),
            N(p.cluster0Sec)};
}

}  // namespace

QByteArray ToRecordBytes(const QString& text)
{
    QTextCodec* codec = Gbk();
    return codec ? codec->fromUnicode(text) : text.toLocal8Bit();
}

QString FromRecordBytes(const QByteArray& bytes)
{
    QTextCodec* codec = Gbk();
    return codec ? codec->toUnicode(bytes) : QString::fromLocal8Bit(bytes);
}

QString IdentityLine(RecordKind kind, const QString& diskName, const QString& driveLetter)
{
    // The name follows the tag directly, since the tag already ends with the separator and "_".
    QString line = (kind == RecordKind::Full ? FullIdentityTag() : SimpleIdentityTag()) + CleanRecordText(diskName);
    // The drive letter is added only when there is one, so the line then has one field fewer.
    if (!driveLetter.isEmpty())
        line += QLatin1String(kFieldSeparator) + CleanRecordText(driveLetter);
    return line;
}

QString NtfsPartitionLine(const NtfsPartitionInfo& p)
{
    return Join({PartitionTag(), CleanRecordText(p.fsType), N(p.partitionStartSector), N(p.partitionSizeSec),
                 N(p.secPerCluster), N(p.mftStartSec)});
}

QString NtfsFragmentLine(const MftFragment& f)
{
    // Simple fragment lines put a sector first, then its record number.
    return Join({N(f.firstSec), N(f.firstMftIndex), N(f.lastSec), N(f.lastMftIndex)});
}

QString MftFragmentLine(const MftFragment& f)
{
    return Join({MftFragmentTag(), N(f.firstSec), N(f.firstMftIndex), N(f.lastSec), N(f.lastMftIndex)});
}

QString FullMftFragmentLine(const MftFragment& f)
{
    // Full fragment lines put the record number first, the reverse of the simple order.
    return Join({FullMftFragmentTag(), N(f.firstMftIndex), N(f.firstSec), N(f.lastMftIndex), N(f.lastSec)});
}

QString NodeLine(const NtfsFileNode& node)
{
    return Join({NodeTag(), N(node.fileSize), N(node.nameLength), N(node.flags),
                 JoinNumbers(node.childIndexList, kChildSeparator)});
}

QString LostDirLine(const NtfsLostDir& dir)
{
    return Join({LostDirTag(), N(dir.mftIndex), JoinNumbers(dir.childIndexList, kChildSeparator)});
}

QString UnreadRecordsLine(const ntfs::RecordRun& run)
{
    return Join({UnreadRecordsTag(), N(run.first), N(run.count)});
}

QString Fat32Line(const DbrInfoFat32& p, qint64 index)
{
    // The empty field after secPerCluster keeps the later fields in the positions a reader counts.
    return Join({PartitionTag(), Fat32Text(), N(index), N(p.diskNum), N(p.secPerCluster), QString(),
                 N(p.fatCount), N(p.fatSize), N(p.fatStartSec), N(p.extraValue), N(p.clusterCount),
                 N(p.totalSec), N(p.partitionStartSector), N(p.rootCluster), N(p.cluster0Sec),
                 N(p.fatMark)});
}

QString DirRefLine(const Fat32DirRef& ref)
{
    return Join({N(ref.dirSec), N(ref.parentCluster), N(ref.cluster)});
}

QString ExFatOldLine(const DbrInfoExFat& p, qint64 index)
{
    return Join(QStringList{PartitionTag(), ExFatText()} + ExFatFields(p, index));
}

QString ExFatNewLine(const DbrInfoExFat& p, qint64 index, bool withSectors, const QList<qint64>& dirSectors)
{
    QStringList fields = QStringList{PartitionTag(), ExFatText()} + ExFatFields(p, index);
    if (withSectors) {
        // Sectors are written unsigned, as the format says; a reader refuses
        // what no disk could hold.
        QStringList sectors;
        // A negative sector is written as its unsigned value, e.g. -1 becomes
        // 18446744073709551615, which a reader then refuses.
        for (const qint64 s : dirSectors)
            sectors.append(QString::number(static_cast<quint64>(s)));
        fields.append(sectors.join(QLatin1String(kDirSectorSeparator)));
    }
    // The sector list is joined with "@@" and so stays one field between the "||" separators.
    return Join(fields, kExFatSeparator);
}

QString ExtLine(const QString& tag, const DbrInfoExt& p, qint64 index, qint32 diskNum)
{
    // The disk number comes from the parameter, not from p.
    return Join({PartitionTag(), tag, N(index), N(diskNum), N(p.blocksPerGroup), N(p.inodesPerGroup),
                 N(p.secPerGroup), N(p.blockSize), N(p.secPerBlock), N(p.firstDataBlock), N(p.inodeSize),
                 N(p.endSec), N(p.inodeCount), N(p.groupCount), N(p.blockCount), N(p.totalSec),
                 N(p.partitionStartSector)});
}

QString TempDbrLine(const NtfsPartitionInfo& p)
{
    // The fields of this line follow their own order, not the order of the NTFS partition line.
    return Join({TempDbrTag(), N(p.secPerCluster), N(p.diskNum), N(p.mftStartSec), N(p.partitionStartSector),
                 N(p.partitionSizeSec)});
}

}  // namespace record
