// The NTFS copy: each file's record read again into a record of its own,
// its data runs turned into byte runs (holes, compressed units) and written
// through the completion-port engine; folders rebuilt from the node lists of
// the tree build; the node of files whose folder is lost.
#include "recover/SaveFile.h"

#include "core/SafeName.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "recover/EntryRules.h"
#include "recover/IocpCopy.h"
#include "recover/NtfsRuns.h"
#include "recover/TickedRows.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

namespace {

using entryrules::NtfsKind;

// What the copy makes of a record or node by its header flags.
NtfsKind KindOf(quint8 flags) { return entryrules::NtfsKindOf(flags, Public::showDelFile != 0); }

// The record keeps its times with the display offset; files get the real ones.
FileTimes TimesOf(const MftRecordInfo& r)
{
    auto real = [](qint64 t) { return t > kNtfsTimeOffset ? quint64(t - kNtfsTimeOffset) : 0; };
    FileTimes t;
    t.creation = real(r.createTime);
    t.modify = real(r.modifyTime);
    t.access = real(r.accessTime);
    return t;
}

// A partly ticked folder deeper than this is left out with all below it.
constexpr int kMaxTreeFolderChars = 246;

}  // namespace

const NtfsPartitionInfo* SaveFile::ntfsPartition() const
{
    if (partitionIndex < 0 || partitionIndex >= Public::DbrList_NTFS.size())
        return nullptr;
    return &Public::DbrList_NTFS.at(partitionIndex);
}

bool SaveFile::ntfsNodeInRange(qint32 record) const
{
    const NtfsPartitionInfo* part = ntfsPartition();
    return part && record >= 0 && record < nodeCount && record < part->fileNodeList.size();
}

quint8 SaveFile::ntfsNodeFlags(qint32 record) const
{
    return ntfsNodeInRange(record) ? ntfsPartition()->fileNodeList.at(record).flags : 255;
}

bool SaveFile::readNtfsRecord(qint32 record, MftRecordInfo& info, QByteArray& bytes, QByteArray* residentValue)
{
    info = MftRecordInfo();
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return false;
    const qint64 sector = ntfs::RecordSectorFromFragments(part->mftFragmentList, record);
    if (sector < 0)
        return false;
    bytes.fill(0, ntfs::kRecordSize);
    WaitingReader reader = waitingReader();
    if (!reader.read(sector, bytes.data(), ntfs::kRecordSize).ok()
        || !ntfs::MendStraddlingRecords(reader, part->mftFragmentList, sector, 1, bytes.data()).ok()) {
        qDebug() << "读取MFT失败" << sector;
        return false;
    }
    ntfs::MftGeometry geometry;
    geometry.partitionStartSector = part->partitionStartSector;
    geometry.secPerCluster = part->secPerCluster;
    geometry.fragments = part->mftFragmentList;
    ntfs::ParseRecordWithExtensions(*m_reader, geometry, reinterpret_cast<quint8*>(bytes.data()), bytes.size(),
                                    info, nullptr, record, residentValue);
    // Only the record asked for, and one that is there, may be written out.
    if (info.mftIndex != record || info.recordFlags == 255) {
        qDebug() << "MFT记录不符" << record << info.mftIndex << info.recordFlags;
        return false;
    }
    return true;
}

