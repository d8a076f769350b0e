#include "fs/ntfs/BuildBirTree.h"
#include "fs/ntfs/NtfsRow.h"

#include "core/BootSectors.h"
#include "core/DiskDrop.h"
#include "core/GuiThread.h"
#include "core/HeldDiskSectors.h"
#include "core/Public.h"
#include "core/ResultRows.h"
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"
#include "fs/ntfs/NtfsLinker.h"
#include "fs/ntfs/NtfsRecordNames.h"

#include <QBrush>
#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStandardItem>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <functional>

namespace {

// Records read at a time: one 2 MiB read fills the batch buffer. The last
// batch of a run reads only as far as the run.
constexpr int kBatchRecords = 2048;
constexpr int kBatchSectors = 2 * kBatchRecords;
static_assert(kBatchRecords * 1024 <= Public::kMftBatchBufferSize, "a batch fits the batch buffer");
constexpr int kStatusEvery = 123;
// The FAT32 and exFAT builders stop above this value; the NTFS count never
// reaches their stop value.
constexpr qint32 kProgressCeiling = 99998;
constexpr qint64 kNoGap = 1000000;
constexpr int kBitmapRecord = 6;
// A run of the scan starts a volume when it holds record numbers past this.
constexpr qint32 kStartSpan = 20;
constexpr int kMaxRecordRetries = 3;
// A failed wait (the handle was re-opened) is a device that did not answer,
// never a lost disk: handles that could not be re-opened fail the next read with 6.
constexpr quint32 kFailedWait = 31;
// ERROR_NOT_ENOUGH_MEMORY: the error row of a partition whose nodes do not fit.
constexpr int kOutOfMemory = 8;

bool IsBenign(quint32 code)
{
    return code == 0 || code == 27 || code == 131 || code == 997 || code == 42;
}

void Status(const QString& text) { gui::SetText(Public::statusLabel, text); }

quint32 ReadErrorCode(const SectorReadResult& r) { return r.result == 0 ? kFailedWait : r.error; }

// "a-b, c-d": the sectors of the records that failed, neighbours joined.
QString SectorRangesText(const QList<qint64>& firstSectors, int sectorsEach)
{
    QStringList parts;
    for (int i = 0; i < firstSectors.size();) {
        const qint64 first = firstSectors[i];
        qint64 last = first + sectorsEach - 1;
        for (++i; i < firstSectors.size() && firstSectors[i] == last + 1; ++i)
            last = firstSectors[i] + sectorsEach - 1;
        parts.append(QStringLiteral("%1-%2").arg(first).arg(last));
    }
    return parts.join(QStringLiteral(", "));
}

ntfs::MftGeometry GeometryOf(const NtfsPartitionInfo& p)
{
    ntfs::MftGeometry g;
    g.partitionStartSector = qMax<qint64>(0, p.partitionStartSector);
    g.secPerCluster = p.secPerCluster;
    g.fragments = p.mftFragmentList;
    return g;
}

QStandardItem* TextItem(const QString& text = QString()) { return new QStandardItem(text); }

QStandardItem* NumberItem(qint64 value, bool withText)
{
    QStandardItem* item = new QStandardItem(withText ? QString::number(value) : QString());
    item->setData(QVariant::fromValue<qint64>(value), Qt::EditRole);
    return item;
}

// A row of 12 cells, cell 0 given.
QList<QStandardItem*> Row(QStandardItem* first)
{
    QList<QStandardItem*> row{first};
    for (int c = 1; c < 12; ++c)
        row.append(TextItem());
    return row;
}

void SetCell(QList<QStandardItem*>& row, int column, QStandardItem* item)
{
    delete row[column];
    row[column] = item;
}


}  // namespace

BuildBirTree::BuildBirTree() : QThread(nullptr), pub(new Public)
{
    candidateFragment.lastMftIndex = -1;
}

BuildBirTree::~BuildBirTree() { delete pub; }

void BuildBirTree::run()
{
    BuildNtfsTree();
}

void BuildBirTree::BuildNtfsTree()
{
    FindMftFragments();
    buildDirTree();
    showDirTree();
}

SectorReader& BuildBirTree::reader()
{
    if (m_reader)
        return *m_reader;
    if (!m_diskReader)
        m_diskReader.reset(new DiskSectorReader);
    return *m_diskReader;
}

qint64 BuildBirTree::diskSectors()
{
    return HeldDiskSectors(reader(), Public::scanObject.diskTotalSec);
}

void BuildBirTree::addProgress()
{
    const qint32 v = Public::buildProgress.load();
    if (v < kProgressCeiling)
        Public::buildProgress = v + 1;
}

// ---- Fragment search -------------------------------------------------------

int BuildBirTree::CheckRunSignature(const NtfsPartitionInfo& p, const QList<MftSampleFile>& samples)
{
    if (samples.isEmpty())
        return 1;
    auto matches = [&](const MftSampleFile& s) {
        const qint64 sector = p.partitionStartSector + s.dataLcn * p.secPerCluster;
        return m_signatureCheck ? m_signatureCheck(sector, s.suffix) : pub->CheckFileSignature(sector, s.suffix);
    };
    if (samples.size() == 1)
        return matches(samples.first()) ? 3 : 0;
    int score = 0;
    for (const MftSampleFile& s : samples) {
        score += matches(s) ? 1 : -1;
        if (score >= 2)
            return 3;
        if (score <= -2)
            return 0;
    }
    return score;
}

NtfsPartitionInfo BuildBirTree::FindPartitionFromMft(NtfsPartitionInfo r, const QList<MftSampleFile>& moreSamples)
{
    const MftFragment s = r.mftFragmentList.first();
    // The samples of every start run: a straddling record 0 has none of its own.
    QList<MftSampleFile> samples = moreSamples;
    for (const MftFragment& f : r.mftFragmentList)
        samples += f.sampleList;
    bool undecided = false;
    // Record 0's runs that put a long found run where it lies tell the
    // cluster size, and with it the start, whatever samples a volume never
    // mounted by Windows leaves (its $LogFile has no restart page yet).
    qint32 placedSpc = 0;
    qint64 lcn0 = 0;
    if (s.firstMftIndex == 0) {
        // Record 0 belongs to the partition being built: its extensions are found
        // through this run, never through the partition built before it.
        const MftRecordInfo mft = readRecord(r, s.firstSec);
        if (!mft.dataRunList.isEmpty()) {
            lcn0 = mft.dataRunList.first().lcn;
            if (foundRunPlacedByRuns(mft.dataRunList, s, Public::mftFragmentList + r.mftFragmentList.mid(1),
                                     &placedSpc) < 0
                || r.mftStartSec - placedSpc * lcn0 < 0)
                placedSpc = firstRunGoesOnByRuns(s);
            if (placedSpc == 0)
                placedSpc = mirrorPairClusterSize(s);
        }
        if (!mft.dataRunList.isEmpty() && !samples.isEmpty()) {
            for (int spc : {8, 1, 2, 4, 16, 32, 64, 128}) {
                r.secPerCluster = spc;
                r.partitionStartSector = r.mftStartSec - spc * lcn0;
                const int result = CheckRunSignature(r, samples);
                if (result == 3)
                    return r;
                if (result == 1)
                    undecided = true;
            }
            if (placedSpc > 0 && samplesRefute(r, placedSpc, lcn0, samples))
                placedSpc = 0;
            if (!undecided && placedSpc == 0) {
                r.secPerCluster = -1;
                return r;
            }
        }
    }
    const int boot = bootPlacingStart(r, s);
    if (boot >= 0) {
        r.secPerCluster = Public::tempDbrList.at(boot).secPerCluster;
        r.partitionStartSector = Public::tempDbrList.at(boot).partitionStartSector;
        return r;
    }
    if (placedSpc > 0) {
        r.secPerCluster = placedSpc;
        r.partitionStartSector = r.mftStartSec - placedSpc * lcn0;
        return r;
    }
    if (placeByFoundRecordZero(r, samples))
        return r;
    // No boot sector, sample or record places it: a guessed start would copy
    // other bytes than the files' own, so the run lists no volume.
    r.secPerCluster = -1;
    return r;
}

bool BuildBirTree::samplesRefute(NtfsPartitionInfo r, qint32 spc, qint64 lcn0, const QList<MftSampleFile>& samples)
{
    // A $LogFile a volume never mounted by Windows left without its restart
    // page refutes nothing; every other sample missing its signature does.
    r.secPerCluster = spc;
    r.partitionStartSector = r.mftStartSec - spc * lcn0;
    bool any = false;
    for (const MftSampleFile& sample : samples) {
        if (sample.suffix == QLatin1String("LogFile"))
            continue;
        if (CheckRunSignature(r, {sample}) == 3)
            return false;
        any = true;
    }
    return any;
}

