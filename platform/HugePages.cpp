/*
 * Asks madvise for huge pages only on the 2 MiB-aligned middle of a block; builds without
 * MADV_HUGEPAGE make it a no-op.
 */
#include "platform/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

void AdviseHugePages(const void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    if (!data || bytes < kHuge || start > UINTPTR_MAX - bytes)
        return;
    // Rounds the start up and the end down, so a 4 MiB block at 0x1FF000 advises only 0x200000 to
    // 0x400000.
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only: a failure changes nothing
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace platform
