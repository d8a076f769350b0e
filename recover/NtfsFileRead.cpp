/*
 * Reads one MFT record again through a SectorReader and turns it into a copy item. ReadNtfsRecord
 * finds the record's sector from the MFT fragment list, reads and mends its 1,024 bytes, then
 * parses it with its extension records and sorts the result into Read, Unread or NotThere.
 * ReadNtfsFile builds on it: resident data is cut from the record bytes or the extension value,
 * and non-resident data is planned by PlanNtfsData under a size cap taken from the partition's
 * size.
 */
#include "recover/NtfsFileRead.h"

#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "recover/NtfsRuns.h"

#include <QDebug>

std::shared_ptr<const NtfsPartitionInfo> NtfsVolumeWithoutNodes(const NtfsPartitionInfo& partition)
{
    // Only the fields listed are copied, so every other member, the node lists among them, keeps
    // its default value.
    auto volume = std::make_shared<NtfsPartitionInfo>();
    volume->diskNum = partition.diskNum;
    volume->partitionStartSector = partition.partitionStartSector;
    volume->partitionSizeSec = partition.partitionSizeSec;
    volume->secPerCluster = partition.secPerCluster;
    volume->mftStartSec = partition.mftStartSec;
    volume->mftFragmentList = partition.mftFragmentList;
    volume->fsType = partition.fsType;
    return volume;
}

QString UnreadNtfsRecordName(qint32 record) { return QStringLiteral("MFT记录_%1").arg(record); }

FileTimes NtfsFileTimes(const MftRecordInfo& r)
{
    // A time at or below the offset becomes 0 instead of wrapping: kNtfsTimeOffset + 5 gives 5,
    // and kNtfsTimeOffset itself gives 0.
    auto real = [](qint64 t) { return t > kNtfsTimeOffset ? quint64(t - kNtfsTimeOffset) : 0; };
    FileTimes t;
    t.creation = real(r.createTime);
    t.modify = real(r.modifyTime);
    t.access = real(r.accessTime);
    return t;
}

NtfsRecordStatus ReadNtfsRecord(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 record,
                                MftRecordInfo& info, QByteArray& bytes, QByteArray* residentValue,
                                NtfsRecordParts* parts)
{
    // Reset first so that no value from an earlier record survives an early return.
    info = MftRecordInfo();
    if (parts)
        *parts = NtfsRecordParts();
    // A negative sector means the number lies outside the MFT's fragments.
    const qint64 sector = ntfs::RecordSectorFromFragments(volume.mftFragmentList, record);
    if (sector < 0)
        return NtfsRecordStatus::NotThere;
    // Sized and zeroed to one record before reading, so the parser always sees exactly kRecordSize
    // bytes.
    bytes.fill(0, ntfs::kRecordSize);
    // A failed sector read and a failed mend of a record that straddles fragments both make the
    // record Unread.
    if (!reader.read(sector, bytes.data(), ntfs::kRecordSize).ok()
        || !ntfs::MendStraddlingRecords(reader, volume.mftFragmentList, sector, 1, bytes.data()).ok()) {
        qDebug() << "读取MFT失败" << sector;
        return NtfsRecordStatus::Unread;
    }
    ntfs::MftGeometry geometry;
    geometry.partitionStartSector = volume.partitionStartSector;
    geometry.secPerCluster = volume.secPerCluster;
    geometry.fragments = volume.mftFragmentList;
    QList<qint64> extensions;
    const ntfs::ParseResult parsed =
        ntfs::ParseRecordWithExtensions(reader, geometry, reinterpret_cast<quint8*>(bytes.data()), bytes.size(), info,
                                        &extensions, record, residentValue);
    // The extension list is handed out even when the checks below then return NotThere or Unread.
    if (parts)
        parts->extensions = extensions;
    // Only the record asked for, and one that is there, may be written out.
    if (info.mftIndex != record || info.recordFlags == 255) {
        qDebug() << "MFT记录不符" << record << info.mftIndex << info.recordFlags;
        return NtfsRecordStatus::NotThere;
    }
    // Records of names alone that failed leave it whole under the names read.
    if (ntfs::OnlyNamesUnread(parsed, info)) {
        qDebug() << "MFT记录的部分文件名读不出" << record << parsed.unreadNameRecords;
        if (parts)
            parts->unreadNameRecords = parsed.unreadNameRecords;
        return NtfsRecordStatus::Read;
    }
    // Without its whole attribute list and every extension record its name,
    // size or runs may be missing: it is read again, as a record that failed.
    if (parsed.partsUnread) {
        qDebug() << "MFT记录的属性列表或扩展记录读不出" << record;
        return NtfsRecordStatus::Unread;
    }
    return NtfsRecordStatus::Read;
}

NtfsFileRead ReadNtfsFile(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 record,
                          qint64 partitionBytesIfUnknown)
{
    NtfsFileRead out;
    QByteArray bytes;
    QByteArray extensionValue;
    out.status = ReadNtfsRecord(reader, volume, record, out.info, bytes, &extensionValue, &out.parts);
    if (out.status != NtfsRecordStatus::Read)
        return out;
    const MftRecordInfo& info = out.info;
    CopyItem& item = out.item;
    item.name = info.fileName;
    item.times = NtfsFileTimes(info);
    item.hidden = info.hidden;
    item.compressed = info.compressed;
    item.encrypted = info.encrypted;
    if (!info.nonResident) {
        // Held in a record: in the base record's bytes at residentOffset, or
        // the value an extension record gave; either way inside one record.
        out.resident = true;
        // An empty extension value means the base record holds the data.
        const bool inExtension = !extensionValue.isEmpty();
        const QByteArray& held = inExtension ? extensionValue : bytes;
        const qint64 at = inExtension ? 0 : info.residentOffset;
        // Example: residentOffset 280 with fileSize 800 ends at 1,080, past 1,024, so nothing is
        // cut and item.size stays 800 for display.
        if (at < 0 || info.fileSize < 0 || at + info.fileSize > qMin<qint64>(held.size(), ntfs::kRecordSize)) {
            out.tooLarge = true;
            item.size = qMax<qint64>(info.fileSize, 0);
            return out;
        }
        item.size = info.fileSize;
        // The bounds check above keeps at and size within one record, so both fit in int.
        out.held = held.mid(int(at), int(item.size));
        // A resident file of size 0 gets no runs.
        if (item.size > 0)
            item.runs.append(CopyRun::Data(0, item.size));
        return out;
    }
    const qint64 partitionBytes =
        volume.partitionSizeSec > 0 ? volume.partitionSizeSec * 512 : partitionBytesIfUnknown;
    // Example: 2,000,000 sectors give 1,024,000,000 bytes times kMaxSparseFactor; with no size
    // known at all the cap is -1.
    const qint64 cap = partitionBytes > 0 ? partitionBytes * kMaxSparseFactor : -1;
    const NtfsDataPlan plan = PlanNtfsData(info, volume.partitionStartSector, volume.secPerCluster, cap);
    item.size = plan.size;
    item.runs = plan.runs;
    item.cutShort = plan.cutShort;
    return out;
}
