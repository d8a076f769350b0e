// Hints about memory to the system, and memory for big buffers on huge pages.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace platform {

// One huge page of the x86-64 MMU.
constexpr std::size_t kHugePageBytes = std::size_t(2) * 1024 * 1024;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages when first touched: one page fault for 2 MiB instead of 512.
// A hint only: where the system cannot, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

// Zero-filled memory starting on a huge-page boundary and advised as above,
// in whole huge pages of address space (what is resident is what is
// touched, a whole huge page where the system backs it with one). For the
// big I/O buffers a job fills whole: on a virtual machine each fresh 4 KiB
// page costs tens of microseconds. nullptr when there is no memory.
void* AllocateHugePages(std::size_t bytes);
// Gives back what AllocateHugePages(bytes) returned.
void FreeHugePages(void* data, std::size_t bytes);

template <typename T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* p = AllocateHugePages(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeHugePages(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept
    {
        return false;
    }
};

// A vector whose block lies on huge pages.
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace platform
