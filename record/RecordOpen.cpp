// The readers of SaveOrOpenRecord: the file is parsed whole (RecordParse.h),
// then applied: the shared lists are filled and the tree builders run in the
// order of the record's kind, ending in the partition totals.
#include "record/SaveOrOpenRecord.h"

#include "core/GuiThread.h"
#include "core/HeldDiskSectors.h"
#include "core/Public.h"
#include "core/SectorReader.h"
#include "platform/Paths.h"
#include "record/RecordSettings.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QFile>

#include <limits>

namespace {

constexpr qint64 kStatusEveryLines = 1843;

}  // namespace

void SaveOrOpenRecord::failOpening(const QString& reason)
{
    qWarning().noquote() << "打开扫描记录失败" << path << reason;
    gui::SetText(Public::statusLabel, QStringLiteral("打开扫描记录失败：%1").arg(reason));
    // The window waits for the end of the job: it gets it, with nothing rebuilt.
    m_calculFileSize.showPartitionFileSize();
}

bool SaveOrOpenRecord::readRecord(record::RecordKind recordKind)
{
    m_content = record::RecordContent();
    QFile file(platform::OsPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        failOpening(QStringLiteral("无法打开文件%1（%2）").arg(path, file.errorString()));
        return false;
    }
    if (file.size() > record::kMaxRecordBytes) {
        failOpening(QStringLiteral("文件过大，不是扫描记录"));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        failOpening(QStringLiteral("读取文件失败（%1）").arg(file.errorString()));
        return false;
    }
    record::ParseOptions options;
    // The figure the NTFS build capped its records by, so a record of a cut
    // disk reads back with the node array it was saved with.
    DiskSectorReader disk;
    options.diskSectors = HeldDiskSectors(disk, Public::scanObject.diskTotalSec);
    if (recordKind == record::RecordKind::Full) {
        const qint64 count = record::ReadEntryCount(path);
        const int maximum = int(qMin<qint64>(count, std::numeric_limits<int>::max()));
        gui::SetRange(Public::buildDirTreeProgressBar, 0, maximum);
        options.onLine = [count](qint64 line) {
            Public::buildProgress = qint32(qMin<qint64>(line, std::numeric_limits<qint32>::max()));
            if (line % kStatusEveryLines == 0)
                gui::SetText(Public::statusLabel, QStringLiteral("正在读取扫描记录%1/%2").arg(line).arg(count));
        };
    }
    m_content = record::parse(bytes, recordKind, options);
    if (!m_content.ok()) {
        failOpening(m_content.fatal);
        return false;
    }
    for (const record::RecordDiagnostic& d : m_content.diagnostics)
        qWarning().noquote() << QStringLiteral("扫描记录第%1行：%2").arg(d.line).arg(d.reason);
    if (m_content.diagnosticCount > m_content.diagnostics.size())
        qWarning() << "扫描记录还有" << m_content.diagnosticCount - m_content.diagnostics.size() << "处问题";
    return true;
}

QList<ExtGroupDesc> SaveOrOpenRecord::groupDescriptors(bool ext4, DbrInfoExt& r)
{
    // A line carries no descriptor size or checksum: they come from the
    // volume's superblock, or a backup (the full scan also registers a volume
    // whose primary is gone); the table at the volume's start is then read,
    // its copies only where it fails.
    return ext4 ? m_ext4.ReadLayoutAndDescriptors(r) : m_ext3.ReadLayoutAndDescriptors(r);
}

void SaveOrOpenRecord::applyPartitions()
{
    // The NTFS and FAT32 lists are the record's alone; the others are added
    // to what is there, as every reader of a record has done.
    Public::DbrList_NTFS.clear();
    Public::DbrList_FAT32.clear();
    Public::ResetCurNtfsPartition();
    for (NtfsPartitionInfo p : m_content.ntfs) {
        // The record is applied to the disk chosen for it.
        p.diskNum = Public::scanObject.diskNum;
        Public::DbrList_NTFS.append(p);
    }
    Public::DbrList_FAT32.append(m_content.fat32);
    Public::DbrList_ExFat.append(m_content.exFat);
    for (int k = 0; k < 2; ++k) {
        const bool ext4 = k == 1;
        for (DbrInfoExt r : ext4 ? m_content.ext4 : m_content.ext3) {
            r.groupDescList = groupDescriptors(ext4, r);
            (ext4 ? Public::DbrList_Ext4 : Public::DbrList_Ext3).append(r);
        }
    }
    Public::mftFragmentList.append(m_content.mftFragments);
    Public::tempDbrList.append(m_content.tempDbr);
    Public::exFatDirSectorList.append(m_content.exFatDirSectors);
}

void SaveOrOpenRecord::openSimpleRecord()
{
    if (!readRecord(record::RecordKind::Simple))
        return;
    applyPartitions();
    m_ntfs.BuildNtfsTree();
    m_exFat.BuildExFatTree();
    m_fat32.BuildFat32Tree();
    m_ext3.BuildExt3Tree();
    m_ext4.BuildExt4Tree();
    m_calculFileSize.showPartitionFileSize();
}

void SaveOrOpenRecord::openFullRecord()
{
    if (!readRecord(record::RecordKind::Full))
        return;
    applyPartitions();
    m_fat32.BuildFat32Tree();
    m_exFat.BuildExFatTree();
    m_ext3.BuildExt3Tree();
    m_ext4.BuildExt4Tree();
    // The node lists come from the record: the MFT is not read again.
    m_ntfs.showDirTree();
    Public::operationKind = 4;
    m_calculFileSize.showPartitionFileSize();
}
