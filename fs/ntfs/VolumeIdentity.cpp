#include "fs/ntfs/VolumeIdentity.h"

#include "core/BootSectors.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"

#include <QHash>
#include <QPair>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace ntfs {

namespace {

constexpr int kSectorBytes = 512;
constexpr qint64 kSectorsPerRecord = 2;
// The $MFT's mirror holds records 0 to 3.
constexpr int kMirrorRecords = 4;
constexpr qint64 kMirrorRecordNumber = 1;
constexpr qint64 kBootRecordNumber = 7;
// The boot sector's parameter block and serial number: what a backup repeats
// whatever boot code it carries.
constexpr int kBpbFirst = 0x0B;
constexpr int kBpbEnd = 0x50;

// The sector of cluster lcn of a volume at start; -1 when it lies before
// the disk or past any sector number.
qint64 ClusterSector(qint64 start, qint64 lcn, qint32 spc)
{
    if (start < 0 || lcn < 0 || !disks::IsValidSecPerCluster(spc))
        return -1;
    const qint64 max = std::numeric_limits<qint64>::max();
    if (lcn > (max - start) / spc)
        return -1;
    return start + lcn * spc;
}

// Record `number` of bytes (one record, a copy is fixed up) with that number
// in its header and no base record; its info in out.
bool ParsesAs(const quint8* record, qint64 number, MftRecordInfo* out)
{
    quint8 bytes[kRecordSize];
    std::memcpy(bytes, record, kRecordSize);
    MftRecordInfo info;
    RecordParseOptions options;
    options.place = number;
    if (!ParseRecord(bytes, kRecordSize, info, options).ok() || info.mftIndex != number || info.baseMftIndex >= 0)
        return false;
    if (out)
        *out = info;
    return true;
}

// Record `number` of the volume where its fragments put it, both halves.
bool ReadOwnRecord(const QList<MftFragment>& fragments, qint64 number, const SectorsRead& read, quint8* record)
{
    const qint64 head = RecordSectorFromFragments(fragments, number);
    if (head < 0 || !read(head, record, 1))
        return false;
    return read(RecordTailSector(fragments, head), record + kSectorBytes, 1);
}

// The first cluster of a record's unnamed $DATA, -1 when it has none.
qint64 FirstLcn(const MftRecordInfo& info)
{
    if (info.dataRunList.isEmpty() || info.dataRunList.first().sparse || info.dataRunList.first().lcn < 0)
        return -1;
    return info.dataRunList.first().lcn;
}

// The boot sector `boot` names the volume's $MFT start, read from start.
bool NamesMft(const quint8* boot, const NtfsPartitionInfo& v, qint64 start)
{
    const disks::NtfsBootSector b = disks::ParseNtfsBootSector(boot, kSectorBytes);
    return b.status == disks::ParseStatus::Ok && b.secPerCluster == v.secPerCluster
        && ClusterSector(start, b.mftCluster, b.secPerCluster) == v.mftStartSec;
}

// The lowest record number past 0 the fragments hold; -1 when none.
qint64 FirstRecordPastZero(const QList<MftFragment>& fragments)
{
    qint64 first = -1;
    for (const MftFragment& f : fragments) {
        if (f.lastMftIndex < 1 || f.lastMftIndex < f.firstMftIndex)
            continue;
        const qint64 k = qMax<qint64>(1, f.firstMftIndex);
        if (first < 0 || k < first)
            first = k;
    }
    return first;
}

void GatherZero(const NtfsPartitionInfo& v, const SectorsRead& read, PlaceEvidence* e, qint64* zeroSec)
{
    const QList<MftFragment>& frags = v.mftFragmentList;
    const bool held = !frags.isEmpty() && frags.first().firstMftIndex == 0;
    *zeroSec = held ? frags.first().firstSec : v.mftStartSec;
    quint8 record[kRecordSize] = {};
    if (*zeroSec < 0 || !read(*zeroSec, record, 1))
        return;
    // A second half that does not read leaves the first to speak alone.
    if (!read(RecordTailSector(frags, *zeroSec), record + kSectorBytes, 1))
        std::memset(record + kSectorBytes, 0, kSectorBytes);
    const QList<DataRun> runs = RecordZeroRuns(record);
    if (runs.isEmpty())
        return;
    const qint64 lcn0 = runs.first().sparse ? -1 : runs.first().lcn;
    e->zeroByOwnRun = lcn0 >= 0 && ClusterSector(v.partitionStartSector, lcn0, v.secPerCluster) == *zeroSec;
    const qint64 k = FirstRecordPastZero(frags);
    if (k >= 0) {
        const QList<MftFragment> byRuns = FragmentsFromMftRuns(runs, *zeroSec, v.secPerCluster);
        e->zeroDisowns = RecordSectorFromFragments(byRuns, k) != RecordSectorFromFragments(frags, k);
    }
}

void GatherMirror(const NtfsPartitionInfo& v, const SectorsRead& read, qint64 zeroSec, PlaceEvidence* e)
{
    quint8 record[kRecordSize];
    MftRecordInfo info;
    if (!ReadOwnRecord(v.mftFragmentList, kMirrorRecordNumber, read, record)
        || !ParsesAs(record, kMirrorRecordNumber, &info) || info.fileName != QLatin1String("$MFTMirr")
        || FirstLcn(info) < 0)
        return;
    e->mirrorRecordRead = true;
    const qint64 at = ClusterSector(v.partitionStartSector, FirstLcn(info), v.secPerCluster);
    quint8 mirror[kMirrorRecords * kRecordSize];
    if (at < 0 || !read(at, mirror, kMirrorRecords * int(kSectorsPerRecord)))
        return;
    bool copies = true;
    for (int k = 0; copies && k < kMirrorRecords; ++k)
        copies = ParsesAs(mirror + k * kRecordSize, k, nullptr);
    e->mirrorHoldsCopies = copies;
    const qint64 lcn0 = RecordZeroFirstLcn(mirror);
    e->zeroByMirror = lcn0 >= 0 && ClusterSector(v.partitionStartSector, lcn0, v.secPerCluster) == zeroSec;
}

void GatherBoot(const NtfsPartitionInfo& v, const SectorsRead& read, PlaceEvidence* e)
{
    quint8 record[kRecordSize];
    MftRecordInfo info;
    if (ReadOwnRecord(v.mftFragmentList, kBootRecordNumber, read, record)
        && ParsesAs(record, kBootRecordNumber, &info) && info.fileName == QLatin1String("$Boot")
        && FirstLcn(info) >= 0) {
        e->bootRecordRead = true;
        const qint64 at = ClusterSector(v.partitionStartSector, FirstLcn(info), v.secPerCluster);
        quint8 boot[kSectorBytes];
        e->bootNamesMft = at >= 0 && read(at, boot, 1) && NamesMft(boot, v, v.partitionStartSector);
    }
    // The main boot sector and its backup in the volume's last sector.
    quint8 main[kSectorBytes];
    quint8 backup[kSectorBytes];
    if (v.partitionStartSector < 0 || !read(v.partitionStartSector, main, 1)
        || !NamesMft(main, v, v.partitionStartSector))
        return;
    const disks::NtfsBootSector b = disks::ParseNtfsBootSector(main, kSectorBytes);
    if (b.totalSectors <= 0 || b.totalSectors > std::numeric_limits<qint64>::max() - v.partitionStartSector)
        return;
    e->bootAndBackup = read(v.partitionStartSector + b.totalSectors, backup, 1)
        && std::memcmp(main + kBpbFirst, backup + kBpbFirst, kBpbEnd - kBpbFirst) == 0
        && disks::ParseNtfsBootSector(backup, kSectorBytes).status == disks::ParseStatus::Ok;
}

// Union-find over volume indexes.
int Root(QVector<int>& parent, int i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

struct Span {
    qint64 first;  // sector of the first record past 0 the fragment holds
    qint64 last;
    int volume;
    int fragment;
};

}  // namespace

bool SharesRecordsPastZero(const QList<MftFragment>& a, const QList<MftFragment>& b)
{
    for (const MftFragment& f : a) {
        for (const MftFragment& g : b) {
            const qint64 first = qMax<qint64>(1, qMax(f.firstMftIndex, g.firstMftIndex));
            if (first > qMin(f.lastMftIndex, g.lastMftIndex))
                continue;
            // Both place record `first` on the same sector: the rest they
            // share follows alike, two sectors a record.
            if (f.firstSec + kSectorsPerRecord * (first - f.firstMftIndex)
                == g.firstSec + kSectorsPerRecord * (first - g.firstMftIndex))
                return true;
        }
    }
    return false;
}

StartVerdict VerdictOnStart(const PlaceEvidence& e)
{
    if (e.mirrorHoldsCopies || (e.bootNamesMft && !e.zeroDisowns))
        return StartVerdict::BorneOut;
    return e.mirrorRecordRead || e.bootRecordRead ? StartVerdict::Refuted : StartVerdict::Unknown;
}

PlaceEvidence GatherPlaceEvidence(const NtfsPartitionInfo& v, const SectorsRead& read)
{
    PlaceEvidence e;
    if (!read || v.partitionStartSector < 0 || !disks::IsValidSecPerCluster(v.secPerCluster))
        return e;
    qint64 zeroSec = -1;
    GatherZero(v, read, &e, &zeroSec);
    GatherMirror(v, read, zeroSec, &e);
    GatherBoot(v, read, &e);
    return e;
}

QVector<bool> KeepOnePerRecords(const QList<QList<MftFragment>>& volumes, const std::function<int(int)>& scoreOf)
{
    const int n = volumes.size();
    QVector<bool> keep(n, true);
    // Sectors of the records past 0 each fragment holds, swept by first
    // sector: only fragments whose sectors overlap are compared.
    std::vector<Span> spans;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < volumes.at(i).size(); ++j) {
            const MftFragment& f = volumes.at(i).at(j);
            if (f.lastMftIndex < 1 || f.lastMftIndex < f.firstMftIndex)
                continue;
            const qint64 first = f.firstSec + kSectorsPerRecord * (qMax(1, f.firstMftIndex) - f.firstMftIndex);
            spans.push_back(Span{first, qMax(first, f.lastSec), i, j});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    QVector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<Span> open;
    for (const Span& s : spans) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](const Span& o) { return o.last < s.first; }),
                   open.end());
        for (const Span& o : open) {
            const int a = Root(parent, o.volume);
            const int b = Root(parent, s.volume);
            if (a == b)
                continue;
            if (SharesRecordsPastZero({volumes.at(o.volume).at(o.fragment)}, {volumes.at(s.volume).at(s.fragment)}))
                parent[qMax(a, b)] = qMin(a, b);
        }
        open.push_back(s);
    }
    // Within each group, the best place first; a volume that shares records
    // with one kept before it is dropped.
    QHash<int, QVector<int>> groups;
    for (int i = 0; i < n; ++i)
        groups[Root(parent, i)].append(i);
    for (const QVector<int>& members : groups) {
        if (members.size() < 2)
            continue;
        QVector<QPair<int, int>> ranked;  // {-score, index}
        for (int i : members)
            ranked.append({-scoreOf(i), i});
        std::sort(ranked.begin(), ranked.end());
        QVector<int> kept;
        for (const auto& r : ranked) {
            const int i = r.second;
            const bool shares = std::any_of(kept.begin(), kept.end(), [&](int k) {
                return SharesRecordsPastZero(volumes.at(k), volumes.at(i));
            });
            if (shares)
                keep[i] = false;
            else
                kept.append(i);
        }
    }
    return keep;
}

}  // namespace ntfs
