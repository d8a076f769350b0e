// Fuzzes the byte mapping of $MFT runs to record places: byte 0 picks the
// sectors per cluster, the rest is a run list. Each record's two halves must
// lie where a sector-by-sector walk of the runs puts them (runs that do not
// overlap), and the mending read of a straddling record stays inside its buffer.
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int spc = 1 << (data[0] % 8);
    const QList<DataRun> runs = ntfs::DecodeRunList(data + 1, static_cast<int>(size - 1));
    if (runs.isEmpty() || runs.first().sparse)
        return 0;
    const qint64 mftStart = runs.first().lcn * spc;
    const QList<MftFragment> fragments = ntfs::FragmentsFromMftRuns(runs, mftStart, spc);

    // The walk, bounded to the first 8192 sectors of the $MFT.
    std::vector<qint64> sectors;
    qint64 lcn = 0;
    for (const DataRun& r : runs) {
        if (r.sparse || r.clusterCount <= 0)
            break;
        lcn += r.lcn;
        if (lcn * spc < 0)
            break;
        for (qint64 s = 0; s < r.clusterCount * spc && sectors.size() < 8192; ++s)
            sectors.push_back(lcn * spc + s);
    }
    // Runs that overlap (a corrupt $MFT) put two records on one sector: the
    // second half read for that sector is then one of theirs, and only the
    // bounds are checked.
    std::vector<std::pair<qint64, qint64>> spans;  // each run's first sector and end
    qint64 at = 0;
    for (const DataRun& r : runs) {
        if (r.sparse || r.clusterCount <= 0)
            break;
        at += r.lcn;
        spans.push_back({at * spc, (at + r.clusterCount) * spc});
    }
    std::sort(spans.begin(), spans.end());
    bool overlapping = false;
    for (std::size_t i = 1; i < spans.size(); ++i)
        overlapping = overlapping || spans[i].first < spans[i - 1].second;
    const qint64 records = overlapping ? 0 : static_cast<qint64>(sectors.size() / 2);
    for (qint64 r = 0; r < records; ++r) {
        const qint64 head = ntfs::RecordSectorFromFragments(fragments, r);
        if (head != sectors[2 * r] || ntfs::RecordTailSector(fragments, head) != sectors[2 * r + 1])
            std::abort();
    }

    MemorySectorReader reader(QByteArray(64 * 512, '\x5A'));
    unsigned char batch[4 * 1024];
    for (qint64 first : {qint64(0), mftStart, mftStart + 1})
        ntfs::MendStraddlingRecords(reader, fragments, first, 4, batch);
    return 0;
}
