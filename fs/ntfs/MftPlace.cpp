/*
 * Maps the $MFT's data runs to fragments of 1 KiB records laid over 512-byte sectors, and checks
 * those fragments against the runs a scan found or against records read from their places. The
 * usual path is: FragmentsFromMftRuns builds byRuns, AgreeingFragments counts how many of them
 * from the first on the disk bears out, and FoundRunAfterAgreedRuns with PlacedByFoundRun puts a
 * found run where the run list goes wrong. Record 0 is parsed whole or from its first half alone
 * to get those runs. MendStraddlingRecords rereads second halves that a straight read of
 * consecutive sectors gets wrong.
 */
#include "fs/ntfs/MftPlace.h"

#include "core/BootSectors.h"
#include "core/ByteView.h"
#include "fs/ntfs/MftParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ntfs {

namespace {

// All sector arithmetic here assumes a record is exactly two sectors, so record n of a contiguous
// fragment lies at firstSec + 2 * (n - firstMftIndex).
constexpr qint64 kSectorsPerRecord = 2;
constexpr int kSectorBytes = 512;
// Records of a fragment read to confirm it when the scan found none of them:
// past the 16 a fresh volume writes, the 8 it leaves unwritten and one more.
constexpr qint32 kConfirmReads = 17;
// Record header offsets: the update sequence array's offset, its entry count, and the bytes in
// use.
constexpr int kHdrUsaOffset = 0x04;
constexpr int kHdrUsaCount = 0x06;
constexpr int kHdrBytesInUse = 0x18;
// The $MFT's mirror holds records 0 to 3: a found run of just those may be
// the mirror, never a first run the records found go on from.
constexpr qint32 kMirrorRecords = 4;

}  // namespace

// One shared record is enough to test, since both fragments advance two sectors per record. For
// example, f holds records 10-20 from sector 1000 and g holds 15-30 from sector 1010: first is 15,
// and both place it at sector 1010. With no shared record the answer is false.
bool SamePlace(const MftFragment& f, const MftFragment& g)
{
    const qint64 first = qMax(f.firstMftIndex, g.firstMftIndex);
    if (first > qMin(f.lastMftIndex, g.lastMftIndex))
        return false;
    return f.firstSec + kSectorsPerRecord * (first - f.firstMftIndex)
        == g.firstSec + kSectorsPerRecord * (first - g.firstMftIndex);
}

QList<MftFragment> FragmentsFromMftRuns(const QList<DataRun>& runs, qint64 mftStartSec, qint32 secPerCluster)
{
    QList<MftFragment> fragments;
    if (!disks::IsValidSecPerCluster(secPerCluster) || mftStartSec < 0)
        return fragments;
    // Record numbers must fit the qint32 fields of MftFragment.
    constexpr qint64 kMaxRecord = std::numeric_limits<qint32>::max();
    // Run starts and lengths in sectors; offset: sectors of the $MFT before the run.
    qint64 runStart = mftStartSec;
    qint64 offset = 0;
    // A sector where a record began at the end of the previous run; -1 when none is pending.
    qint64 pendingSector = -1;  // first half of a record the previous run began
    for (int i = 0; i < runs.size(); ++i) {
        const DataRun& run = runs.at(i);
        // The $MFT has no holes: a sparse run ends the list. Counts and
        // deltas are capped by the run-list decoder, so these cannot overflow.
        if (run.clusterCount <= 0 || run.sparse)
            break;
        // Run 0 starts at mftStartSec regardless of its lcn; each later run's lcn is added as a
        // delta from the previous run's start.
        if (i > 0)
            runStart += run.lcn * secPerCluster;
        const qint64 sectors = run.clusterCount * secPerCluster;
        if (runStart < 0)
            break;
        if (pendingSector >= 0) {
            // Its second half is this run's first sector.
            const qint64 record = (offset - 1) / kSectorsPerRecord;
            fragments.append(MftFragment{qint32(record), pendingSector, qint32(record), runStart, {}});
            pendingSector = -1;
        }
        // Records whose first half lies in this run.
        const qint64 first = (offset + 1) / kSectorsPerRecord;
        if (first > kMaxRecord)
            break;
        // Record numbers end at the largest a node list can hold: a run
        // that passes it is cut there.
        const bool cut = (offset + sectors - 1) / kSectorsPerRecord > kMaxRecord;
        const qint64 last = cut ? kMaxRecord : (offset + sectors - 1) / kSectorsPerRecord;
        // For whole fragments lastSec is the first sector of the last record, not its last sector.
        // Trace with a first run of 3 sectors at S: first 0, last 1, record 1 straddles, so whole
        // is 0. That gives fragment {0, S, 0, S}, and pendingSector becomes S+2.
        const qint64 firstSec = runStart + (first * kSectorsPerRecord - offset);
        // True when the last record's second sector would be past this run's end.
        const bool lastStraddles = !cut && last * kSectorsPerRecord + 1 >= offset + sectors;
        const qint64 whole = lastStraddles ? last - 1 : last;
        if (whole >= first)
            fragments.append(MftFragment{qint32(first), firstSec, qint32(whole),
                                         firstSec + kSectorsPerRecord * (whole - first), {}});
        if (cut)
            break;
        // A record whose second half lies in no later run stays pending when the loop ends and is
        // never emitted.
        if (lastStraddles && last >= first)
            pendingSector = firstSec + kSectorsPerRecord * (last - first);
        offset += sectors;
    }
    return fragments;
}

