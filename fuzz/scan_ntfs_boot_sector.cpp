// NTFS boot sector parser, its record and the $MFT fragment list.
#include "scan/BootRecords.h"

using namespace scan;

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = size > 4096 ? 4096 : int(size);
    const NtfsBootSector boot = ParseNtfsBootSector(data, n);
    if (boot.status == ParseStatus::Ok)
        MakeNtfsRecord(boot, 2048, 0);
    // The bytes after the sector as data runs.
    QList<DataRun> runs;
    for (int off = 512; off + 8 <= n && runs.size() < 64; off += 8) {
        qint32 lcn = 0;
        qint32 count = 0;
        std::memcpy(&lcn, data + off, 4);
        std::memcpy(&count, data + off + 4, 4);
        DataRun run;
        run.lcn = lcn;
        run.clusterCount = count;
        runs.append(run);
    }
    MftFragmentsFromRuns(runs, qint64(boot.mftCluster), boot.secPerCluster);
    return 0;
}
