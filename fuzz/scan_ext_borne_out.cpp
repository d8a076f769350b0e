// Whether an Ext superblock find is borne out: the places of the volume's
// other superblocks, a second superblock's agreement, the group-0
// descriptor table and its block bitmap, and the rule over them all. The
// input is a found superblock (1024 bytes), then the bytes read at one of
// those places, then a table; the rule reads the whole input as a disk.
#include "fs/ext/ExtParse.h"
#include "scan/ExtBorneOut.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> copy(kExtSuperblockBytes, 0), other(kExtSuperblockBytes, 0);
    std::memcpy(copy.data(), data, size < copy.size() ? size : copy.size());
    if (size > copy.size()) {
        const std::size_t rest = size - copy.size();
        std::memcpy(other.data(), data + copy.size(), rest < other.size() ? rest : other.size());
    }
    for (const qint64 disk : {qint64(0), qint64(1) << 20, qint64(1) << 40}) {
        for (const scan::ExtSuperblockPlace& p : scan::ExtOtherSuperblockPlaces(copy.data(), int(copy.size()), 2048, disk))
            scan::ExtSuperblockAgrees(copy.data(), other.data(), int(copy.size()), p.group);
    }
    ExtSuperblock sb;
    if (ValidateExtSuperblock(copy.data(), copy.size(), 0, &sb).ok()) {
        const DbrInfoExt record = MakeExtRecord(sb, 2048);
        ExtGroupDesc desc;
        if (size > 2 * copy.size()
            && scan::ExtGroupZeroTableFits(record, data + 2 * copy.size(), int(size - 2 * copy.size()), &desc))
            scan::ExtGroupZeroBitmapMarksItsStart(data + 2 * copy.size(), int(size - 2 * copy.size()));
        scan::ExtGroupZeroTableFits(record, other.data(), int(other.size()));
        // The input again as a disk from sector 0, the volume placed at 0.
        const DbrInfoExt atZero = MakeExtRecord(sb, 0);
        const qint64 sectors = qint64(size / 512);
        const scan::ExtSectorsRead read = [&](qint64 lba, int count, unsigned char* out) {
            if (lba < 0 || count <= 0 || lba + count > sectors)
                return false;
            std::memcpy(out, data + lba * 512, std::size_t(count) * 512);
            return true;
        };
        scan::ExtSuperblockBorneOut(copy.data(), int(copy.size()), atZero, sectors, read);
    }
    scan::ExtGroupZeroBitmapMarksItsStart(data, int(size));
    return 0;
}