int AgreeingFragments(const QList<MftFragment>& byRuns, const QList<MftFragment>& found,
                      const std::function<bool(qint32 record, qint64 sector)>& holdsRecord)
{
    return AgreeingFragments(
        byRuns,
        [&](const MftFragment& f) {
            // Linear over found for each fragment.
            return std::any_of(found.begin(), found.end(), [&](const MftFragment& g) { return SamePlace(f, g); });
        },
        holdsRecord);
}

// Adapts a yes/no probe so that it never reports Unread. With no holdsRecord, atPlace stays empty
// and only found runs can bear a fragment out.
int AgreeingFragments(const QList<MftFragment>& byRuns, const std::function<bool(const MftFragment& f)>& foundThere,
                      const std::function<bool(qint32 record, qint64 sector)>& holdsRecord)
{
    // Reads that always come back: a fragment is borne out or refuted.
    std::function<RecordAtPlace(qint32, qint64)> atPlace;
    if (holdsRecord)
        atPlace = [&](qint32 record, qint64 sector) {
            return holdsRecord(record, sector) ? RecordAtPlace::Holds : RecordAtPlace::Other;
        };
    return AgreeingFragments(byRuns, foundThere, atPlace);
}

int AgreeingFragments(const QList<MftFragment>& byRuns, const std::function<bool(const MftFragment& f)>& foundThere,
                      const std::function<RecordAtPlace(qint32 record, qint64 sector)>& atPlace)
{
    int agreed = 0;
    // Past agreed: fragments that failed to read, kept once a later one is borne out.
    int unreadUpTo = 0;
    bool refuted = false;
    // Stops at the first refuted fragment, so agreed is always a prefix count.
    for (int i = 0; i < byRuns.size() && !refuted; ++i) {
        const MftFragment& f = byRuns.at(i);
        if (IsStraddlingFragment(f))
            continue;  // decided by the fragment after it
        bool borne = foundThere(f);
        bool anyRead = false;
        // Reads at most 17 records, fewer for a short fragment, and stops at the first one that
        // holds.
        const qint32 reads = qMin<qint64>(kConfirmReads, qint64(f.lastMftIndex) - f.firstMftIndex + 1);
        for (qint32 k = 0; !borne && atPlace && k < reads; ++k) {
            const RecordAtPlace at = atPlace(f.firstMftIndex + k, f.firstSec + kSectorsPerRecord * k);
            borne = at == RecordAtPlace::Holds;
            anyRead = anyRead || at != RecordAtPlace::Unread;
        }
        // Borne fragments also absorb any unread ones before them, since agreed jumps to i + 1.
        if (borne) {
            agreed = i + 1;
            unreadUpTo = agreed;
        } else if (atPlace && reads > 0 && !anyRead && agreed > 0) {
            unreadUpTo = i + 1;
        } else {
            refuted = true;
        }
    }
    // Unread fragments up to the end stand with the ones borne out before them.
    if (!refuted)
        agreed = unreadUpTo;
    // A straddling record at the very end has no fragment after it.
    if (agreed == byRuns.size() - 1 && IsStraddlingFragment(byRuns.last()))
        agreed = byRuns.size();
    // For an empty byRuns this is 0: agreed is 0 while size minus 1 is -1, so last() is never
    // reached.
    return agreed;
}

