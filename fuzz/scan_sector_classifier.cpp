// Fuzzes the full scan's per-sector tests: the input, cut into 512-byte
// sectors, is classified as one block. Every hit must name a sector of the
// block, in order, with the kind the single-sector test gives it; a sector
// the block pass leaves out must match no test.
#include "scan/SectorClassifier.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int sectors = int(size / 512);
    std::vector<scan::SectorHit> hits;
    scan::ClassifyBlockInto(data, sectors, hits);
    size_t next = 0;
    for (int i = 0; i < sectors; ++i) {
        const uint8_t* b = data + size_t(i) * 512;
        const scan::SectorKind kind = scan::ClassifySector(b);
        const bool entrySet = kind != scan::SectorKind::ExtRejected && scan::BeginsExFatEntrySet(b);
        if (next < hits.size() && hits[next].index == i) {
            if (hits[next].kind != kind || hits[next].entrySet != entrySet)
                __builtin_trap();
            ++next;
        } else if (kind != scan::SectorKind::None || entrySet) {
            __builtin_trap();
        }
    }
    if (next != hits.size() || scan::ClassifyBlock(data, sectors).size() != int(hits.size()))
        __builtin_trap();
    return 0;
}
