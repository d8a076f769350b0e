/*
 * Rounds a byte range inward to whole 2 MiB pieces and, on Linux with MADV_HUGEPAGE, advises the
 * kernel to back those pieces with huge pages.
 */
#include "fs/ext/ExtHugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseHugePages(const void* begin, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    // The start rounds up and the end rounds down: begin 0x100000 with 5 MiB gives 0x200000 to
    // 0x600000.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHuge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}