qint64 FirstRecordAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed)
{
    // agreed must name a fragment past the first; otherwise -1.
    if (agreed <= 0 || agreed >= byRuns.size())
        return -1;
    // The first record the runs place wrongly: a straddling one keeps its
    // first half where the agreed runs put it, so the found run begins after it.
    const MftFragment& s = byRuns.at(agreed);
    return IsStraddlingFragment(s) ? qint64(s.firstMftIndex) + 1 : s.firstMftIndex;
}

bool FoundRunFollowsAgreedRuns(const QList<MftFragment>& byRuns, int agreed, const MftFragment& g)
{
    const qint64 next = FirstRecordAfterAgreedRuns(byRuns, agreed);
    if (next < 0)
        return false;
    const MftFragment& s = byRuns.at(agreed);
    const bool straddles = IsStraddlingFragment(s);
    // g may start up to kMaxFoundGap - 1 records past next, the records between being taken as
    // never written.
    const qint64 gap = qint64(g.firstMftIndex) - next;
    if (gap < 0 || gap >= kMaxFoundGap || g.lastMftIndex < g.firstMftIndex)
        return false;
    // The records it reaches back to (and a straddling record's second
    // half) lie clear of the records the runs place.
    const qint64 from = g.firstSec - kSectorsPerRecord * gap - (straddles ? 1 : 0);
    // g's reach must not cover the straddling record's own first half.
    bool clear = from >= 0 && !(straddles && from <= s.firstSec && s.firstSec <= g.lastSec);
    for (int k = 0; clear && k < agreed; ++k) {
        const MftFragment& a = byRuns.at(k);
        // For a straddling fragment only its first-half sector lies in that run.
        const qint64 aEnd = IsStraddlingFragment(a) ? a.firstSec : a.lastSec + 1;
        clear = g.lastSec < a.firstSec || from > aEnd;
    }
    return clear;
}

int FoundRunAfterAgreedRuns(const QList<MftFragment>& byRuns, int agreed, const QList<MftFragment>& found)
{
    if (FirstRecordAfterAgreedRuns(byRuns, agreed) < 0)
        return -1;
    int best = -1;
    for (int i = 0; i < found.size(); ++i) {
        const MftFragment& g = found.at(i);
        if (!FoundRunFollowsAgreedRuns(byRuns, agreed, g))
            continue;
        const MftFragment* b = best < 0 ? nullptr : &found.at(best);
        // Prefers the lowest first record; on a tie, the run spanning more records.
        if (!b || g.firstMftIndex < b->firstMftIndex
            || (g.firstMftIndex == b->firstMftIndex && g.lastMftIndex - g.firstMftIndex > b->lastMftIndex - b->firstMftIndex))
            best = i;
    }
    return best;
}

int FoundRunAfterStraddlingRecord(const QList<MftFragment>& byRuns, int agreed, const QList<MftFragment>& found)
{
    if (agreed <= 0 || agreed >= byRuns.size() || !IsStraddlingFragment(byRuns.at(agreed)))
        return -1;
    return FoundRunAfterAgreedRuns(byRuns, agreed, found);
}

QList<MftFragment> PlacedByFoundRun(const MftFragment& wrong, const MftFragment& g)
{
    MftFragment next = g;
    const bool straddles = IsStraddlingFragment(wrong);
    // next keeps g's last record and lastSec but starts back at wrong's first record, or one past
    // a straddling one.
    next.firstMftIndex = straddles ? wrong.firstMftIndex + 1 : wrong.firstMftIndex;
    next.firstSec = g.firstSec - kSectorsPerRecord * (qint64(g.firstMftIndex) - next.firstMftIndex);
    if (!straddles)
        return {next};
    MftFragment s = wrong;
    // The straddling record keeps its first half and gets the sector before next as its second
    // half. Example: wrong is record 99 at 800, and g starts with record 103 at 5000. Then next
    // starts with record 100 at 4994, and s is {99, 800, 99, 4993}.
    s.lastSec = next.firstSec - 1;
    return {s, next};
}

