// Fuzzes the MFT record parser: one record, then the same bytes as a tiny
// image through which its attribute list and extension records are followed,
// and the record as a record 0 read whole or from its first half alone.
#include "core/SectorReader.h"
#include "fs/ntfs/MftParser.h"
#include "fs/ntfs/MftPlace.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 128 * 1024)
        return 0;
    quint8 record[ntfs::kRecordSize] = {};
    std::memcpy(record, data, size < sizeof(record) ? size : sizeof(record));
    if (ntfs::RecordZeroFirstLcn(record) < -1)
        std::abort();

    MftRecordInfo info;
    ntfs::AttributeListRef list;
    ntfs::ParseRecord(record, static_cast<int>(size < sizeof(record) ? size : sizeof(record)), info, {}, &list);

    // The input is also the disk: record 0 at sector 0, fragments over it.
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    ntfs::MftGeometry g;
    g.secPerCluster = size > 0x0D ? (1 << (data[0x0D] % 8)) : 1;
    MftFragment f;
    f.firstMftIndex = 0;
    f.lastMftIndex = static_cast<qint32>(size / 1024);
    f.firstSec = 0;
    f.lastSec = 2 * f.lastMftIndex;
    g.fragments = {f};
    std::memcpy(record, data, size < sizeof(record) ? size : sizeof(record));
    const ntfs::ParseResult parsed = ntfs::ParseRecordWithExtensions(reader, g, record, ntfs::kRecordSize, info);
    // Records of names that failed are parts that failed.
    if (!parsed.unreadNameRecords.isEmpty() && !parsed.partsUnread)
        std::abort();
    if (ntfs::OnlyNamesUnread(parsed, info) && ntfs::KnownOnlyInPart(parsed, info) && !(info.recordFlags & 2))
        std::abort();
    ntfs::AbsoluteClusters(info.dataRunList);
    return 0;
}