bool BuildBirTree::placeByFoundRecordZero(NtfsPartitionInfo& r, const QList<MftSampleFile>& samples)
{
    // Record 0's first halves tried for one run, and the places tried in one
    // search: a disk full of copies of record 0 costs a bounded number of reads.
    constexpr int kRecordZerosTried = 16;
    constexpr int kPlacesPerSearch = 4096;
    if (samples.isEmpty())
        return false;
    const MftFragment s = r.mftFragmentList.first();
    const NtfsPartitionInfo before = r;
    // The run's own record 0 first (its second half lost), then those found apart.
    QList<int> zeros;
    if (s.firstMftIndex == 0)
        zeros.append(-1);
    for (int v = 0; v < Public::mftFragmentList.size() && zeros.size() < kRecordZerosTried; ++v)
        if (Public::mftFragmentList.at(v).firstMftIndex == 0)
            zeros.append(v);
    for (int v : zeros) {
        const qint64 sector = v < 0 ? s.firstSec : Public::mftFragmentList.at(v).firstSec;
        quint8 bytes[ntfs::kRecordSize];
        const qint64 lcn0 = readSectors(sector, bytes, 2) ? ntfs::RecordZeroFirstLcn(bytes) : -1;
        if (lcn0 < 0)
            continue;
        for (int spc : {8, 1, 2, 4, 16, 32, 64, 128}) {
            if (lcn0 > sector / spc || sector - spc * lcn0 > s.firstSec || m_foundZeroPlaces >= kPlacesPerSearch)
                continue;
            ++m_foundZeroPlaces;
            r.secPerCluster = spc;
            r.partitionStartSector = sector - spc * lcn0;
            if (CheckRunSignature(r, samples) == 3) {
                // That record 0 is this volume's: it places no other.
                r.mftStartSec = sector;
                if (v >= 0) {
                    Public::mftFragmentList.removeAt(v);
                    MftFragment zero;
                    if (recordZeroBefore(r, sector, s, &zero))
                        r.mftFragmentList.prepend(zero);
                }
                return true;
            }
        }
    }
    r = before;
    return false;
}

bool BuildBirTree::recordZeroBefore(const NtfsPartitionInfo& r, qint64 sector, const MftFragment& s,
                                    MftFragment* zero)
{
    quint8 head[2 * 512];
    quint8 tail[512];
    if (!readSectors(sector, head, 2))
        return false;
    // Whole, unless its runs put its second half elsewhere: then there.
    const qint64 tailSec = r.secPerCluster == 1 ? ntfs::StraddlingRecordZeroTail(head, sector) : -1;
    if (tailSec < 0 && ntfs::IsRecordZero(head, head + 512)) {
        *zero = MftFragment{0, sector, 0, sector, {}};
        return true;
    }
    if (tailSec >= 0 && tailSec != sector && readSectors(tailSec, tail, 1) && ntfs::IsRecordZero(head, tail)) {
        *zero = MftFragment{0, sector, 0, tailSec, {}};
        return true;
    }
    // Its second half right before record 1, where its runs should have put
    // it: only where the run's own mirror bears out the start record 0 gave,
    // never for the update sequence number that sector happens to end in.
    if (s.firstMftIndex != 1 || s.firstSec - 1 <= sector || !readSectors(s.firstSec - 1, tail, 1)
        || !ntfs::IsRecordZero(head, tail) || !mirrorBearsOut(r.partitionStartSector, r.secPerCluster, sector, s))
        return false;
    *zero = MftFragment{0, sector, 0, s.firstSec - 1, {}};
    return true;
}

qint64 BuildBirTree::FoundVolumeSize(const NtfsPartitionInfo& r)
{
    // A boot sector found at the volume's start, or its backup at the
    // volume's end, knows the size.
    if (!m_bootsIndexed)
        indexBoots();
    const auto bootSize = m_bootSizeAt.constFind({r.partitionStartSector, r.secPerCluster});
    if (bootSize != m_bootSizeAt.cend())
        return bootSize.value();
    // Else $Bitmap, one bit a cluster, when the runs hold record 6, never
    // more than the disk holds past the start; else up to the disk's end.
    const qint64 toDiskEnd = qMax<qint64>(0, diskSectors() - r.partitionStartSector);
    const qint64 bitmapSec = ntfs::RecordSectorFromFragments(r.mftFragmentList, kBitmapRecord);
    if (bitmapSec < 0)
        return toDiskEnd;
    const MftRecordInfo bitmap = readRecord(r, bitmapSec);
    if (bitmap.fileName.compare(QLatin1String("$Bitmap"), Qt::CaseInsensitive) != 0)
        return toDiskEnd;
    const qint64 size = ntfs::SizeFromBitmapBytes(bitmap.fileSize, r.secPerCluster, r.partitionStartSector,
                                                  diskSectors());
    return size > 0 ? size : toDiskEnd;
}

void BuildBirTree::FindMftFragments()
{
    Public::buildProgress = 1;
    Public::mftStartFragmentList.clear();
    m_foundZeroPlaces = 0;
    // A run whose last record lies before its first is no run.
    for (int v = 0; v < Public::mftFragmentList.size();) {
        const MftFragment& f = Public::mftFragmentList[v];
        if (f.lastMftIndex < f.firstMftIndex || f.firstMftIndex < 0)
            Public::mftFragmentList.removeAt(v);
        else
            ++v;
    }
    // Read once for the whole search, however many runs and boot sectors
    // the disk holds.
    indexBoots();
    m_placeable.emplace(Public::mftFragmentList, kStartSpan);
    m_byFirstRecord.emplace(Public::mftFragmentList);
    m_foundPlaces.emplace(Public::mftFragmentList);
    m_byPlace.emplace(Public::mftFragmentList);
    m_mirrorRuns.emplace();
    m_recordsAlone.emplace();
    for (const MftFragment& f : Public::mftFragmentList)
        if (f.firstMftIndex == 0 && f.lastMftIndex == 3)
            m_mirrorRuns->insert(f.firstSec, f);
    // The run that goes on from record 0 found apart from it (record 0
    // straddling two runs, or alone in a first run the scan's stray rule
    // would have given away) starts no volume: record 0 does.
    QSet<qint64> goesOn;
    for (const MftFragment& f : Public::mftFragmentList) {
        const int next = runGoingOnFromRecordZero(f);
        if (next >= 0)
            goesOn.insert(Public::mftFragmentList.at(next).firstSec);
    }
    for (int v = 0; v < Public::mftFragmentList.size();) {
        const MftFragment& f = Public::mftFragmentList[v];
        if (f.firstMftIndex <= 5 && f.lastMftIndex > kStartSpan && !goesOn.contains(f.firstSec)) {
            Public::mftStartFragmentList.append(f);
            Public::mftFragmentList.removeAt(v);
        } else {
            ++v;
        }
    }
    // A volume whose first records lie apart from the rest (records 0 to 15
    // alone, as Windows XP leaves them) starts from record 0's run when its
    // runs place a long found run where it lies; that run is then no start.
    // Record 0 straddling two runs starts one when a long run goes on from it.
    for (int v = 0; v < Public::mftFragmentList.size();) {
        const MftFragment& f = Public::mftFragmentList[v];
        if (runGoingOnFromRecordZero(f) >= 0 || firstRunGoesOnByRuns(f) > 0) {
            Public::mftStartFragmentList.append(f);
            Public::mftFragmentList.removeAt(v);
        } else {
            ++v;
        }
    }
    if (Public::mftStartFragmentList.isEmpty()) {
        int best = -1;
        for (int v = 0; v < Public::mftFragmentList.size(); ++v) {
            const MftFragment& f = Public::mftFragmentList[v];
            if (qint64(f.lastMftIndex) - f.firstMftIndex > kStartSpan &&
                (best < 0 || f.firstMftIndex < Public::mftFragmentList[best].firstMftIndex))
                best = v;
        }
        if (best >= 0)
            Public::mftStartFragmentList.append(Public::mftFragmentList[best]);
    }

    const int firstBuilt = Public::DbrList_NTFS.size();
    const int starts = Public::mftStartFragmentList.size();
    for (int k = 0; k < starts; ++k) {
        const MftFragment s = Public::mftStartFragmentList[k];
        NtfsPartitionInfo r;
        r.diskNum = Public::scanObject.diskNum;
        r.partitionStartSector = -1;
        r.partitionSizeSec = 0;
        r.secPerCluster = -1;
        r.mftStartSec = s.firstSec - 2LL * s.firstMftIndex;
        r.mftFragmentList = {s};
        // The run that goes on from record 0 lends its samples; it joins the
        // volume here only when record 0's runs put it where it lies.
        const int next = runGoingOnFromRecordZero(s);
        QList<MftSampleFile> moreSamples;
        const bool joins = next >= 0 && (ntfs::IsStraddlingFragment(s) || placedByRecordZero(s, next));
        if (joins) {
            r.mftFragmentList.append(Public::mftFragmentList.takeAt(next));
        } else if (next >= 0) {
            moreSamples = Public::mftFragmentList.at(next).sampleList;
        }
        r.fsType = QStringLiteral("NTFS");
        r = FindPartitionFromMft(r, moreSamples);
        if (r.secPerCluster == -1) {
            // The run it took goes back for the record 0 it belongs to.
            if (joins)
                Public::mftFragmentList.insert(qMin(next, Public::mftFragmentList.size()), r.mftFragmentList.last());
            continue;
        }
        // The start and cluster size alone would list the volume with size 0.
        r.partitionSizeSec = FoundVolumeSize(r);
        const bool hadBitmap = ntfs::RecordSectorFromFragments(r.mftFragmentList, kBitmapRecord) >= 0;
        Status(QStringLiteral("正在构建分区%1/%2,在寻找第%3文件记录片段").arg(k + 1).arg(starts).arg(r.mftFragmentList.size() + 1));
        // Placed whole by record 0's own runs, the fragments found are not
        // searched; placed in part, the search goes on after the last placed.
        const bool placed = placeByMftRuns(r);

        if (!placed)
            searchFoundRuns(r);
        // $Bitmap's record past the start run tells the size once placed.
        if (!hadBitmap)
            r.partitionSizeSec = FoundVolumeSize(r);
        Public::DbrList_NTFS.append(r);
    }
    m_placeable.reset();
    m_byFirstRecord.reset();
    m_foundPlaces.reset();
    m_byPlace.reset();
    m_mirrorRuns.reset();
    m_recordsAlone.reset();
    placeFromBootSectors(firstBuilt);
    keepVolumesTheirRecordsBearOut(firstBuilt);
}

