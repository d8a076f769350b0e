#include "recover/NtfsRuns.h"

#include "fs/ntfs/MftParser.h"
#include "recover/CopyRuns.h"

namespace {

constexpr qint64 kSector = 512;
// Cluster sizes NTFS can have: up to 2 MiB.
constexpr qint32 kMaxSecPerCluster = 4096;

struct Piece {
    qint64 cluster;  // absolute; -1 for a hole
    qint64 count;
};

class Emitter {
public:
    Emitter(qint64 partitionByte, qint64 clusterBytes, QVector<CopyRun>& out)
        : m_partitionByte(partitionByte), m_clusterBytes(clusterBytes), m_out(out)
    {
    }
    void put(const Piece& p, bool packed)
    {
        const qint64 bytes = p.count * m_clusterBytes;  // counts are capped by the run decoder: no overflow
        if (p.cluster < 0) {
            m_out.append(CopyRun::Hole(bytes));
            return;
        }
        qint64 offset = -1;  // a cluster no disk can hold reads as unreadable zeros
        qint64 rel = 0;
        if (!__builtin_mul_overflow(p.cluster, m_clusterBytes, &rel)
            && !__builtin_add_overflow(rel, m_partitionByte, &offset) && offset > INT64_MAX - bytes)
            offset = -1;
        m_out.append(packed ? CopyRun::PackedPiece(offset, bytes) : CopyRun::Data(offset, bytes));
    }

private:
    qint64 m_partitionByte;
    qint64 m_clusterBytes;
    QVector<CopyRun>& m_out;
};

// Zeros from the initialized size on: the clusters past it hold old bytes.
void ZeroPastInitialized(QVector<CopyRun>& runs, qint64 initBytes, qint64 size)
{
    if (initBytes >= size)
        return;
    QVector<CopyRun> out;
    qint64 at = 0;
    for (const CopyRun& r : runs) {
        if (at >= initBytes)
            break;
        CopyRun part = r;
        part.byteCount = qMin(r.byteCount, initBytes - at);
        out.append(part);
        at += part.byteCount;
    }
    if (at < initBytes)
        out.append(CopyRun::Data(-1, initBytes - at));
    out.append(CopyRun::Hole(size - initBytes));
    runs = out;
}

}  // namespace

NtfsDataPlan PlanNtfsData(const MftRecordInfo& record, qint64 partitionStartSector, qint32 secPerCluster,
                          qint64 maxBytes)
{
    NtfsDataPlan plan;
    plan.size = qMax<qint64>(record.dataRealSize, 0);
    if (maxBytes >= 0 && plan.size > maxBytes) {
        plan.size = maxBytes;
        plan.cutShort = true;
    }
    if (secPerCluster <= 0 || secPerCluster > kMaxSecPerCluster || partitionStartSector < 0
        || partitionStartSector > INT64_MAX / kSector)
        return plan;  // no runs: the writer reports the whole file missing
    const qint64 clusterBytes = kSector * secPerCluster;
    Emitter emitter(partitionStartSector * kSector, clusterBytes, plan.runs);

    QList<Piece> pieces;
    const QList<qint64> absolute = ntfs::AbsoluteClusters(record.dataRunList);
    for (int i = 0; i < record.dataRunList.size(); ++i)
        pieces.append({absolute[i], record.dataRunList[i].clusterCount});

    const qint64 unitClusters = record.compressionUnit > 0 ? (1LL << record.compressionUnit) : 0;
    const bool compressed = unitClusters > 0 && unitClusters * clusterBytes <= RunWriter::kMaxUnitBytes;
    if (!compressed) {
        qint64 covered = 0;
        for (const Piece& p : pieces) {
            if (covered >= plan.size)
                break;
            emitter.put(p, false);
            covered += plan.runs.last().byteCount;
        }
        if (covered < plan.size) {
            // The runs (holes included) end before the size the record gives:
            // a damaged record's size is never made up with zeros.
            plan.size = covered;
            plan.cutShort = true;
        }
        ZeroPastInitialized(plan.runs, qMin(record.dataInitSize, plan.size), plan.size);
        return plan;
    }

    // Compressed: a unit of clusters whose tail is a hole is packed; a unit
    // with no hole is stored as it is; a unit that is all hole is zeros.
    // Whole units inside one run go out in one step, so the work follows the
    // number of runs, not the file's size.
    const qint64 wantClusters = (plan.size + clusterBytes - 1) / clusterBytes;
    qint64 vcn = 0;
    int i = 0;
    qint64 used = 0;  // clusters of pieces[i] already placed
    auto advance = [&](qint64 n) {
        used += n;
        vcn += n;
        if (used >= pieces[i].count) {
            ++i;
            used = 0;
        }
    };
    while (i < pieces.size() && vcn < wantClusters) {
        const Piece& cur = pieces[i];
        const qint64 avail = cur.count - used;
        const qint64 intoUnit = vcn % unitClusters;
        if (intoUnit == 0 && avail >= unitClusters) {
            const qint64 whole = avail / unitClusters * unitClusters;
            emitter.put({cur.cluster < 0 ? -1 : cur.cluster + used, whole}, false);
            advance(whole);
            continue;
        }
        // The rest of this unit, gathered across runs.
        QList<Piece> unit;
        bool hole = false;
        bool data = false;
        qint64 need = unitClusters - intoUnit;
        while (need > 0 && i < pieces.size()) {
            const Piece& p = pieces[i];
            const qint64 take = qMin(need, p.count - used);
            unit.append({p.cluster < 0 ? -1 : p.cluster + used, take});
            (p.cluster < 0 ? hole : data) = true;
            need -= take;
            advance(take);
        }
        const bool packed = hole && data && intoUnit == 0;
        qint64 unitBytes = 0;
        for (const Piece& p : unit) {
            unitBytes += p.count * clusterBytes;
            if (packed && p.cluster < 0)
                continue;
            emitter.put(p, packed);
        }
        if (packed) {
            // A hole inside a packed unit stands for nothing: the unit's bytes come from the decoder.
            plan.runs.append(CopyRun::PackedUnit(unitBytes + need * clusterBytes));
        }
    }
    return plan;
}
