/*
 * Two sources for SectorReader: DiskSectorReader forwards to Public's sized reads of the shared
 * disk handle, and MemorySectorReader serves an image held in memory, with ranges of sectors that
 * can be made to fail. Both leave the buffer zero-filled after a failed read.
 */
#include "core/SectorReader.h"

#include "core/Public.h"

#include <cstring>

SectorReadResult DiskSectorReader::read(qint64 lba, void* buffer, int bytes)
{
    SectorReadResult r;
    r.result = Public::ReadDiskSized(lba, buffer, bytes);
    // Taken right after the read, before any other call can overwrite the last error.
    r.error = GetLastError();
    if (!r.ok())
        std::memset(buffer, 0, static_cast<size_t>(bytes));
    return r;
}

qint64 DiskSectorReader::sectorCount()
{
    // The size query must not disturb the last error a caller still reads.
    const DWORD saved = GetLastError();
    LARGE_INTEGER size;
    size.QuadPart = 0;
    const bool known = GetFileSizeEx(Public::diskHandle, &size);
    SetLastError(saved);
    return known && size.QuadPart > 0 ? size.QuadPart / 512 : 0;
}

SectorReadResult MemorySectorReader::read(qint64 lba, void* buffer, int bytes)
{
    SectorReadResult r;
    if (bytes < 0) {
        r.error = ERROR_INVALID_PARAMETER;
        return r;
    }
    // Zeroed before any check, so every later return leaves zeros wherever no image bytes are
    // copied.
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    if (lba < 0) {
        r.error = ERROR_SECTOR_NOT_FOUND;
        return r;
    }
    const qint64 span = bytes > 0 ? (bytes - 1) / 512 : 0;
    const qint64 lastSector = lba > INT64_MAX - span ? INT64_MAX : lba + span;
    for (const auto& range : m_unreadable) {
        // A range (first, count) covers first to first+count-1. Example: range (100, 8) and a
        // 4096-byte read at 96 reach sector 103, which overlaps 100 to 107, so the read fails with
        // ERROR_CRC. Ranges with count 0 or less are skipped.
        if (range.second > 0 && lba - range.first < range.second && lastSector >= range.first) {
            r.error = ERROR_CRC;
            return r;
        }
    }
    if (lba > m_image.size() / 512)
        return r;  // wholly past the end: zeros, as a device read does
    const qint64 offset = lba * 512;
    // A read at or across the end copies only the bytes that exist; the rest stay zero.
    const qint64 available = qMin<qint64>(bytes, m_image.size() - offset);
    if (available > 0)
        std::memcpy(buffer, m_image.constData() + offset, static_cast<size_t>(available));
    return r;
}

void MemorySectorReader::addUnreadable(qint64 firstSector, qint64 count)
{
    m_unreadable.append({firstSector, count});
}
