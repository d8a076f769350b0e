// Large blocks filled right after they are made: on this kind of machine (a
// virtual machine) every first touch of a 4 KiB page is dear, and the same
// bytes in 2 MiB pages cost a fraction of it.
#pragma once

#include <cstddef>

namespace platform {

// Asks the kernel to back the not yet touched block [data, data + bytes)
// with huge pages where it can: only the 2 MiB-aligned part inside the
// block is asked for, so small blocks are left alone. Nothing changes in
// what the block holds; a system without the advice ignores it.
void AdviseHugePages(const void* data, std::size_t bytes);

}  // namespace platform
