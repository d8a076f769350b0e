#include "recover/NtfsRecordsAgain.h"

#include "core/Public.h"
#include "core/SafeName.h"
#include "fs/EntryRules.h"

#include <QDebug>
#include <QSet>

#include <limits>

namespace {

// Folders between a record and the folder the copy takes, at most; the
// parents come from the disk and may loop. No path deeper than this can be
// written (each level costs at least two of a path's 32,767 characters).
constexpr int kMaxDepth = 16384;
// The records numbered below this are the volume's own metadata files.
constexpr qint32 kLastMetaRecord = 39;
// Runs of records still unread kept for a later pass. A second pass has no
// nodes to tell which records the build read, so this list is kept exact
// far longer than the scan's (512 KiB at most).
constexpr int kMaxStillUnreadRuns = 64 * ntfs::kMaxRecordRuns;
// Record header flags, as the build links by them.
constexpr quint8 kDirInUse = 3;
constexpr quint8 kDirDeleted = 2;

entryrules::NtfsKind KindOf(quint8 flags, bool showDeleted) { return entryrules::NtfsKindOf(flags, showDeleted); }

}  // namespace

NtfsLostGroupNumbers::NtfsLostGroupNumbers(const QList<NtfsLostDir>& groups)
{
    for (const NtfsLostDir& g : groups) {
        if (!m_numbers.contains(g.mftIndex))
            m_numbers.insert(g.mftIndex, m_next);
        ++m_next;
    }
}

int NtfsLostGroupNumbers::numberOf(qint32 parent)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_numbers.constFind(parent);
    if (it != m_numbers.constEnd())
        return it.value();
    m_numbers.insert(parent, m_next);
    return m_next++;
}

NtfsRecordPlacer::NtfsRecordPlacer(SectorReader& reader, const NtfsPartitionInfo& volume,
                                   const NtfsCopyPlaces& places, qint32 metaRecord)
    : m_reader(reader), m_volume(volume), m_places(places), m_meta(metaRecord)
{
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
    if (step.status == NtfsRecordStatus::Read && info.baseMftIndex < 0) {
        step.flags = info.recordFlags;
        step.folder = step.flags == kDirInUse || step.flags == kDirDeleted;
        // Named as the copy walks name the folders they make.
        step.component = safeComponent(Public::SanitizeFileName(info.fileName));
        if (!info.parentIndexList.isEmpty())
            step.parent = linkedParent(record, info.fileName, info.parentIndexList.first());
    }
    return m_steps.insert(record, step).value();
}

bool NtfsRecordPlacer::LinkedUnder(const Step& p, quint8 childFlags)
{
    if (p.status != NtfsRecordStatus::Read || !p.folder)
        return false;
    if (p.flags == kDirInUse)
        return true;
    // A deleted folder holds deleted records; one in use below it is lost.
    return childFlags == 0 || childFlags == 2 || childFlags == 7;
}

NtfsRecordPlacer::Found NtfsRecordPlacer::lostGroup(qint32 parent)
{
    Found found;
    if (!m_places.lostTaken || !m_places.groupNumbers || m_places.groupsLeftOut.contains(parent))
        return found;
    found.outcome = Outcome::Placed;
    found.place = m_places.lostPlace + QStringLiteral("目录_%1\\").arg(m_places.groupNumbers->numberOf(parent));
    return found;
}

NtfsRecordPlacer::Found NtfsRecordPlacer::walk(qint32 record, quint8 flags, qint32 parent)
{
    QStringList below;  // folder names from the record's folder up
    QSet<qint32> seen{record};
    qint32 child = record;
    quint8 childFlags = flags;
    qint32 at = parent;
    Found found;
    bool cacheFirst = false;
    const auto finish = [&](Found f) {
        if (f.outcome == Outcome::Placed)
            for (int i = below.size() - 1; i >= 0; --i)
                f.place += below[i] + QLatin1Char('\\');
        if (cacheFirst && f.outcome != Outcome::ChainUnread)
            m_found.insert(parent, f);
        return f;
    };
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        auto taken = m_places.folders.constFind(at);
        if (taken != m_places.folders.constEnd()) {
            found.outcome = Outcome::Placed;
            found.place = taken.value();
            return finish(found);
        }
        // The root and the metadata folder the copy does not take, and
        // folders the user left unticked: their records stay out.
        if (at == ntfs::kRootRecord || at == m_meta || m_places.leftOut.contains(at))
            return finish(found);
        // The build links no record under a metadata file or itself.
        if (at <= 4 || at == child) {
            qDebug() << "读出的MFT记录没有可用的父目录" << record << at;
            return finish(found);
        }
        // Folders that name each other: the loop hangs from where it closed.
        if (seen.contains(at))
            return finish(lostGroup(at));
        seen.insert(at);
        const Step& step = folderStep(at);
        if (step.status == NtfsRecordStatus::Unread) {
            found.outcome = Outcome::ChainUnread;
            return found;
        }
        // A parent that is no folder (free, reused, a file, past the MFT):
        // the record is in that parent's lost group.
        if (!LinkedUnder(step, childFlags))
            return finish(lostGroup(at));
        // Linked under this folder: where its records go may be known already.
        auto known = m_found.constFind(at);
        if (known != m_found.constEnd())
            return finish(known.value());
        cacheFirst = cacheFirst || depth == 0;
        if (step.parent < 0)
            return finish(found);
        below.append(step.component);
        child = at;
        childFlags = step.flags;
        at = step.parent;
    }
    // Deeper than any path that can be written: kept as a file whose folder is lost.
    qDebug() << "读出的MFT记录的目录太深" << record;
    below.clear();
    cacheFirst = false;
    return finish(lostGroup(parent));
}

