// Asks the kernel to back a large, long-lived block with huge pages where it
// can (transparent huge pages in "madvise" mode). On a virtual machine a
// first touch of a 4 KiB page is dear; one fault for 2 MiB costs far less.
#pragma once

#include <cstddef>

// Advises the whole 2 MiB pieces inside [begin, begin + bytes); a no-op
// where the system has no such advice. Nothing is touched.
void AdviseHugePages(const void* begin, std::size_t bytes);