ntfs::SectorsRead BuildBirTree::sectorsRead()
{
    return [this](qint64 sector, quint8* buffer, int count) { return sector >= 0 && readSectors(sector, buffer, count); };
}

void BuildBirTree::keepVolumesTheirRecordsBearOut(int firstBuilt)
{
    // A volume whose own records put its mirror and boot sector elsewhere
    // than its start lists nothing: its files would be read from other bytes.
    QList<NtfsPartitionInfo> volumes;
    QVector<ntfs::PlaceEvidence> evidence;
    for (int i = firstBuilt; i < Public::DbrList_NTFS.size(); ++i) {
        const NtfsPartitionInfo& v = Public::DbrList_NTFS.at(i);
        const ntfs::PlaceEvidence e = ntfs::GatherPlaceEvidence(v, sectorsRead());
        if (ntfs::VerdictOnStart(e) == ntfs::StartVerdict::Refuted)
            continue;
        volumes.append(v);
        evidence.append(e);
    }
    // One volume per set of records: the place most of its structures bear out.
    QList<QList<MftFragment>> fragments;
    for (const NtfsPartitionInfo& v : volumes)
        fragments.append(v.mftFragmentList);
    const QVector<bool> keep = ntfs::KeepOnePerRecords(fragments, [&](int i) { return evidence.at(i).score(); });
    Public::DbrList_NTFS.erase(Public::DbrList_NTFS.begin() + firstBuilt, Public::DbrList_NTFS.end());
    const qint64 disk = diskSectors();
    for (int i = 0; i < volumes.size(); ++i) {
        if (!keep.at(i))
            continue;
        // No volume is listed past the disk's end, whatever its boot sector claims.
        ntfs::CutNtfsRecordToDisk(&volumes[i], disk);
        Public::DbrList_NTFS.append(volumes.at(i));
    }
}

void BuildBirTree::placeFromBootSectors(int firstBuilt)
{
    QSet<qint64> placedAt;
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS)
        placedAt.insert(p.partitionStartSector);
    // A volume at none of the boot sectors' places was placed from records alone.
    // A boot sector met alone may be a backup, which a volume keeps at its
    // start plus its total sectors: it is tried at that place too, after
    // every boot sector at its own place (record 0 decides either way).
    QList<NtfsPartitionInfo> boots = Public::tempDbrList;
    for (const NtfsPartitionInfo& t : Public::tempDbrList) {
        const NtfsPartitionInfo backup = ntfs::PlacedAsBackup(t);
        if (backup.partitionSizeSec > 0)
            boots.append(backup);
    }
    QSet<qint64> bootStarts;
    for (const NtfsPartitionInfo& t : boots)
        bootStarts.insert(t.partitionStartSector);
    // One record 0 is one volume, however many boot sectors name it from
    // places of their own: the one whose place it bears out gives it, the
    // others are copies. Placed already, by that place, it is placed again
    // by none; placed elsewhere, only by a boot sector of that place.
    QHash<qint64, bool> zeroPlaced = recordZerosPlaced(bootStarts);
    const QVector<int> order = borneOutFirst(boots);
    // Each place and $MFT start is tried once, however many boot sectors name it.
    QSet<QPair<qint64, qint64>> tried;
    QSet<QPair<qint64, qint32>> noRecordZero;
    for (int b : order) {
        const NtfsPartitionInfo& t = boots.at(b);
        if (placedAt.contains(t.partitionStartSector) || t.partitionSizeSec <= 0 || t.partitionStartSector < 0
            || !disks::IsValidSecPerCluster(t.secPerCluster) || t.mftStartSec < t.partitionStartSector
            || tried.contains({t.partitionStartSector, t.mftStartSec}))
            continue;
        const bool borneOut = ntfs::BootPlaceBorneOut(t, recordZeroFirstLcnAt(t.mftStartSec));
        const auto placedZero = zeroPlaced.constFind(t.mftStartSec);
        if (placedZero != zeroPlaced.cend() && (placedZero.value() || !borneOut))
            continue;
        // Nor does a byte-for-byte copy of a placed record 0, from a place it does not bear out.
        if ((!borneOut && copiesPlacedRecordZero(t.mftStartSec, zeroPlaced))
            || noRecordZero.contains({t.mftStartSec, t.secPerCluster}))
            continue;
        tried.insert({t.partitionStartSector, t.mftStartSec});
        // Nothing more for a boot sector whose $MFT start holds no record 0
        // (whole or a first half): the runs below are lent only to one that may.
        quint8 head[2 * 512];
        if (!readSectors(t.mftStartSec, head, 2)
            || (!ntfs::IsRecordZero(head, head + 512) && ntfs::StraddlingRecordZeroTail(head, t.mftStartSec) < 0))
            continue;
        NtfsPartitionInfo r;
        r.diskNum = Public::scanObject.diskNum;
        r.partitionStartSector = t.partitionStartSector;
        r.partitionSizeSec = t.partitionSizeSec;
        r.secPerCluster = t.secPerCluster;
        r.mftStartSec = t.mftStartSec;
        r.fsType = QStringLiteral("NTFS");
        // The found runs of volumes placed from records alone are searched
        // too: a volume whose records this one takes was placed from them
        // where record 0's runs did not agree with the disk.
        QHash<qint64, int> lent;
        for (int i = firstBuilt; i < Public::DbrList_NTFS.size(); ++i) {
            if (bootStarts.contains(Public::DbrList_NTFS.at(i).partitionStartSector))
                continue;
            for (const MftFragment& f : Public::DbrList_NTFS.at(i).mftFragmentList) {
                lent.insert(f.firstSec, i);
                Public::mftFragmentList.append(f);
            }
        }
        MftFragment zero;
        const bool found = bootRecordZero(t, &zero);
        if (found) {
            r.mftFragmentList = {zero};
            if (!placeByMftRuns(r))
                searchFoundRuns(r);
        }
        // A volume one of whose runs this one took is dropped; the runs of
        // the others go back to them.
        QSet<int> taken;
        QSet<qint64> left;
        for (const MftFragment& g : Public::mftFragmentList)
            left.insert(g.firstSec);
        for (auto it = lent.cbegin(); it != lent.cend(); ++it) {
            if (!left.contains(it.key()))
                taken.insert(it.value());
        }
        for (int v = 0; v < Public::mftFragmentList.size();) {
            const auto at = lent.constFind(Public::mftFragmentList.at(v).firstSec);
            if (at != lent.cend() && !taken.contains(at.value()))
                Public::mftFragmentList.removeAt(v);
            else
                ++v;
        }
        // Placed after firstBuilt, so the indexes of those left stay valid.
        QList<int> drop = taken.values();
        std::sort(drop.begin(), drop.end(), std::greater<int>());
        for (int i : drop)
            Public::DbrList_NTFS.removeAt(i);
        if (!found) {
            // Fewer runs are left to the next: it would not be found for them either.
            noRecordZero.insert({t.mftStartSec, t.secPerCluster});
            continue;
        }
        Public::DbrList_NTFS.append(r);
        placedAt.insert(r.partitionStartSector);
        zeroPlaced.insert(t.mftStartSec, borneOut);
    }
    dropCopiesOfRecordZeroVolumes(firstBuilt, bootStarts);
}