NtfsRecordPlacer::Outcome NtfsRecordPlacer::placeOf(qint32 record, const MftRecordInfo& info, QStringList& places)
{
    // A file with more names goes in every folder the copy takes of them, as
    // the build links it under each of its parents.
    places.clear();
    Outcome outcome = Outcome::LeftOut;
    for (qint32 parent : info.parentIndexList) {
        const Found f = walk(record, info.recordFlags, linkedParent(record, info.fileName, parent));
        if (f.outcome == Outcome::Placed && !places.contains(f.place))
            places.append(f.place);
        if (f.outcome == Outcome::ChainUnread)
            outcome = f.outcome;
    }
    return places.isEmpty() ? outcome : Outcome::Placed;
}

namespace {

// Extension record `extension` (read, holding names) of a file whose base
// record this reading does not take: the file, read whole, goes to each
// folder of those names it is not in yet. A file already in such a folder
// under a name the whole record no longer gives it is renamed.
void PlaceNames(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 extension, const MftRecordInfo& names,
                const NtfsCopyPlaces& places, NtfsRecordPlacer& placer, bool showDeleted,
                qint64 partitionBytesIfUnknown,
                const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile,
                NtfsRecordsAgainResult& out)
{
    if (names.parentIndexList.isEmpty() || names.baseMftIndex < ntfs::kFirstUserRecord
        || names.baseMftIndex > std::numeric_limits<qint32>::max())
        return;
    const qint32 base = qint32(names.baseMftIndex);
    NtfsFileRead file = ReadNtfsFile(reader, volume, base, partitionBytesIfUnknown);
    if (file.status == NtfsRecordStatus::Unread) {
        // Its names wait for the file they belong to.
        ntfs::AddRecordRun(out.stillUnread, extension, 1, kMaxStillUnreadRuns);
        return;
    }
    // Only the file whose list names this record, and a file the copy takes.
    if (file.status != NtfsRecordStatus::Read || file.info.baseMftIndex >= 0
        || !file.parts.extensions.contains(extension)
        || KindOf(file.info.recordFlags, showDeleted) != entryrules::NtfsKind::File)
        return;
    MftRecordInfo these = file.info;
    these.parentIndexList = names.parentIndexList;
    QStringList at;
    const NtfsRecordPlacer::Outcome outcome = placer.placeOf(base, these, at);
    if (outcome == NtfsRecordPlacer::Outcome::ChainUnread) {
        ntfs::AddRecordRun(out.stillUnread, extension, 1, kMaxStillUnreadRuns);
        return;
    }
    if (outcome != NtfsRecordPlacer::Outcome::Placed)
        return;
    const QHash<QString, NtfsCopyPlaces::Written> written = places.written.value(base);
    bool added = false;
    for (const QString& place : at) {
        if (written.contains(place))
            continue;
        added = true;
        if (onFile)
            onFile(base, file, place);
    }
    if (added)
        ++out.placed;
    // Written while some names failed, under a name the whole record no
    // longer gives it: named in every folder as the whole record names it.
    if (!file.parts.unreadNameRecords.isEmpty())
        return;
    const QString name = safeComponent(file.item.name);
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        const QPair<QString, QString> rename{it.key() + it.value().name, it.key() + name};
        if (it.value().whole && it.value().name != name && !out.renames.contains(rename))
            out.renames.append(rename);
    }
}

