/*
 * Maps anonymous, zero-filled memory that starts on a huge-page boundary and advises it for huge
 * pages. FreeHugePages recomputes the same rounded size, so it needs the byte count that was given
 * to AllocateHugePages. Builds for other systems use calloc and free instead.
 */
#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace platform {
namespace {

constexpr std::uintptr_t kHugeMask = std::uintptr_t(kHugePageBytes) - 1;

// Whole huge pages for bytes, at least one; 0 when that overflows.
std::size_t WholeHugePages(std::size_t bytes)
{
    // Leaves room for rounding up and for the extra page added to the mapping span.
    if (bytes > std::size_t(-1) - 2 * kHugePageBytes)
        return 0;
    // For example, 3 MiB becomes 4 MiB, and 0 becomes one 2 MiB page.
    return bytes == 0 ? kHugePageBytes : (bytes + kHugePageBytes - 1) & ~std::size_t(kHugeMask);
}

}  // namespace

void AdviseHugePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugeMask) & ~kHugeMask;
    const std::uintptr_t end = (begin + bytes) & ~kHugeMask;
    if (data && end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void* AllocateHugePages(std::size_t bytes)
{
    const std::size_t size = WholeHugePages(bytes);
    if (size == 0)
        return nullptr;
#ifdef __linux__
    // Map one huge page more than needed, keep the aligned part, give back the rest.
    const std::size_t span = size + kHugePageBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugeMask) & ~kHugeMask;
    // If mmap returns an address 1 MiB past a boundary with size 4 MiB and span 6 MiB, the first 1
    // MiB is unmapped here and the last 1 MiB below.
    if (aligned > begin)
        munmap(raw, aligned - begin);
    const std::uintptr_t tail = aligned + size;
    if (begin + span > tail)
        munmap(reinterpret_cast<void*>(tail), begin + span - tail);
    AdviseHugePages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
#else
    return std::calloc(1, size);
#endif
}

void FreeHugePages(void* data, std::size_t bytes)
{
    if (!data)
        return;
#ifdef __linux__
    munmap(data, WholeHugePages(bytes));
#else
    (void)bytes;
    std::free(data);
#endif
}

}  // namespace platform
