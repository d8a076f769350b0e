// Fuzzes the FAT-sector parser and the fragment rule over the chain it gives.
#include "fs/fat32/Fat32Parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const Fat32FatSector fat = ParseFat32FatSector(data + 8, static_cast<qsizetype>(size - 8));
    if (fat.status != Fat32Status::Ok)
        return 0;
    // The first eight bytes give the file and the geometry; the sector is
    // taken as the FAT of clusters 0 to 127.
    const quint32 fileSize = static_cast<quint32>(data[0] | (data[1] << 8) | (data[2] << 16)) & 0x3FFFF;
    const qint32 first = data[3] & 0x7F;
    Fat32Geometry geo;
    geo.secPerCluster = 1 << (data[4] & 7);
    geo.clusterCount = 128;
    geo.cluster0Sec = data[5] * 16;
    const QList<FileFragment> runs = Fat32FragmentsFor(
        fileSize, first, geo,
        [&](qint32 c) -> qint64 { return (c >= 0 && c < 128) ? Fat32LinkTarget(fat.entries[c], 128) : -1; });
    qint64 bytes = 0;
    qint64 listed = 0;
    for (int i = 0; i < runs.size(); ++i) {
        if (runs[i].endSec < runs[i].startSec)
            __builtin_trap();
        bytes += (i + 1 < runs.size()) ? (runs[i].endSec - runs[i].startSec + 1) * 512
                                       : (runs[i].endSec - runs[i].startSec) * 512 + fileSize % 512;
        listed += (runs[i].endSec - runs[i].startSec + 1) * 512;
    }
    // A whole list gives exactly the size; one cut at a loop holds whole
    // clusters and fewer bytes than the size.
    if (!runs.isEmpty() && listed >= qint64(fileSize) && bytes != fileSize)
        __builtin_trap();
    if (!runs.isEmpty() && listed < qint64(fileSize) && listed % (qint64(geo.secPerCluster) * 512) != 0)
        __builtin_trap();
    return 0;
}