bool SaveFile::copyNtfsFile(const QString& relFolder, qint32 record)
{
    if (Public::stopCopy || !ntfsNodeInRange(record))
        return false;
    const NtfsPartitionInfo& part = *ntfsPartition();
    const qint64 nodeSize = qMax<qint64>(part.fileNodeList.at(record).fileSize, 0);
    nodeBytes += nodeSize;
    createDirPath(relFolder);
    MftRecordInfo info;
    QByteArray bytes;
    QByteArray extensionValue;
    if (!readNtfsRecord(record, info, bytes, &extensionValue)) {
        notCopiedBytes += nodeSize;
        return false;
    }
    CopyItem item;
    item.relFolder = relFolder;
    item.name = info.fileName;
    item.times = TimesOf(info);
    item.hidden = info.hidden;
    item.compressed = info.compressed;
    item.encrypted = info.encrypted;
    if (!info.nonResident) {
        // Held in a record: in the base record's bytes at residentOffset, or
        // the value an extension record gave; either way inside one record.
        const bool inExtension = !extensionValue.isEmpty();
        const QByteArray& held = inExtension ? extensionValue : bytes;
        const qint64 at = inExtension ? 0 : info.residentOffset;
        if (at < 0 || info.fileSize < 0 || at + info.fileSize > qMin<qint64>(held.size(), ntfs::kRecordSize)) {
            notCopiedBytes += qMax<qint64>(info.fileSize, 0);
            return false;
        }
        item.size = info.fileSize;
        if (item.size > 0)
            item.runs.append(CopyRun::Data(at, item.size));
        MemorySectorReader recordReader(held);
        PlainCopyEngine engine(recordReader, bytesWritten);
        return copyFile(item, &engine);
    }
    const qint64 partitionBytes = part.partitionSizeSec > 0 ? part.partitionSizeSec * 512 : diskBytes();
    const qint64 cap = partitionBytes > 0 ? partitionBytes * kMaxSparseFactor : -1;
    const NtfsDataPlan plan = PlanNtfsData(info, part.partitionStartSector, part.secPerCluster, cap);
    item.size = plan.size;
    item.runs = plan.runs;
    item.cutShort = plan.cutShort;
    const bool whole = copyFragmentsIocp(item);
    if (whole && info.encrypted) {
        // The bytes are the encrypted stream as it lies on the disk: listed so the user knows.
        qDebug() << "加密文件按原样复制" << info.fileName;
        Public::curCopyFile = BadFileInfo();
        Public::curCopyFile.dirPath = relFolder;
        Public::curCopyFile.savePath = Public::fileSavePath;
        Public::curCopyFile.fileName = info.fileName;
        Public::curCopyFile.writtenName = lastWrittenName();
        Public::curCopyFile.fileSize = item.size;
        Public::curCopyFile.encrypted = true;
        Public::curCopyFile.hidden = info.hidden;
        Public::curCopyFile.creationTime = item.times.creation;
        Public::curCopyFile.modifyTime = item.times.modify;
        Public::curCopyFile.accessTime = item.times.access;
        Public::curCopyFile.runs = item.runs;
        Public::badFileList.append(Public::curCopyFile);
    }
    if (!whole && item.size > 0) {
        qDebug() << "读写失败" << info.fileName << item.size;
        // The listed file's runs, each line giving where the run before it starts.
        qint64 previousStart = 0;
        for (const CopyRun& run : item.runs) {
            if (run.hole || run.packing == CopyRun::Packing::Unit)
                continue;
            qDebug() << "upFragmentStartSec" << previousStart;
            previousStart = run.byteOffset / 512;
        }
    }
    if (m_lastWrite.missingBytes > 0)
        qDebug() << "复制出来的文件大小不一样" << Public::checkListFileInfo.copiedFileNum.load() << info.fileName
                 << item.size << item.size - m_lastWrite.missingBytes;
    return whole;
}

bool SaveFile::copyFragmentsIocp(const CopyItem& item)
{
    if (m_reader != &m_diskReader) {
        // Another source (tests): the same writer over it, written in place.
        PlainCopyEngine engine(*m_reader, bytesWritten);
        return copyFile(item, &engine);
    }
    IocpCopyEngine engine(Public::scanObject.diskNum);
    const bool whole = copyFile(item, &engine);
    return whole;
}

void SaveFile::copyNtfsDir(const QString& relFolder, qint32 record)
{
    // Iterative, each folder once: the node lists come from the disk and may loop.
    QSet<qint32> visited{record};
    QList<QPair<QString, qint32>> stack{{relFolder, record}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, qint32> top = stack.takeLast();
        if (!ntfsNodeInRange(top.second))
            continue;
        const QList<qint32> children = ntfsPartition()->fileNodeList.at(top.second).childIndexList;
        QList<QPair<QString, qint32>> folders;
        for (qint32 e : children) {
            if (Public::stopCopy)
                return;
            if (!ntfsNodeInRange(e)) {
                qDebug() << "mftIndex超出范围" << e;
                continue;
            }
            switch (KindOf(ntfsNodeFlags(e))) {
            case NtfsKind::File:
                copyNtfsFile(top.first, e);
                break;
            case NtfsKind::Folder: {
                if (visited.contains(e))
                    break;
                visited.insert(e);
                MftRecordInfo info;
                QByteArray bytes;
                if (!readNtfsRecord(e, info, bytes))
                    break;
                const QString child = top.first + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
                createDirNtfs(child, TimesOf(info));
                folders.append({child, e});
                break;
            }
            case NtfsKind::None: break;
            }
        }
        // Children in list order: the stack takes the last first.
        for (int i = folders.size() - 1; i >= 0; --i)
            stack.append(folders[i]);
    }
}

