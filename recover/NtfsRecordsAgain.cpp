#include "recover/NtfsRecordsAgain.h"

#include "core/Public.h"
#include "core/SafeName.h"
#include "fs/EntryRules.h"

#include <QDebug>
#include <QSet>

namespace {

// Folders between a record and the folder the copy takes, at most; the
// parents come from the disk and may loop.
constexpr int kMaxDepth = 1024;
// The records numbered below this are the volume's own metadata files.
constexpr qint32 kLastMetaRecord = 39;
// Runs of records still unread kept for a later pass. A second pass has no
// nodes to tell which records the build read, so this list is kept exact
// far longer than the scan's (512 KiB at most).
constexpr int kMaxStillUnreadRuns = 64 * ntfs::kMaxRecordRuns;

entryrules::NtfsKind KindOf(quint8 flags, bool showDeleted) { return entryrules::NtfsKindOf(flags, showDeleted); }

}  // namespace

NtfsRecordPlacer::NtfsRecordPlacer(SectorReader& reader, const NtfsPartitionInfo& volume,
                                   const QList<NtfsScope>& scopes, qint32 metaRecord, bool showDeleted)
    : m_reader(reader), m_volume(volume), m_meta(metaRecord), m_showDeleted(showDeleted)
{
    // The first scope of a number wins, as the first copy of a folder does.
    for (const NtfsScope& s : scopes)
        if (!m_scopes.contains(s.record))
            m_scopes.insert(s.record, s.place);
}

qint32 NtfsRecordPlacer::linkedParent(qint32 record, const QString& name, qint32 parent) const
{
    // The build links these children of the root under the metadata folder.
    if (parent != ntfs::kRootRecord)
        return parent;
    if (record <= kLastMetaRecord && name.startsWith(QLatin1Char('$'))
        && !name.startsWith(QLatin1String("$Recyc"), Qt::CaseInsensitive))
        return m_meta;
    if (name.startsWith(QLatin1String("system"), Qt::CaseInsensitive))
        return m_meta;
    return parent;
}

const NtfsRecordPlacer::Step& NtfsRecordPlacer::folderStep(qint32 record)
{
    auto it = m_steps.find(record);
    if (it != m_steps.end())
        return it.value();
    Step step;
    MftRecordInfo info;
    QByteArray bytes;
    step.status = ReadNtfsRecord(m_reader, m_volume, record, info, bytes);
    if (step.status == NtfsRecordStatus::Read && info.baseMftIndex < 0
        && KindOf(info.recordFlags, m_showDeleted) == entryrules::NtfsKind::Folder
        && !info.parentIndexList.isEmpty()) {
        step.folder = true;
        // Named as the copy walks name the folders they make.
        step.component = safeComponent(Public::SanitizeFileName(info.fileName));
        step.parent = linkedParent(record, info.fileName, info.parentIndexList.first());
    }
    return m_steps.insert(record, step).value();
}

NtfsRecordPlacer::Outcome NtfsRecordPlacer::walk(qint32 from, QString& place)
{
    QStringList below;  // folder names from the scope down, reversed
    QSet<qint32> seen;
    qint32 at = from;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        auto scope = m_scopes.constFind(at);
        if (scope != m_scopes.constEnd()) {
            place = scope.value();
            for (int i = below.size() - 1; i >= 0; --i)
                place += below[i] + QLatin1Char('\\');
            return Outcome::Placed;
        }
        // The root, the metadata folder and metadata parents lead to no
        // folder the copy takes but through a scope of their own.
        if (at <= 4 || at == ntfs::kRootRecord || at == m_meta || seen.contains(at))
            return Outcome::OutOfScope;
        seen.insert(at);
        const Step& step = folderStep(at);
        if (step.status == NtfsRecordStatus::Unread)
            return Outcome::ChainUnread;
        if (!step.folder)
            return Outcome::OutOfScope;
        below.append(step.component);
        at = step.parent;
    }
    return Outcome::OutOfScope;
}

NtfsRecordPlacer::Outcome NtfsRecordPlacer::placeOf(qint32 record, const MftRecordInfo& info, QString& place)
{
    // A file with more names is placed under the first parent that leads to a scope.
    Outcome outcome = Outcome::OutOfScope;
    for (qint32 parent : info.parentIndexList) {
        const Outcome o = walk(linkedParent(record, info.fileName, parent), place);
        if (o == Outcome::Placed)
            return o;
        if (o == Outcome::ChainUnread)
            outcome = o;
    }
    return outcome;
}

NtfsRecordsAgainResult ReadRecordsAgain(SectorReader& reader, const NtfsPartitionInfo& volume,
                                        const QVector<ntfs::RecordRun>& records, const QList<NtfsScope>& scopes,
                                        qint32 metaRecord, bool showDeleted, qint64 partitionBytesIfUnknown,
                                        const std::function<bool(qint32)>& skip,
                                        const std::function<bool()>& stop,
                                        const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile)
{
    NtfsRecordsAgainResult out;
    NtfsRecordPlacer placer(reader, volume, scopes, metaRecord, showDeleted);
    for (int i = 0; i < records.size(); ++i) {
        const ntfs::RecordRun& run = records[i];
        for (qint64 r64 = qMax<qint64>(run.first, ntfs::kFirstUserRecord); r64 < run.end(); ++r64) {
            const qint32 r = qint32(r64);
            if (stop && stop()) {
                // What was not reached stays to be read.
                out.stopped = true;
                ntfs::AddRecordRun(out.stillUnread, r, qint32(run.end() - r64), kMaxStillUnreadRuns);
                for (int k = i + 1; k < records.size(); ++k)
                    ntfs::AddRecordRun(out.stillUnread, records[k].first, records[k].count, kMaxStillUnreadRuns);
                return out;
            }
            if (skip && skip(r))
                continue;
            NtfsFileRead file = ReadNtfsFile(reader, volume, r, partitionBytesIfUnknown);
            if (file.status == NtfsRecordStatus::Unread) {
                ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
                continue;
            }
            // Free, reused, an extension of another record, or a folder.
            if (file.status != NtfsRecordStatus::Read || file.info.baseMftIndex >= 0
                || KindOf(file.info.recordFlags, showDeleted) != entryrules::NtfsKind::File)
                continue;
            QString place;
            switch (placer.placeOf(r, file.info, place)) {
            case NtfsRecordPlacer::Outcome::Placed:
                ++out.placed;
                if (onFile)
                    onFile(r, file, place);
                break;
            case NtfsRecordPlacer::Outcome::ChainUnread:
                ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
                break;
            case NtfsRecordPlacer::Outcome::OutOfScope:
                qDebug() << "读出的MFT记录不在复制的目录里" << r;
                break;
            }
        }
    }
    return out;
}

QString UnreadNtfsRecordsName(qint64 records) { return QStringLiteral("读不出的MFT记录（%1个）").arg(records); }