qint64 BuildBirTree::recordZeroFirstLcnAt(qint64 sector)
{
    const auto known = m_firstLcnAt.constFind(sector);
    if (known != m_firstLcnAt.cend())
        return known.value().first;
    quint8 head[ntfs::kRecordSize];
    const bool read = sector >= 0 && readSectors(sector, head, 2);
    const qint64 lcn = read ? ntfs::RecordZeroFirstLcn(head) : -1;
    const uint hash = lcn >= 0 ? qHashBits(head, sizeof head) : 0;
    m_firstLcnAt.insert(sector, {lcn, hash});
    return lcn;
}

bool BuildBirTree::copiesPlacedRecordZero(qint64 sector, const QHash<qint64, bool>& zeroPlaced)
{
    if (recordZeroFirstLcnAt(sector) < 0)
        return false;
    const uint hash = m_firstLcnAt.value(sector).second;
    for (auto it = zeroPlaced.cbegin(); it != zeroPlaced.cend(); ++it) {
        if (!it.value() || it.key() == sector || recordZeroFirstLcnAt(it.key()) < 0
            || m_firstLcnAt.value(it.key()).second != hash)
            continue;
        quint8 mine[ntfs::kRecordSize];
        quint8 theirs[ntfs::kRecordSize];
        if (readSectors(sector, mine, 2) && readSectors(it.key(), theirs, 2)
            && std::memcmp(mine, theirs, sizeof mine) == 0)
            return true;
    }
    return false;
}

QHash<qint64, bool> BuildBirTree::recordZerosPlaced(const QSet<qint64>& bootStarts)
{
    QHash<qint64, bool> placed;
    for (const NtfsPartitionInfo& v : Public::DbrList_NTFS) {
        if (v.mftFragmentList.isEmpty() || v.mftFragmentList.first().firstMftIndex != 0)
            continue;
        const qint64 zero = v.mftFragmentList.first().firstSec;
        NtfsPartitionInfo asBoot = v;
        asBoot.mftStartSec = zero;
        const bool firm = bootStarts.contains(v.partitionStartSector)
            || ntfs::BootPlaceBorneOut(asBoot, recordZeroFirstLcnAt(zero));
        placed[zero] = placed.value(zero) || firm;
    }
    return placed;
}

QVector<int> BuildBirTree::borneOutFirst(const QList<NtfsPartitionInfo>& boots)
{
    QVector<int> order;
    QVector<int> rest;
    for (int i = 0; i < boots.size(); ++i) {
        const NtfsPartitionInfo& t = boots.at(i);
        const bool valid = t.partitionSizeSec > 0 && t.partitionStartSector >= 0
            && disks::IsValidSecPerCluster(t.secPerCluster) && t.mftStartSec >= t.partitionStartSector;
        (valid && ntfs::BootPlaceBorneOut(t, recordZeroFirstLcnAt(t.mftStartSec)) ? order : rest).append(i);
    }
    return order + rest;
}

void BuildBirTree::indexBoots()
{
    m_bootsByMftStart.clear();
    m_recordZeroAt.clear();
    m_bootSizeAt.clear();
    m_firstLcnAt.clear();
    m_recordZerosByRecord.clear();
    QSet<qint64> noRecordZero;
    for (int i = 0; i < Public::tempDbrList.size(); ++i) {
        const NtfsPartitionInfo& t = Public::tempDbrList.at(i);
        m_bootsByMftStart.insert(t.mftStartSec, i);
        // The first boot sector at a place, or backup for it, gives its size.
        for (const NtfsPartitionInfo& at : {t, ntfs::PlacedAsBackup(t)})
            if (at.partitionSizeSec > 0 && !m_bootSizeAt.contains({at.partitionStartSector, at.secPerCluster}))
                m_bootSizeAt.insert({at.partitionStartSector, at.secPerCluster}, at.partitionSizeSec);
        if (t.mftStartSec < 0 || !disks::IsValidSecPerCluster(t.secPerCluster))
            continue;
        const QPair<qint64, qint32> key{t.mftStartSec, t.secPerCluster};
        auto zero = m_recordZeroAt.find(key);
        if (zero == m_recordZeroAt.end()) {
            if (noRecordZero.contains(t.mftStartSec))
                continue;
            NtfsPartitionInfo p;
            p.mftFragmentList = {MftFragment{0, t.mftStartSec, 0, t.mftStartSec + 1, {}}};
            const MftRecordInfo mft = readRecord(p, t.mftStartSec);
            if (mft.mftIndex != 0 || mft.fileName != QLatin1String("$MFT")) {
                noRecordZero.insert(t.mftStartSec);
                continue;
            }
            RecordZeroAt at;
            at.firstLcn = mft.dataRunList.isEmpty() ? -1 : mft.dataRunList.first().lcn;
            at.byRuns = ntfs::FragmentsFromMftRuns(mft.dataRunList, t.mftStartSec, t.secPerCluster);
            zero = m_recordZeroAt.insert(key, at);
        }
        zero->boots.append(i);
    }
    m_bootsIndexed = true;
}

