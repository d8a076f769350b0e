// Faults on the files the program writes, for tests of a full or failing
// save folder and of reads that never complete. fault::Clear() (DiskTable.h)
// drops them too.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
namespace fault {
// GetDiskFreeSpaceExA reports this many free bytes for paths under the prefix
// (the longest matching prefix wins).
void SetFreeSpace(const std::string& pathPrefix, std::int64_t bytes);
// Writes to files under the prefix fail with ERROR_DISK_FULL once this many
// more bytes have been written; the write that crosses the limit is short.
void FailWritesAfter(const std::string& pathPrefix, std::int64_t bytes);
// The next n overlapped reads on a handle bound to a completion port never
// complete: no data and no packet, until CancelIoEx.
void HangNextReads(int n);
}  // namespace fault
}  // namespace platform
