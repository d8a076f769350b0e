/*
 * Builds the record text from the partition lists in Public, one "\n"-ended line per item, using
 * the line formatters of RecordFormat. The simple record has the identity line, then NTFS
 * partitions with their fragments (or the bare MFT fragment list when no NTFS partition was
 * found), FAT32 lines with their directory references, old-form exFAT lines, Ext lines and
 * temporary DBR lines. The full record adds NTFS nodes, lost folders and unread record runs, and
 * new-form exFAT lines. It reports progress through a callback and hands back the number of
 * entries it counted.
 */
#include "record/RecordWriter.h"

#include "core/Public.h"
#include "record/RecordFormat.h"

#include <QDebug>

namespace record {

namespace {

// Progress is sent for every 823rd node and every 223rd lost folder, not for each line.
constexpr int kNodeStatusEvery = 823;
constexpr int kLostStatusEvery = 223;

void Line(QString& text, const QString& line)
{
    text += line;
    text += QLatin1Char('\n');
}

void NtfsFragmentLines(QString& text, const NtfsPartitionInfo& p)
{
    for (const MftFragment& f : p.mftFragmentList)
        Line(text, NtfsFragmentLine(f));
}

void Fat32Lines(QString& text, const DbrInfoFat32& p, qint64 index)
{
    Line(text, Fat32Line(p, index));
    for (const Fat32DirRef& r : p.dirList)
        Line(text, DirRefLine(r));
    for (const Fat32DirRef& r : p.dirList2)
        Line(text, DirRefLine(r));
}

void ExtLines(QString& text)
{
    // Every Ext line carries the scanned disk's number; the index written is the partition's
    // position in its own list.
    const qint32 disk = Public::scanObject.diskNum;
    for (int i = 0; i < Public::DbrList_Ext3.size(); ++i)
        Line(text, ExtLine(Ext3Text(), Public::DbrList_Ext3[i], i, disk));
    for (int i = 0; i < Public::DbrList_Ext4.size(); ++i)
        Line(text, ExtLine(Ext4Text(), Public::DbrList_Ext4[i], i, disk));
}

void TempDbrLines(QString& text)
{
    for (const NtfsPartitionInfo& p : Public::tempDbrList)
        Line(text, TempDbrLine(p));
}

}  // namespace

QList<qint64> OrphanDirSectors(const DbrInfoExFat& p)
{
    QList<qint64> sectors;
    if (p.fileInfoList.isEmpty())
        return sectors;
    // Only the direct children of entry 0 are looked at; child indices outside the list are
    // skipped.
    const QList<int>& children = p.fileInfoList[0].childFileIndexList;
    for (const int c : children) {
        if (c < 0 || c >= p.fileInfoList.size())
            continue;
        const ExFatFileInfo& child = p.fileInfoList[c];
        // A folder listed without a cluster of its own was not read here.
        if (!child.isDir || child.firstCluster < 2)
            continue;
        // The cast keeps the product in 64 bits; firstCluster 5, secPerCluster 8 and cluster0Sec
        // 32768 give 5*8+32768 = 32808.
        const qint64 sector = qint64(child.firstCluster) * p.secPerCluster + p.cluster0Sec;
        qDebug() << "目录所在的扇区" << sector;
        sectors.append(sector);
    }
    return sectors;
}

QString SimpleRecordText()
{
    qDebug() << "Public::scanObject.driveLetter卷标" << Public::scanObject.driveLetter;
    QString text;
    Line(text, IdentityLine(RecordKind::Simple, Public::scanObject.diskName, Public::scanObject.driveLetter));
    // When NTFS partitions exist, the global fragment list is not written, only each partition's
    // own fragments.
    if (Public::DbrList_NTFS.isEmpty()) {
        for (const MftFragment& f : Public::mftFragmentList)
            Line(text, MftFragmentLine(f));
    } else {
        for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
            Line(text, NtfsPartitionLine(p));
            // A partition whose fsType is not the NTFS text gets its partition line alone.
            if (p.fsType == NtfsText())
                NtfsFragmentLines(text, p);
        }
    }
    for (int i = 0; i < Public::DbrList_FAT32.size(); ++i)
        Fat32Lines(text, Public::DbrList_FAT32[i], i);
    for (int i = 0; i < Public::DbrList_ExFat.size(); ++i)
        Line(text, ExFatOldLine(Public::DbrList_ExFat[i], i));
    ExtLines(text);
    TempDbrLines(text);
    return text;
}