int BuildBirTree::bootPlacingStart(const NtfsPartitionInfo& r, const MftFragment& s)
{
    if (!m_bootsIndexed)
        indexBoots();
    QList<int> order = m_bootsByMftStart.values(r.mftStartSec);
    // A start run past record 0 lies where a boot sector's record 0 puts it.
    if (s.firstMftIndex > 0) {
        for (const auto& key : recordZerosPlacingAt(s.firstMftIndex).values(s.firstSec))
            order += m_recordZeroAt.value(key).boots;
    }
    std::sort(order.begin(), order.end());
    int first = -1;
    for (int i : order) {
        const NtfsPartitionInfo& t = Public::tempDbrList.at(i);
        const auto zero = m_recordZeroAt.constFind({t.mftStartSec, t.secPerCluster});
        if (zero != m_recordZeroAt.cend() && ntfs::BootPlaceBorneOut(t, zero->firstLcn))
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

const QMultiHash<qint64, QPair<qint64, qint32>>& BuildBirTree::recordZerosPlacingAt(qint32 record)
{
    auto known = m_recordZerosByRecord.constFind(record);
    if (known != m_recordZerosByRecord.cend())
        return known.value();
    QMultiHash<qint64, QPair<qint64, qint32>> bySector;
    for (auto it = m_recordZeroAt.cbegin(); it != m_recordZeroAt.cend(); ++it) {
        const qint64 sector = ntfs::RecordSectorFromFragments(it.value().byRuns, record);
        if (sector >= 0)
            bySector.insert(sector, it.key());
    }
    return m_recordZerosByRecord.insert(record, bySector).value();
}

int BuildBirTree::foundRunPlacedByRuns(const QList<DataRun>& runs, const MftFragment& zero,
                                       const QList<MftFragment>& found, qint32* secPerCluster)
{
    if (!m_placeable)
        return ntfs::FoundRunPlacedByRuns(runs, zero, found, kStartSpan, secPerCluster);
    // The runs indexed at the search's start that are still in found.
    return m_placeable->placedBy(runs, zero, [&](const MftFragment& g) { return indexOfFoundRun(found, g); },
                                 secPerCluster);
}

int BuildBirTree::foundRunAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed)
{
    if (!m_byFirstRecord)
        return ntfs::FoundRunAfterAgreedRuns(byRuns, agreed, Public::mftFragmentList);
    return m_byFirstRecord->afterAgreedRuns(
        byRuns, agreed, [&](const MftFragment& g) { return indexOfFoundRun(Public::mftFragmentList, g); });
}

bool BuildBirTree::foundRunThere(const MftFragment& f, const QList<MftFragment>& more)
{
    if (std::any_of(more.begin(), more.end(), [&](const MftFragment& g) { return ntfs::SamePlace(f, g); }))
        return true;
    if (m_byPlace)
        return m_byPlace->holds(f, [&](const MftFragment& g) { return indexOfFoundRun(Public::mftFragmentList, g); });
    return std::any_of(Public::mftFragmentList.begin(), Public::mftFragmentList.end(),
                       [&](const MftFragment& g) { return ntfs::SamePlace(f, g); });
}

int BuildBirTree::indexOfFoundRun(const QList<MftFragment>& found, const MftFragment& g) const
{
    // The search's own list is looked up by the places its runs had; any
    // other list (one with runs added) run by run.
    if (m_foundPlaces && &found == &Public::mftFragmentList)
        return m_foundPlaces->indexIn(found, g);
    return ntfs::FoundRunPlaces::indexByPass(found, g);
}

void BuildBirTree::dropCopiesOfRecordZeroVolumes(int firstBuilt, const QSet<qint64>& bootStarts)
{
    constexpr int kCompared = 4;
    for (int i = Public::DbrList_NTFS.size() - 1; i >= firstBuilt; --i) {
        const NtfsPartitionInfo& v = Public::DbrList_NTFS.at(i);
        if (bootStarts.contains(v.partitionStartSector) || v.mftFragmentList.isEmpty()
            || v.mftFragmentList.first().firstMftIndex <= 0)
            continue;
        const MftFragment& f = v.mftFragmentList.first();
        bool copy = false;
        for (const NtfsPartitionInfo& b : Public::DbrList_NTFS) {
            if (b.mftFragmentList.isEmpty() || b.mftFragmentList.first().firstMftIndex != 0)
                continue;
            int same = 0;
            for (qint32 n = f.firstMftIndex; n <= f.lastMftIndex && n < f.firstMftIndex + kCompared; ++n) {
                const qint64 at = ntfs::RecordSectorFromFragments(b.mftFragmentList, n);
                quint8 mine[ntfs::kRecordSize];
                quint8 theirs[ntfs::kRecordSize];
                if (at < 0 || ntfs::RecordTailSector(b.mftFragmentList, at) != at + 1
                    || !readSectors(f.firstSec + 2LL * (n - f.firstMftIndex), mine, 2) || !readSectors(at, theirs, 2)
                    || std::memcmp(mine, theirs, sizeof mine) != 0 || std::memcmp(mine, "FILE", 4) != 0)
                    break;
                ++same;
            }
            copy = same > 0 && same == qMin<qint64>(kCompared, qint64(f.lastMftIndex) - f.firstMftIndex + 1);
            if (copy)
                break;
        }
        if (copy)
            Public::DbrList_NTFS.removeAt(i);
    }
}

bool BuildBirTree::bootRecordZero(const NtfsPartitionInfo& boot, MftFragment* zero)
{
    quint8 head[2 * 512];
    quint8 tail[512];
    if (!readSectors(boot.mftStartSec, head, 2))
        return false;
    // Its first half, with the second half where its own runs put it; else whole.
    const qint64 tailSec = ntfs::StraddlingRecordZeroTail(head, boot.mftStartSec);
    if (tailSec >= 0 && tailSec != boot.mftStartSec && boot.secPerCluster == 1 && readSectors(tailSec, tail, 1)
        && ntfs::IsRecordZero(head, tail)) {
        *zero = MftFragment{0, boot.mftStartSec, 0, tailSec, {}};
        return true;
    }
    // A first half whose runs put its second half elsewhere is not whole
    // with the sector after it, whatever update sequence number that ends in.
    const bool straddles = tailSec >= 0 && boot.secPerCluster == 1;
    if (!straddles && ntfs::IsRecordZero(head, head + 512)) {
        *zero = MftFragment{0, boot.mftStartSec, 0, boot.mftStartSec, {}};
        return true;
    }
    // Runs that name a wrong place for its second half: the sector before a
    // found run that begins with record 1, where that run's own mirror,
    // read from the boot sector's start, bears the start out. The same
    // update sequence number at the end of that sector alone proves nothing.
    // Only a first half that names a second half elsewhere is sought there,
    // so a disk full of boot sectors costs one read each.
    for (const MftFragment& g : Public::mftFragmentList) {
        if (!straddles || g.firstMftIndex != 1 || g.firstSec - 1 == boot.mftStartSec
            || !readSectors(g.firstSec - 1, tail, 1) || !ntfs::IsRecordZero(head, tail)
            || !mirrorBearsOut(boot.partitionStartSector, boot.secPerCluster, boot.mftStartSec, g))
            continue;
        *zero = MftFragment{0, boot.mftStartSec, 0, g.firstSec - 1, {}};
        return true;
    }
    return false;
}

bool BuildBirTree::mirrorBearsOut(qint64 start, qint32 spc, qint64 mftStart, const MftFragment& run)
{
    NtfsPartitionInfo v;
    v.partitionStartSector = start;
    v.secPerCluster = spc;
    v.mftStartSec = mftStart;
    v.mftFragmentList = {run};
    return ntfs::GatherPlaceEvidence(v, sectorsRead()).mirrorHoldsCopies;
}

bool BuildBirTree::readSectors(qint64 sector, quint8* buffer, int count)
{
    Public::buildTreeMutex.take();
    const bool ok = reader().read(sector, buffer, count * 512).ok();
    Public::buildTreeMutex.give();
    return ok;
}

void BuildBirTree::searchFoundRuns(NtfsPartitionInfo& r)
{
    candidateFragment = MftFragment();
    candidateFragment.lastMftIndex = -1;
    qint64 bestGap = kNoGap;
    while (true) {
        if (Public::mftFragmentList.isEmpty())
            break;
        bool restart = false;
        for (int v = 0; v < Public::mftFragmentList.size(); ++v) {
            const MftFragment f = Public::mftFragmentList[v];
            const MftFragment& last = r.mftFragmentList.last();
            if (qint64(f.firstMftIndex) == qint64(last.lastMftIndex) + 1 && f.firstSec > r.partitionStartSector) {
                const int result = CheckRunSignature(r, f.sampleList);
                if (result == 3) {
                    r.mftFragmentList.append(f);
                    Public::mftFragmentList.removeAt(v);
                    candidateFragment = MftFragment();
                    candidateFragment.lastMftIndex = -1;
                    restart = true;
                    break;
                }
                if (result == 1) {
                    if (candidateFragment.lastMftIndex == -1) {
                        candidateFragment = f;
                        bestGap = 1;
                    } else if (std::llabs(f.firstSec - last.firstSec) <
                               std::llabs(candidateFragment.firstSec - last.firstSec)) {
                        candidateFragment = f;
                    }
                }
                continue;
            }
            const qint64 gap = qint64(f.firstMftIndex) - last.lastMftIndex;
            if (gap > 1 && gap < bestGap && f.firstSec > r.partitionStartSector &&
                CheckRunSignature(r, f.sampleList) == 3) {
                candidateFragment = f;
                bestGap = gap;
            }
        }
        if (restart)
            continue;
        if (candidateFragment.lastMftIndex == -1)
            break;
        r.mftFragmentList.append(candidateFragment);
        candidateFragment = MftFragment();
        candidateFragment.lastMftIndex = -1;
    }
}

bool BuildBirTree::placeByMftRuns(NtfsPartitionInfo& r)
{
    const MftFragment s = r.mftFragmentList.first();
    if (s.firstMftIndex != 0)
        return false;
    const MftRecordInfo mft = readRecord(r, s.firstSec);
    if (mft.mftIndex != 0 || mft.dataRunList.isEmpty())
        return false;
    // The sector scan finds records by their first sector: one that straddles
    // two runs is never found (record 0 aside), a run of fewer than 4 records
    // gives way to the next, and a record is found only where the scan sees
    // it. Record 0's runs place the fragments as far as the disk bears them
    // out; the found fragments are searched from there on.
    const QList<MftFragment> byRuns = ntfs::FragmentsFromMftRuns(mft.dataRunList, s.firstSec, r.secPerCluster);
    QList<MftFragment> own = r.mftFragmentList;
    // Records found on past record 0's first run, where its runs put the run
    // that joined it elsewhere, are old copies left behind by a move.
    if (own.size() > 1 && !byRuns.isEmpty() && !ntfs::IsStraddlingFragment(s) && byRuns.first().firstSec == s.firstSec
        && byRuns.first().lastMftIndex < s.lastMftIndex)
        own.first() = byRuns.first();
    for (const MftFragment& f : own) {
        const qint64 end = ntfs::IsStraddlingFragment(f) ? ntfs::RecordTailSector(byRuns, f.firstSec)
                                                         : ntfs::RecordSectorFromFragments(byRuns, f.lastMftIndex);
        if (end != f.lastSec)
            return false;
    }
    // A run whose sectors fail to read is kept where record 0 puts it: its
    // records are counted unread by the build and read again by the copy.
    const int agreed = ntfs::AgreeingFragments(
        byRuns, [&](const MftFragment& f) { return foundRunThere(f, own); },
        [&](qint32 record, qint64 sector) {
            bool wasRead = false;
            const qint32 at = readRecord(r, sector, &wasRead).mftIndex;
            if (!wasRead)
                return ntfs::RecordAtPlace::Unread;
            return at == record ? ntfs::RecordAtPlace::Holds : ntfs::RecordAtPlace::Other;
        });
    if (agreed == 0)
        return false;
    QList<MftFragment> placed = byRuns.mid(0, agreed);
    // Where the runs go wrong past the agreed ones (at a record that straddles
    // two runs, or at a run's first record), the run found beginning with the
    // next record takes the wrong run's place.
    const int after = foundRunAfterAgreedRuns(byRuns, agreed);
    if (after >= 0 && CheckRunSignature(r, Public::mftFragmentList.at(after).sampleList) >= 1)
        placed += ntfs::PlacedByFoundRun(byRuns.at(agreed), Public::mftFragmentList.takeAt(after));
    r.mftFragmentList = placed;
    for (int v = 0; v < Public::mftFragmentList.size();) {
        const MftFragment& f = Public::mftFragmentList[v];
        if (ntfs::RecordSectorFromFragments(placed, f.firstMftIndex) == f.firstSec)
            Public::mftFragmentList.removeAt(v);
        else
            ++v;
    }
    return agreed == byRuns.size();
}

int BuildBirTree::runGoingOnFromRecordZero(const MftFragment& f)
{
    if (f.firstMftIndex != 0)
        return -1;
    if (ntfs::IsStraddlingFragment(f))
        return ntfs::RunAfterStraddlingRecordZero(Public::mftFragmentList, f, kStartSpan);
    const ntfs::RecordHead mft = readRecordAlone(f, f.firstSec);
    if (mft.mftIndex != 0 || !mft.fileName.contains(QLatin1String("MFT"), Qt::CaseInsensitive))
        return -1;
    const int placed = foundRunPlacedByRuns(mft.dataRunList, f, Public::mftFragmentList);
    if (placed >= 0)
        return placed;
    const QList<MftFragment> pastFirst = ntfs::FragmentsPastFirstRun(mft.dataRunList, f);
    const int after = pastFirst.isEmpty() ? -1 : foundRunAfterAgreedRuns(pastFirst, 1);
    if (after >= 0 && Public::mftFragmentList.at(after).lastMftIndex > kStartSpan)
        return after;
    // A short first run told from the mirror: the found run that takes the
    // place of the runs past it.
    const qint32 spc = mirrorPairClusterSize(f);
    if (spc == 0)
        return -1;
    const QList<MftFragment> byRuns = ntfs::FragmentsFromMftRuns(mft.dataRunList, f.firstSec, spc);
    const int next = foundRunAfterAgreedRuns(byRuns, 1);
    return next >= 0 && Public::mftFragmentList.at(next).lastMftIndex > kStartSpan ? next : -1;
}

qint32 BuildBirTree::firstRunGoesOnByRuns(const MftFragment& f)
{
    if (f.firstMftIndex != 0 || ntfs::IsStraddlingFragment(f))
        return 0;
    const ntfs::RecordHead mft = readRecordAlone(f, f.firstSec);
    if (mft.mftIndex != 0 || mft.fileName != QLatin1String("$MFT") || mft.dataRunList.size() < 2)
        return 0;
    NtfsPartitionInfo p;
    // The smallest cluster size whose later runs hold records where they put them.
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        p.secPerCluster = spc;
        p.partitionStartSector = f.firstSec - qint64(spc) * mft.dataRunList.first().lcn;
        p.mftStartSec = f.firstSec;
        p.mftFragmentList = ntfs::FragmentsFromMftRuns(mft.dataRunList, f.firstSec, spc);
        if (p.partitionStartSector < 0 || !ntfs::FirstRunCovers(p.mftFragmentList, f))
            continue;
        const int agreed = ntfs::AgreeingFragments(
            p.mftFragmentList, [&](const MftFragment& g) { return foundRunThere(g, {}); },
            [&](qint32 record, qint64 sector) { return readRecord(p, sector).mftIndex == record; });
        if (ntfs::AgreedPastFirstRun(p.mftFragmentList, agreed))
            return spc;
    }
    return 0;
}

