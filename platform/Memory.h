// Hints about memory to the system.
#pragma once

#include <cstddef>

namespace platform {

// One huge page of the x86-64 MMU.
constexpr std::size_t kHugePageBytes = std::size_t(2) * 1024 * 1024;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages when first touched: one page fault for 2 MiB instead of 512.
// A hint only: where the system cannot, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace platform