void SaveFile::copyNtfsLostDir(const QString& folder, const NtfsLostDir& lost, bool chosenRow)
{
    for (qint32 e : lost.childIndexList) {
        if (Public::stopCopy)
            return;
        if (!ntfsNodeInRange(e))
            continue;
        const NtfsKind kind = KindOf(ntfsNodeFlags(e));
        if (kind == NtfsKind::File) {
            copyNtfsFile(folder, e);
        } else if (kind == NtfsKind::Folder) {
            MftRecordInfo info;
            QByteArray bytes;
            if (!readNtfsRecord(e, info, bytes))
                continue;
            const QString sub = folder + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
            if (chosenRow)
                qDebug() << (Public::showDelFile ? "bia显示删除过的文件" : "bia11111oji") << info.recordFlags << e;
            if (!QFileInfo::exists(localFolder(sub)))
                qDebug() << "文件不存在,创建文件夹" << sub;
            createDirNtfs(sub, TimesOf(info));
            copyNtfsDir(sub, e);
        }
    }
}

void SaveFile::copyNtfsLostPathFiles(const QString& folder)
{
    if (Public::stopCopy)
        return;
    qDebug() << "正在保存丢失路径的文件";
    const NtfsPartitionInfo* part = ntfsPartition();
    if (!part)
        return;
    const QList<NtfsLostDir> lost = part->lostDirList;
    for (int n = 0; n < lost.size() && !Public::stopCopy; ++n) {
        const QString dir = folder + QStringLiteral("目录_%1\\").arg(n + 1);
        qDebug() << "pathFileName" << dir;
        createFolder(dir);
        copyNtfsLostDir(dir, lost[n]);
    }
}

bool SaveFile::isLostNode(const RowSnapshot& row) const
{
    return row.text == ntfs::LostNodeName() && row.index == nodeCount - 1;
}

void SaveFile::copyNtfsNoPathFiles(const QString& folder, const QVector<RowSnapshot>& rows, int node)
{
    if (Public::stopCopy || node < 0 || node >= rows.size())
        return;
    const NtfsPartitionInfo* part = ntfsPartition();
    const RowSnapshot& parent = rows[node];
    for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount && !Public::stopCopy; ++c) {
        const RowSnapshot& row = rows[c];
        if (!ntfsNodeInRange(row.index) || !part)
            continue;
        if (row.folder) {
            if (row.state == Qt::Unchecked)
                continue;
            const QString dir = folder + safeComponent(row.text) + QLatin1Char('\\');
            createFolder(dir);
            if (row.state == Qt::Checked) {
                for (const NtfsLostDir& lost : part->lostDirList) {
                    if (lost.mftIndex == row.index) {
                        copyNtfsLostDir(dir, lost);
                        break;
                    }
                }
            } else {
                copyNtfsTree(dir, rows, c);
            }
        } else if (row.state == Qt::Checked && KindOf(ntfsNodeFlags(row.index)) == NtfsKind::File) {
            copyNtfsFile(folder, row.index);
        }
    }
}

void SaveFile::copyNtfsTree(const QString& base, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    const QVector<RowSnapshot> rows = ReadRowsOnGuiThread(item);
    if (!rows.isEmpty())
        copyNtfsTree(base, rows, 0);
}