qint32 BuildBirTree::mirrorPairClusterSize(const MftFragment& f)
{
    // The mirror holds records 0-3; the $MFT's first run needs records 0 and
    // 1 of its own, and may hold fewer than the mirror.
    constexpr qint32 kMirrorLast = 3;
    if (f.firstMftIndex != 0 || f.lastMftIndex < 1 || ntfs::IsStraddlingFragment(f))
        return 0;
    const ntfs::RecordHead mft = readRecordAlone(f, f.firstSec);
    const ntfs::RecordHead mirr = readRecordAlone(f, f.firstSec + 2);
    if (mft.mftIndex != 0 || mft.fileName != QLatin1String("$MFT") || mft.dataRunList.isEmpty()
        || mirr.mftIndex != 1 || mirr.fileName != QLatin1String("$MFTMirr") || mirr.dataRunList.isEmpty())
        return 0;
    for (const MftFragment& g : mirrorCandidates(f, mft.dataRunList.first().lcn, mirr.dataRunList.first().lcn)) {
        if (g.firstMftIndex != 0 || g.lastMftIndex != kMirrorLast || g.firstSec == f.firstSec)
            continue;
        const qint32 spc = ntfs::MirrorPairClusterSize(f.firstSec, g.firstSec, mft.dataRunList.first().lcn,
                                                       mirr.dataRunList.first().lcn);
        if (spc == 0)
            continue;
        if (readRecordAlone(g, g.firstSec).fileName == QLatin1String("$MFT"))
            return spc;
    }
    return 0;
}

QList<MftFragment> BuildBirTree::mirrorCandidates(const MftFragment& f, qint64 mftLcn, qint64 mirrLcn)
{
    if (!m_mirrorRuns)
        return Public::mftFragmentList;
    // Only the runs at the sectors the cluster sizes allow, in the list's order.
    QMap<int, MftFragment> byIndex;
    for (qint64 at : ntfs::MirrorPairSectors(f.firstSec, mftLcn, mirrLcn)) {
        for (const MftFragment& g : m_mirrorRuns->values(at)) {
            const int i = indexOfFoundRun(Public::mftFragmentList, g);
            if (i >= 0)
                byIndex.insert(i, g);
        }
    }
    return byIndex.values();
}

bool BuildBirTree::placedByRecordZero(const MftFragment& f, int index)
{
    return foundRunPlacedByRuns(readRecordAlone(f, f.firstSec).dataRunList, f, Public::mftFragmentList) == index;
}

// ---- Reading and linking ---------------------------------------------------

qint64 BuildBirTree::CountMftRecords()
{
    qint64 total = 0;
    for (const NtfsPartitionInfo& p : Public::DbrList_NTFS) {
        if (!p.mftFragmentList.isEmpty())
            total += p.mftFragmentList.last().lastMftIndex;
    }
    return total;
}

bool BuildBirTree::handleReadError(quint32 code, qint64 sector)
{
    if (IsBenign(code))
        return false;
    gui::AddScanErrorRow(static_cast<int>(code), sector);
    qDebug() << "errorCode" << code << sector;
    if (diskdrop::IsDropCode(code))
        qDebug() << "构建目录树NTFS====" << Public::ignoreDroppedTips.load();
    // The caller holds the gate.
    return diskdrop::WaitForDiskBack(Public::buildTreeMutex, diskdrop::TreeBuild, code, true);
}