QList<MftFragment> FragmentsPastFirstRun(const QList<DataRun>& runs, const MftFragment& f)
{
    // f must start at record 0 and must not be exactly records 0-3, the mirror's span.
    if (f.firstMftIndex != 0 || f.lastMftIndex == kMirrorRecords - 1)
        return {};
    // Laid with one sector per cluster.
    const QList<MftFragment> byRuns = FragmentsFromMftRuns(runs, f.firstSec, 1);
    if (byRuns.size() < 2 || byRuns.first().firstMftIndex != 0 || byRuns.first().lastMftIndex < f.lastMftIndex
        || byRuns.first().firstSec != f.firstSec || IsStraddlingFragment(byRuns.first()))
        return {};
    return byRuns;
}

int FoundRunAfterFirstRun(const QList<DataRun>& runs, const MftFragment& f, const QList<MftFragment>& found,
                          qint32 minSpan)
{
    const QList<MftFragment> byRuns = FragmentsPastFirstRun(runs, f);
    if (byRuns.isEmpty())
        return -1;
    const int next = FoundRunAfterAgreedRuns(byRuns, 1, found);
    // The check is on the found run's last record number compared with minSpan.
    return next >= 0 && found.at(next).lastMftIndex > minSpan ? next : -1;
}

bool FoundRunGoesOnAfterFirstRun(const QList<DataRun>& runs, const MftFragment& f, const QList<MftFragment>& found,
                                 qint32 minSpan)
{
    return FoundRunAfterFirstRun(runs, f, found, minSpan) >= 0;
}

bool FirstRunBorneOutByZero(const QList<MftFragment>& byRuns, const MftFragment& zero)
{
    if (byRuns.isEmpty())
        return false;
    const MftFragment& first = byRuns.first();
    // False only when the first run holds records 0 and 1 but zero is a whole fragment that ends
    // at record 0. A straddling zero always passes.
    return !(first.firstMftIndex == 0 && first.lastMftIndex >= 1 && !IsStraddlingFragment(zero)
             && zero.lastMftIndex < 1);
}

int FoundRunPlacedByRuns(const QList<DataRun>& runs, const MftFragment& zero, const QList<MftFragment>& found,
                         qint32 minSpan, qint32* secPerCluster)
{
    if (zero.firstMftIndex != 0)
        return -1;
    // Cluster sizes are tried smallest first: 1, 2, 4 … 128 sectors.
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        const QList<MftFragment> byRuns = FragmentsFromMftRuns(runs, zero.firstSec, spc);
        if (byRuns.isEmpty() || byRuns.first().firstSec != zero.firstSec)
            continue;
        if (!FirstRunBorneOutByZero(byRuns, zero))
            continue;
        for (int i = 0; i < found.size(); ++i) {
            const MftFragment& g = found.at(i);
            // Skips candidates spanning minSpan records or fewer, candidates starting at record 0,
            // and candidates whose sectors reach into zero's.
            if (qint64(g.lastMftIndex) - g.firstMftIndex <= minSpan || g.firstMftIndex <= 0
                || !(g.lastSec < zero.firstSec || g.firstSec > zero.lastSec))
                continue;
            // Both ends of g must land where byRuns puts those record numbers.
            if (RecordSectorFromFragments(byRuns, g.firstMftIndex) == g.firstSec
                && RecordSectorFromFragments(byRuns, g.lastMftIndex) == g.lastSec) {
                // The cluster size is written only when a pointer is given.
                if (secPerCluster)
                    *secPerCluster = spc;
                return i;
            }
        }
    }
    return -1;
}

bool FirstRunCovers(const QList<MftFragment>& byRuns, const MftFragment& f)
{
    // f must be a whole run from record 0 holding more than the mirror's four records, and byRuns
    // must name a second fragment.
    if (f.firstMftIndex != 0 || IsStraddlingFragment(f) || f.lastMftIndex < kMirrorRecords || byRuns.size() < 2)
        return false;
    const MftFragment& first = byRuns.first();
    return first.firstMftIndex == 0 && first.firstSec == f.firstSec && first.lastMftIndex >= f.lastMftIndex
        && !IsStraddlingFragment(first);
}

