// The NTFS build over a whole (small) MFT: every record read in batches,
// its attribute list and extension records followed, linked into the node
// array, then the first level of rows made from the nodes, and the listing
// walk over the names and times the build kept.
#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/ntfs/BuildBirTree.h"
#include "fs/ntfs/NtfsLinker.h"
#include "fs/ntfs/NtfsRecordNames.h"
#include "recover/ResultListing.h"

#include <QtGlobal>

#include <cstdint>

namespace {
// The build logs every batch; the fuzzer needs none of it.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Record 17 is the least a partition needs to get nodes.
    if (size < 18 * 1024 || size > (1u << 20))
        return 0;
    static const QtMessageHandler previous = qInstallMessageHandler(Quiet);
    (void)previous;

    // The input is the partition and its MFT, one fragment from record 0.
    NtfsPartitionInfo p;
    p.diskNum = 0;
    p.partitionStartSector = 0;
    p.partitionSizeSec = static_cast<qint64>(size / 512);
    p.secPerCluster = 1 << (data[0x0D] % 8);
    MftFragment f;
    f.firstMftIndex = 0;
    f.firstSec = 0;
    f.lastMftIndex = static_cast<qint32>(size / 1024) - 1;
    f.lastSec = 2LL * f.lastMftIndex;
    p.mftFragmentList = {f};

    Public::DbrList_NTFS.clear();
    Public::DbrList_NTFS.append(p);
    Public::stopBuildTree = false;
    Public::ignoreDroppedTips = true;
    MemorySectorReader reader(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    BuildBirTree builder;
    builder.setReader(&reader);
    ntfs::SetKeptRecordNames(ntfs::KeptNames::NamesAndTimes);
    builder.buildDirTree();
    ntfs::SetKeptRecordNames(ntfs::KeptNames::None);
    const NtfsPartitionInfo& built = Public::DbrList_NTFS.first();
    ntfs::Descendants(built, ntfs::kRootRecord);
    // Every record the walk reaches was kept by the build: no disk is read.
    std::size_t bytes = 0;
    listing::ListNtfs(0, true, [&](const listing::Entry& e) { bytes += std::size_t(e.nameUtf8Size) + e.times.size(); }, true);
    builder.showDirTree();
    Public::DbrList_NTFS.clear();
    Public::ResetCurNtfsPartition();
    return 0;
}