quint32 BuildBirTree::readBatch(qint64 sector, int records)
{
    for (int attempt = 0;; ++attempt) {
        Public::buildTreeMutex.take();
        const SectorReadResult r = reader().read(sector, Public::mftBatchBuffer, records * ntfs::kRecordSize);
        const quint32 code = ReadErrorCode(r);
        const bool ok = r.ok();
        // A lost disk is reported here; any other failure is reported by the
        // record-by-record read that follows.
        const bool waited = !ok && diskdrop::IsDropCode(code) && handleReadError(code, sector);
        Public::buildTreeMutex.give();
        if (ok)
            return 0;
        // After a lost disk came back the batch is read again.
        if (!waited || Public::TreeBuildStopRequested() || attempt >= kMaxRecordRetries)
            return code;
    }
}

bool BuildBirTree::readRecordsOneByOne(qint64 batchSector, int records, QList<int>& failedRecords)
{
    QList<qint64> failed;
    quint32 firstCode = 0;
    for (int j = 0; j < records; ++j) {
        const qint64 s = batchSector + 2 * j;
        unsigned char* record = Public::mftBatchBuffer + ntfs::kRecordSize * j;
        for (int attempt = 0;; ++attempt) {
            Public::buildTreeMutex.take();
            const SectorReadResult r = reader().read(s, record, ntfs::kRecordSize);
            const quint32 code = ReadErrorCode(r);
            const bool ok = r.ok();
            const bool waited = !ok && diskdrop::IsDropCode(code) && handleReadError(code, s);
            Public::buildTreeMutex.give();
            if (ok)
                break;
            if (waited && !Public::TreeBuildStopRequested() && attempt < kMaxRecordRetries)
                continue;
            if (diskdrop::IsDropCode(code))
                return false;  // the disk is gone: its row is made, the rest of the batch is lost
            std::memset(record, 0, ntfs::kRecordSize);
            failed.append(s);
            failedRecords.append(j);
            if (firstCode == 0)
                firstCode = code;
            break;
        }
    }
    if (!failed.isEmpty()) {
        gui::AddScanErrorRow(static_cast<int>(firstCode), SectorRangesText(failed, 2));
        qDebug() << "errorCode" << firstCode << failed.first() << "records lost:" << failed.size();
    }
    return true;
}

namespace {

ntfs::RecordHead HeadOf(MftRecordInfo&& info)
{
    ntfs::RecordHead head;
    head.mftIndex = info.mftIndex;
    head.fileName = std::move(info.fileName);
    head.dataRunList = std::move(info.dataRunList);
    return head;
}

}  // namespace

ntfs::RecordHead BuildBirTree::readRecordAlone(const MftFragment& f, qint64 sector)
{
    const ntfs::RecordHeadKey key(f, sector);
    ntfs::RecordHead head;
    if (m_recordsAlone && m_recordsAlone->find(key, &head))
        return head;
    NtfsPartitionInfo p;
    p.mftFragmentList = {f};
    // Record 1 is asked for right after record 0 (is it the mirror's?): one
    // read brings both. Where that read fails, each is read on its own
    // through the error rule.
    if (m_recordsAlone && sector == f.firstSec && f.firstMftIndex == 0 && f.lastMftIndex >= 1
        && !ntfs::IsStraddlingFragment(f)) {
        quint8 pair[2 * ntfs::kRecordSize];
        Public::buildTreeMutex.take();
        const bool ok = reader().read(sector, pair, sizeof pair).ok();
        Public::buildTreeMutex.give();
        if (ok) {
            m_recordsAlone->keep({f, sector + 2}, HeadOf(parseRecordRead(p, sector + 2, pair + ntfs::kRecordSize)));
            head = HeadOf(parseRecordRead(p, sector, pair));
            m_recordsAlone->keep(key, head);
            return head;
        }
    }
    bool wasRead = false;
    head = HeadOf(readRecord(p, sector, &wasRead));
    if (m_recordsAlone && wasRead)
        m_recordsAlone->keep(key, head);
    return head;
}

MftRecordInfo BuildBirTree::parseRecordRead(const NtfsPartitionInfo& partition, qint64 sector, quint8* buffer)
{
    MftRecordInfo info;
    ntfs::MendStraddlingRecords(reader(), partition.mftFragmentList, sector, 1, buffer);
    ntfs::ParseRecordWithExtensions(reader(), GeometryOf(partition), buffer, ntfs::kRecordSize, info, nullptr,
                                    ntfs::RecordAtSector(partition.mftFragmentList, sector));
    info.recordSec = sector;
    return info;
}

MftRecordInfo BuildBirTree::readRecord(const NtfsPartitionInfo& partition, qint64 sector, bool* wasRead)
{
    if (wasRead)
        *wasRead = false;
    MftRecordInfo info;
    info.recordSec = sector;
    quint8 buffer[ntfs::kRecordSize];
    for (int attempt = 0;; ++attempt) {
        Public::buildTreeMutex.take();
        const SectorReadResult r = reader().read(sector, buffer, ntfs::kRecordSize);
        const bool ok = r.ok();
        const quint32 code = ReadErrorCode(r);
        const bool waited = !ok && handleReadError(code, sector);
        Public::buildTreeMutex.give();
        if (ok) {
            if (wasRead)
                *wasRead = true;
            return parseRecordRead(partition, sector, buffer);
        }
        if (!waited || attempt >= kMaxRecordRetries) {
            info = MftRecordInfo();
            info.recordSec = sector;
            return info;
        }
    }
}

bool BuildBirTree::buildPartition(int index)
{
    NtfsPartitionInfo& p = Public::DbrList_NTFS[index];
    Public::curNtfsPartition = p;
    p.lostDirList.clear();
    p.keptNames.reset();
    p.scannedNames.reset();
    p.unreadRecords.clear();
    tempFileList.clear();
    if (p.mftFragmentList.isEmpty())
        return true;
    // Whatever size the boot sector or the $MFT runs claim, the records lie
    // on the disk, two sectors each: that caps the node array.
    const qint64 capacity = ntfs::RecordCapacityOnDisk(p, diskSectors());
    if (capacity == 0)
        return true;
    const qint32 last = ntfs::LastNodeRecord(p, qMax<qint64>(capacity, 0));
    if (last < 0)
        return true;
    if (qint64(last) + 1 >= ntfs::kMaxRecords) {
        // More records than one node array holds: the build goes on with the
        // first ones and says so.
        qDebug() << "NTFS partition" << p.partitionStartSector << "has more records than" << ntfs::kMaxRecords;
        gui::AddScanErrorRow(kOutOfMemory, p.partitionStartSector);
    }
    Status(QStringLiteral("分区%1_%2初始化。。。").arg(p.partitionStartSector).arg(last + 3));
    ntfs::InitNodeArray(p, capacity);
    const ntfs::MftGeometry geometry = GeometryOf(p);
    ntfs::NodeLinker linker(p);
    // The names are kept for the copy, which may meet a record it cannot
    // read again; a listing may ask for the records' times too.
    const ntfs::KeptNames keptMode = ntfs::KeptRecordNames();
    std::shared_ptr<ntfs::RecordNames> kept;
    try {
        kept = std::make_shared<ntfs::RecordNames>(last + 1, keptMode == ntfs::KeptNames::NamesAndTimes);
    } catch (const std::bad_alloc&) {
        // Without room for them the tree is still built; only a listing needs them.
        if (keptMode != ntfs::KeptNames::None)
            throw;
    }

    for (const MftFragment& f : p.mftFragmentList) {
        if (f.lastMftIndex < f.firstMftIndex || f.firstMftIndex < 0 || f.firstMftIndex > last)
            continue;
        // Records past the node array are never linked: do not read them.
        const qint64 records = qMin<qint64>(f.lastMftIndex, last) - f.firstMftIndex + 1;
        const qint64 batches = (records + kBatchRecords - 1) / kBatchRecords;
        for (qint64 b = 0; b < batches; ++b) {
            if (Public::TreeBuildStopRequested())
                return false;
            const qint64 batchSector = f.firstSec + kBatchSectors * b;
            // Only the records of the run are read, not a whole batch past its end.
            const int inBatch = static_cast<int>(qMin<qint64>(kBatchRecords, records - kBatchRecords * b));
            const quint32 code = readBatch(batchSector, inBatch);
            const qint64 batchFirst = f.firstMftIndex + kBatchRecords * b;
            // A batch that cannot be read whole is read record by record, so
            // an unreadable sector loses only the records on it. The records
            // lost are kept by number, for the copy to read again.
            QList<int> failed;
            if (code != 0 && (diskdrop::IsDropCode(code) || !readRecordsOneByOne(batchSector, inBatch, failed))) {
                ntfs::AddRecordRun(p.unreadRecords, qint32(batchFirst), inBatch);
                for (int j = 0; j < kBatchRecords; ++j)
                    addProgress();
                continue;
            }
            for (int j : failed)
                ntfs::AddRecordRun(p.unreadRecords, qint32(batchFirst + j), 1);
            // A record that straddles two runs was read with the wrong second half.
            ntfs::MendStraddlingRecords(reader(), p.mftFragmentList, batchSector, inBatch, Public::mftBatchBuffer);
            for (int j = 0; j < kBatchRecords; ++j) {
                const qint64 r = f.firstMftIndex + kBatchRecords * b + j;
                if (r == ntfs::kRootRecord)
                    continue;
                addProgress();
                const qint64 s = f.firstSec + 2 * (r - f.firstMftIndex);
                if (j % kStatusEvery == 0)
                    Status(QStringLiteral("正在构建NTFS目录树%1_%2，请稍等。。。").arg(p.partitionStartSector).arg(s));
                if (r > f.lastMftIndex)
                    break;
                if (j >= inBatch)
                    continue;  // past the node array: not read
                quint8 buffer[ntfs::kRecordSize];
                std::memcpy(buffer, Public::mftBatchBuffer + ntfs::kRecordSize * j, ntfs::kRecordSize);
                MftRecordInfo info;
                const ntfs::ParseResult parsed =
                    ntfs::ParseRecordWithExtensions(reader(), geometry, buffer, ntfs::kRecordSize, info, nullptr, r);
                info.recordSec = s;
                if (info.fileName.size() <= 49 && !info.fileName.isEmpty())
                    Public::scanFileName.offer(info.fileName);
                if (r > last)
                    continue;
                if (info.mftIndex == r && ntfs::KnownOnlyInPart(parsed, info)) {
                    // Its list or an extension record failed: kept by number
                    // with the records that failed, for the copy to read whole.
                    ntfs::AddRecordRun(p.unreadRecords, qint32(r), 1);
                    continue;
                }
                // Records of names alone that failed: the record is linked
                // under the names read, and the copy reads them again for
                // the others.
                if (info.mftIndex == r)
                    for (qint64 e : parsed.unreadNameRecords)
                        if (e >= ntfs::kFirstUserRecord && e <= last)
                            ntfs::AddRecordRun(p.unreadRecords, qint32(e), 1);
                if (kept)
                    kept->keep(static_cast<qint32>(r), info);
                if (info.mftIndex != r)
                    continue;
                curNode.flags = info.recordFlags;
                curNode.fileSize = info.fileSize;
                curNode.nameLength = static_cast<quint16>(info.fileName.size());
                linker.addRecord(static_cast<qint32>(r), info);
            }
        }
    }
    qDebug() << "开始读取tempFileList";
    if (keptMode != ntfs::KeptNames::None)
        p.keptNames = kept;
    p.scannedNames = kept;
    if (!linker.finish(&Public::TreeBuildStopRequested))
        return false;
    // Copied once the links are made: sharing the node array while the
    // linker writes it would copy the whole array on its first write.
    Public::curNtfsPartition = p;
    qDebug() << "buildDirTree结束";
    return true;
}