qint32 MirrorPairClusterSize(qint64 mftSec, qint64 mirrSec, qint64 mftLcn, qint64 mirrLcn)
{
    if (mftLcn < 0 || mirrLcn < 0 || mftLcn == mirrLcn || mftSec < 0 || mirrSec < 0)
        return 0;
    for (qint32 spc = 1; spc <= 128; spc *= 2) {
        // Skips a size whose product with the lcn difference could pass half of the qint64 range.
        if (mirrLcn - mftLcn > (std::numeric_limits<qint64>::max() / 2) / spc
            || mftLcn - mirrLcn > (std::numeric_limits<qint64>::max() / 2) / spc)
            continue;
        // The implied volume start, mftSec - spc * mftLcn, must not be negative. For example,
        // sectors 8000 and 8064 with lcns 1000 and 1008 fail sizes 1 to 4 and match 8, giving a
        // start of 0.
        if (mirrSec - mftSec == spc * (mirrLcn - mftLcn) && mftSec - spc * mftLcn >= 0)
            return spc;
    }
    return 0;
}

bool AgreedPastFirstRun(const QList<MftFragment>& byRuns, int agreed)
{
    // Fragment 0 is the first run and is not counted.
    for (int i = 1; i < qMin(agreed, int(byRuns.size())); ++i)
        if (!IsStraddlingFragment(byRuns.at(i)))
            return true;
    return false;
}

namespace {

// Record 0 from its first half alone, when its header and attributes end in
// that half: the second half's tail is given the sequence number so that only
// the first half's is checked.
bool ParseRecordZeroFirstHalf(const quint8* head, MftRecordInfo& info)
{
    const bytes::ByteView h(head, kSectorBytes);
    const int usa = h.le16(kHdrUsaOffset);
    // Two sectors' tails and the sequence number, all in the first half.
    if (h.le16(kHdrUsaCount) != 3 || usa + 6 > kSectorBytes - 2 || h.le32(kHdrBytesInUse) > kSectorBytes)
        return false;
    // The second half stays zero except its tail.
    quint8 trial[kRecordSize] = {};
    std::memcpy(trial, head, kSectorBytes);
    // The sequence number, the array's first entry, goes into the second sector's last two bytes
    // so that sector's check passes.
    std::memcpy(trial + kRecordSize - 2, head + usa, 2);
    RecordParseOptions options;
    options.place = 0;
    return ParseRecord(trial, kRecordSize, info, options).ok() && info.mftIndex == 0 && info.baseMftIndex < 0
        && info.fileName == QLatin1String("$MFT");
}

}  // namespace

QList<DataRun> RecordZeroRuns(const quint8* record)
{
    if (!record)
        return {};
    // ParseRecord is given a local copy, never the caller's buffer.
    quint8 bytes[kRecordSize];
    std::memcpy(bytes, record, kRecordSize);
    MftRecordInfo info;
    RecordParseOptions options;
    options.place = 0;
    const bool whole = ParseRecord(bytes, kRecordSize, info, options).ok() && info.mftIndex == 0
        && info.baseMftIndex < 0 && info.fileName == QLatin1String("$MFT");
    if (!whole) {
        // Clears anything a failed whole parse left before trying the first half.
        info = MftRecordInfo();
        if (!ParseRecordZeroFirstHalf(record, info))
            return {};
    }
    return info.dataRunList;
}

qint64 RecordZeroFirstLcn(const quint8* record)
{
    const QList<DataRun> runs = RecordZeroRuns(record);
    // The first run's lcn is the $MFT's first cluster only when it is not sparse and not negative.
    if (runs.isEmpty() || runs.first().sparse || runs.first().lcn < 0)
        return -1;
    return runs.first().lcn;
}

qint64 StraddlingRecordZeroTail(const quint8* head, qint64 headSec)
{
    if (!head || headSec < 0)
        return -1;
    MftRecordInfo info;
    if (!ParseRecordZeroFirstHalf(head, info))
        return -1;
    // Runs are laid from headSec with one sector per cluster. The first fragment must be record 0
    // straddling, and its lastSec is the sector of the second half.
    const QList<MftFragment> fragments = FragmentsFromMftRuns(info.dataRunList, headSec, 1);
    if (fragments.isEmpty() || fragments.first().firstMftIndex != 0 || !IsStraddlingFragment(fragments.first()))
        return -1;
    return fragments.first().lastSec;
}

