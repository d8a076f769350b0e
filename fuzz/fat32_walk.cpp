// The FAT32 tree build over a whole (small) image: boot sector, FAT chains,
// the directory walk, deleted folders and the lost-folder step, with the
// directory finds the full scan would make from the same bytes.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/fat32/Fat32Parse.h"

#include <QtGlobal>

#include <cstdint>

namespace {
// The walk logs every folder it reads; the fuzzer needs none of it.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 512 || size > (1u << 19))
        return 0;
    static const QtMessageHandler previous = qInstallMessageHandler(Quiet);
    (void)previous;
    // Sectors past the input read as zeros; allow a volume up to 64 MiB.
    const Fat32BootParse boot = ParseFat32BootSector(data, 512, 0, 1 << 17);
    if (boot.status != Fat32Status::Ok)
        return 0;
    DbrInfoFat32 p = boot.record;
    // Clusters past the input hold only zeros: keep the chains (whose length
    // the file sizes decide) to what the input covers, so one run stays short.
    const qint64 covered = (static_cast<qint64>(size) / 512 - p.cluster0Sec) / p.secPerCluster;
    if (covered < 3)
        return 0;
    p.clusterCount = static_cast<qint32>(qMin<qint64>(p.clusterCount, covered));
    // Every cluster of the input that begins with "." and ".." naming it.
    const qint32 spc = p.secPerCluster;
    for (qint64 c = 2; c < p.clusterCount; ++c) {
        const qint64 offset = p.ClusterSector(c) * 512;
        if (offset < 0 || offset + 64 > static_cast<qint64>(size))
            break;
        const uchar* cluster = data + offset;
        if (!Fat32IsDotCluster(cluster, qMin<qint64>(512LL * spc, qint64(size) - offset), c))
            continue;
        Fat32DirRef ref;
        ref.dirSec = p.ClusterSector(c);
        ref.cluster = static_cast<qint32>(c);
        ref.parentCluster = ParseFat32ShortEntry(cluster + kFat32EntryBytes).firstCluster;
        p.dirList.append(ref);
    }

    Public::DbrList_FAT32.clear();
    Public::DbrList_FAT32.append(p);
    Public::stopBuildTree = false;
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    BuildTree_FAT32 builder(&reader);
    builder.BuildFat32Tree();
    Public::DbrList_FAT32.clear();
    return 0;
}
