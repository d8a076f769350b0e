// Fuzzes the NTFS run-list decoder and the attribute-list entry walk.
#include "fs/ntfs/MftParser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const int n = static_cast<int>(size);
    ntfs::ParseResult status;
    const QList<DataRun> runs = ntfs::DecodeRunList(data, n, &status);
    ntfs::AbsoluteClusters(runs);
    ntfs::TotalClusters(runs);
    ntfs::RecordSectorFromMftRuns(runs, 0, 8, n);
    QList<qint64> nameOnly;
    const QList<qint64> refs = ntfs::ParseAttributeListEntries(data, n, &nameOnly);
    // Records of names alone are among the records the list names.
    for (qint64 r : nameOnly)
        if (!refs.contains(r))
            __builtin_trap();
    return 0;
}
