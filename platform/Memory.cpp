// VirtualAlloc and VirtualFree over anonymous mappings.
#include "platform/WinApi.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct Mapping {
    void* base;
    std::size_t length;
};

std::mutex g_lock;
std::map<void*, Mapping> g_mappings;  // what VirtualAlloc handed out -> the mapping behind it

}  // namespace

LPVOID VirtualAlloc(LPVOID address, std::size_t size, DWORD allocationType, DWORD protect)
{
    if (address || size == 0 || !(allocationType & MEM_COMMIT) || protect != PAGE_READWRITE
        || size > SIZE_MAX - 2 * kHugePage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool huge = size >= kHugePage;
    // Room to align the block to a huge page.
    const std::size_t length = huge ? (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage : size;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* block = base;
    if (huge) {
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
        block = reinterpret_cast<void*>(at);
        // Only advice: without huge pages the block works the same.
        madvise(block, length - kHugePage, MADV_HUGEPAGE);
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_mappings[block] = {base, length};
    }
    SetLastError(ERROR_SUCCESS);
    return block;
}

BOOL VirtualFree(LPVOID address, std::size_t size, DWORD freeType)
{
    Mapping m;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto it = g_mappings.find(address);
        if (it == g_mappings.end() || size != 0 || freeType != MEM_RELEASE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        m = it->second;
        g_mappings.erase(it);
    }
    munmap(m.base, m.length);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