void SaveFile::copyNtfsTree(const QString& base, const QVector<RowSnapshot>& rows, int node)
{
    // Iterative over the rows the program built.
    QList<QPair<QString, int>> stack{{base, node}};
    while (!stack.isEmpty() && !Public::stopCopy) {
        const QPair<QString, int> top = stack.takeLast();
        if (top.second < 0 || top.second >= rows.size())
            continue;
        const RowSnapshot& parent = rows[top.second];
        QList<QPair<QString, int>> partly;
        for (int c = parent.firstChild; c >= 0 && c < parent.firstChild + parent.childCount; ++c) {
            if (Public::stopCopy)
                return;
            const RowSnapshot& row = rows[c];
            const qint32 d = row.index;
            if (!ntfsNodeInRange(d))
                continue;
            if (row.folder && row.state != Qt::Unchecked) {
                const QString folder = top.first + safeComponent(Public::SanitizeFileName(row.text)) + QLatin1Char('\\');
                if (row.state == Qt::PartiallyChecked && folder.size() > kMaxTreeFolderChars)
                    continue;
                if (isLostNode(row)) {
                    createDirNtfs(folder, FileTimes());
                    if (row.state == Qt::Checked)
                        copyNtfsLostPathFiles(folder);
                    else
                        copyNtfsNoPathFiles(folder, rows, c);
                    continue;
                }
                // The row names the folder; a folder without a record of its
                // own (the metadata node) keeps the time of the copy.
                MftRecordInfo info;
                QByteArray bytes;
                createDirNtfs(folder, readNtfsRecord(d, info, bytes) ? TimesOf(info) : FileTimes());
                if (row.state == Qt::Checked)
                    copyNtfsDir(folder, d);
                else
                    partly.append({folder, c});
            } else if (!row.folder && row.state == Qt::Checked) {
                copyNtfsFile(top.first, d);
            }
        }
        for (int i = partly.size() - 1; i >= 0; --i)
            stack.append(partly[i]);
    }
}

// ---- Entries of the copy of one chosen row -------------------------------------

void SaveFile::copyNtfsItem(int partition, qint32 record)
{
    if (Public::stopCopy)
        return;
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    copyNtfsFile(QString(), record);
}

void SaveFile::copyNtfsTreeItem(QStandardItem* item, int partition)
{
    if (Public::stopCopy)
        return;
    qDebug() << "复制整个分区的文件";
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    copyNtfsTree(QString(), item);
    applyFolderTimes();
}

void SaveFile::copyNtfsNoPathItem(int partition, qint32 record, QStandardItem* item)
{
    if (Public::stopCopy || !item)
        return;
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    if (!part || nodeCount <= 0)
        return;
    const ChosenRow chosen = ReadChosenRow(item);
    const QString lostRoot = ntfs::LostNodeName() + QLatin1Char('\\');
    if (record == nodeCount - 1) {
        createDirNtfs(lostRoot, FileTimes());
        copyNtfsLostPathFiles(lostRoot);
    } else if (chosen.parentText == ntfs::LostNodeName() && chosen.parentIndex == nodeCount - 1) {
        // A lost folder: numbered as the whole node numbers it.
        const QList<NtfsLostDir> lost = part->lostDirList;
        for (int n = 0; n < lost.size(); ++n) {
            if (lost[n].mftIndex != record)
                continue;
            const QString dir = QStringLiteral("目录_%1\\").arg(n + 1);
            createFolder(dir);
            copyNtfsLostDir(dir, lost[n], true);
            break;
        }
    } else {
        // The metadata node has no record of its own: it goes by its row's name.
        MftRecordInfo info;
        QByteArray bytes;
        const bool meta = record == nodeCount - 2;
        if (!meta && !readNtfsRecord(record, info, bytes)) {
            qDebug() << "读不出目录的MFT记录" << record;
            return;
        }
        const QString name = meta ? chosen.row.text : info.fileName;
        const QString folder = safeComponent(Public::SanitizeFileName(name)) + QLatin1Char('\\');
        createDirNtfs(folder, meta ? FileTimes() : TimesOf(info));
        copyNtfsDir(folder, record);
    }
    applyFolderTimes();
}

bool SaveFile::readNtfsNameAndSize(int partition, qint32 record, QString& name, qint64& size)
{
    partitionIndex = partition;
    const NtfsPartitionInfo* part = ntfsPartition();
    nodeCount = part ? part->fileNodeList.size() : 0;
    MftRecordInfo info;
    QByteArray bytes;
    if (!ntfsNodeInRange(record) || !readNtfsRecord(record, info, bytes))
        return false;
    name = info.fileName;
    size = qMax<qint64>(info.fileSize, 0);
    return true;
}