QString FullRecordText(const SaveProgress& progress, qint64* entryCount)
{
    // The total covers NTFS nodes and lost folders and both FAT32 directory lists.
    qint64 total = 0;
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS)
        total += p.fileNodeList.size() + p.lostDirList.size();
    for (const DbrInfoFat32& p : Public::DbrList_FAT32)
        total += p.dirList.size() + p.dirList2.size();
    // With no callback, show does nothing.
    auto show = [&](qint64 done) {
        if (progress)
            progress(done, total);
    };
    qint64 written = 0;

    QString text;
    Line(text, IdentityLine(RecordKind::Full, Public::scanObject.diskName, Public::scanObject.driveLetter));
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        Line(text, NtfsPartitionLine(p));
        if (p.fsType != NtfsText())
            continue;
        NtfsFragmentLines(text, p);
        // Each fragment is written twice: once as a fragment line and once as a full fragment
        // line.
        for (const MftFragment& f : p.mftFragmentList)
            Line(text, FullMftFragmentLine(f));
        const int nodes = p.fileNodeList.size();
        for (int j = 0; j < nodes; ++j) {
            // The running entry number is 1-based; with no earlier entries, nodes j = 0, 823 and
            // 1646 show 1, 824 and 1647.
            if (j % kNodeStatusEvery == 0)
                show(written + j + 1);
            Line(text, NodeLine(p.fileNodeList[j]));
        }
        for (int k = 0; k < p.lostDirList.size(); ++k) {
            if (k % kLostStatusEvery == 0)
                show(written + nodes + k + 1);
            Line(text, LostDirLine(p.lostDirList[k]));
        }
        // So that a copy from the opened record still reads them again.
        for (const ntfs::RecordRun& run : p.unreadRecords)
            Line(text, UnreadRecordsLine(run));
        // The next partition's progress continues from here; a partition skipped at the fsType
        // check adds nothing.
        written += nodes + p.lostDirList.size();
    }
    for (int i = 0; i < Public::DbrList_FAT32.size(); ++i) {
        const DbrInfoFat32& p = Public::DbrList_FAT32[i];
        Line(text, Fat32Line(p, i));
        for (int d = 0; d < p.dirList.size(); ++d) {
            // Every dirList entry reports progress, unlike NTFS nodes.
            show(written + d + 1);
            Line(text, DirRefLine(p.dirList[d]));
        }
        for (const Fat32DirRef& r : p.dirList2)
            Line(text, DirRefLine(r));
        // Only dirList is counted, so the dirList2 lines are written but are not in entryCount.
        written += p.dirList.size();
    }
    for (int i = 0; i < Public::DbrList_ExFat.size(); ++i) {
        const DbrInfoExFat& p = Public::DbrList_ExFat[i];
        qDebug() << "Public::DbrList_ExFat[i].fileInfoList.count()" << p.fileInfoList.size();
        // An exFAT partition with no file info gets no line in the full record, while the simple
        // record writes every one.
        if (p.fileInfoList.isEmpty())
            continue;
        // A rootCluster of -1 makes the line carry the orphan folder sectors; any other partition
        // gets an empty list.
        const bool orphans = p.rootCluster == -1;
        Line(text, ExFatNewLine(p, i, orphans, orphans ? OrphanDirSectors(p) : QList<qint64>()));
    }
    TempDbrLines(text);
    ExtLines(text);
    // With a null entryCount the count is dropped.
    if (entryCount)
        *entryCount = written;
    return text;
}

}  // namespace record