bool IsRecordZero(const quint8* head, const quint8* tail)
{
    if (!head || !tail)
        return false;
    // Joins the two separately read sectors into one record for parsing.
    quint8 bytes[kRecordSize];
    std::memcpy(bytes, head, kSectorBytes);
    std::memcpy(bytes + kSectorBytes, tail, kSectorBytes);
    MftRecordInfo info;
    RecordParseOptions options;
    options.place = 0;
    return ParseRecord(bytes, kRecordSize, info, options).ok() && info.mftIndex == 0 && info.baseMftIndex < 0
        && info.fileName == QLatin1String("$MFT");
}

bool StaleSecondHalf(const quint8* head, const quint8* tail, const quint8* next)
{
    if (!next || !IsRecordZero(head, tail))
        return false;
    quint8 bytes[kRecordSize];
    // next must point at two sectors, a whole record.
    std::memcpy(bytes, next, kRecordSize);
    MftRecordInfo info;
    RecordParseOptions options;
    options.place = 1;
    // A failed parse counts as not record 1, as does a parse that yields another number.
    return !ParseRecord(bytes, kRecordSize, info, options).ok() || info.mftIndex != 1;
}

int RunAfterStraddlingRecordZero(const QList<MftFragment>& found, const MftFragment& f, qint32 minSpan)
{
    if (f.firstMftIndex != 0 || !IsStraddlingFragment(f))
        return -1;
    for (int i = 0; i < found.size(); ++i) {
        const MftFragment& g = found.at(i);
        // Returns the first match in found, not the longest.
        if (g.firstMftIndex == 1 && g.firstSec == f.lastSec + 1 && qint64(g.lastMftIndex) - g.firstMftIndex > minSpan)
            return i;
    }
    return -1;
}

qint64 RecordTailSector(const QList<MftFragment>& fragments, qint64 sector)
{
    for (const MftFragment& f : fragments)
        if (f.firstSec == sector && IsStraddlingFragment(f))
            return f.lastSec;
    // By default the second half follows its first.
    return sector + 1;
}

SectorReadResult MendStraddlingRecords(SectorReader& reader, const QList<MftFragment>& fragments, qint64 firstSec,
                                       int records, void* buffer)
{
    SectorReadResult result;
    if (!buffer || records <= 0)
        return result;
    // end is the sector past the last record the buffer holds.
    const qint64 end = firstSec + kSectorsPerRecord * records;
    for (const MftFragment& f : fragments) {
        // Only straddling records whose first half begins a record slot inside the buffer are
        // mended.
        if (!IsStraddlingFragment(f) || f.firstSec < firstSec || f.firstSec >= end
            || (f.firstSec - firstSec) % kSectorsPerRecord != 0)
            continue;
        // The second sector of that record's slot. For example, firstSec 1000 and a straddler at
        // 1004 gives byte (4 + 1) * 512 = 2560.
        auto* tail = static_cast<unsigned char*>(buffer) + (f.firstSec - firstSec + 1) * kSectorBytes;
        const SectorReadResult r = reader.read(f.lastSec, tail, kSectorBytes);
        if (!r.ok()) {
            std::memset(tail, 0, kSectorBytes);
            // Later failures do not overwrite the first.
            if (result.ok())
                result = r;
        }
    }
    return result;
}

NtfsPartitionInfo PlacedAsBackup(const NtfsPartitionInfo& boot)
{
    NtfsPartitionInfo moved = boot;
    const qint64 size = boot.partitionSizeSec;
    // Rejects the record when there is no size, when the shifted start would fall below sector 0,
    // or when the $MFT lies before the volume start. A size of 0 marks the rejection.
    if (size <= 0 || boot.partitionStartSector < size || boot.mftStartSec < boot.partitionStartSector) {
        moved.partitionSizeSec = 0;
        return moved;
    }
    // For example, found at sector 1001000 with size 1000000, the volume starts at 1000 and the
    // $MFT moves back by the same count.
    moved.partitionStartSector = boot.partitionStartSector - size;
    moved.mftStartSec = boot.mftStartSec - size;
    return moved;
}

}  // namespace ntfs