// Folder `folder` (its record read now, `info`) whose lost group the copy
// owes: placed as its record places it, the folder and what the build
// linked below it go there, each record read now and placed by its own
// parents (only below the folder: a file of more names is in the other
// folders already). What does not read, the folder's parents included,
// waits with the folder for a later pass.
void PlaceOwedGroup(SectorReader& reader, const NtfsPartitionInfo& volume, qint32 folder, const MftRecordInfo& info,
                    const QVector<ntfs::RecordRun>& records, const NtfsCopyPlaces& places, NtfsRecordPlacer& placer,
                    bool showDeleted, qint64 partitionBytesIfUnknown, const std::function<bool()>& stop,
                    const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile,
                    NtfsRecordsAgainResult& out)
{
    QStringList at;
    const NtfsRecordPlacer::Outcome outcome = placer.placeOf(folder, info, at);
    if (outcome == NtfsRecordPlacer::Outcome::ChainUnread)
        ntfs::AddRecordRun(out.stillUnread, folder, 1, kMaxStillUnreadRuns);
    // The user's ticks leave it out, or it lies outside what the copy takes.
    if (outcome != NtfsRecordPlacer::Outcome::Placed)
        return;
    // A folder has one parent: its first place is its place.
    const QString place = at.first() + safeComponent(Public::SanitizeFileName(info.fileName)) + QLatin1Char('\\');
    out.folders.append({place, NtfsFileTimes(info)});
    for (qint32 r : places.owedGroups.value(folder)) {
        if (stop && stop()) {
            // The group is read again whole by the next pass.
            out.stopped = true;
            ntfs::AddRecordRun(out.stillUnread, folder, 1, kMaxStillUnreadRuns);
            return;
        }
        // Read in its own turn.
        if (ntfs::RecordRunsContain(records, r))
            continue;
        NtfsFileRead file = ReadNtfsFile(reader, volume, r, partitionBytesIfUnknown);
        if (file.status == NtfsRecordStatus::Unread
            || (file.status == NtfsRecordStatus::NotThere && file.info.mftIndex >= 0 && file.info.mftIndex != r)) {
            ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
            continue;
        }
        if (file.status != NtfsRecordStatus::Read || file.info.baseMftIndex >= 0)
            continue;
        const entryrules::NtfsKind kind = KindOf(file.info.recordFlags, showDeleted);
        if (kind == entryrules::NtfsKind::None)
            continue;
        QStringList below;
        const NtfsRecordPlacer::Outcome own = placer.placeOf(r, file.info, below);
        if (own == NtfsRecordPlacer::Outcome::ChainUnread)
            ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
        if (own != NtfsRecordPlacer::Outcome::Placed)
            continue;
        bool placed = false;
        for (const QString& p : below) {
            if (!p.startsWith(place))
                continue;
            placed = true;
            if (kind == entryrules::NtfsKind::Folder)
                out.folders.append({p + safeComponent(Public::SanitizeFileName(file.info.fileName)) + QLatin1Char('\\'),
                                    NtfsFileTimes(file.info)});
            else if (onFile)
                onFile(r, file, p);
        }
        if (placed && kind == entryrules::NtfsKind::File)
            ++out.placed;
    }
}

}  // namespace

NtfsRecordsAgainResult ReadRecordsAgain(SectorReader& reader, const NtfsPartitionInfo& volume,
                                        const QVector<ntfs::RecordRun>& records, const NtfsCopyPlaces& places,
                                        qint32 metaRecord, bool showDeleted, qint64 partitionBytesIfUnknown,
                                        const std::function<bool(qint32)>& skip,
                                        const std::function<bool()>& stop,
                                        const std::function<void(qint32, NtfsFileRead&, const QString&)>& onFile)
{
    NtfsRecordsAgainResult out;
    NtfsRecordPlacer placer(reader, volume, places, metaRecord);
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
            // A record of another number where this one should lie is not
            // this one read: it stays unread, never passed over as free.
            const bool otherRecord = file.status == NtfsRecordStatus::NotThere && file.info.mftIndex >= 0
                && file.info.mftIndex != r;
            if (file.status == NtfsRecordStatus::Unread || otherRecord) {
                if (otherRecord)
                    qDebug() << "读出的是另一条MFT记录" << r << file.info.mftIndex;
                ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
                continue;
            }
            if (file.status == NtfsRecordStatus::Read && file.info.baseMftIndex >= 0) {
                // Names of a file whose base record the build or this reading takes.
                const bool baseHere = file.info.baseMftIndex <= std::numeric_limits<qint32>::max()
                    && ntfs::RecordRunsContain(records, qint32(file.info.baseMftIndex))
                    && !(skip && skip(qint32(file.info.baseMftIndex)));
                if (!baseHere)
                    PlaceNames(reader, volume, r, file.info, places, placer, showDeleted, partitionBytesIfUnknown,
                               onFile, out);
                continue;
            }
            if (file.status == NtfsRecordStatus::Read && file.info.baseMftIndex < 0 && places.owedGroups.contains(r)
                && KindOf(file.info.recordFlags, showDeleted) == entryrules::NtfsKind::Folder) {
                PlaceOwedGroup(reader, volume, r, file.info, records, places, placer, showDeleted,
                               partitionBytesIfUnknown, stop, onFile, out);
                continue;
            }
            // Free, reused, or a folder.
            if (file.status != NtfsRecordStatus::Read || file.info.baseMftIndex >= 0
                || KindOf(file.info.recordFlags, showDeleted) != entryrules::NtfsKind::File)
                continue;
            QStringList places;
            switch (placer.placeOf(r, file.info, places)) {
            case NtfsRecordPlacer::Outcome::Placed:
                ++out.placed;
                if (onFile)
                    for (const QString& place : places)
                        onFile(r, file, place);
                break;
            case NtfsRecordPlacer::Outcome::ChainUnread:
                ntfs::AddRecordRun(out.stillUnread, r, 1, kMaxStillUnreadRuns);
                break;
            case NtfsRecordPlacer::Outcome::LeftOut:
                qDebug() << "读出的MFT记录不在复制的目录里" << r;
                break;
            }
        }
    }
    return out;
}

QString UnreadNtfsRecordsName(qint64 records) { return QStringLiteral("读不出的MFT记录（%1个）").arg(records); }