void BuildBirTree::buildDirTree()
{
    Public::buildProgress = 0;
    const qint64 total = CountMftRecords();
    Public::buildTreeProgress = static_cast<qint32>(qMin<qint64>(total, INT32_MAX));
    Status(QStringLiteral("正在构建目录树，请稍等。。。"));
    if (total == 0)
        return;
    gui::SetRange(Public::buildDirTreeProgressBar, 0, static_cast<int>(qMin<qint64>(total, INT32_MAX)));
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i) {
        bool stopped = false;
        try {
            stopped = !buildPartition(i);
        } catch (const std::bad_alloc&) {
            // This partition's nodes did not fit in memory: it ends with an
            // error row and no tree; the others are still built.
            NtfsPartitionInfo& p = Public::DbrList_NTFS[i];
            qDebug() << "NTFS partition" << p.partitionStartSector << "out of memory";
            p.fileNodeList = QVector<NtfsFileNode>();
            p.lostDirList.clear();
            p.keptNames.reset();
            p.scannedNames.reset();
            p.unreadRecords.clear();
            tempFileList.clear();
            Public::curNtfsPartition = NtfsPartitionInfo();
            gui::AddScanErrorRow(kOutOfMemory, p.partitionStartSector);
        }
        if (stopped)
            return;  // stopped: the partitions behind keep their lists
    }
    Public::buildProgress = static_cast<qint32>(qMin<qint64>(total, kProgressCeiling));
}

// ---- Item tree -------------------------------------------------------------

void BuildBirTree::showDirTree()
{
    for (int i = 0; i < Public::DbrList_NTFS.size(); ++i) {
        const NtfsPartitionInfo p = Public::DbrList_NTFS[i];
        const int n = p.fileNodeList.size();
        if (p.fsType != QLatin1String("NTFS") || p.mftFragmentList.isEmpty() || n <= 17)
            continue;
        Public::curNtfsPartition = p;
        const qint32 last = n - 3;

        const qint64 s3 = Public::MftIndexToSector(i, 3);
        qDebug() << "mftSec" << s3;
        QString name = readRecord(p, s3).volumeName;
        if (name.trimmed().isEmpty())
            name = QStringLiteral("Ntfs分区");

        gui::PendingRow pending;
        pending.uniqueBaseName = name;
        rows::RowIcons icons;
        QStandardItem* top = TextItem(name);
        Status(QStringLiteral("正在构建分区目录树%1/%2").arg(i + 1).arg(Public::DbrList_NTFS.size()));
        rows::MakeCheckable(top, rows::RowKind::Partition);
        top->setForeground(QBrush(Public::partitionUncheckedColor));
        pending.row = Row(top);
        SetCell(pending.row, 3, NumberItem(p.partitionStartSector, true));
        SetCell(pending.row, 8, TextItem(QStringLiteral("NTFS")));
        SetCell(pending.row, 9, TextItem(QString::number(i)));
        icons.add(top, rows::RowKind::Partition);

        // The meta folder.
        QStandardItem* meta = TextItem(QStringLiteral("元文件"));
        rows::MakeCheckable(meta, rows::RowKind::Folder);
        meta->setForeground(QBrush(Public::hiddenColor));
        meta->appendRow(TextItem());
        QList<QStandardItem*> metaRow = Row(meta);
        SetCell(metaRow, 4, TextItem(QString::number(ntfs::MetaNodeIndex(last))));
        top->appendRow(metaRow);
        icons.add(meta, rows::RowKind::Folder);
        if (Public::showHideFile == 0) {
            meta->setData(QVariant(), Qt::CheckStateRole);
            pending.marks.append({meta, true, gui::PendingRow::ListKind::Hidden});
        }

        // The root's entries.
        for (qint32 k : p.fileNodeList[ntfs::kRootRecord].childIndexList) {
            const qint64 sector = ntfs::RecordSectorFromFragments(p.mftFragmentList, k);
            const MftRecordInfo rec = sector < 0 ? MftRecordInfo() : readRecord(p, sector);
            QList<QStandardItem*> row = ntfs::EntryRow(p, rec, icons);
            QStandardItem* item = row[0];
            if (rec.hidden && Public::showHideFile == 0) {
                item->setData(QVariant(), Qt::CheckStateRole);
                pending.marks.append({item, true, gui::PendingRow::ListKind::Hidden});
            }
            if (ntfs::IsDeletedFlags(rec.recordFlags) && Public::showDelFile == 0) {
                item->setData(QVariant(), Qt::CheckStateRole);
                pending.marks.append({item, true, gui::PendingRow::ListKind::Deleted});
            }
            top->appendRow(row);
        }

        // Records whose parent is lost.
        if (ntfs::HasLostRecords(p)) {
            QStandardItem* lost = TextItem(QStringLiteral("找不到路径的文件"));
            rows::MakeCheckable(lost, rows::RowKind::Folder);
            lost->setForeground(QBrush(Public::deletedColor));
            lost->appendRow(TextItem());
            QList<QStandardItem*> lostRow = Row(lost);
            SetCell(lostRow, 4, TextItem(QString::number(ntfs::LostNodeIndex(last))));
            top->appendRow(lostRow);
            icons.add(lost, rows::RowKind::Folder);
            if (Public::showDelFile == 0) {
                lost->setData(QVariant(), Qt::CheckStateRole);
                pending.marks.append({lost, true, gui::PendingRow::ListKind::Deleted});
            }
        }
        // Icons come from the icon provider, which lives on the GUI thread.
        pending.onGuiThread = [icons] { icons.apply(); };
        gui::AppendPartitionRow(std::move(pending));
    }
}

